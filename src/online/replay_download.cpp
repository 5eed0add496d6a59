/*
 * Builds the backend request that fetches one replay and, once the request has finished, checks
 * its answer and loads it into the scene's replay. check_replay_reply sorts the reply first, and
 * only an ok reply reaches the replay reader. The replay object is created on demand when the
 * scene has a segment store. Every failure returns 0, mostly with a log line.
 */
#include "online/replay_download.h"

#include "core/log.h"
#include "levels/replay.h"
#include "online/backend_messages.h"
#include "online/http_request.h"
#include "world/scene.h"

#include <memory>
#include <string_view>

ktHttpRequest* make_replay_download_request(const std::string& replay_id)
{
    ktHttpRequest* request = ktHttpRequest::for_endpoint(std::string(kt_backend::replay));
    request->add_var("replay", replay_id);
    return request;
}

uint32_t replay_load_from_request(ktScene* scene, ktHttpRequest* request)
{
    // A missing scene or request gives 0 without a log line.
    if(!request || !scene) return 0;
    const std::vector<uint8_t>& bytes = request->response();
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch(check_replay_reply(view))
    {
    case ktReplayReplyStatus::empty: kt_log << "Replay data size = 0\n"; return 0;
    case ktReplayReplyStatus::invalid: kt_log << "Invalid replay data!\n" << std::string(view) << "\n"; return 0;
    case ktReplayReplyStatus::error: kt_log << "Error retrieving replay!\n" << std::string(view) << "\n"; return 0;
    case ktReplayReplyStatus::ok: break;
    }
    kt_log << "Replay parsed successfully\n";
    // Only a scene made with a level name keeps a replay.
    if(!scene->replay && scene->segment_store()) scene->replay = std::make_shared<ktReplay>();
    if(!scene->replay)
    {
        kt_log << "Replay data invalid!\n";
        return 0;
    }
    // The full response buffer goes to the reader, header included. A reader failure returns 0
    // with no log line of its own here.
    if(!scene->replay->load(bytes.data(), bytes.size())) return 0;
    kt_log << "Loaded replay from binary\n";
    return 1;
}
