#pragma once
// Small text helpers shared by the interface dump and its reader.

#include <angelscript.h>

#include <string>
#include <vector>

// "construct", "factory", "addref", ... for a behaviour; empty when unknown.
const char* behaviour_word(asEBehaviours behaviour);
// The behaviour a word names; false when the word is not one.
bool behaviour_from_word(const std::string& word, asEBehaviours* behaviour);

// "a::b" -> {"a", "b"}; "" -> {}.
std::vector<std::string> split_namespace(const std::string& ns);

// Replaces the name of a function declaration ("int get(uint i) const") by
// `name`; a declaration without return type (constructors, destructors)
// gets "void".
std::string rename_declared_function(const std::string& decl, const std::string& name);

// "array(int&in, uint n)" -> "array(uint n)": drops the first parameter.
std::string drop_first_parameter(const std::string& decl);
