/*
 * Checks plug-in sources before compiling. A single token scan estimates how deep the compiler
 * would nest and reports the line of the first token where that estimate passes the limit. Two
 * path checks keep the files a plug-in names inside its folder: first by the text of the name,
 * then with links resolved on disk.
 */
#include "script/plugin_source_check.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool identifier_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_keyword(std::string_view word, std::initializer_list<std::string_view> words)
{
    for(std::string_view w : words)
        if(word == w) return true;
    return false;
}

} // namespace

std::string plugin_source_nesting_problem(std::string_view text, int max_nesting)
{
    // A scan over tokens (comments and string literals skipped) that counts
    // what the compiler nests: open brackets; since the last statement
    // boundary, each assignment, '?', and statement keyword; and else-if
    // chains, which nest across boundaries.
    int brackets = 0;
    // Assignments, '?' and if/while/for/do keywords since the last ';', '{' or '}': "a = b = c ? d
    // : e;" reaches 3.
    int since_boundary = 0;
    // One else-if count per open bracket; closing the bracket takes its count back out of
    // else_total.
    std::vector<int> else_chain(1, 0); // per bracket depth
    int else_total = 0;
    bool after_boundary = false; // a ';' or '}' was the last token
    int line = 1;

    auto level = [&] { return brackets + since_boundary + else_total; };
    auto boundary = [&] {
        since_boundary = 0;
        after_boundary = true;
    };
    auto too_deep = [&] {
        return "nests deeper than " + std::to_string(max_nesting) + " levels (line " + std::to_string(line) + ")";
    };

    const size_t n = text.size();
    size_t i = 0;
    while(i < n)
    {
        const char c = text[i];
        if(c == '\n') ++line;
        if(c == ' ' || c == '\t' || c == '\r' || c == '\n')
        {
            ++i;
            continue;
        }
        if(c == '/' && i + 1 < n && text[i + 1] == '/')
        {
            while(i < n && text[i] != '\n') ++i;
            // The newline is left for the next pass so that it is still counted as a line.
            continue;
        }
        if(c == '/' && i + 1 < n && text[i + 1] == '*')
        {
            i += 2;
            while(i < n && !(text[i] == '*' && i + 1 < n && text[i + 1] == '/'))
                if(text[i++] == '\n') ++line;
            i += 2;
            continue;
        }
        // After a statement, any token but 'else' ends the else-if chain
        // at this depth.
        const bool is_else = text.substr(i, 4) == "else" && (i + 4 >= n || !identifier_char(text[i + 4])) &&
                             (i == 0 || !identifier_char(text[i - 1]));
        // "if(a) x; else if(b) y; else if(c) z;" keeps its chain because each ';' is followed by
        // else, and reaches else_total 2; any other token after a ';' or '}' drops the chain at
        // this depth.
        if(!is_else && after_boundary && else_chain.back() > 0)
        {
            else_total -= else_chain.back();
            else_chain.back() = 0;
        }
        if(c == '"' && text.substr(i, 3) == "\"\"\"")
        {
            i += 3;
            while(i < n && text.substr(i, 3) != "\"\"\"")
                if(text[i++] == '\n') ++line;
            i += 3;
        }
        else if(c == '"' || c == '\'')
        {
            ++i;
            while(i < n && text[i] != c && text[i] != '\n')
                i += (text[i] == '\\' && i + 1 < n && text[i + 1] != '\n') ? 2 : 1;
            ++i;
        }
        else if(identifier_char(c))
        {
            const size_t start = i;
            while(i < n && identifier_char(text[i])) ++i;
            const std::string_view word = text.substr(start, i - start);
            if(is_else)
            {
                ++else_chain.back();
                ++else_total;
                // The else replaces the statement count, so "else if" adds one for the else and
                // then one for the if.
                since_boundary = 0;
            }
            else if(is_keyword(word, {"if", "while", "for", "do"}))
            {
                ++since_boundary;
            }
        }
        else
        {
            ++i;
            switch(c)
            {
            case '(':
            case '[':
            case '{':
                ++brackets;
                else_chain.push_back(0);
                // A block starts its statements afresh; the brace itself is the one level they sit
                // in.
                if(c == '{') since_boundary = 0;
                break;
            case ')':
            case ']':
            case '}':
                if(brackets > 0)
                {
                    --brackets;
                    else_total -= else_chain.back();
                    else_chain.pop_back();
                }
                break;
            case '?': ++since_boundary; break;
            // Here i is already past the '='. A following '=' makes "=="; a preceding '=', '!' or
            // single '<' or '>' makes a comparison. "a <= b" adds nothing, while "a <<= 2" adds
            // one because its '<' is doubled.
            case '=':
                // An assignment ("=", "+=", "<<=" ...), not a comparison.
                if(i < n && text[i] == '=')
                    ++i;
                else if(i < 2 ||
                        !(text[i - 2] == '=' || text[i - 2] == '!' ||
                          ((text[i - 2] == '<' || text[i - 2] == '>') && !(i >= 3 && text[i - 3] == text[i - 2]))))
                    ++since_boundary;
                break;
            default: break;
            }
        }
        // Checked after every token, so the message names the line of the first token that is too
        // deep.
        if(level() > max_nesting) return too_deep();
        if(c == ';' || c == '}')
            boundary();
        else
            after_boundary = false;
    }
    return std::string();
}

std::string plugin_name_in_folder(const std::string& from_dir, const std::string& name)
{
    if(name.empty() || name[0] == '/' || name[0] == '\\') return std::string();
    // "sub" and "../a.as" give "a.as"; "sub" and "../../a.as" normalize to "../a.as" and are
    // refused.
    const fs::path joined = (fs::path(from_dir) / name).lexically_normal();
    if(joined.empty() || joined.is_absolute()) return std::string();
    const std::string plain = joined.generic_string();
    // A trailing '/' names a folder, as "a/b/.." normalizes to "a/".
    if(plain == "." || plain == ".." || plain.rfind("../", 0) == 0 || plain.back() == '/') return std::string();
    return plain;
}

bool plugin_file_in_folder(const std::string& folder, const std::string& name)
{
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if(ec) return false;
    const fs::path file = fs::canonical(fs::path(folder) / name, ec);
    if(ec) return false;
    // The trailing '/' keeps a sibling such as "plugins2" from matching "plugins", and the folder
    // itself from counting as inside it.
    const std::string root_text = root.generic_string() + "/";
    return file.generic_string().rfind(root_text, 0) == 0;
}
