/*
 * Holds a compile-time table from keyboard code (the low byte of a keyboard input code) to SDL
 * keycode. It turns that table into per-code scancodes under the keyboard layout active when
 * build_keyboard_table runs, plus the fixed mapping from codes 1..6 to SDL mouse buttons. Codes
 * without an entry stay SDLK_UNKNOWN and therefore SDL_SCANCODE_UNKNOWN (both zero), which the
 * table treats as never down.
 */
#include "input/keyboard_table.h"

namespace {

constexpr std::array<SDL_Keycode, kKeyCount> make_keys()
{
    // Zero-initialised, so every code not set below is SDLK_UNKNOWN.
    std::array<SDL_Keycode, kKeyCount> keys{};
    keys[8] = SDLK_BACKSPACE;
    keys[9] = SDLK_TAB;
    keys[13] = SDLK_RETURN; // keypad Enter and the second Return key are added by the update
    keys[27] = SDLK_ESCAPE;
    keys[32] = SDLK_SPACE;
    keys[33] = SDLK_PAGEUP;
    keys[34] = SDLK_PAGEDOWN;
    keys[35] = SDLK_END;
    keys[36] = SDLK_HOME;
    keys[37] = SDLK_LEFT;
    keys[38] = SDLK_UP;
    keys[39] = SDLK_RIGHT;
    keys[40] = SDLK_DOWN;
    keys[45] = SDLK_INSERT;
    keys[46] = SDLK_DELETE;
    // SDL keycodes for digits and lowercase letters are consecutive, so code 48 + i maps to SDLK_0
    // + i and 65 + i to SDLK_a + i; for example, code 72 gives SDLK_h.
    for(int i = 0; i < 10; ++i) keys[size_t(48 + i)] = SDLK_0 + i;
    for(int i = 0; i < 26; ++i) keys[size_t(65 + i)] = SDLK_a + i;
    keys[91] = SDLK_LGUI;
    keys[92] = SDLK_RGUI;
    keys[93] = SDLK_APPLICATION;
    // Keypad digits and function keys come from explicit lists rather than from an offset off the
    // first keycode.
    const SDL_Keycode keypad[10] = {SDLK_KP_0, SDLK_KP_1, SDLK_KP_2, SDLK_KP_3, SDLK_KP_4,
                                    SDLK_KP_5, SDLK_KP_6, SDLK_KP_7, SDLK_KP_8, SDLK_KP_9};
    for(int i = 0; i < 10; ++i) keys[size_t(96 + i)] = keypad[i];
    keys[106] = SDLK_KP_MULTIPLY;
    keys[107] = SDLK_KP_PLUS;
    keys[109] = SDLK_KP_MINUS;
    keys[110] = SDLK_KP_PERIOD;
    keys[111] = SDLK_KP_DIVIDE;
    const SDL_Keycode functions[12] = {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4,  SDLK_F5,  SDLK_F6,
                                       SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10, SDLK_F11, SDLK_F12};
    for(int i = 0; i < 12; ++i) keys[size_t(112 + i)] = functions[i];
    keys[160] = SDLK_LSHIFT;
    keys[161] = SDLK_RSHIFT;
    keys[162] = SDLK_LCTRL;
    keys[163] = SDLK_RCTRL;
    keys[164] = SDLK_LALT;
    keys[165] = SDLK_RALT;
    keys[186] = SDLK_SEMICOLON;
    keys[187] = SDLK_EQUALS;
    keys[188] = SDLK_COMMA;
    keys[189] = SDLK_MINUS;
    keys[190] = SDLK_PERIOD;
    keys[191] = SDLK_SLASH;
    keys[192] = SDLK_BACKQUOTE;
    keys[219] = SDLK_LEFTBRACKET;
    keys[220] = SDLK_BACKSLASH;
    keys[221] = SDLK_RIGHTBRACKET;
    keys[222] = SDLK_QUOTE;
    return keys;
}

constexpr std::array<SDL_Keycode, kKeyCount> kKeys = make_keys();

} // namespace

// Bounded by kKeyCount, so code 256 and above gives SDLK_UNKNOWN instead of reading past the
// table.
SDL_Keycode keyboard_code_key(uint32_t code) { return code < uint32_t(kKeyCount) ? kKeys[code] : SDLK_UNKNOWN; }

ktKeyboardTable build_keyboard_table()
{
    ktKeyboardTable table;
    // SDL_GetScancodeFromKey goes through the current layout, so code 65 reads whichever physical
    // key types 'a' at build time; a later layout change is not reflected until the table is
    // rebuilt.
    for(size_t code = 0; code < kKeys.size(); ++code)
        if(kKeys[code] != SDLK_UNKNOWN) table.scancodes[code] = SDL_GetScancodeFromKey(kKeys[code]);
    // Left, right, (3 none), middle, extra 1, extra 2.
    table.mouse_buttons = {0, SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, 0, SDL_BUTTON_MIDDLE, SDL_BUTTON_X1, SDL_BUTTON_X2};
    // Index 3 of mouse_buttons stays 0 because mouse_button_code never yields code 3.
    return table;
}
