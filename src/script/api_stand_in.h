#pragma once
// Registers an interface written by dump_script_interface into an engine,
// with stand-in functions that do nothing. Scripts then compile against it
// exactly as against the real engine (checks without the game, tests that
// the dump is complete). The stand-ins must never be called.

#include <angelscript.h>

#include <memory>
#include <string>
#include <vector>

class ktStandInInterface {
public:
    ktStandInInterface();
    ~ktStandInInterface();
    ktStandInInterface(const ktStandInInterface&) = delete;
    ktStandInInterface& operator=(const ktStandInInterface&) = delete;

    // Registers every declaration of `text` into `engine`, which must outlive
    // nothing of this object (keep this object until the engine is gone).
    // False with `error` naming the first line that failed.
    bool register_into(asIScriptEngine* engine, const std::string& text, std::string* error);

private:
    struct Storage;
    std::unique_ptr<Storage> storage_;
};
