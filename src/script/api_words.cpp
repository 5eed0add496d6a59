/*
 * Maps script engine behaviours to short words and back through one shared table. It also reshapes
 * declaration text: splitting namespace paths, renaming a declared function and dropping its first
 * parameter.
 */
#include "script/api_words.h"

namespace {

struct BehaviourWord {
    asEBehaviours behaviour;
    const char* word;
};

// Both lookups scan this table in order, so a listed behaviour written as its word reads back as
// the same behaviour, and an unlisted one can be neither written nor read.
constexpr BehaviourWord kBehaviourWords[] = {
    {asBEHAVE_CONSTRUCT, "construct"},
    {asBEHAVE_LIST_CONSTRUCT, "list_construct"},
    {asBEHAVE_DESTRUCT, "destruct"},
    {asBEHAVE_FACTORY, "factory"},
    {asBEHAVE_LIST_FACTORY, "list_factory"},
    {asBEHAVE_ADDREF, "addref"},
    {asBEHAVE_RELEASE, "release"},
    {asBEHAVE_GET_WEAKREF_FLAG, "get_weakref_flag"},
    {asBEHAVE_TEMPLATE_CALLBACK, "template_callback"},
    {asBEHAVE_GETREFCOUNT, "getrefcount"},
    {asBEHAVE_SETGCFLAG, "setgcflag"},
    {asBEHAVE_GETGCFLAG, "getgcflag"},
    {asBEHAVE_ENUMREFS, "enumrefs"},
    {asBEHAVE_RELEASEREFS, "releaserefs"},
};

} // namespace

const char* behaviour_word(asEBehaviours behaviour)
{
    for(const BehaviourWord& b : kBehaviourWords)
        if(b.behaviour == behaviour) return b.word;
    return "";
}

bool behaviour_from_word(const std::string& word, asEBehaviours* behaviour)
{
    for(const BehaviourWord& b : kBehaviourWords)
    {
        if(word == b.word)
        {
            *behaviour = b.behaviour;
            return true;
        }
    }
    return false;
}

std::vector<std::string> split_namespace(const std::string& ns)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Trace: "a::b::" gives {"a","b"}, because the loop ends once start reaches the size; a
    // leading "::" gives an empty first part.
    while(start < ns.size())
    {
        const size_t end = ns.find("::", start);
        parts.push_back(ns.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if(end == std::string::npos) break;
        start = end + 2;
    }
    return parts;
}

std::string rename_declared_function(const std::string& decl, const std::string& name)
{
    const size_t open = decl.find('(');
    if(open == std::string::npos) return decl;
    // The search runs backwards from the parenthesis to the space before the name: "int get(uint
    // i) const" has it at 3, giving the prefix "int ".
    const size_t space = decl.rfind(' ', open);
    const std::string prefix = space == std::string::npos ? "void " : decl.substr(0, space + 1);
    return prefix + name + decl.substr(open);
}

std::string drop_first_parameter(const std::string& decl)
{
    const size_t open = decl.find('(');
    if(open == std::string::npos) return decl;
    // Depth counts open brackets, so a comma inside "dictionary<int,int>" is skipped; a lone
    // parameter reaches the closing-parenthesis branch, "f(int a)" becoming "f()".
    int depth = 0;
    for(size_t i = open + 1; i < decl.size(); ++i)
    {
        const char c = decl[i];
        if(c == '(' || c == '<' || c == '{')
            ++depth;
        else if((c == ')' || c == '>' || c == '}') && depth > 0)
            --depth;
        else if(depth == 0 && c == ',')
        {
            size_t next = i + 1;
            while(next < decl.size() && decl[next] == ' ') ++next;
            return decl.substr(0, open + 1) + decl.substr(next);
        }
        else if(depth == 0 && c == ')')
            return decl.substr(0, open + 1) + decl.substr(i);
    }
    // Reached only when no closing parenthesis at depth zero follows.
    return decl;
}
