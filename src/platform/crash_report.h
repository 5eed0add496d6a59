#pragma once
// The crash report: a text file in the crash folder named
// "crash-<unix time>-<pid>.report", with the log copied beside it as
// "<same>.log". Layout:
//
//   MOPWRIGHT CRASH REPORT 1
//   signal 11 SIGSEGV
//   code 1
//   address 0x0000000000000000
//   pid 1234
//   thread 1234 mopwright
//   time 1765600000
//   [exception]        only for an uncaught C++ exception: type and what()
//   [registers]        one "name 0x..." line each
//   [stack]            one native address per line, innermost first
//   [modules]          the file-backed lines of /proc/self/maps
//   [angelstacks]      the scripts' call stacks, main context first, then
//                      "\nWORKER <i>\n" and each worker's stack
//   [end]
//
// On the next start "<id>.txt" receives the symbolised form and "<id>.sent"
// marks a report the endpoint accepted.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kCrashReportMagic = "MOPWRIGHT CRASH REPORT 1";
inline constexpr const char* kCrashFilePrefix = "crash-";
inline constexpr const char* kCrashReportSuffix = ".report";
inline constexpr const char* kCrashLogSuffix = ".log";
inline constexpr const char* kCrashSymbolisedSuffix = ".txt";
inline constexpr const char* kCrashSentSuffix = ".sent";
inline constexpr const char* kSectionException = "[exception]";
inline constexpr const char* kSectionRegisters = "[registers]";
inline constexpr const char* kSectionStack = "[stack]";
inline constexpr const char* kSectionModules = "[modules]";
inline constexpr const char* kSectionScriptStacks = "[angelstacks]";
inline constexpr const char* kSectionEnd = "[end]";

// The most native frames a report holds (more are ignored when read).
inline constexpr size_t kCrashMaxFrames = 128;

// "SIGSEGV" etc. for the crash signals, "signal" for others. Safe in a
// signal handler.
const char* crash_signal_name(int sig);

struct ktCrashReport {
    std::string header; // the lines before the first section
    int signal = 0;
    std::string exception;
    std::string registers;
    std::vector<uint64_t> stack;
    std::string modules;
    std::string script_stacks; // the "angelstacks" text
    bool complete = false;     // ends with [end]
};

// Parses a report; false (with a reason) for anything that is not one.
// Hostile or truncated text never crashes it.
bool parse_crash_report(const std::string& text, ktCrashReport& report, std::string* error = nullptr);

// The report with its native stack symbolised (the layout above, the
// [stack] lines extended by module, function and source line).
std::string symbolised_crash_report(const ktCrashReport& report);
