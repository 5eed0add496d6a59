// libFuzzer target: the crash report reader on hostile bytes. Reports sit in
// the user folder, where anything may replace them. Module paths are left
// out of the symbolising step so the fuzzer does not open files.
#include "platform/crash_report.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ktCrashReport report;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if(!parse_crash_report(text, report))
    {
        // Also as the body of a report, past the magic.
        if(!parse_crash_report(std::string(kCrashReportMagic) + "\n" + text, report)) __builtin_trap();
    }
    report.modules.clear();
    ktCrashReport again;
    if(!parse_crash_report(symbolised_crash_report(report), again)) __builtin_trap();
    // The script stacks survive the symbolised form unchanged.
    if(report.complete && again.script_stacks != report.script_stacks) __builtin_trap();
    return 0;
}
