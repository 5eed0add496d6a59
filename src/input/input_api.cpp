// Script bindings of the input layer. Every function works on the current
// input state; without an input layer (tools, tests) they read as idle.

#include "input/input.h"
#include "script/script_api.h"
#include "script/script_binding.h"

#include <string>

namespace {

// Each wrapper checks kt_input first, so scripts run without an input layer see every code as up,
// 0 and empty text instead of dereferencing null; queries go to whichever state is current at call
// time.
bool keyboard_check(uint32_t code) { return kt_input && kt_input->check(code); }
bool keyboard_check_pressed(uint32_t code) { return kt_input && kt_input->check_pressed(code); }
bool keyboard_check_released(uint32_t code) { return kt_input && kt_input->check_released(code); }
bool keyboard_double_tap(uint32_t code) { return kt_input && kt_input->double_tap(code); }
// 0 means no code became freshly pressed in the last update of the current state.
uint32_t get_current_input() { return kt_input ? kt_input->current_input() : 0; }

void remove_key_press(uint32_t code)
{
    if(kt_input) kt_input->remove_press(code);
}

// Buttons 1..5 map to codes 1, 2, 4, 5, 6; other numbers are never down.
bool mouse_check(uint8_t button)
{
    // An unmapped button number returns false before any state lookup is made.
    const uint32_t code = mouse_button_code(button);
    return code != 0 && keyboard_check(code);
}
bool mouse_check_pressed(uint8_t button)
{
    const uint32_t code = mouse_button_code(button);
    return code != 0 && keyboard_check_pressed(code);
}
bool mouse_check_released(uint8_t button)
{
    const uint32_t code = mouse_button_code(button);
    return code != 0 && keyboard_check_released(code);
}

int mouse_scroll() { return kt_input ? kt_input->mouse_scroll() : 0; }
std::string text_input() { return kt_input ? kt_input->text() : std::string(); }
// The clipboard calls are static on ktInput and are made even when no input layer exists.
std::string get_clipboard_text() { return ktInput::clipboard_text(); }
bool set_clipboard_text(const std::string& text) { return ktInput::set_clipboard_text(text); }
float get_mouse_x() { return kt_input ? kt_input->script_mouse_x() : 0.0f; }
float get_mouse_y() { return kt_input ? kt_input->script_mouse_y() : 0.0f; }

void set_input_main()
{
    if(kt_input) kt_input->set_main();
}
void set_input_game()
{
    if(kt_input) kt_input->set_game();
}
// Only the current state is stepped, so the other state keeps its codes as they were until it is
// made current and updated.
void update_input()
{
    if(kt_input) kt_input->update();
}
void update_input_end()
{
    if(kt_input) kt_input->update_end();
}

} // namespace

void register_input_api(asIScriptEngine* engine)
{
    // asFUNCTION passes only the function address, so each declaration string must match the C++
    // signature: uint for uint32_t, uint8 for uint8_t, and string &in for const std::string&.
    register_global(engine, "bool keyboard_check(uint)", asFUNCTION(keyboard_check));
    register_global(engine, "bool keyboard_check_pressed(uint)", asFUNCTION(keyboard_check_pressed));
    register_global(engine, "bool keyboard_check_released(uint)", asFUNCTION(keyboard_check_released));
    register_global(engine, "bool keyboard_double_tap(uint)", asFUNCTION(keyboard_double_tap));
    register_global(engine, "uint get_current_input()", asFUNCTION(get_current_input));
    register_global(engine, "void remove_key_press(uint)", asFUNCTION(remove_key_press));
    register_global(engine, "bool mouse_check(uint8)", asFUNCTION(mouse_check));
    register_global(engine, "bool mouse_check_pressed(uint8)", asFUNCTION(mouse_check_pressed));
    register_global(engine, "bool mouse_check_released(uint8)", asFUNCTION(mouse_check_released));
    register_global(engine, "int mouse_scroll()", asFUNCTION(mouse_scroll));
    register_global(engine, "string text_input()", asFUNCTION(text_input));
    register_global(engine, "string get_clipboard_text()", asFUNCTION(get_clipboard_text));
    register_global(engine, "bool set_clipboard_text(string &in)", asFUNCTION(set_clipboard_text));
    register_global(engine, "float _get_mouse_x()", asFUNCTION(get_mouse_x));
    register_global(engine, "float _get_mouse_y()", asFUNCTION(get_mouse_y));
    register_global(engine, "void set_input_main()", asFUNCTION(set_input_main));
    register_global(engine, "void set_input_game()", asFUNCTION(set_input_game));
    register_global(engine, "void update_input()", asFUNCTION(update_input));
    register_global(engine, "void update_input_end()", asFUNCTION(update_input_end));
}
