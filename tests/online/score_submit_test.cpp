// A finished run as a score submission: the replay bytes, the digest of the
// run's fields under the login key and the level key, and the login key.

#include "levels/level_file.h"
#include "levels/replay.h"
#include "online/account.h"
#include "online/backend_messages.h"
#include "online/http_request.h"
#include "online/score_digest.h"
#include "online/score_submit.h"
#include "world/scene.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Feeds a canned login reply for user 31 carrying `key` through read_backend_login, so the account
// holds that key for later requests. A failed ASSERT here ends only this helper, not the calling
// test.
void log_in_with_key(const std::string& key)
{
    ktHttpRequest reply("unused");
    reply.set_result_string(write_login_reply(31, key));
    ASSERT_TRUE(read_backend_login(reply));
}

// Thirty frames for slot 0, with x_intent cycling through -1, 0, 1 (i = 0, 1, 2 give -1, 0, 1), so
// the finished replay has bytes to send.
void record_run(ktScene& scene, const std::string& level)
{
    scene.replay = std::make_shared<ktReplay>();
    scene.replay->start_recording(1, level, 2);
    for(int i = 0; i < 30; ++i)
    {
        replay_state state{};
        state.x_intent = i % 3 - 1;
        scene.replay->set_state(0, state);
        scene.replay->next_frame();
    }
    scene.replay->finish_recording();
}

TEST(ScoreSubmission, CarriesReplayDigestAndLoginKey)
{
    reset_account();
    const std::string key = "0123456789abcdef";
    log_in_with_key(key);
    ktScene* scene = new ktScene(22, 20, "downhill", nullptr);
    ASSERT_NE(scene->segment_store(), nullptr);
    // Pins the level hash so scene_level_key has a known value; the next check shows that value is
    // the hex form of this hash.
    scene->segment_store()->level_store().last_loaded_hash = 0x0123456789abcdefull;
    EXPECT_EQ(scene_level_key(*scene), level_hash_hex(0x0123456789abcdefull));
    record_run(*scene, "downhill");

    ktScoreFields fields{"31", "2", "downhill", "5", "4", "123456"};
    ktHttpRequest* request = ktHttpRequest::for_endpoint(std::string(kt_backend::submit_score));
    request->add_var("user", fields.user);
    request->add_var("character", fields.character);
    request->add_var("level", fields.level);
    request->add_var("score1", fields.score1);
    request->add_var("score2", fields.score2);
    request->add_var("time", fields.time);
    // The signed fields are taken only from the request variables added above, so this call must
    // come after them for the digest to match `fields`.
    replay_initialise_request(*scene, *request);

    const auto& vars = request->variables();
    const std::vector<uint8_t> replay = scene->replay->bytes();
    ASSERT_FALSE(replay.empty());
    EXPECT_EQ(vars.at("replay"), std::string(replay.begin(), replay.end()));
    EXPECT_EQ(vars.at("v1"), key);
    const std::string text = unscramble_score_digest(vars.at("v0"), key, scene_level_key(*scene));
    const auto signed_fields = parse_score_digest(text);
    ASSERT_TRUE(signed_fields) << text;
    EXPECT_EQ(*signed_fields, fields);
    // The digest only opens with the right keys.
    EXPECT_FALSE(parse_score_digest(unscramble_score_digest(vars.at("v0"), key, level_hash_hex(1))));
    EXPECT_FALSE(
        parse_score_digest(unscramble_score_digest(vars.at("v0"), "another-key-0000", scene_level_key(*scene))));
    // Its salts differ from run to run.
    replay_initialise_request(*scene, *request);
    EXPECT_NE(unscramble_score_digest(request->variables().at("v0"), key, scene_level_key(*scene)), text);

    request->release();
    scene->release();
    reset_account();
}

// Nothing is logged in and the level name is empty. at() would throw on a missing variable, so all
// three variables must still be present.
TEST(ScoreSubmission, SceneWithoutReplayOrFieldsStillFillsTheRequest)
{
    reset_account();
    ktScene* scene = new ktScene(22, 20, "", nullptr);
    ktHttpRequest request("unused");
    replay_initialise_request(*scene, request);
    EXPECT_EQ(request.variables().at("replay"), "");
    EXPECT_EQ(request.variables().at("v1"), "");
    // No login key: an empty key scrambles to nothing, and the backend
    // refuses the run.
    EXPECT_EQ(request.variables().at("v0"), "");
    scene->release();
}

} // namespace
