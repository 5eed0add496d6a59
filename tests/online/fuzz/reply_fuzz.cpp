// libFuzzer target for the backend reply readers: the login reply, the score
// list index with every entry it finds and the replay reply check.
// tools/run-reply-fuzz.sh builds it with clang (-fsanitize=fuzzer,address)
// and runs it for a bounded time.
//
// Built with MW_REPLY_FUZZ_SEEDS instead, it writes a few well-formed
// replies into the folder given as its argument.

#include "online/backend_messages.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

ktScoreEntry sample_entry(uint32_t id, std::string name)
{
    ktScoreEntry e;
    e.score_uid = id;
    e.user_name = std::move(name);
    e.rank = id + 1;
    e.user_uid = id + 100;
    e.replay_uid = id + 200;
    e.character_id = uint16_t(id % 4);
    e.score1 = 5;
    e.score2 = 4;
    e.time = 6000 + id;
    return e;
}

std::vector<std::pair<std::string, std::string>> sample_replies()
{
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back("login", write_login_reply(42, "0123456789abcdef"));
    out.emplace_back("login_failure", write_login_failure());
    ktScoreList list;
    list.rank_ss = 3;
    list.rank_speed = 7;
    list.total = 120;
    list.lists[kScoreListSS] = {sample_entry(1, "mop"), sample_entry(2, "bucket")};
    list.lists[kScoreListSSUser] = {sample_entry(3, std::string(kScoreNameMax, 'n'))};
    list.lists[kScoreListSpeed] = {sample_entry(4, ""), sample_entry(5, "broom"), sample_entry(6, "duster")};
    out.emplace_back("scores", write_score_list(list));
    out.emplace_back("scores_empty", write_score_list(ktScoreList()));
    out.emplace_back("scores_failure", write_score_list_failure());
    out.emplace_back("replay", write_replay_reply("mop", std::string(64, '\x5a')));
    out.emplace_back("replay_failure", write_replay_failure());
    return out;
}

} // namespace

#ifdef MW_REPLY_FUZZ_SEEDS
int main(int argc, char** argv)
{
    if(argc != 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for(const auto& [name, bytes] : sample_replies())
    {
        const std::string path = std::string(argv[1]) + "/seed_" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if(!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
        std::fclose(f);
    }
    return 0;
}
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    ktLoginReply login;
    (void)login_reply_message(read_login_reply(bytes, login), login);

    ktScoreListIndex index;
    const ktScoreListStatus status = index_score_list(bytes, index);
    (void)score_list_error(status);
    if(status == ktScoreListStatus::ok)
    {
        // Every entry the index found, looked up list by list as the
        // score list requests do, plus lookups past each list's end.
        for(int kind = 0; kind < 4; ++kind)
        {
            for(uint32_t i = 0; i <= index.counts[kind] && i < 70000; ++i)
            {
                const int64_t offset = index.entry(ktScoreListKind(kind), i);
                if(offset < 0) continue;
                ktScoreEntry entry;
                (void)decode_score_entry(bytes, uint32_t(offset), entry);
            }
        }
    }
    ktScoreList list;
    (void)read_score_list(bytes, list);

    (void)check_replay_reply(bytes);
    return 0;
}
#endif
