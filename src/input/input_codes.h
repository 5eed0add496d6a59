#pragma once
// Input codes and the values of their state machines.
//
// Keyboard and mouse: any code below 0x01000000 or with top byte 0x01; the
// low byte is a Windows virtual-key number and indexes the key states.
// Controller element: 0x02SSTTEE, SS the slot 0..7, TT the element type
// (0 axis half, 1 hat direction, 2 button), EE the element: 2 x axis + (0
// positive half, 1 negative half); (hat << 4) | direction with directions
// 0 up, 1 down, 2 left, 3 right; or the button index.

#include <cstdint>

// State of one input code.
constexpr int32_t kInputUp = 0;
constexpr int32_t kInputPressed = 1;   // went down in this update
constexpr int32_t kInputHeld = 2;      // down for longer, or a consumed press
constexpr int32_t kInputDoubleTap = 3; // went down again soon after the same code
constexpr int32_t kInputReleased = -1; // went up in this update

constexpr uint64_t kDoubleTapMs = 240;
constexpr uint64_t kCursorHideMs = 5000;
constexpr int32_t kAxisChangeThreshold = 2001;
constexpr int32_t kAxisDownThreshold = 12000;

constexpr int kKeyCount = 256;
constexpr int kControllerSlots = 8;

enum ktControllerElement : uint32_t {
    kElementAxisHalf = 0,
    kElementHat = 1,
    kElementButton = 2,
};

enum ktHatDirection : uint32_t {
    kHatUp = 0,
    kHatDown = 1,
    kHatLeft = 2,
    kHatRight = 3,
};

// Element numbers are one byte: larger devices have their extra axes, hats
// and buttons left out.
constexpr uint32_t kMaxAxisHalves = 256;
constexpr uint32_t kMaxHats = 16;
constexpr uint32_t kMaxButtons = 256;

constexpr uint32_t controller_code(uint32_t slot, uint32_t type, uint32_t element)
{
    return 0x02000000u | (slot & 0xFF) << 16 | (type & 0xFF) << 8 | (element & 0xFF);
}
constexpr uint32_t axis_half_code(uint32_t slot, uint32_t axis, bool negative)
{
    return controller_code(slot, kElementAxisHalf, axis * 2 + (negative ? 1 : 0));
}
constexpr uint32_t hat_code(uint32_t slot, uint32_t hat, uint32_t direction)
{
    return controller_code(slot, kElementHat, hat << 4 | direction);
}
constexpr uint32_t button_code(uint32_t slot, uint32_t button) { return controller_code(slot, kElementButton, button); }

constexpr bool is_keyboard_code(uint32_t code) { return code < 0x01000000u || (code >> 24) == 0x01; }
constexpr bool is_controller_code(uint32_t code) { return (code >> 24) == 0x02; }

// Mouse button 1..5 (left, right, middle, extra 1, extra 2) as its code;
// 0 for any other number.
constexpr uint32_t mouse_button_code(uint32_t button)
{
    constexpr uint32_t codes[] = {0, 1, 2, 4, 5, 6};
    return button >= 1 && button <= 5 ? codes[button] : 0;
}
