/*
 * Turns compiler messages and call stack levels into text that points at the source. While a
 * ktCompileReport is alive it is the current report of its thread. report_compiler_message formats
 * each error with its source line and caret, fetching sources through that report, and adds the
 * text to it. Reports nest, each restoring the previous one when destroyed, so they must end in
 * the reverse order of their creation.
 */
#include "script/compile_report.h"

#include "core/log.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

thread_local ktCompileReport* t_report = nullptr;

// Lines longer than this show a window of it around the column.
constexpr size_t kShownLine = 160;

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

const char* script_file_name(const char* section)
{
    if(!section) return "";
    const char* at = std::strstr(section, "script_src");
    // For "mods/script_src/main.as" this gives "/main.as", starting right after the word.
    return at ? at + std::strlen("script_src") : section;
}

std::string source_line(const std::string& text, int row)
{
    if(row < 1) return std::string();
    size_t start = 0;
    for(int r = 1; r < row; ++r)
    {
        const size_t end = text.find('\n', start);
        if(end == std::string::npos) return std::string();
        start = end + 1;
    }
    if(start >= text.size()) return std::string();
    size_t end = text.find('\n', start);
    if(end == std::string::npos) end = text.size();
    // Drops a carriage return, so row 1 of "a\r\nb" is "a".
    if(end > start && text[end - 1] == '\r') --end;
    return text.substr(start, end - start);
}

std::string format_compile_error(const char* section, int row, int col, const char* message, const std::string* source)
{
    std::string out = script_file_name(section);
    if(row > 0) out += ":" + std::to_string(row) + ":" + std::to_string(col > 0 ? col : 1);
    out += ": ";
    out += message ? message : "";
    out += "\n";
    if(!source || row < 1) return out;
    const std::string line = source_line(*source, row);
    if(line.empty()) return out;

    size_t at = col > 1 ? size_t(col - 1) : 0; // byte offset of the column
    if(at > line.size()) at = line.size();
    size_t start = 0;
    std::string shown;
    if(line.size() > kShownLine)
    {
        // Centres a 160-byte window on the column, pulls it back from the line end, then widens it
        // to whole UTF-8 characters. For an ASCII line of 300 bytes and column 250, at is 249 and
        // start is first 169. Start then becomes 140 because 169 plus 160 passes 300, and end is
        // 300, so only a leading "..." shows.
        start = at > kShownLine / 2 ? at - kShownLine / 2 : 0;
        if(start + kShownLine > line.size()) start = line.size() - kShownLine;
        while(start > 0 && continuation_byte(line[start])) --start;
        size_t end = start + kShownLine;
        while(end < line.size() && continuation_byte(line[end])) ++end;
        shown = (start > 0 ? "..." : "") + line.substr(start, end - start) + (end < line.size() ? "..." : "");
    }
    else
    {
        shown = line;
    }
    // The caret line repeats the tabs of the line so it lines up in any
    // tab width; a character of several bytes takes one place.
    std::string caret = start > 0 ? "   " : "";
    // Counts from the window start, after three spaces that sit under a leading "...".
    for(size_t i = start; i < at; ++i)
    {
        if(line[i] == '\t')
            caret += '\t';
        else if(!continuation_byte(line[i]))
            caret += ' ';
    }
    out += "  " + shown + "\n  " + caret + "^\n";
    return out;
}

std::string format_stack_frame(asIScriptContext* ctx, asUINT level)
{
    asIScriptFunction* fn = ctx->GetFunction(level);
    const char* section = nullptr;
    const int line = ctx->GetLineNumber(level, nullptr, &section);
    std::string out = fn ? fn->GetDeclaration(true, false, false) : "?";
    out += " ";
    out += script_file_name(section);
    // The report's line numbers are one above the library's, as they always
    // were: crash records and tools read them that way.
    out += ":" + std::to_string(line + 1);
    return out;
}

ktCompileReport::ktCompileReport(SourceLookup lookup) : lookup_(std::move(lookup)), previous_(t_report)
{
    t_report = this;
}

ktCompileReport::~ktCompileReport() { t_report = previous_; }

ktCompileReport* ktCompileReport::current() { return t_report; }

const std::string* ktCompileReport::source(const char* section)
{
    if(!section || !lookup_) return nullptr;
    auto known = known_.find(section);
    if(known == known_.end())
    {
        std::string text;
        const bool found = lookup_(section, text);
        // Misses are remembered as well, so the lookup runs at most once per section name; the
        // returned pointer stays valid because map nodes never move.
        known = known_.emplace(section, found).first;
        if(found) texts_[section] = std::move(text);
    }
    return known->second ? &texts_[section] : nullptr;
}

std::string ktCompileReport::summary(size_t max) const
{
    std::string out;
    for(size_t i = 0; i < errors_.size() && i < max; ++i) out += (i ? "\n" : "") + errors_[i];
    // With 10 errors and max 8, eight lines are joined by newlines, then "... and 2 more errors"
    // follows.
    if(errors_.size() > max) out += "\n... and " + std::to_string(errors_.size() - max) + " more errors\n";
    return out;
}

void report_compiler_message(const asSMessageInfo* msg)
{
    const ktCompilerMessageKind kind = msg->type == asMSGTYPE_ERROR     ? ktCompilerMessageKind::error
                                       : msg->type == asMSGTYPE_WARNING ? ktCompilerMessageKind::warning
                                                                        : ktCompilerMessageKind::information;
    log_compiler_message(kind, msg->section, msg->row, msg->col, msg->message);
    // Warnings and information go only to the log; only errors reach the error sink and the
    // report.
    if(kind != ktCompilerMessageKind::error) return;

    ktCompileReport* report = ktCompileReport::current();
    const std::string* source = report ? report->source(msg->section) : nullptr;
    std::string text = format_compile_error(msg->section, msg->row, msg->col, msg->message, source);
    // The extra newline leaves a blank line between errors; the stored text keeps only its own
    // line end.
    log_error_sink((text + "\n").c_str());
    if(report) report->add_error(std::move(text));
}
