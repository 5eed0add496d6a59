#pragma once

#include <string>

// The two roots: content paths ("content/...") are relative to the working
// folder, the executable's folder; everything the player creates lives under
// the user folder.

// The user folder, ending in "/Mopwright/".
std::string get_user_directory();
// Replaces the platform's user folder (tests, portable installs); empty text
// returns to the platform's. The text should end in "/".
void set_user_directory(const std::string& folder);

// Creates, in this order, the user folder (with its parents: a fresh account
// may have no ~/.local/share yet), its "user", "user/save", "user/levels" and
// "user/level_src", then "content/scripts" and "content/plugins" under
// `content_root` (empty text for the working folder, else ending in "/").
// Existing folders are left alone and failures ignored.
void create_well_known_folders(const std::string& content_root = std::string());

// Listings of the well-known folders into the calling thread's file list
// (see ktFileLists); each returns the number of names. Without a live
// ktFileLists they list nothing and return 0.
unsigned get_level_list_download(); // user folder + "user/levels/"
unsigned get_level_list_user();     // user folder + "user/level_src/"
unsigned get_level_list_dlc();      // "content/levels3/"
unsigned get_level_save_list();     // user folder + "user/save/"
unsigned get_plugin_list();         // "content/plugins/"
unsigned get_recording_list();      // working-folder files named "recordings*"

// The name at `index` of the calling thread's list; empty when out of range.
std::string get_file_at_index(unsigned index);
void clear_file_list();
