#include "platform/crash_symbolise.h"

#include <elfutils/libdwfl.h>

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <sstream>
#include <sys/stat.h>

namespace {

std::string hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string short_hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string readable(const char* symbol)
{
    if(!symbol) return "??";
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, freed below. A name that is not mangled C++ fails
    // with a nonzero status and is kept as given.
    char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    std::string out = status == 0 && demangled ? demangled : symbol;
    std::free(demangled);
    return out;
}

std::string base_name(const char* path)
{
    if(!path) return "??";
    std::string p = path;
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Only mappings of regular files reach the debug-info reader: a report is a
// file in the user folder, and a path to a pipe or a device must not block
// or feed it.
std::string regular_file_lines(const std::string& maps)
{
    std::string kept;
    std::istringstream lines(maps);
    for(std::string line; std::getline(lines, line);)
    {
        // The path runs from the first '/' to the end of the line, so lines without a path are
        // skipped.
        const size_t slash = line.find('/');
        if(slash == std::string::npos) continue;
        struct stat st {};
        if(stat(line.c_str() + slash, &st) == 0 && S_ISREG(st.st_mode)) kept += line + "\n";
    }
    return kept;
}

} // namespace

std::vector<std::string> symbolise_addresses(const std::string& maps, const std::vector<uint64_t>& addresses)
{
    std::vector<std::string> lines;
    // dwfl_linux_proc_find_elf opens each module by the path in its maps line;
    // dwfl_standard_find_debuginfo looks for separate debug info in the standard places.
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, nullptr};
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if(dwfl)
    {
        dwfl_report_begin(dwfl);
        std::string copy = regular_file_lines(maps);
        FILE* f = copy.empty() ? nullptr : fmemopen(copy.data(), copy.size(), "r");
        if(f)
        {
            dwfl_linux_proc_maps_report(dwfl, f);
            std::fclose(f);
        }
        dwfl_report_end(dwfl, nullptr, nullptr);
    }
    for(size_t i = 0; i < addresses.size(); ++i)
    {
        const uint64_t address = addresses[i];
        // Return addresses point just after the call, so frames after the innermost are looked up
        // one byte earlier. For example, 0x401005 in frame 1 is looked up at 0x401004, while the
        // printed address and offset keep 0x401005.
        const uint64_t lookup = i > 0 && address > 0 ? address - 1 : address;
        std::string line = "#" + std::to_string(i) + " " + hex(address);
        Dwfl_Module* module = dwfl ? dwfl_addrmodule(dwfl, lookup) : nullptr;
        if(!module)
        {
            lines.push_back(line + " ?? ?? ??");
            continue;
        }
        Dwarf_Addr start = 0;
        const char* module_name =
            dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
        // start is the module's load base: for a module at 0x400000, address 0x401005 prints as
        // name+0x1005.
        line += " " + base_name(module_name) + "+" + short_hex(address - start);
        line += " " + readable(dwfl_module_addrname(module, lookup));
        Dwfl_Line* source = dwfl_module_getsrc(module, lookup);
        int row = 0;
        const char* file = source ? dwfl_lineinfo(source, nullptr, &row, nullptr, nullptr, nullptr) : nullptr;
        line += file ? " " + std::string(file) + ":" + std::to_string(row) : std::string(" ??");
        lines.push_back(line);
    }
    if(dwfl) dwfl_end(dwfl);
    return lines;
}
