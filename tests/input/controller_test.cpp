// Controllers through SDL virtual joysticks: axis halves with their
// thresholds, hats, buttons, per-slot double taps and hot-plugging.

#include "input_fixture.h"

#include <string>

namespace {

class ControllerTest : public InputTest {
protected:
    // Attaches a virtual controller and lets the input layer see it; returns
    // its SDL device index.
    int attach(int axes = 2, int buttons = 4, int hats = 1)
    {
        const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, hats);
        EXPECT_GE(device, 0) << SDL_GetError();
        pump();
        return device;
    }

    // The joystick the input layer opened for a slot (to drive it).
    SDL_Joystick* joystick(int slot)
    {
        const int32_t instance = input_->controller_instance(slot);
        return instance >= 0 ? SDL_JoystickFromInstanceID(instance) : nullptr;
    }

    void set_axis(int slot, int axis, int16_t value)
    {
        ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick(slot), axis, value), 0) << SDL_GetError();
    }
    void set_button(int slot, int button, bool down)
    {
        ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick(slot), button, down ? 1 : 0), 0) << SDL_GetError();
    }
    void set_hat(int slot, int hat, uint8_t position)
    {
        ASSERT_EQ(SDL_JoystickSetVirtualHat(joystick(slot), hat, position), 0) << SDL_GetError();
    }

    // Lets new readings arrive, then updates at `ms`.
    void step(uint64_t ms)
    {
        pump();
        update_at(ms);
    }

    void expect_slot_size(int slot, size_t axis_halves, size_t hats, size_t buttons)
    {
        for(ktInputState* state : {&input_->main_state(), &input_->game_state()})
        {
            const ktControllerSlot& c = state->controllers[size_t(slot)];
            EXPECT_EQ(c.axis_halves.size(), axis_halves) << "slot " << slot;
            EXPECT_EQ(c.hats.size(), hats) << "slot " << slot;
            EXPECT_EQ(c.buttons.size(), buttons) << "slot " << slot;
        }
    }
};

} // namespace

TEST_F(ControllerTest, AxisHalvesUseTheChangeAndDownThresholds)
{
    attach();
    ASSERT_NE(joystick(0), nullptr);
    struct Step {
        int16_t value;
        int32_t positive, negative;
        int32_t stored_positive;
    };
    const Step steps[] = {
        {0, 0, 0, 0},          {11000, 0, 0, 11000}, // moved enough to store, not enough to be down
        {12500, 0, 0, 11000},                        // over 12000 but only 1500 from the stored value
        {13001, 1, 0, 13001},                        // 2001 away: stored, and down
        {11500, 2, 0, 13001},                        // drifts back less than 2001: still down
        {11000, -1, 0, 11000},                       // 2001 away again: up
        {0, 0, 0, 0},          {13000, 1, 0, 13000}, // a jump from 0 reads pressed at once
        {-13000, -1, 1, 0},                          // the other half
        {-32768, 0, 2, 0},     {32767, 1, -1, 32767},
    };
    uint64_t ms = 1000;
    for(const Step& s : steps)
    {
        SCOPED_TRACE("axis value " + std::to_string(s.value));
        set_axis(0, 1, s.value);
        step(ms += 500);
        EXPECT_EQ(input_->state(axis_half_code(0, 1, false)), s.positive);
        EXPECT_EQ(input_->state(axis_half_code(0, 1, true)), s.negative);
        EXPECT_EQ(input_->current().controllers[0].axis_halves[2].stored, s.stored_positive);
        EXPECT_EQ(input_->state(axis_half_code(0, 0, false)), 0) << "the other axis did not move";
    }
    EXPECT_EQ(axis_half_code(0, 1, true), 0x02000003u);
}

TEST_F(ControllerTest, HatDirectionsAndButtons)
{
    attach(2, 4, 2);
    set_hat(0, 1, SDL_HAT_LEFTUP);
    set_button(0, 3, true);
    step(1000);
    EXPECT_EQ(input_->state(hat_code(0, 1, kHatUp)), 1);
    EXPECT_EQ(input_->state(hat_code(0, 1, kHatLeft)), 1);
    EXPECT_EQ(input_->state(hat_code(0, 1, kHatDown)), 0);
    EXPECT_EQ(input_->state(hat_code(0, 1, kHatRight)), 0);
    EXPECT_EQ(input_->state(hat_code(0, 0, kHatUp)), 0);
    EXPECT_EQ(input_->state(button_code(0, 3)), 1);
    EXPECT_EQ(hat_code(0, 1, kHatLeft), 0x02000112u);
    EXPECT_EQ(button_code(0, 3), 0x02000203u);
    // Buttons come last in the slot's pass: the button is the current input.
    EXPECT_EQ(input_->current_input(), button_code(0, 3));

    // Consuming one hat direction leaves the others alone.
    input_->remove_press(hat_code(0, 1, kHatUp));
    EXPECT_EQ(input_->state(hat_code(0, 1, kHatUp)), 2);
    EXPECT_EQ(input_->state(hat_code(0, 1, kHatLeft)), 1);

    set_hat(0, 1, SDL_HAT_RIGHT);
    set_button(0, 3, false);
    step(1500);
    EXPECT_EQ(input_->state(hat_code(0, 1, kHatUp)), -1);
    EXPECT_EQ(input_->state(hat_code(0, 1, kHatLeft)), -1);
    EXPECT_EQ(input_->state(hat_code(0, 1, kHatRight)), 1);
    EXPECT_EQ(input_->state(button_code(0, 3)), -1);

    // Elements beyond the device's arrays read up.
    EXPECT_EQ(input_->state(button_code(0, 4)), 0);
    EXPECT_EQ(input_->state(hat_code(0, 2, kHatUp)), 0);
    EXPECT_EQ(input_->state(axis_half_code(0, 2, false)), 0);
    EXPECT_EQ(input_->state(button_code(1, 0)), 0);
}

TEST_F(ControllerTest, DoubleTapsAreKeptPerSlot)
{
    attach();
    attach();
    ASSERT_NE(joystick(1), nullptr);
    struct Step {
        uint64_t ms;
        int slot;
        int button;
        bool down;
        uint32_t code;
        int32_t expected;
    };
    const Step steps[] = {
        {1000, 0, 0, true, button_code(0, 0), 1},
        {1050, 0, 0, false, button_code(0, 0), -1},
        {1100, 1, 0, true, button_code(1, 0), 1}, // another slot: its own memory
        {1150, 1, 0, false, button_code(1, 0), -1},
        {1200, 0, 0, true, button_code(0, 0), 3}, // slot 0's last press is still its button 0
        {1250, 0, 0, false, button_code(0, 0), -1},
        {1300, 0, 1, true, button_code(0, 1), 1},
        {1350, 0, 1, false, button_code(0, 1), -1},
        {1400, 0, 0, true, button_code(0, 0), 1}, // button 1 came in between
        {1450, 0, 0, false, button_code(0, 0), -1},
        {1639, 0, 0, true, button_code(0, 0), 3}, // 239 ms after the press at 1400
        {1700, 0, 0, false, button_code(0, 0), -1},
        {1879, 0, 0, true, button_code(0, 0), 1}, // the double tap reset the slot's last code
    };
    for(const Step& s : steps)
    {
        SCOPED_TRACE("at " + std::to_string(s.ms));
        set_button(s.slot, s.button, s.down);
        step(s.ms);
        EXPECT_EQ(input_->state(s.code), s.expected);
    }
}

TEST_F(ControllerTest, KeysOverrideControllersAsCurrentInput)
{
    attach();
    set_button(0, 2, true);
    keys_down({65});
    step(1000);
    EXPECT_EQ(input_->state(button_code(0, 2)), 1);
    EXPECT_EQ(input_->current_input(), 65u);

    keys_down({});
    set_button(0, 2, false);
    step(1500);
    set_button(0, 2, true);
    step(2000);
    EXPECT_EQ(input_->current_input(), button_code(0, 2));
}

TEST_F(ControllerTest, FocusLossLeavesControllersAlone)
{
    attach();
    set_button(0, 0, true);
    step(1000);
    step(1016);
    EXPECT_EQ(input_->state(button_code(0, 0)), 2);
    devices_.focus = false;
    set_button(0, 0, false);
    step(1032);
    EXPECT_EQ(input_->state(button_code(0, 0)), 2) << "not updated without focus";
    devices_.focus = true;
    step(1048);
    EXPECT_EQ(input_->state(button_code(0, 0)), -1);
}

TEST_F(ControllerTest, HotPlugResizesBothStatesAndReplugWorks)
{
    expect_slot_size(0, 0, 0, 0);
    const int device = attach(3, 10, 1);
    expect_slot_size(0, 6, 1, 10);
    set_button(0, 9, true);
    step(1000);
    EXPECT_EQ(input_->state(button_code(0, 9)), 1);

    // Unplugged while held: the slot empties and every code reads up.
    ASSERT_EQ(SDL_JoystickDetachVirtual(device), 0);
    pump();
    EXPECT_EQ(input_->controller_instance(0), -1);
    expect_slot_size(0, 0, 0, 0);
    step(1500);
    EXPECT_EQ(input_->state(button_code(0, 9)), 0);

    // Plugged back in: same slot, works again.
    attach(3, 10, 1);
    EXPECT_GE(input_->controller_instance(0), 0);
    expect_slot_size(0, 6, 1, 10);
    set_button(0, 9, true);
    step(2000);
    EXPECT_EQ(input_->state(button_code(0, 9)), 1);
    set_axis(0, 2, -20000);
    step(2500);
    EXPECT_EQ(input_->state(axis_half_code(0, 2, true)), 1);
}

// With two controllers, unplugging the first moves the second down to
// device index 0; the first plugged back in arrives as device index 1,
// whose slot is still taken, and must land in its old free slot.
TEST_F(ControllerTest, ReplugAfterIndicesShiftTakesTheFreeSlot)
{
    const int first = attach(2, 4, 0);
    attach(2, 6, 0);
    const int32_t second_instance = input_->controller_instance(1);
    ASSERT_GE(second_instance, 0);
    expect_slot_size(1, 4, 0, 6);

    ASSERT_EQ(SDL_JoystickDetachVirtual(first), 0);
    pump();
    expect_slot_size(0, 0, 0, 0);
    EXPECT_EQ(input_->controller_instance(1), second_instance);

    const int again = attach(2, 4, 0);
    EXPECT_EQ(again, 1);
    EXPECT_GE(input_->controller_instance(0), 0);
    EXPECT_NE(input_->controller_instance(0), second_instance);
    EXPECT_EQ(input_->controller_instance(1), second_instance);
    expect_slot_size(0, 4, 0, 4);

    set_button(0, 1, true);
    set_button(1, 5, true);
    step(1000);
    EXPECT_EQ(input_->state(button_code(0, 1)), 1);
    EXPECT_EQ(input_->state(button_code(1, 5)), 1);
}

TEST_F(ControllerTest, DevicesPresentAtStartAreOpenedOnce)
{
    input_.reset();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ASSERT_GE(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 1, 2, 0), 0);
    create_input();
    EXPECT_GE(input_->controller_instance(0), 0);
    expect_slot_size(0, 2, 0, 2);
    pump(); // the device's "added" event arrives after start-up
    EXPECT_EQ(input_->controller_instance(1), -1);
    expect_slot_size(1, 0, 0, 0);
}

TEST_F(ControllerTest, NonCurrentStateKeepsItsValuesButIsResized)
{
    attach(2, 4, 1);
    set_button(0, 0, true);
    step(1000);
    input_->set_game();
    step(1016);
    EXPECT_EQ(input_->state(button_code(0, 0)), 1) << "fresh in the game state";
    EXPECT_EQ(input_->main_state().controllers[0].buttons[0], 1);
}
