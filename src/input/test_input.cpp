/*
 * Replays keyboard input from a text script named by the MW_TEST_INPUT environment variable, where
 * each line holds a frame number and then down, up or quit, as in "30 down left".
 * input_test_devices wraps the real devices in a replay device. Its begin_update counts frames and
 * applies that frame's changes to a scancode byte array and three modifier flags. Focus is always
 * reported, the mouse sits at 0,0 with no buttons, and only cursor display reaches the real
 * device. While a replay is active, input_test_frame_time reports a fixed 1/60 s.
 */
#include "input/test_input.h"

#include "app/game.h"
#include "core/log.h"
#include "input/keyboard_table.h"

#include <SDL.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Set once a script has been read; nothing here clears it.
bool replay_active = false;

struct Change {
    uint32_t frame = 0;
    enum Kind {
        down,
        up,
        quit
    } kind = down;
    uint32_t code = 0;
};

// A keyboard code from a script word; 0 when unknown.
uint32_t key_code(std::string word)
{
    // Lowercased first, so "LEFT" matches "left"; a single character is then uppercased, so "a"
    // gives 65 and "5" gives 53.
    for(char& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char* name;
        uint32_t code;
    } names[] = {
        {"left", 37},  {"right", 39},  {"up", 38},    {"down", 40}, {"space", 32},
        {"enter", 13}, {"escape", 27}, {"shift", 16}, {"ctrl", 17}, {"alt", 18},
    };
    for(const auto& n : names)
        if(word == n.name) return n.code;
    if(word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0])))
        return uint32_t(std::toupper(static_cast<unsigned char>(word[0])));
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and leading-zero octal, so "0x41" gives 65 and "010" gives 8;
    // trailing characters, 0 and values of 256 or more give 0, which the caller rejects.
    const unsigned long n = std::strtoul(word.c_str(), &end, 0);
    return end && *end == '\0' && n > 0 && n < kKeyCount ? uint32_t(n) : 0;
}

bool read_script(const std::string& path, std::vector<Change>& out)
{
    std::ifstream in(path);
    if(!in) return false;
    std::string line;
    int number = 0;
    while(std::getline(in, line))
    {
        ++number;
        // Everything after '#' is dropped; a line without a leading frame number (blank or
        // comment-only) is skipped silently, while other lines that fail are logged and skipped.
        if(const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string what, key;
        Change c;
        if(!(words >> c.frame)) continue;
        words >> what >> key;
        if(what == "quit")
            c.kind = Change::quit;
        else if((what == "down" || what == "up") && (c.code = key_code(key)) != 0)
            c.kind = what == "down" ? Change::down : Change::up;
        else
        {
            kt_log << "MW_TEST_INPUT: line " << number << " not understood: " << line << "\n";
            continue;
        }
        out.push_back(c);
    }
    return true;
}

class ktReplayInputDevices final : public ktInputDevices {
public:
    ktReplayInputDevices(std::unique_ptr<ktInputDevices> inner, std::vector<Change> changes)
        : inner_(std::move(inner)), changes_(std::move(changes)), keys_(SDL_NUM_SCANCODES, 0)
    {}

    void begin_update() override
    {
        // Frames count from 1: the first update makes frame_ 1, so "1 down space" takes effect in
        // the first update.
        ++frame_;
        // All changes are scanned each frame; several changes for one frame apply in file order,
        // so a later up for the same key wins.
        for(const Change& c : changes_)
        {
            if(c.frame != frame_) continue;
            if(c.kind == Change::quit)
            {
                // As exit_game does: the loop ends after this frame.
                kt_log << "MW_TEST_INPUT: quit after frame " << frame_ << "\n";
                if(kt_game) kt_game->quit = true;
                continue;
            }
            const bool down = c.kind == Change::down;
            // Codes 16, 17 and 18 have no table entry, so they are reported through modifier_state
            // as the left-side modifiers instead of as key bytes.
            if(c.code == 16)
                shift_ = down;
            else if(c.code == 17)
                ctrl_ = down;
            else if(c.code == 18)
                alt_ = down;
            else
            {
                // This uses the same keycode-to-scancode conversion as build_keyboard_table; codes
                // with no key (such as mouse codes 1..6 written as numbers) give
                // SDL_SCANCODE_UNKNOWN and are ignored.
                const SDL_Scancode s = SDL_GetScancodeFromKey(keyboard_code_key(c.code));
                if(s != SDL_SCANCODE_UNKNOWN) keys_[size_t(s)] = down ? 1 : 0;
            }
        }
    }
    bool has_focus() override { return true; }
    uint32_t mouse_state(int& x, int& y) override
    {
        x = y = 0;
        return 0;
    }
    const uint8_t* keyboard_state(int& count) override
    {
        // SDL_NUM_SCANCODES bytes, indexed by scancode like SDL's own keyboard state.
        count = int(keys_.size());
        return keys_.data();
    }
    uint32_t modifier_state() override
    {
        return (shift_ ? KMOD_LSHIFT : 0) | (ctrl_ ? KMOD_LCTRL : 0) | (alt_ ? KMOD_LALT : 0);
    }
    void show_cursor(bool shown) override { inner_->show_cursor(shown); }

private:
    std::unique_ptr<ktInputDevices> inner_;
    std::vector<Change> changes_;
    std::vector<uint8_t> keys_;
    uint32_t frame_ = 0;
    bool shift_ = false, ctrl_ = false, alt_ = false;
};

} // namespace

std::unique_ptr<ktInputDevices> input_test_devices(std::unique_ptr<ktInputDevices> inner)
{
    const char* path = std::getenv("MW_TEST_INPUT");
    // An unset or empty variable returns the real devices unchanged, and so does an unreadable
    // file (after logging); a readable file with no understood lines still turns replay on.
    if(!path || !*path) return inner;
    std::vector<Change> changes;
    if(!read_script(path, changes))
    {
        kt_log << "MW_TEST_INPUT: cannot read " << path << "\n";
        return inner;
    }
    kt_log << "MW_TEST_INPUT: replaying " << uint32_t(changes.size()) << " input changes from " << path << "\n";
    replay_active = true;
    return std::make_unique<ktReplayInputDevices>(std::move(inner), std::move(changes));
}

bool input_test_replay_active() { return replay_active; }

// The measured seconds are discarded while replaying, so every frame advances by the same step.
float input_test_frame_time(float seconds) { return replay_active ? 1.0f / 60.0f : seconds; }
