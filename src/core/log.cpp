#include "core/log.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <unistd.h>

ktLog kt_log;

namespace {

// The file handle lives for the whole process. The mutex makes the lazy first
// open safe when two threads write first at once, and keeps a test's reopen
// from pulling the handle out from under a writer; fputs+fflush cost far more.
std::mutex g_file_mutex;
FILE* g_file = nullptr;
bool g_open_tried = false;

void open_locked(const char* path)
{
    if(g_file) std::fclose(g_file);
    g_file = std::fopen(path, "w");
    g_open_tried = true;
}

template <typename T>
void sink_number(T value)
{
    char text[16];
    auto result = std::to_chars(text, text + sizeof(text) - 1, value);
    *result.ptr = '\0';
    log_sink(text);
}

// Colours only ever reach the console, so they bypass the sink.
void console_colour(bool colour, const char* escape)
{
    if(!colour) return;
    std::fputs(escape, stdout);
    std::fflush(stdout);
}

} // namespace

ktLog& ktLog::operator<<(const char* text)
{
    log_sink(text);
    return *this;
}

ktLog& ktLog::operator<<(const std::string& text)
{
    log_sink(text.c_str());
    return *this;
}

ktLog& ktLog::operator<<(int32_t value)
{
    sink_number(value);
    return *this;
}

ktLog& ktLog::operator<<(uint32_t value)
{
    sink_number(value);
    return *this;
}

void log_sink(const char* piece)
{
    if(!piece) return;
    // There is no debugger output on this platform. One fwrite call is one
    // locked stdio operation, so a piece never splits on standard output.
    std::fwrite(piece, 1, std::strlen(piece), stdout);
    std::fflush(stdout);

    std::lock_guard<std::mutex> lock(g_file_mutex);
    if(!g_open_tried) open_locked("output.log");
    if(g_file)
    {
        std::fputs(piece, g_file);
        std::fflush(g_file);
    }
}

void log_error_sink(const char* piece)
{
    if(!piece) return;
    std::fflush(stdout); // keeps the order on a terminal showing both
    std::fwrite(piece, 1, std::strlen(piece), stderr);
    std::fflush(stderr);

    std::lock_guard<std::mutex> lock(g_file_mutex);
    if(!g_open_tried) open_locked("output.log");
    if(g_file)
    {
        std::fputs(piece, g_file);
        std::fflush(g_file);
    }
}

void log_open(const char* path)
{
    std::lock_guard<std::mutex> lock(g_file_mutex);
    open_locked(path);
}

void log_close()
{
    std::lock_guard<std::mutex> lock(g_file_mutex);
    if(g_file) std::fclose(g_file);
    g_file = nullptr;
    g_open_tried = true;
}

void log_print(const std::string& text) { kt_log << text; }

void log_puts(const std::string& text) { kt_log << text << "\n"; }

void log_compiler_message(ktCompilerMessageKind kind, const char* section, int row, int col, const char* message)
{
    log_compiler_message(kind, section, row, col, message, isatty(STDOUT_FILENO) == 1);
}

void log_compiler_message(ktCompilerMessageKind kind, const char* section, int row, int col, const char* message,
                          bool colour)
{
    if(kind == ktCompilerMessageKind::information) return;
    const bool warning = kind == ktCompilerMessageKind::warning;
    // ANSI stand-ins for the console attributes: bright yellow on dark yellow
    // for warnings, bright red on dark red for errors, grey for the location.
    const char* accent = warning ? "\x1b[43;93m" : "\x1b[41;91m";
    const char* plain = "\x1b[0m";
    const char* dim = "\x1b[0;90m";

    console_colour(colour, accent);
    kt_log << (warning ? "WARN " : "ERROR") << ":";
    console_colour(colour, plain);
    kt_log << " " << (message ? message : "") << "\n";
    console_colour(colour, accent);
    kt_log << "     :";
    console_colour(colour, dim);
    kt_log << " " << (section ? section : "") << " [ " << int32_t(row) << ", " << int32_t(col) << "]\n\n";
    console_colour(colour, plain);
}
