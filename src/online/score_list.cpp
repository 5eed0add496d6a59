/*
 * Reads a score board response into the request's score index and decodes single entries from the
 * same response on demand. parse_score_list must succeed before score_at is useful. score_at finds
 * entries through the offsets the index recorded and decodes them straight out of the response
 * bytes, so the request must still hold that response.
 */
#include "online/score_list.h"

#include "core/log.h"
#include "online/http_request.h"

#include <string_view>

uint32_t parse_score_list(ktHttpRequest& request)
{
    ktScoreListIndex& index = request.score_index();
    const std::vector<uint8_t>& response = request.response();
    const std::string_view bytes(reinterpret_cast<const char*>(response.data()), response.size());
    const ktScoreListStatus status = index_score_list(bytes, index);
    switch(status)
    {
    case ktScoreListStatus::ok: return 1;
    case ktScoreListStatus::empty: request.set_error_string(score_list_error(status)); break;
    case ktScoreListStatus::invalid:
    case ktScoreListStatus::database_error:
        request.set_error_string(score_list_error(status));
        kt_log << std::string(bytes) << "\n";
        break;
    // A version mismatch only logs; unlike the other failures it sets no error string.
    case ktScoreListStatus::bad_version: kt_log << "Version doesn't match server." << index.version << "\n"; break;
    case ktScoreListStatus::bad_entry:
        request.set_error_string(score_list_error(status));
        kt_log << score_list_error(status) << "\n";
        break;
    }
    // A failed parse leaves no entries behind.
    index.clear();
    return 0;
}

ktHttpScore score_at(ktHttpRequest& request, ktScoreListKind kind, uint32_t i)
{
    ktHttpScore score;
    const std::vector<uint8_t>& response = request.response();
    // The index gives the entry's byte offset into the response, negative when list kind has no
    // entry i.
    const int64_t offset = request.score_index().entry(kind, i);
    if(offset < 0 || response.empty()) return score;
    const std::string_view bytes(reinterpret_cast<const char*>(response.data()), response.size());
    ktScoreEntry entry;
    // A decode failure is only logged, and the score is still filled from whatever the entry
    // holds.
    if(!decode_score_entry(bytes, uint32_t(offset), entry)) kt_log << "ERROR PARSING SCORE USER NAME!\n";
    score.user_name = entry.user_name;
    score.user_uid = entry.user_uid;
    score.replay_uid = entry.replay_uid;
    score.time = entry.time;
    score.rank = entry.rank;
    score.score1 = entry.score1;
    score.score2 = entry.score2;
    score.score_uid = entry.score_uid;
    score.character_id = entry.character_id;
    return score;
}
