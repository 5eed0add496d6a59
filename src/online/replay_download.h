#pragma once
// Replays downloaded from the backend: the request ("get_replay" with the
// variable "replay") and the check of its answer before the replay reader
// takes it ("MW_RPL", status '2', then the replay in its file form).

#include <cstdint>
#include <string>

class ktHttpRequest;
class ktScene;

// A request for replay `replay_id`, not yet submitted; the caller owns the
// one reference.
ktHttpRequest* make_replay_download_request(const std::string& replay_id);

// Checks the finished request's answer and loads it into the scene's
// replay; 1 on success, 0 on failure (with the reason in the log).
uint32_t replay_load_from_request(ktScene* scene, ktHttpRequest* request);
