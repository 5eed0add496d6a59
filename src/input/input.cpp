/*
 * Reads mouse, keyboard and joystick state each frame and turns it into per-code input states for
 * queries. Device access goes through a ktInputDevices object, by default SDL, and time through a
 * clock function, so either can be replaced. Joysticks sit in a fixed array of slots, opened at
 * construction and on hot-plug events. Each slot's element counts size the matching arrays in both
 * the main_ and game_ states. Per frame, events go to handle_event, then update steps every code
 * of the state current_ points at through step_input_state, queries read it, and update_end hands
 * over the typed text and clears the wheel.
 */
#include "input/input.h"

#include "core/log.h"
#include "render/screen_size.h"

#include <algorithm>

ktInput* kt_input = nullptr;

namespace {

class ktSdlInputDevices final : public ktInputDevices {
public:
    bool has_focus() override
    {
        SDL_Window* window = SDL_GL_GetCurrentWindow();
        // With no current window, input counts as focused.
        return !window || (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    }
    uint32_t mouse_state(int& x, int& y) override { return SDL_GetMouseState(&x, &y); }
    const uint8_t* keyboard_state(int& count) override { return SDL_GetKeyboardState(&count); }
    uint32_t modifier_state() override { return uint32_t(SDL_GetModState()); }
    void show_cursor(bool shown) override { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }
};

// A negative count, as SDL returns on error, becomes 0; larger counts are cut to the limit.
uint32_t clamp_count(int count, uint32_t limit) { return count > 0 ? std::min(uint32_t(count), limit) : 0; }

} // namespace

std::unique_ptr<ktInputDevices> make_sdl_input_devices() { return std::make_unique<ktSdlInputDevices>(); }

uint64_t input_clock_ms() { return SDL_GetTicks64(); }

// A null device object or clock falls back to SDL.
ktInput::ktInput(std::unique_ptr<ktInputDevices> devices, Clock clock, bool controllers)
    : devices_(devices ? std::move(devices) : make_sdl_input_devices()),
      clock_(clock ? std::move(clock) : Clock(input_clock_ms))
{
    // The last input built becomes the global one; the destructor clears it only if it still
    // points here.
    kt_input = this;
    for(int i = 0; i < kControllerSlots; ++i) holders_[size_t(i)].index = i;

    // Controllers are optional. If the joystick subsystem fails to start, the error is logged and
    // input runs with keyboard and mouse only.
    joysticks_started_ = controllers && SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    if(controllers && !joysticks_started_) kt_log << "Could not start controllers: " << SDL_GetError() << "\n";
    keyboard_ = build_keyboard_table();
    if(!joysticks_started_) return;
    // Device i goes to slot i; devices past the slot count are not opened.
    const int count = std::min(SDL_NumJoysticks(), kControllerSlots);
    for(int i = 0; i < count; ++i)
    {
        open_controller(i, i);
        // The slot is resized even when opening failed, leaving it with no axes, hats or buttons.
        resize_slot(i);
    }
}

ktInput::~ktInput()
{
    for(DeviceHolder& holder : holders_)
    {
        if(holder.joystick) SDL_JoystickClose(holder.joystick);
        holder.joystick = nullptr;
        holder.instance = -1;
    }
    if(joysticks_started_) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    if(kt_input == this) kt_input = nullptr;
}

bool ktInput::open_controller(int slot, int device_index)
{
    DeviceHolder& holder = holders_[size_t(slot)];
    holder.joystick = SDL_JoystickOpen(device_index);
    if(!holder.joystick)
    {
        holder.instance = -1;
        return false;
    }
    holder.instance = SDL_JoystickInstanceID(holder.joystick);
    return true;
}

void ktInput::resize_slot(int slot)
{
    SDL_Joystick* joystick = holders_[size_t(slot)].joystick;
    uint32_t axis_halves = 0, hats = 0, buttons = 0;
    if(joystick)
    {
        // Each axis gives two halves, positive and negative: 3 axes give 6 halves, capped at
        // kMaxAxisHalves.
        axis_halves = std::min(clamp_count(SDL_JoystickNumAxes(joystick), kMaxAxisHalves / 2) * 2, kMaxAxisHalves);
        hats = clamp_count(SDL_JoystickNumHats(joystick), kMaxHats);
        buttons = clamp_count(SDL_JoystickNumButtons(joystick), kMaxButtons);
    }
    // Both states get the same layout, so either can be current.
    main_.controllers[size_t(slot)].resize(axis_halves, hats, buttons);
    game_.controllers[size_t(slot)].resize(axis_halves, hats, buttons);
}

int32_t ktInput::controller_instance(int slot) const
{
    return slot >= 0 && slot < kControllerSlots ? holders_[size_t(slot)].instance : -1;
}

void ktInput::controller_added(int device_index)
{
    if(!joysticks_started_ || device_index < 0) return;
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(device_index);
    if(instance < 0) return; // gone again before its event arrived
    // Devices present at start-up are opened there and announced again.
    for(int slot = 0; slot < kControllerSlots; ++slot)
    {
        if(holders_[size_t(slot)].joystick && holders_[size_t(slot)].instance == instance)
        {
            resize_slot(slot);
            return;
        }
    }
    // Device indices move down when a device before them goes away, so a
    // controller plugged back in may arrive with the index of a slot still in
    // use: it then takes the lowest free slot instead of being turned away.
    int slot = -1;
    // Example: device index 1 arrives while slot 1 is taken and slot 0 is free, so it goes to slot
    // 0. With every slot taken, the device is not opened.
    if(device_index < kControllerSlots && !holders_[size_t(device_index)].joystick) slot = device_index;
    for(int i = 0; slot < 0 && i < kControllerSlots; ++i)
        if(!holders_[size_t(i)].joystick) slot = i;
    if(slot < 0) return;
    open_controller(slot, device_index);
    resize_slot(slot);
}

void ktInput::controller_removed(SDL_JoystickID instance)
{
    for(int slot = 0; slot < kControllerSlots; ++slot)
    {
        DeviceHolder& holder = holders_[size_t(slot)];
        if(!holder.joystick || holder.instance != instance) continue;
        // Closing and resizing to zero empties this slot's arrays; other slots keep their devices.
        SDL_JoystickClose(holder.joystick);
        holder.joystick = nullptr;
        holder.instance = -1;
        resize_slot(slot);
        return;
    }
}

void ktInput::handle_event(const SDL_Event& event)
{
    switch(event.type)
    {
    case SDL_TEXTINPUT:
        // Text and wheel go to both states, so whichever state is current at update_end sees them.
        main_.pending_text += event.text.text;
        game_.pending_text += event.text.text;
        break;
    case SDL_MOUSEWHEEL:
        main_.wheel += float(event.wheel.y);
        game_.wheel += float(event.wheel.y);
        break;
    case SDL_JOYDEVICEADDED: controller_added(event.jdevice.which); break;
    // For an added device SDL passes a device index; for a removed one it passes an instance id.
    case SDL_JOYDEVICEREMOVED: controller_removed(event.jdevice.which); break;
    default: break;
    }
}

void ktInput::update()
{
    ktInputState& state = *current_;
    devices_->begin_update();
    const bool focus = devices_->has_focus();
    state.current_input = 0;
    state.now = clock_();

    // The picture sits centred in the window at the render size; positions
    // are taken relative to its top-left corner.
    int x = 0, y = 0;
    const uint32_t mouse_buttons = devices_->mouse_state(x, y);
    // Example: a 1920-wide window showing a 1280-wide picture has a 320-pixel margin, so window x
    // 400 becomes 80.
    state.mouse_x = float(x - (kt_screen.window_width - kt_screen.render_width) / 2);
    state.mouse_y = float(y - (kt_screen.window_height - kt_screen.render_height) / 2);

    const float dx = state.mouse_x - state.previous_mouse_x;
    const float dy = state.mouse_y - state.previous_mouse_y;
    // Moves under about 1.22 pixels don't count. One pixel along one axis (1) is ignored, while
    // one pixel diagonally (2) counts and shows the cursor.
    if(dx * dx + dy * dy > 1.5f)
    {
        state.last_mouse_move_time = state.now;
        if(!cursor_shown_)
        {
            devices_->show_cursor(true);
            cursor_shown_ = true;
        }
    }
    state.previous_mouse_x = state.mouse_x;
    state.previous_mouse_y = state.mouse_y;
    // The cursor hides once no move has been seen for kCursorHideMs.
    if(cursor_shown_ && state.now - state.last_mouse_move_time > kCursorHideMs)
    {
        devices_->show_cursor(false);
        cursor_shown_ = false;
    }

    if(!focus)
    {
        // Nothing is reported released: whatever is still down when focus
        // comes back reads as a fresh press.
        state.keys.fill(kInputUp);
        return;
    }
    // Controllers are stepped before the keyboard, and both pass the state's current_input into
    // their press memory.
    for(int slot = 0; slot < kControllerSlots; ++slot) update_controller(state, slot);
    update_keyboard(state, mouse_buttons);
}

void ktInput::update_controller(ktInputState& state, int slot)
{
    ktControllerSlot& c = state.controllers[size_t(slot)];
    SDL_Joystick* joystick = holders_[size_t(slot)].joystick;
    c.now = clock_();
    // The previous code and time are the last ones as they stood before this frame's steps.
    c.previous_code = c.last_code;
    c.previous_press_time = c.last_press_time;
    ktPressMemory memory{c.previous_code, c.previous_press_time, c.now,
                         c.last_code,     c.last_press_time,     state.current_input};

    for(size_t i = 0; i < c.axis_halves.size(); ++i)
    {
        const int32_t value = joystick ? SDL_JoystickGetAxis(joystick, int(i / 2)) : 0;
        // Even halves take the positive side and odd halves the negative: a reading of -20000
        // gives 0 to half 0 and 20000 to half 1.
        const int32_t reading = i % 2 == 0 ? std::max(value, 0) : std::max(-value, 0);
        ktAxisHalf& half = c.axis_halves[i];
        // The stored value moves only when the reading differs by at least kAxisChangeThreshold,
        // so small jitter doesn't change it.
        if(reading - half.stored >= kAxisChangeThreshold || half.stored - reading >= kAxisChangeThreshold)
            half.stored = reading;
        step_input_state(half.state, half.stored > kAxisDownThreshold,
                         controller_code(uint32_t(slot), kElementAxisHalf, uint32_t(i)), memory);
    }
    static constexpr uint8_t kHatBits[4] = {SDL_HAT_UP, SDL_HAT_DOWN, SDL_HAT_LEFT, SDL_HAT_RIGHT};
    for(size_t h = 0; h < c.hats.size(); ++h)
    {
        const uint8_t position = joystick ? SDL_JoystickGetHat(joystick, int(h)) : 0;
        // A diagonal hat sets two bits, so two directions are down at once.
        for(uint32_t direction = 0; direction < 4; ++direction)
            step_input_state(c.hats[h][direction], (position & kHatBits[direction]) != 0,
                             hat_code(uint32_t(slot), uint32_t(h), direction), memory);
    }
    for(size_t b = 0; b < c.buttons.size(); ++b)
    {
        const bool down = joystick && SDL_JoystickGetButton(joystick, int(b)) != 0;
        step_input_state(c.buttons[b], down, button_code(uint32_t(slot), uint32_t(b)), memory);
    }
}

void ktInput::update_keyboard(ktInputState& state, uint32_t mouse_buttons)
{
    int count = 0;
    const uint8_t* keys = devices_->keyboard_state(count);
    const uint32_t modifiers = devices_->modifier_state();
    auto key_down = [&](SDL_Scancode scancode) {
        // Unknown scancodes, and those beyond the returned array, read as up.
        return keys && scancode != SDL_SCANCODE_UNKNOWN && int(scancode) < count && keys[scancode] != 0;
    };

    ktPressMemory memory{state.last_pressed_key, state.last_press_time, state.now,
                         state.last_pressed_key, state.last_press_time, state.current_input};
    // Code 0 is skipped. Codes 1 to 6 are mouse buttons looked up through the table, where 0 means
    // none. Code 13 also accepts the keypad and second return keys. Codes 16, 17 and 18 read
    // shift, control and alt from the modifier state, either side.
    for(uint32_t code = 1; code < uint32_t(kKeyCount); ++code)
    {
        bool down = false;
        if(code <= 6)
        {
            const uint8_t button = keyboard_.mouse_buttons[code];
            down = button != 0 && (mouse_buttons & SDL_BUTTON(button)) != 0;
        }
        else if(code == 13)
        {
            down =
                key_down(keyboard_.scancodes[13]) || key_down(SDL_SCANCODE_KP_ENTER) || key_down(SDL_SCANCODE_RETURN2);
        }
        else if(code == 16)
            down = (modifiers & KMOD_SHIFT) != 0;
        else if(code == 17)
            down = (modifiers & KMOD_CTRL) != 0;
        else if(code == 18)
            down = (modifiers & KMOD_ALT) != 0;
        else
            down = key_down(keyboard_.scancodes[code]);
        step_input_state(state.keys[code], down, code, memory);
    }
}

void ktInput::update_end()
{
    ktInputState& state = *current_;
    state.wheel = 0;
    // Clearing before the swap leaves pending_text empty, ready for the next frame's text.
    state.typed_text.clear();
    state.typed_text.swap(state.pending_text);
}

bool ktInput::check(uint32_t code) const
{
    const int32_t s = state(code);
    // Pressed, held and double tap all count as down.
    return s == kInputPressed || s == kInputHeld || s == kInputDoubleTap;
}

bool ktInput::check_pressed(uint32_t code) const
{
    const int32_t s = state(code);
    return s == kInputPressed || s == kInputDoubleTap;
}

bool ktInput::check_released(uint32_t code) const { return state(code) == kInputReleased; }

bool ktInput::double_tap(uint32_t code) const { return state(code) == kInputDoubleTap; }

void ktInput::remove_press(uint32_t code)
{
    int32_t* cell = current_->find(code);
    // Turning a press into held makes check_pressed false for that code while check stays true.
    if(cell && (*cell == kInputPressed || *cell == kInputDoubleTap)) *cell = kInputHeld;
}

float ktInput::script_mouse_x() const
{
    const int r = kt_screen.render_width;
    if(r <= 0) return current_->mouse_x;
    const int v = kt_screen.emu_width;
    // Scales from the picture's width to emu_width when that is set: render 1280, emu 640 and
    // mouse 400 give 200.
    return float(v != 0 ? v : r) * current_->mouse_x / float(r);
}

float ktInput::script_mouse_y() const
{
    const int r = kt_screen.render_width;
    if(r <= 0) return current_->mouse_y;
    const int v = kt_screen.emu_width;
    return float(v != 0 ? v : r) * current_->mouse_y / float(r);
}

std::string ktInput::clipboard_text()
{
    char* text = SDL_GetClipboardText();
    if(!text) return {};
    std::string result(text);
    // SDL allocates the text, so it is copied first and then freed with SDL_free.
    SDL_free(text);
    return result;
}

// SDL returns 0 on success.
bool ktInput::set_clipboard_text(const std::string& text) { return SDL_SetClipboardText(text.c_str()) == 0; }
