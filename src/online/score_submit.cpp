/*
 * Prepares a score submission request from a finished scene. The replay bytes and the digest are
 * added as request variables. The digest's fields are read back from variables the caller set
 * earlier, so they must be present before replay_initialise_request runs. A missing one enters the
 * digest as an empty value.
 */
#include "online/score_submit.h"

#include "levels/level_file.h"
#include "levels/replay.h"
#include "online/account.h"
#include "online/http_request.h"
#include "online/score_digest.h"
#include "world/scene.h"

#include <cstdlib>

namespace {

// The digest's salts: the backend only checks that they are hex, so the
// standard generator serves.
uint32_t digest_random() { return uint32_t(std::rand()) * uint32_t(std::rand()); }

std::string variable(const ktHttpRequest& request, const char* name)
{
    const auto found = request.variables().find(name);
    // An absent variable reads as an empty string rather than failing.
    return found == request.variables().end() ? std::string() : found->second;
}

} // namespace

std::string scene_level_key(const ktScene& scene)
{
    const ktSegmentStore* store = scene.segment_store();
    // A scene without a segment store is keyed by a hash of 0 rather than failing.
    return level_hash_hex(store ? store->level_store().last_loaded_hash : 0);
}

void replay_initialise_request(ktScene& scene, ktHttpRequest& request)
{
    std::string replay;
    // With no replay the "replay" variable is still added, empty.
    if(scene.replay)
    {
        const std::vector<uint8_t> bytes = scene.replay->bytes();
        replay.assign(bytes.begin(), bytes.end());
    }
    request.add_var("replay", replay);

    ktScoreFields fields;
    fields.user = variable(request, "user");
    fields.character = variable(request, "character");
    fields.level = variable(request, "level");
    fields.score1 = variable(request, "score1");
    fields.score2 = variable(request, "score2");
    fields.time = variable(request, "time");
    std::array<uint32_t, 6> randoms;
    // Fresh randoms on each call make v0 differ between submissions of identical fields.
    for(uint32_t& r : randoms) r = digest_random();
    const std::string login_key = account_login_key();
    request.add_var("v0", scramble_score_digest(score_digest_text(fields, randoms), login_key, scene_level_key(scene)));
    request.add_var("v1", login_key);
}
