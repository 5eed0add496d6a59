#pragma once
// The in-process crash handler. On SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT
// and uncaught C++ exceptions it writes a text report into the crash folder
// (see crash_report.h for the layout), copies the log beside it, and then
// lets the signal take its default action so core handling still happens.
// The report is written without allocating: the native part first (signal,
// registers, stack addresses, loaded modules), then the script stacks through
// the writer the script host supplies.

#include <string>

class ktCrashWriter;

// Writes the scripts' call stacks as the "angelstacks" text. Runs inside the
// crashed process after everything else is on disk.
using ktCrashStackWriter = void (*)(ktCrashWriter& out);

struct ktCrashHandlerSettings {
    std::string folder;   // the crash folder, ending in "/"; created if missing
    std::string log_path; // the engine log copied into the report's ".log"
    ktCrashStackWriter stack_writer = nullptr;
};

// Installs the handler for the process (once; a second call replaces the
// settings). The calling thread gets an alternate signal stack so a stack
// overflow is reported too. False when the folder cannot be prepared.
bool install_crash_handler(const ktCrashHandlerSettings& settings);

// Gives the calling thread its own alternate signal stack (threads started
// before or after install).
void prepare_crash_thread();
// Gives the calling thread's alternate stack back (before the thread ends).
void release_crash_thread();

// Removes the handler again (tests).
void uninstall_crash_handler();
