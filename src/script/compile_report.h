#pragma once
// Script errors a person can act on: compiler errors as
// "file:line:column: message" with the source line and a caret under the
// column, and call stack frames as "file:line:column declaration".

#include <angelscript.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// The file name shown for a section: what follows "script_src" when the
// name holds that word, else the name itself.
const char* script_file_name(const char* section);

// Line `row` (1-based) of `text` without its line end; empty when there is
// no such line.
std::string source_line(const std::string& text, int row);

// "file:row:col: message\n" (just "file: message\n" without a row), then,
// when `source` is given and has the row, the line indented by two spaces
// and a caret under the column. Long lines show a window around the column.
std::string format_compile_error(const char* section, int row, int col, const char* message, const std::string* source);

// One call stack level of a context as exception reports show it:
// "declaration file:line", the line one above the library's.
std::string format_stack_frame(asIScriptContext* ctx, asUINT level);

// The compiler errors of one build on this thread, with the sources to
// quote. While one exists, report_compiler_message() quotes source lines
// through its lookup and keeps every error's text.
class ktCompileReport {
public:
    // Gives the text of a section by its name; false when it has none.
    using SourceLookup = std::function<bool(const std::string& section, std::string& text)>;

    explicit ktCompileReport(SourceLookup lookup);
    ~ktCompileReport();
    ktCompileReport(const ktCompileReport&) = delete;
    ktCompileReport& operator=(const ktCompileReport&) = delete;

    static ktCompileReport* current();

    // The section's text, looked up once per build; null when unknown.
    const std::string* source(const char* section);
    void add_error(std::string text) { errors_.push_back(std::move(text)); }
    const std::vector<std::string>& errors() const { return errors_; }
    // The first `max` errors for a message box, then how many more there are.
    std::string summary(size_t max = 8) const;

private:
    SourceLookup lookup_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, bool> known_;
    std::vector<std::string> errors_;
    ktCompileReport* previous_ = nullptr;
};

// What both engines' message callbacks do: the compiler message in the log's
// two-line layout; for an error, also its "file:line:column" text with the
// source line and caret, on standard error and in the log file.
void report_compiler_message(const asSMessageInfo* msg);
