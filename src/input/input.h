#pragma once
// The input layer: keyboard, mouse and controllers as input codes with a
// state machine each, kept in two independent input states (main and game)
// of which one is current. Scripts read and update the current one; the
// main loop hands every polled event to handle_event().

#include "input/input_state.h"
#include "input/keyboard_table.h"

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What the update reads from the system besides controllers. The engine
// uses SDL's window, keyboard and mouse; tests put their own in place.
class ktInputDevices {
public:
    virtual ~ktInputDevices() = default;
    // Called at the start of every update, before anything is read (the
    // test replay advances its frame here).
    virtual void begin_update() {}
    // False when the game window exists and lacks input focus.
    virtual bool has_focus() = 0;
    // Window-relative position; bit n - 1 set while mouse button n is down.
    virtual uint32_t mouse_state(int& x, int& y) = 0;
    // One byte per scancode, non-zero while down.
    virtual const uint8_t* keyboard_state(int& count) = 0;
    // SDL_Keymod bits.
    virtual uint32_t modifier_state() = 0;
    virtual void show_cursor(bool shown) = 0;
};

// SDL's keyboard, mouse, cursor and the current GL window's focus.
std::unique_ptr<ktInputDevices> make_sdl_input_devices();

// Milliseconds from SDL's monotonic counter: wall-clock changes do not move it.
uint64_t input_clock_ms();

class ktInput {
public:
    using Clock = std::function<uint64_t()>;

    // Creates both states (main current), starts SDL's joystick subsystem,
    // builds the keyboard table from the active layout and opens the
    // controllers at device indices 0..7. Publishes itself as kt_input.
    // Without `controllers` (a headless run) no controller is looked for.
    explicit ktInput(std::unique_ptr<ktInputDevices> devices = make_sdl_input_devices(), Clock clock = input_clock_ms,
                     bool controllers = true);
    ~ktInput();
    ktInput(const ktInput&) = delete;
    ktInput& operator=(const ktInput&) = delete;

    // Text input and the mouse wheel reach both states; controller added
    // and removed events open or close the device and resize its slot in
    // both states. Every other event is ignored.
    void handle_event(const SDL_Event& event);

    void set_main() { current_ = &main_; }
    void set_game() { current_ = &game_; }
    bool main_is_current() const { return current_ == &main_; }

    // The per-frame update and the end-of-frame step of the current state.
    void update();
    void update_end();

    // Queries on the current state.
    int32_t state(uint32_t code) const { return current_->state(code); }
    bool check(uint32_t code) const;
    bool check_pressed(uint32_t code) const;
    bool check_released(uint32_t code) const;
    bool double_tap(uint32_t code) const;
    uint32_t current_input() const { return current_->current_input; }
    // A fresh press (pressed or double-tapped) becomes held.
    void remove_press(uint32_t code);
    int mouse_scroll() const { return int(current_->wheel); }
    const std::string& text() const { return current_->typed_text; }
    // Mouse position scaled to the script resolution.
    float script_mouse_x() const;
    float script_mouse_y() const;

    static std::string clipboard_text();
    static bool set_clipboard_text(const std::string& text);

    ktInputState& main_state() { return main_; }
    ktInputState& game_state() { return game_; }
    ktInputState& current() { return *current_; }
    const ktKeyboardTable& keyboard_table() const { return keyboard_; }
    // Instance id of the joystick open in slot n, -1 when none.
    int32_t controller_instance(int slot) const;
    bool cursor_shown() const { return cursor_shown_; }

private:
    struct DeviceHolder {
        int32_t index = 0;
        SDL_JoystickID instance = -1;
        SDL_Joystick* joystick = nullptr;
    };

    void update_controller(ktInputState& state, int slot);
    void update_keyboard(ktInputState& state, uint32_t mouse_buttons);
    void resize_slot(int slot);
    void controller_added(int device_index);
    void controller_removed(SDL_JoystickID instance);
    bool open_controller(int slot, int device_index);

    std::unique_ptr<ktInputDevices> devices_;
    Clock clock_;
    ktInputState main_, game_;
    ktInputState* current_ = &main_;
    ktKeyboardTable keyboard_;
    std::array<DeviceHolder, kControllerSlots> holders_;
    bool joysticks_started_ = false;
    bool cursor_shown_ = true; // one flag for the process, shared by both states
};

// The process-wide input layer, set while one exists (main thread only).
extern ktInput* kt_input;
