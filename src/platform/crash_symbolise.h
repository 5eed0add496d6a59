#pragma once
// Turns native stack addresses from a crash report into readable lines with
// the debug information of the modules that were loaded (libdw).

#include <cstdint>
#include <string>
#include <vector>

// `maps` holds lines in the /proc/<pid>/maps layout of the crashed process.
// One line per address, innermost first:
//   "#<i> 0x<address> <module>+0x<offset> <function> <file>:<line>"
// with "??" where something is unknown. Addresses after the first are return
// addresses, looked up one byte earlier so they name the call.
std::vector<std::string> symbolise_addresses(const std::string& maps, const std::vector<uint64_t>& addresses);
