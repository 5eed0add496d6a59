#pragma once
// One complete input state: key and controller element states, mouse, wheel
// and typed text. The input layer keeps two of them (main and game).

#include "input/input_codes.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ktAxisHalf {
    int32_t stored = 0; // last reading that moved 2001 or more from the one before
    int32_t state = kInputUp;
};

struct ktControllerSlot {
    bool enabled = true;
    int32_t index = 0;
    // Entry 2a is the positive half of axis a, entry 2a + 1 its negative half.
    std::vector<ktAxisHalf> axis_halves;
    // Per hat: up, down, left, right.
    std::vector<std::array<int32_t, 4>> hats;
    std::vector<int32_t> buttons;
    // The slot's own double-tap bookkeeping.
    uint64_t now = 0;
    uint64_t last_press_time = 0;
    uint32_t last_code = 0;
    uint64_t previous_press_time = 0;
    uint32_t previous_code = 0;

    // Cuts or extends each array to its count; new entries are zero.
    void resize(uint32_t axis_half_count, uint32_t hat_count, uint32_t button_count);
};

struct ktInputState {
    ktInputState();

    // Viewport pixels, letterbox offset removed.
    float mouse_x = 0, mouse_y = 0;
    float previous_mouse_x = 0, previous_mouse_y = 0;
    uint64_t now = 0;
    uint64_t last_press_time = 0;
    uint64_t last_mouse_move_time = 0;
    uint32_t last_pressed_key = 0; // 0 after a double tap
    uint32_t current_input = 0;    // code that became pressed in the last update
    float wheel = 0;
    std::string pending_text; // typed since the last update_input_end
    std::string typed_text;   // what text_input() hands out
    std::array<int32_t, kKeyCount> keys{};
    std::array<ktControllerSlot, kControllerSlots> controllers;

    // The state cell of a code; nullptr for codes that are never down
    // (unknown ranges, slots 8 and above, elements beyond the arrays).
    int32_t* find(uint32_t code);
    int32_t state(uint32_t code) const;
};

// Remembers the last fresh press for double taps: the values read before
// a pass, where the pass writes, and the current-input field it sets.
struct ktPressMemory {
    uint32_t code_before;
    uint64_t time_before;
    uint64_t now;
    uint32_t& last_code;
    uint64_t& last_time;
    uint32_t& current_input;
};

// Steps one element's state for this update:
//   up or released: down -> double tap when the same code was the last
//   press less than 240 ms ago (the last code then becomes 0), else pressed
//   (last code and current input become the code); the press time becomes
//   now. Not down -> up.
//   pressed, held or double-tapped: held if down, else released.
void step_input_state(int32_t& state, bool down, uint32_t code, ktPressMemory& memory);
