#pragma once
// A finished run as a score submission: the scene's replay, and the digest
// that ties the run's fields to the player's login key and the level's file.

#include <cstdint>
#include <string>

class ktHttpRequest;
class ktScene;

// The level key: 16 lower-case hex digits of the content hash of the file
// last loaded into the scene.
std::string scene_level_key(const ktScene& scene);

// Adds "replay", "v0" and "v1" to a request whose "user", "character",
// "level", "score1", "score2" and "time" are already set.
void replay_initialise_request(ktScene& scene, ktHttpRequest& request);
