/*
 * Reads a crash report back from its text and writes it out again with the native stack
 * symbolised. parse_crash_report first splits off the script stacks, since they may contain any
 * text, then walks the remaining native part line by line. Each line goes into the field of the
 * section it follows, and [stack] lines become addresses. symbolised_crash_report rebuilds the
 * same layout from the parsed fields, handing the modules text and addresses to
 * symbolise_addresses for the [stack] lines.
 */
#include "platform/crash_report.h"

#include "platform/crash_symbolise.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

bool starts_with(const std::string& s, size_t at, const char* prefix)
{
    // compare clips the substring at the end of s, so text shorter than the prefix just fails to
    // match.
    return s.compare(at, std::strlen(prefix), prefix) == 0;
}

bool parse_hex(const std::string& line, uint64_t& value)
{
    size_t i = 0;
    if(line.size() > 2 && line[0] == '0' && (line[1] == 'x' || line[1] == 'X')) i = 2;
    // Accepts 1 to 16 hex digits after an optional 0x, so the value fits in 64 bits. For a bare
    // "0x" the size is not above 2, so i stays 0 and 'x' fails the digit check.
    if(i >= line.size() || line.size() - i > 16) return false;
    value = 0;
    for(; i < line.size(); ++i)
    {
        const char c = line[i];
        int digit;
        if(c >= '0' && c <= '9')
            digit = c - '0';
        else if(c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if(c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Each digit shifts in four bits: "0x1f" gives 1, then 0x1f = 31.
        value = value << 4 | uint64_t(digit);
    }
    return true;
}

} // namespace

const char* crash_signal_name(int sig)
{
    switch(sig)
    {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

bool parse_crash_report(const std::string& text, ktCrashReport& report, std::string* error)
{
    auto fail = [error](const char* why) {
        if(error) *error = why;
        return false;
    };
    // Reset first so a failed or short parse leaves no fields from an earlier report.
    report = ktCrashReport{};
    const std::string magic = std::string(kCrashReportMagic) + "\n";
    if(!starts_with(text, 0, magic.c_str())) return fail("not a crash report");

    // The script stacks run to the closing [end], whatever they contain.
    const std::string scripts_mark = std::string(kSectionScriptStacks) + "\n";
    // The leading newline makes the marker match only at the start of a line. The native part
    // keeps that newline so its last line is terminated.
    const size_t scripts_at = text.find("\n" + scripts_mark);
    const std::string native = scripts_at == std::string::npos ? text : text.substr(0, scripts_at + 1);
    if(scripts_at != std::string::npos)
    {
        std::string scripts = text.substr(scripts_at + 1 + scripts_mark.size());
        const std::string end = std::string(kSectionEnd) + "\n";
        // Only a trailing [end] line is cut off and marks the report complete. A report cut short
        // while its script stacks were written keeps complete false and whatever stacks were
        // written.
        if(scripts.size() >= end.size() && scripts.compare(scripts.size() - end.size(), end.size(), end) == 0)
        {
            scripts.resize(scripts.size() - end.size());
            report.complete = true;
        }
        report.script_stacks = std::move(scripts);
    }

    // Lines before any marker go to header. [stack] switches to address parsing with no text
    // field, and each other marker picks its field.
    std::string* section = &report.header;
    bool in_stack = false;
    size_t at = magic.size();
    while(at < native.size())
    {
        size_t end = native.find('\n', at);
        if(end == std::string::npos) end = native.size();
        const std::string line = native.substr(at, end - at);
        at = end + 1;
        if(line == kSectionException)
            section = &report.exception, in_stack = false;
        else if(line == kSectionRegisters)
            section = &report.registers, in_stack = false;
        else if(line == kSectionStack)
            section = nullptr, in_stack = true;
        else if(line == kSectionModules)
            section = &report.modules, in_stack = false;
        else if(in_stack)
        {
            uint64_t address = 0;
            // Lines that are not hex, and frames beyond kCrashMaxFrames, are dropped without
            // error.
            if(parse_hex(line, address) && report.stack.size() < kCrashMaxFrames) report.stack.push_back(address);
        }
        else if(section)
        {
            *section += line;
            *section += '\n';
            // For a header line such as "signal 11 SIGSEGV", atoi stops at the space and gives 11;
            // a non-number gives 0.
            if(section == &report.header && line.rfind("signal ", 0) == 0) report.signal = std::atoi(line.c_str() + 7);
        }
    }
    return true;
}

std::string symbolised_crash_report(const ktCrashReport& report)
{
    // Sections follow the fixed layout order. [exception] is written only when one was parsed, and
    // [end] only when the original had it, so a truncated report stays visibly truncated.
    std::string out = std::string(kCrashReportMagic) + "\n" + report.header;
    if(!report.exception.empty()) out += std::string(kSectionException) + "\n" + report.exception;
    out += std::string(kSectionRegisters) + "\n" + report.registers;
    out += std::string(kSectionStack) + "\n";
    for(const std::string& line : symbolise_addresses(report.modules, report.stack)) out += line + "\n";
    out += std::string(kSectionModules) + "\n" + report.modules;
    out += std::string(kSectionScriptStacks) + "\n" + report.script_stacks;
    if(report.complete) out += std::string(kSectionEnd) + "\n";
    return out;
}
