#pragma once
// Which physical key or mouse button each keyboard code reads.

#include "input/input_codes.h"

#include <SDL.h>

#include <array>

struct ktKeyboardTable {
    // Per code, the scancode that produces the code's key under the layout
    // active when the table was built; SDL_SCANCODE_UNKNOWN: never down.
    std::array<SDL_Scancode, kKeyCount> scancodes{};
    // Codes 1..6: the SDL mouse button number (1 left, 2 middle, 3 right,
    // 4 and 5 extra); 0: never down.
    std::array<uint8_t, 7> mouse_buttons{};
};

// The SDL key a code stands for (letters, digits and punctuation as the
// character they type, the others as SDL's named keys; 13 is the main
// Return key); SDLK_UNKNOWN for codes that are not keys of the table (mouse
// buttons, 16, 17, 18 and unused numbers).
SDL_Keycode keyboard_code_key(uint32_t code);

// Converts every key of the table to its scancode under the current layout.
ktKeyboardTable build_keyboard_table();
