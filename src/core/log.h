#pragma once
// The engine's one text log. Every piece goes at once to standard output and
// to "output.log"; callers build lines by chaining and write "\n" themselves.

#include <cstdint>
#include <string>

// Writer with no state of its own: each value is formatted alone and handed
// to log_sink() as one piece, so `kt_log << "ID " << id << "\n"` is 3 pieces.
class ktLog {
public:
    ktLog& operator<<(const char* text);
    ktLog& operator<<(const std::string& text);
    ktLog& operator<<(int32_t value);
    ktLog& operator<<(uint32_t value);
};

extern ktLog kt_log;

// Writes one NUL-terminated piece whole: standard output first (unbuffered),
// then the log file, flushed at once. Opens "output.log" on first use if
// log_open() has not run. Safe to call from any thread.
void log_sink(const char* piece);

// Like log_sink(), with standard error in place of standard output: text a
// person must see even when standard output goes elsewhere, written once.
void log_error_sink(const char* piece);

// Opens (or reopens) the log file in mode "w", emptying an older one. Start-up
// calls it before other threads exist; a path that cannot be opened leaves
// the log writing to standard output only.
void log_open(const char* path = "output.log");

// Closes the log file; later pieces reach standard output only until the next
// log_open(). The engine never calls this: it is for tests.
void log_close();

// What script functions print() and _puts() do on the engine side.
void log_print(const std::string& text);
void log_puts(const std::string& text);

enum class ktCompilerMessageKind {
    warning,
    error,
    information
};

// Script compiler message in the two-line layout:
//   "WARN : message\n     : section [ row, col]\n\n"  ("ERROR" for errors).
// Information messages are dropped. Coloured only when standard output is a
// terminal; colour codes go to standard output, never into the file.
void log_compiler_message(ktCompilerMessageKind kind, const char* section, int row, int col, const char* message);

// Same, with the colour choice made by the caller (tests force it on).
void log_compiler_message(ktCompilerMessageKind kind, const char* section, int row, int col, const char* message,
                          bool colour);
