// The input functions as scripts see them.

#include "input_fixture.h"
#include "script/script_api.h"
#include "support/script_harness.h"

#include <string>

namespace {

// Every test gets a fresh script harness with only the input functions registered, on top of the
// input layer and fake devices.
class InputApiTest : public InputTest {
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        harness_ = std::make_unique<ScriptHarness>(register_input_api);
        // Any message here means registering the input functions went wrong.
        EXPECT_TRUE(harness_->messages().empty()) << harness_->messages_text();
    }
    void TearDown() override
    {
        // The script engine is freed before the base fixture tears down the input layer and SDL.
        harness_.reset();
        InputTest::TearDown();
    }

    // Builds `body` as "void run()" and runs it; the body checks with test_expect.
    void run(const std::string& body)
    {
        // If the script fails to build, run() is never called.
        if(harness_->build("void run()\n{\n" + body + "\n}\n")) harness_->call("void run()");
    }

    std::unique_ptr<ScriptHarness> harness_;
};

} // namespace

TEST_F(InputApiTest, AFrameOfScriptInput)
{
    keys_down({65});
    devices_.mouse_buttons = SDL_BUTTON_RMASK;
    devices_.mouse_x = 100;
    // The script expects a y of 60, so the 40-pixel bar is subtracted from the window position.
    devices_.mouse_y = 40 + 60; // 1280 x 800 window: 40-pixel bars
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // Queues typed UTF-8 text. The script sees it only after update_input_end.
    SDL_strlcpy(event.text.text, "\xC3\xA9t\xC3\xA9", sizeof(event.text.text));
    input_->handle_event(event);
    event = {};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = -2;
    input_->handle_event(event);
    // The clock is set before the script's update_input reads it.
    now_ = 1000;

    // The main and game states keep separate histories. The game state sees A as fresh on its
    // first update, while back in the main state it reads as held.
    run(R"(
        update_input();
        test_expect(keyboard_check(65) && keyboard_check_pressed(65), "A pressed");
        test_expect(!keyboard_check_released(65) && !keyboard_double_tap(65));
        test_expect(keyboard_check(0x141), "only the low byte counts");
        test_expect(get_current_input() == 65, "A is the highest fresh code");
        test_expect(mouse_check(2) && mouse_check_pressed(2) && !mouse_check_released(2), "right button");
        test_expect(!mouse_check(1) && !mouse_check(0) && !mouse_check(6) && !mouse_check(200));
        test_expect(_get_mouse_x() == 100 && _get_mouse_y() == 60, "mouse " + _get_mouse_x() + ", " + _get_mouse_y());
        test_expect(mouse_scroll() == -2);
        test_expect(text_input() == "", "typed text waits for the end of the frame");
        remove_key_press(65);
        test_expect(keyboard_check(65) && !keyboard_check_pressed(65), "press consumed");
        update_input_end();
        test_expect(mouse_scroll() == 0);
        test_expect(text_input() == "\xC3\xA9t\xC3\xA9");

        set_input_game();
        update_input();
        test_expect(keyboard_check_pressed(65), "fresh in the game state");
        set_input_main();
        update_input();
        test_expect(keyboard_check(65) && !keyboard_check_pressed(65), "held in the main state");
    )");
}

TEST_F(InputApiTest, ClipboardFromScripts)
{
    // A UTF-8 string set from a script must read back unchanged.
    run(R"(
        test_expect(set_clipboard_text("na\xC3\xAFve"));
        test_expect(get_clipboard_text() == "na\xC3\xAFve");
    )");
}

TEST_F(InputApiTest, WithoutAnInputLayerEverythingIsIdle)
{
    // Destroying the input layer clears the global kt_input. Every input function must then do
    // nothing and return zero, false or an empty string.
    input_.reset();
    ASSERT_EQ(kt_input, nullptr);
    run(R"(
        update_input();
        set_input_game();
        set_input_main();
        remove_key_press(65);
        test_expect(!keyboard_check(65) && !keyboard_check_pressed(65) && !keyboard_check_released(65));
        test_expect(!keyboard_double_tap(65) && !mouse_check(1) && !mouse_check_pressed(1) && !mouse_check_released(1));
        test_expect(get_current_input() == 0 && mouse_scroll() == 0 && text_input() == "");
        test_expect(_get_mouse_x() == 0 && _get_mouse_y() == 0);
        update_input_end();
    )");
}

// The whole interface registers cleanly, the input functions last among the
// general functions, right after the time functions.
TEST(InputApiRegistration, InputFunctionsFollowTheTimeFunctions)
{
    ScriptHarness harness([](asIScriptEngine* engine) { register_script_api(engine); }, false);
    EXPECT_TRUE(harness.messages().empty()) << harness.messages_text();
    asIScriptEngine* engine = harness.engine();
    // Finds a function's registration order by scanning every global function, and gives -1 when
    // the declaration is not registered.
    auto index_of = [engine](const char* decl) {
        const asIScriptFunction* wanted = engine->GetGlobalFunctionByDecl(decl);
        for(asUINT i = 0; i < engine->GetGlobalFunctionCount(); ++i)
            if(engine->GetGlobalFunctionByIndex(i) == wanted) return int(i);
        return -1;
    };
    const int gmtime = index_of("timedate gmtime(int)");
    const int first = index_of("bool keyboard_check(uint)");
    const int last = index_of("void update_input_end()");
    ASSERT_GE(gmtime, 0);
    // keyboard_check must come directly after gmtime, and update_input_end 18 places after it, so
    // the input functions form one unbroken run of 19.
    EXPECT_EQ(first, gmtime + 1);
    EXPECT_EQ(last, first + 18);
}
