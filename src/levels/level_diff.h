#pragma once
// Level diffs ("MW_LDF"), checkpoints, backups and save games.
//
// The level store keeps, per region, the blocks as loaded (base), the
// blocks written back since (current, against the base blocks) and the
// checkpoint: the current region as one region block at the last
// checkpoint. Taking a checkpoint writes the live segments back and
// serializes only the regions whose current blocks changed since the last
// one; segment data is shared, never copied. Restoring puts the checkpoint
// blocks back as the current layer and lets the segments rebuild from them.
//
// A diff is the level container with magic "MW_LDF" and the base hash of its
// level; its regions are the changed ones only. Save games are diffs kept
// under user folder + "user/save/" + key or in a kt_data_cache under the key,
// where key = name + "_" + (the base hash as 16 hex digits, or the level's
// name for a shipped level of content/levels2).

#include <cstdint>
#include <string>
#include <vector>

class asIScriptObject;
class ktDataCache;
class ktScene;

// The save-game key of a name in this scene.
std::string kt_save_game_key(const ktScene& scene, const std::string& name);
// Where the save game of a key lives; empty when the key could reach
// outside user/save/.
std::string kt_save_game_path(const std::string& key);

// save_checkpoint: settings into the checkpoint buffer, live segments
// written back, changed regions serialized as checkpoint blocks; with
// `save_game` also the diff written (data cache or file); running filth
// totals set to 0.
void kt_save_checkpoint(ktScene& scene, bool save_game, const std::string& name, asIScriptObject* settings,
                        ktDataCache* cache);
// load_checkpoint: back to the last checkpoint (the base level when none).
void kt_load_checkpoint(ktScene& scene, asIScriptObject* settings);
// save_backup: settings kept, every change folded into the base blocks.
void kt_save_backup(ktScene& scene, asIScriptObject* settings);
// load_backup: back to the folded level and the kept settings.
void kt_load_backup(ktScene& scene, asIScriptObject* settings);
// load_save_game: resets to the base level and loads the diff of the key.
void kt_load_save_game(ktScene& scene, const std::string& name, asIScriptObject* settings, ktDataCache* cache);

// The diff bytes of the scene as it stands at its last checkpoint (call
// after the checkpoint blocks are current). Empty when they cannot be built.
std::vector<uint8_t> kt_level_diff_bytes(ktScene& scene, asIScriptObject* settings);

// Loads diff bytes into the scene's level store: every region block becomes
// that region's checkpoint block and its current layer. Logs "Level diff
// invalid: " + name + "\n" for a wrong magic and "Refusing to load
// checkpoint with differing base hash\n" for another level's diff; false
// then and for any other failure to read.
bool kt_load_level_diff(ktScene& scene, const std::vector<uint8_t>& bytes, const std::string& name,
                        asIScriptObject* settings);
