#pragma once
// Loading and saving the level of a scene, and the level functions that
// work on files alone (statistics, deletion). kt_load_level is declared in
// world/segment_blocks.h.

#include "levels/level_file.h"
#include "world/segment_blocks.h"

#include <cstdint>
#include <string>
#include <vector>

class asIScriptObject;
class ktScene;

// Fills the scene's level store from a parsed file: the base blocks of every
// region at the places their headers name, the backdrop blocks (whose slots
// are built at once), the next uids and the picture; the level settings go
// into `settings`. Blocks naming a place outside the region are dropped.
void kt_store_level_file(ktScene& scene, const ktLevelFile& file, asIScriptObject* settings);

// The file image of the scene's level as it stands: every live segment is
// written back first, then each region's newest blocks are merged into
// complete blocks. Empty when no bytes could be built.
std::vector<uint8_t> kt_level_file_bytes(ktScene& scene, asIScriptObject* settings);

// save_level: writes the scene's level back where it was loaded from (a
// temporary file renamed over the old one). Logs "Error saving level " +
// name + "\n" on failure.
bool kt_save_level(ktScene& scene, asIScriptObject* settings);

// reload_level: loads the scene's current name and source again.
void kt_reload_level(ktScene& scene, asIScriptObject* settings);

// The level-statistics functions: read only the metadata of a level file
// into the settings object. False for a missing file, a wrong magic ("Level
// data invalid: " + name + "\n"), a version below 43 or a metadata block
// that cannot be read.
bool kt_load_level_stats(asIScriptObject* settings, const std::string& name, int32_t source);

// delete_level_user (source 2) and delete_level_download (source 1): true
// when the file was removed. Names reaching outside the folder are refused.
bool kt_delete_level(const std::string& name, int32_t source);
