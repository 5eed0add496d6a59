#pragma once
// The game application and the game state record it owns. The application is
// created by the process entry, initialised once and stepped once per pass
// of the main loop.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ktAudioSystem;
class ktHttpManager;
class ktInput;
class ktRenderer;
class ktScriptHost;
class ktSpriteManager;
class ktFontSystem;

// The game state record: one per process, owner of the long-lived subsystems.
class ktGame {
public:
    ktGame();
    ~ktGame();

    float time_delta = 0.0f;
    float time_delta_offset = 0.0f;
    float step_rate = 1.0f;
    bool quit = false;
    bool fullscreen = true;
    // The logged-in account; 0 until a login succeeds.
    uint32_t user_uid = 0;
    // A run without window or devices (--headless): "void draw()" and the
    // frame's rendering are skipped.
    bool headless = false;
    // The command line's words after "--", for the scripts.
    std::vector<std::string> arguments;
    // What the process returns when the loop ends (set_exit_code).
    int exit_code = 0;

    // Window, GL device and frame rendering; created with the record,
    // destroyed first.
    std::unique_ptr<ktRenderer> renderer;
    // Sprite sets, sprite buffers and the virtual texture space; attached to
    // the renderer, outlives the script host.
    std::unique_ptr<ktSpriteManager> sprites;
    std::unique_ptr<ktFontSystem> fonts;
    // Sound output; created with the record, started in initialise.
    std::unique_ptr<ktAudioSystem> audio;
    // Transfers of every HTTP request; destroyed after the script host and
    // the audio system.
    std::unique_ptr<ktHttpManager> http;
    // The input layer outlives the script host: "void shutdown()" may read it.
    std::unique_ptr<ktInput> input;
    std::unique_ptr<ktScriptHost> script_host;
};

// The process-wide game record, set while one exists.
extern ktGame* kt_game;

class ktApp {
public:
    virtual ~ktApp() = default;
    // One frame; false ends the main loop.
    virtual bool step(float seconds) = 0;
    virtual void initialise() = 0;
};

class Mopwright : public ktApp {
public:
    Mopwright();
    ~Mopwright() override;

    bool step(float seconds) override;
    void initialise() override;

    ktGame& game() { return *game_; }

private:
    std::unique_ptr<ktGame> game_;
};
