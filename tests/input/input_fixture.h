#pragma once
// A real input layer over SDL (dummy video driver, real event queue, real
// and virtual joysticks) whose keyboard, mouse, focus and cursor come from a
// fake the test sets, and whose clock is a number the test moves.

#include "input/input.h"
#include "render/screen_size.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

struct FakeInputDevices {
    bool focus = true;
    int mouse_x = 0, mouse_y = 0;
    uint32_t mouse_buttons = 0;
    std::array<uint8_t, SDL_NUM_SCANCODES> keys{};
    uint32_t modifiers = 0;
    std::vector<bool> cursor_calls; // every show_cursor() argument, in order
};

class FakeInputDevicesView final : public ktInputDevices {
public:
    explicit FakeInputDevicesView(FakeInputDevices& devices) : d_(devices) {}
    bool has_focus() override { return d_.focus; }
    uint32_t mouse_state(int& x, int& y) override
    {
        x = d_.mouse_x;
        y = d_.mouse_y;
        return d_.mouse_buttons;
    }
    const uint8_t* keyboard_state(int& count) override
    {
        count = int(d_.keys.size());
        return d_.keys.data();
    }
    uint32_t modifier_state() override { return d_.modifiers; }
    void show_cursor(bool shown) override { d_.cursor_calls.push_back(shown); }

private:
    FakeInputDevices& d_;
};

class InputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        saved_screen_ = kt_screen;
        create_input();
    }

    void TearDown() override
    {
        input_.reset();
        kt_screen = saved_screen_;
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_JOYSTICK);
    }

    // A fresh input layer (drops the previous one first).
    void create_input()
    {
        input_.reset();
        input_ = std::make_unique<ktInput>(std::make_unique<FakeInputDevicesView>(devices_), [this] { return now_; });
    }

    // Hands every queued SDL event to the input layer (this also updates
    // joystick readings, as the main loop's polling does).
    void pump()
    {
        SDL_Event event;
        while(SDL_PollEvent(&event)) input_->handle_event(event);
    }

    // Sets exactly these keyboard codes down (through their scancodes).
    void keys_down(std::initializer_list<uint32_t> codes)
    {
        devices_.keys.fill(0);
        for(uint32_t code : codes)
        {
            const SDL_Scancode scancode = input_->keyboard_table().scancodes[code];
            ASSERT_NE(scancode, SDL_SCANCODE_UNKNOWN) << "code " << code;
            devices_.keys[scancode] = 1;
        }
    }

    // Moves the clock to `ms` and runs one update.
    void update_at(uint64_t ms)
    {
        now_ = ms;
        input_->update();
    }

    FakeInputDevices devices_;
    uint64_t now_ = 100000;
    std::unique_ptr<ktInput> input_;
    ktScreenSize saved_screen_;
};
