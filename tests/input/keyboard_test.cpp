// Keyboard and mouse codes through the real update: state machines, double
// taps, current input, the two states, focus, mouse, wheel, text, cursor.

#include "input_fixture.h"

#include <string>

namespace {

// Key codes used by these tests; each indexes the keyboard table's scancodes, which gives the SDL
// scancode the fake devices report as down.
constexpr uint32_t A = 65, B = 66, Z = 90, LEFT = 37;

// One frame of a sequence: the update runs at ms with exactly the listed codes held, since every
// key is cleared before the step is applied.
struct Step {
    uint64_t ms;
    std::vector<uint32_t> down;
    int32_t expected;          // state of code A after the update
    uint32_t expected_current; // get_current_input after the update
};

// A named run of steps, replayed on a freshly created input so that no timing or state carries
// over from the previous sequence.
struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

} // namespace

TEST_F(InputTest, KeySequencesStepTheStateMachine)
{
    // States traced here: 1 fresh press, 2 held, 3 a press that is a double tap, -1 the update of
    // release, 0 at rest. The window is strictly under 240 ms from the earlier press: 1239 - 1000
    // = 239 gives 3, while 240 or 241 gives a plain 1. In the tap-window case the press at 1250 is
    // only 20 ms after the release but 250 ms after the press, so it is a plain 1. A press right
    // after a double tap does not chain into another one. current_input reports a code only on an
    // update where it became 1, never on a 3.
    const Sequence sequences[] = {
        {"press, hold, release",
         {{1000, {A}, 1, A}, {1016, {A}, 2, 0}, {1032, {A}, 2, 0}, {1048, {}, -1, 0}, {1064, {}, 0, 0}}},
        {"double tap just under 240 ms", {{1000, {A}, 1, A}, {1100, {}, -1, 0}, {1239, {A}, 3, 0}}},
        {"second press at exactly 240 ms", {{1000, {A}, 1, A}, {1100, {}, -1, 0}, {1240, {A}, 1, A}}},
        {"second press just over 240 ms", {{1000, {A}, 1, A}, {1100, {}, -1, 0}, {1241, {A}, 1, A}}},
        {"a third quick press is a plain press",
         {{1000, {A}, 1, A}, {1050, {}, -1, 0}, {1100, {A}, 3, 0}, {1150, {}, -1, 0}, {1200, {A}, 1, A}}},
        {"double tap, then held, then released",
         {{1000, {A}, 1, A}, {1050, {}, -1, 0}, {1100, {A}, 3, 0}, {1116, {A}, 2, 0}, {1132, {}, -1, 0}}},
        {"A, B, A is no double tap", {{1000, {A}, 1, A}, {1050, {B}, -1, B}, {1100, {A}, 1, A}}},
        {"the tap window counts from the press, not the release",
         {{1000, {A}, 1, A}, {1200, {A}, 2, 0}, {1230, {}, -1, 0}, {1250, {A}, 1, A}}},
        {"tap, a frame at rest, tap again",
         {{1000, {A}, 1, A}, {1016, {}, -1, 0}, {1032, {}, 0, 0}, {1048, {A}, 3, 0}}},
    };
    for(const Sequence& sequence : sequences)
    {
        SCOPED_TRACE(sequence.name);
        // A new input per sequence keeps double-tap timing from the previous sequence out of the
        // first step.
        create_input();
        for(const Step& step : sequence.steps)
        {
            SCOPED_TRACE("at " + std::to_string(step.ms) + " ms");
            // Clearing every key makes step.down the whole held set for this update; any code left
            // out reads as released.
            devices_.keys.fill(0);
            // Codes go through the input's own table, so the test drives the same mapping the
            // update reads back.
            for(uint32_t code : step.down) devices_.keys[input_->keyboard_table().scancodes[code]] = 1;
            update_at(step.ms);
            EXPECT_EQ(input_->state(A), step.expected);
            EXPECT_EQ(input_->current_input(), step.expected_current);
        }
    }
}

// check is true for every held state (1, 2, 3), check_pressed only for 1 and 3, check_released
// only for -1, and double_tap only for 3.
TEST_F(InputTest, QueriesFollowTheState)
{
    struct Case {
        int32_t state;
        bool check, pressed, released, double_tap;
    };
    const Case cases[] = {
        {0, false, false, false, false}, {1, true, true, false, false},   {2, true, false, false, false},
        {3, true, true, false, true},    {-1, false, false, true, false},
    };
    for(const Case& c : cases)
    {
        // Writing the state directly skips the update, so only the query functions are exercised.
        input_->current().keys[A] = c.state;
        // A and three other codes that are expected to read A's slot; each must give the same
        // answer to every query.
        for(uint32_t code : {A, 0x141u, 0x01000041u, 0x00FFFF41u})
        {
            SCOPED_TRACE("state " + std::to_string(c.state) + ", code " + std::to_string(code));
            EXPECT_EQ(input_->check(code), c.check);
            EXPECT_EQ(input_->check_pressed(code), c.pressed);
            EXPECT_EQ(input_->check_released(code), c.released);
            EXPECT_EQ(input_->double_tap(code), c.double_tap);
        }
    }
    // Codes outside every range are never down.
    input_->current().keys.fill(2);
    for(uint32_t code : {0x03000041u, 0xFF000041u, 0x02080200u, 0x02000900u, 0x02000263u})
        EXPECT_FALSE(input_->check(code)) << std::hex << code;
}

// Several keys going down in one update each get state 1, and current_input takes the highest
// code: Z (90) beats A (65) and LEFT (37).
TEST_F(InputTest, TwoKeysInOneUpdateTheHighestCodeWins)
{
    keys_down({LEFT, A, Z});
    update_at(1000);
    EXPECT_EQ(input_->state(LEFT), 1);
    EXPECT_EQ(input_->state(A), 1);
    EXPECT_EQ(input_->state(Z), 1);
    EXPECT_EQ(input_->current_input(), Z);

    // Z was the last press: A again soon is a plain press, Z a double tap.
    keys_down({});
    update_at(1050);
    // A comes back 100 ms after its first press, inside the window, yet gets 1 because the last
    // recorded press is Z.
    keys_down({A});
    update_at(1100);
    EXPECT_EQ(input_->state(A), 1);
    keys_down({});
    update_at(1120);
    // Z returns 140 ms after its own press, but A is now the last press, so Z is a plain press as
    // well; a double tap needs the same code as the most recent press.
    keys_down({Z});
    update_at(1140);
    EXPECT_EQ(input_->state(Z), 1) << "A pressed in between";
}

TEST_F(InputTest, EnterModifierAndSideKeysReadTheirKeys)
{
    const ktKeyboardTable& table = input_->keyboard_table();
    EXPECT_EQ(table.scancodes[A], SDL_SCANCODE_A);
    EXPECT_EQ(table.scancodes[48], SDL_SCANCODE_0);
    EXPECT_EQ(table.scancodes[96], SDL_SCANCODE_KP_0);
    EXPECT_EQ(table.scancodes[112], SDL_SCANCODE_F1);
    EXPECT_EQ(table.scancodes[160], SDL_SCANCODE_LSHIFT);
    EXPECT_EQ(table.scancodes[186], SDL_SCANCODE_SEMICOLON);
    EXPECT_EQ(table.scancodes[222], SDL_SCANCODE_APOSTROPHE);
    EXPECT_EQ(table.scancodes[3], SDL_SCANCODE_UNKNOWN);
    // Every code for which keyboard_code_key returns a known SDL key must also have a scancode in
    // the table, so the two lookups agree over all 256 codes.
    for(uint32_t code = 0; code < 256; ++code)
    {
        if(keyboard_code_key(code) != SDLK_UNKNOWN)
        {
            EXPECT_NE(table.scancodes[code], SDL_SCANCODE_UNKNOWN) << "code " << code;
        }
    }

    struct Case {
        const char* name;
        SDL_Scancode scancode;
        uint32_t modifiers;
        uint32_t code;
    };
    // Return and both of its alternates give code 13. The modifier cases hold no scancode at all,
    // so codes 16, 17 and 18 can only come from the modifier flags.
    const Case cases[] = {
        {"Return", SDL_SCANCODE_RETURN, 0, 13},
        {"keypad Enter", SDL_SCANCODE_KP_ENTER, 0, 13},
        {"second Return", SDL_SCANCODE_RETURN2, 0, 13},
        {"left Shift modifier", SDL_SCANCODE_UNKNOWN, KMOD_LSHIFT, 16},
        {"right Ctrl modifier", SDL_SCANCODE_UNKNOWN, KMOD_RCTRL, 17},
        {"left Alt modifier", SDL_SCANCODE_UNKNOWN, KMOD_LALT, 18},
        {"right Alt key", SDL_SCANCODE_RALT, 0, 165},
        {"keypad divide", SDL_SCANCODE_KP_DIVIDE, 0, 111},
    };
    // Each update moves 500 ms on, well past the 240 ms window, so each case's press reads as a
    // plain 1 and never as a double tap.
    uint64_t ms = 1000;
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        devices_.keys.fill(0);
        devices_.modifiers = c.modifiers;
        if(c.scancode != SDL_SCANCODE_UNKNOWN) devices_.keys[c.scancode] = 1;
        update_at(ms += 500);
        EXPECT_EQ(input_->state(c.code), 1);
        EXPECT_EQ(input_->current_input(), c.code);
        // Clearing both keys and modifiers on the next update must show the release (-1) for the
        // same code.
        devices_.keys.fill(0);
        devices_.modifiers = 0;
        update_at(ms += 500);
        EXPECT_EQ(input_->state(c.code), -1);
    }
}

TEST_F(InputTest, MouseButtonsMapToTheirCodes)
{
    // The five button masks map to codes 1, 2, 4, 5 and 6; code 3 stays at rest, and current_input
    // is the highest of them, 6.
    devices_.mouse_buttons =
        SDL_BUTTON_LMASK | SDL_BUTTON_RMASK | SDL_BUTTON_MMASK | SDL_BUTTON_X1MASK | SDL_BUTTON_X2MASK;
    update_at(1000);
    for(uint32_t code : {1u, 2u, 4u, 5u, 6u}) EXPECT_EQ(input_->state(code), 1) << code;
    EXPECT_EQ(input_->state(3), 0);
    EXPECT_EQ(input_->current_input(), 6u);

    // With only the right button still down, code 2 moves to held (2) while the left button's code
    // 1 shows its release.
    devices_.mouse_buttons = SDL_BUTTON_RMASK;
    update_at(1500);
    EXPECT_EQ(input_->state(2), 2);
    EXPECT_EQ(input_->state(1), -1);
    // mouse_button_code maps SDL button 2 to code 2 and button 3 to code 4; buttons 0 and 6 have
    // no code and give 0.
    EXPECT_EQ(mouse_button_code(2), 2u);
    EXPECT_EQ(mouse_button_code(3), 4u);
    EXPECT_EQ(mouse_button_code(0), 0u);
    EXPECT_EQ(mouse_button_code(6), 0u);
}

TEST_F(InputTest, RemoveKeyPressConsumesOnlyFreshPresses)
{
    struct Case {
        int32_t before, after;
    };
    // remove_press turns a fresh press (1 or a double tap 3) into held 2, and leaves held,
    // released and rest states unchanged.
    for(const Case& c : {Case{1, 2}, Case{3, 2}, Case{2, 2}, Case{-1, -1}, Case{0, 0}})
    {
        input_->current().keys[A] = c.before;
        input_->remove_press(A);
        EXPECT_EQ(input_->state(A), c.after) << "from " << c.before;
    }
    // After a real update, consuming the press hides it from check_pressed while check still sees
    // the key as down.
    keys_down({A});
    update_at(5000);
    input_->remove_press(A);
    EXPECT_FALSE(input_->check_pressed(A));
    EXPECT_TRUE(input_->check(A));
    // Codes that are never down are left alone.
    for(uint32_t code : {0x03000041u, 0x02090200u, 0x02000263u}) input_->remove_press(code);
}

// The main and game states keep separate key tables, so a press consumed in the main state still
// reaches the game state as fresh.
TEST_F(InputTest, TheTwoStatesKeepFreshPressesApart)
{
    keys_down({A});
    update_at(1000);
    EXPECT_TRUE(input_->check_pressed(A));
    input_->remove_press(A); // consumed by the menu

    input_->set_game();
    EXPECT_FALSE(input_->main_is_current());
    EXPECT_EQ(input_->state(A), 0) << "the game state has not been updated yet";
    // The first game update sees A down against the game state's own 0, so it reads as fresh (1);
    // the next update makes it 2.
    update_at(1016);
    EXPECT_EQ(input_->state(A), 1) << "still fresh for the game";
    update_at(1032);
    EXPECT_EQ(input_->state(A), 2);

    // The main state kept its value while the game state was current.
    EXPECT_EQ(input_->main_state().keys[A], 2);
    // now in the main state is still 1000, the time of its last update, which shows that the
    // updates at 1016 and 1032 reached only the game state.
    EXPECT_EQ(input_->main_state().now, 1000u);
    input_->set_main();
    keys_down({});
    // Back in the main state, the release at 1048 shows -1 there, while the game state keeps its
    // last value, 2.
    update_at(1048);
    EXPECT_EQ(input_->state(A), -1);
    EXPECT_EQ(input_->game_state().keys[A], 2);
}

// Losing focus sends every code straight to 0 with no -1 release update, and current_input becomes
// 0.
TEST_F(InputTest, FocusLossDropsKeysWithoutRelease)
{
    keys_down({A, B});
    update_at(1000);
    update_at(1016);
    EXPECT_EQ(input_->state(A), 2);

    devices_.focus = false;
    update_at(1032);
    for(uint32_t code = 0; code < 256; ++code) ASSERT_EQ(input_->state(code), 0) << code;
    EXPECT_EQ(input_->current_input(), 0u);
    // Further updates without focus keep A at 0 rather than going through a release.
    update_at(1048);
    EXPECT_EQ(input_->state(A), 0);

    // When focus returns, a key that is still held is new against the zeroed state and reads 1; B
    // is no longer held and stays 0.
    devices_.focus = true;
    keys_down({A});
    update_at(1500);
    EXPECT_EQ(input_->state(A), 1) << "still held when focus returns: a fresh press";
    EXPECT_EQ(input_->state(B), 0);
}

TEST_F(InputTest, MousePositionLeavesOutTheLetterboxAndScales)
{
    // 1600 x 800 is wider than 16:9: the picture is 1422 x 800, 89 pixels in.
    set_window_size(kt_screen, 1600, 800);
    ASSERT_EQ(kt_screen.render_width, 1422);
    // The x position is the window position minus the 89-pixel bar, so 189 becomes 100; there is
    // no bar on y, so 50 stays 50.
    devices_.mouse_x = 89 + 100;
    devices_.mouse_y = 50;
    update_at(1000);
    EXPECT_FLOAT_EQ(input_->current().mouse_x, 100.0f);
    EXPECT_FLOAT_EQ(input_->current().mouse_y, 50.0f);
    EXPECT_FLOAT_EQ(input_->script_mouse_x(), 100.0f);
    EXPECT_FLOAT_EQ(input_->script_mouse_y(), 50.0f);

    // Scripts working at half the render width get half the coordinates,
    // both axes scaled by the width.
    kt_screen.emu_width = 711;
    // 711 * 9 / 16 is 399 in integer division. Scaling y by the height would not give exactly 25,
    // but 50 * 711 / 1422 = 25 does, which matches scaling both axes by the width.
    kt_screen.emu_height = 711 * 9 / 16;
    EXPECT_FLOAT_EQ(input_->script_mouse_x(), 50.0f);
    EXPECT_FLOAT_EQ(input_->script_mouse_y(), 25.0f);

    // Taller than 16:9: bars above and below.
    kt_screen.emu_width = kt_screen.emu_height = 0;
    set_window_size(kt_screen, 1280, 1000);
    // A width of 1280 gives 1280 * 9 / 16 = 720 rows of picture, leaving (1000 - 720) / 2 = 140
    // rows of bar above, so y 147 becomes 7 and x is unchanged.
    ASSERT_EQ(kt_screen.render_height, 720);
    devices_.mouse_x = 10;
    devices_.mouse_y = 140 + 7;
    update_at(1100);
    EXPECT_FLOAT_EQ(input_->current().mouse_x, 10.0f);
    EXPECT_FLOAT_EQ(input_->current().mouse_y, 7.0f);
    // A point on the upper bar is not clamped: 100 - 140 gives -40.
    devices_.mouse_y = 100;
    update_at(1200);
    EXPECT_FLOAT_EQ(input_->current().mouse_y, -40.0f);
}

// The cursor hides only after more than 5000 ms without a move. Each change of visibility makes
// one device call, which is recorded in cursor_calls.
TEST_F(InputTest, CursorHidesAfterFiveStillSeconds)
{
    devices_.mouse_x = 300;
    devices_.mouse_y = 300;
    update_at(1000); // moved from the origin
    EXPECT_TRUE(input_->cursor_shown());
    update_at(6000);
    EXPECT_TRUE(input_->cursor_shown()) << "exactly 5000 ms is not yet more";
    EXPECT_TRUE(devices_.cursor_calls.empty());
    update_at(6001);
    EXPECT_FALSE(input_->cursor_shown());
    EXPECT_EQ(devices_.cursor_calls, std::vector<bool>{false});

    devices_.mouse_x += 1; // squared distance 1: not a move
    update_at(7000);
    EXPECT_FALSE(input_->cursor_shown());
    // This step counts as a move: the cursor shows again with a single device call, and the 5000
    // ms count restarts from 7016.
    devices_.mouse_x += 2;
    update_at(7016);
    EXPECT_TRUE(input_->cursor_shown());
    EXPECT_EQ(devices_.cursor_calls, (std::vector<bool>{false, true}));
    // 12016 is exactly 5000 ms after the move and the cursor stays; one millisecond later it
    // hides.
    update_at(12016);
    EXPECT_TRUE(input_->cursor_shown());
    update_at(12017);
    EXPECT_FALSE(input_->cursor_shown());
}

// Wheel events reach both states. mouse_scroll reads the current state's sum, and update_end
// clears only that state's sum.
TEST_F(InputTest, WheelReachesBothStatesUntilTheirOwnEnd)
{
    auto wheel = [](int y) {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.y = y;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    };
    input_->set_game();
    wheel(2);
    wheel(-1);
    wheel(3);
    // pump delivers the three pushed events: 2 - 1 + 3 = 4.
    pump();
    EXPECT_EQ(input_->mouse_scroll(), 4);
    input_->update_end();
    EXPECT_EQ(input_->mouse_scroll(), 0);

    input_->set_main();
    EXPECT_EQ(input_->mouse_scroll(), 4) << "kept for the main state";
    wheel(-7);
    pump();
    // The main state kept its 4 and adds -7, giving -3.
    EXPECT_EQ(input_->mouse_scroll(), -3);
    input_->update_end();
    EXPECT_EQ(input_->mouse_scroll(), 0);

    // A fractional wheel value written directly shows that mouse_scroll truncates: -2.75 becomes
    // -2.
    input_->current().wheel = -2.75f;
    EXPECT_EQ(input_->mouse_scroll(), -2) << "truncated toward zero";
}

// Text events collect as pending text, and update_end moves that text to text(), so typed text
// becomes visible one end later.
TEST_F(InputTest, TypedTextArrivesAtTheNextUpdateEnd)
{
    auto type = [](const char* text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        SDL_strlcpy(event.text.text, text, sizeof(event.text.text));
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    };
    type("h\xC3\xA9");        // "hé"
    type("llo \xE2\x82\xAC"); // "llo €"
    pump();
    // After the pump the text is still only pending, so nothing shows yet.
    EXPECT_EQ(input_->text(), "");
    input_->update_end();
    EXPECT_EQ(input_->text(), "h\xC3\xA9llo \xE2\x82\xAC");

    type("x");
    pump();
    EXPECT_EQ(input_->text(), "h\xC3\xA9llo \xE2\x82\xAC") << "unchanged until the next end";
    input_->update_end();
    EXPECT_EQ(input_->text(), "x");
    // An end with nothing pending leaves the text empty.
    input_->update_end();
    EXPECT_EQ(input_->text(), "");

    // The game state received the same text and hands it out at its own end.
    input_->set_game();
    EXPECT_EQ(input_->text(), "");
    input_->update_end();
    // The game state received both batches and joins them in the order they arrived.
    EXPECT_EQ(input_->text(), "h\xC3\xA9llo \xE2\x82\xAC"
                              "x");
}

// handle_event with a key-down or a mouse-motion event changes neither the pending text nor any
// key state.
TEST_F(InputTest, OtherEventsAreIgnored)
{
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = SDL_SCANCODE_A;
    input_->handle_event(event);
    event.type = SDL_MOUSEMOTION;
    input_->handle_event(event);
    EXPECT_EQ(input_->main_state().pending_text, "");
    EXPECT_EQ(input_->main_state().keys[A], 0);
}

TEST_F(InputTest, ClipboardRoundTripsUtf8)
{
    // set_clipboard_text returns true on success, and UTF-8 text with multibyte characters, as
    // well as the empty string, reads back unchanged.
    EXPECT_TRUE(ktInput::set_clipboard_text("caf\xC3\xA9 \xE2\x82\xAC"));
    EXPECT_EQ(ktInput::clipboard_text(), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_TRUE(ktInput::set_clipboard_text(""));
    EXPECT_EQ(ktInput::clipboard_text(), "");
}

TEST_F(InputTest, DefaultClockIsMonotonicMilliseconds)
{
    // Over 1000 consecutive reads input_clock_ms never goes down; equal readings are allowed.
    uint64_t previous = input_clock_ms();
    for(int i = 0; i < 1000; ++i)
    {
        const uint64_t now = input_clock_ms();
        ASSERT_GE(now, previous);
        previous = now;
    }
}
