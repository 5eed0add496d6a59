#include "app/api_dump_command.h"

#include "core/file_utils.h"
#include "script/api_dump.h"
#include "script/plugin_engine.h"
#include "script/script_api.h"
#include "script/script_host.h"

#include <cstdio>
#include <memory>

namespace {

// The words module "main" is built with (the script host defines them).
const std::vector<std::string> kMainWords = {"EDITOR", "GAMELINK"};

std::string main_interface()
{
    asIScriptEngine* engine = asCreateScriptEngine();
    if(!engine) return {};
    register_script_api(engine);
    std::string text = dump_script_interface(engine, kMainWords);
    engine->ShutDownAndRelease();
    return text;
}

// The plug-in engine exports the "api_" classes of module "main", so the
// module is built first, as at a start of the game.
std::string plugin_interface()
{
    auto host = std::make_unique<ktScriptHost>(ktScriptHost::Subsystems{});
    host->register_interface();
    host->build();
    asIScriptEngine* engine = kt_plugin_engine_instance();
    return engine ? dump_script_interface(engine) : std::string();
}

} // namespace

int run_dump_api(const std::string& file, bool plugin)
{
    const std::string text = plugin ? plugin_interface() : main_interface();
    if(text.empty())
    {
        std::fprintf(stderr, "mopwright: could not make the %s script interface\n", plugin ? "plug-in" : "main");
        return 1;
    }
    if(!write_file_atomic(file, text.data(), text.size()))
    {
        std::fprintf(stderr, "mopwright: could not write %s\n", file.c_str());
        return 1;
    }
    return 0;
}
