#pragma once

#include <string>

// The per-user folder that holds everything the player creates, ending in
// "/Mopwright/". Follows the XDG base directory rules: $XDG_DATA_HOME when set
// and absolute, else $HOME/.local/share, else the account's home from the
// password database.
std::string user_data_folder();

// The same rule on given values (null or empty meaning unset), so it can be
// checked without touching the environment. With no usable home at all the
// result is the relative "Mopwright/", i.e. below the working folder.
std::string user_data_folder_from(const char* xdg_data_home, const char* home, const char* account_home);
