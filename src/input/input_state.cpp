/*
 * Finds the state cell that an input code addresses within one input state, and steps such cells
 * each update through up, pressed, held, double tap and released. find decodes keyboard and
 * controller codes and checks each decoded controller element against the array sizes that
 * ktControllerSlot::resize sets. step_input_state shares one ktPressMemory across a pass, so
 * double taps are judged against the last fresh press of any code.
 */
#include "input/input_state.h"

void ktControllerSlot::resize(uint32_t axis_half_count, uint32_t hat_count, uint32_t button_count)
{
    axis_halves.resize(axis_half_count);
    hats.resize(hat_count, {0, 0, 0, 0});
    buttons.resize(button_count, 0);
}

ktInputState::ktInputState()
{
    // Each slot records its own position 0..7, which stays fixed whatever device it holds.
    for(int i = 0; i < kControllerSlots; ++i) controllers[size_t(i)].index = i;
}

int32_t* ktInputState::find(uint32_t code)
{
    if(is_keyboard_code(code)) return &keys[code & 0xFF];
    if(!is_controller_code(code)) return nullptr;
    const uint32_t slot = (code >> 16) & 0xFF;
    const uint32_t type = (code >> 8) & 0xFF;
    const uint32_t element = code & 0xFF;
    // Example: 0x02030201 decodes to slot 3, type 2 (button), element 1, which gives buttons[1] of
    // slot 3 if that slot has at least two buttons, and nullptr otherwise.
    if(slot >= uint32_t(kControllerSlots)) return nullptr;
    ktControllerSlot& c = controllers[slot];
    switch(type)
    {
    case kElementAxisHalf: return element < c.axis_halves.size() ? &c.axis_halves[element].state : nullptr;
    case kElementHat: {
        const uint32_t hat = element >> 4, direction = element & 0xF;
        // Element 0x21 is hat 2, direction 1 (down); direction nibbles 4..15 give nullptr.
        return hat < c.hats.size() && direction < 4 ? &c.hats[hat][direction] : nullptr;
    }
    case kElementButton: return element < c.buttons.size() ? &c.buttons[element] : nullptr;
    default: return nullptr;
    }
}

int32_t ktInputState::state(uint32_t code) const
{
    // find only returns a pointer, and this path reads through it without writing, so the const
    // query reuses the lookup.
    const int32_t* cell = const_cast<ktInputState*>(this)->find(code);
    return cell ? *cell : kInputUp;
}

void step_input_state(int32_t& state, bool down, uint32_t code, ktPressMemory& memory)
{
    if(state == kInputUp || state == kInputReleased)
    {
        if(!down)
        {
            state = kInputUp;
            return;
        }
        // Unsigned: a press time later than now (never, with a monotonic
        // clock) gives a huge difference and no double tap.
        if(code == memory.code_before && memory.now - memory.time_before < kDoubleTapMs)
        {
            // Trace: code 65 pressed at 1000 ms, released, then down again at 1200 ms; 200 < 240,
            // so it is a double tap and last code becomes 0, which makes a third press at 1300 ms
            // a plain press.
            state = kInputDoubleTap;
            memory.last_code = 0;
        }
        else
        {
            state = kInputPressed;
            memory.last_code = code;
            memory.current_input = code;
        }
        memory.last_time = memory.now;
        return;
    }
    // Reached only from pressed, held or double tap, so a press lasts exactly one update before
    // turning held.
    state = down ? kInputHeld : kInputReleased;
}
