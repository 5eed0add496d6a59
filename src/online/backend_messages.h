#pragma once
// The backend's binary replies, written and read as plain bytes so that the
// server and the engine's requests share one implementation:
//
//   MW_LGN  login:       magic, status '1', 32-bit version 1, 32-bit user id,
//                        the 16-byte token (the login key, scrambled).
//   MW_GSC  score list:  magic, status '1', 32-bit version 2, four 16-bit
//                        counts (SS, SS around the user, speed, speed around
//                        the user), 32-bit ranks SS and speed, 32-bit total,
//                        then the entries of the four lists in that order.
//   MW_RPL  replay:      magic, status '2', 16-bit user name length and the
//                        name, then the replay as the engine wrote it.
//
// A failure reply is the magic followed by another status character.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Backend endpoints (base URL + name + ".php") and service pages.
namespace kt_backend {
inline constexpr std::string_view login = "login_vellum_debug";
inline constexpr std::string_view score_list = "get_scores";
inline constexpr std::string_view submit_score = "submit_score";
inline constexpr std::string_view replay = "get_replay";
} // namespace kt_backend

inline constexpr uint32_t kLoginReplyVersion = 1;
inline constexpr uint32_t kScoreListVersion = 2;
inline constexpr uint32_t kScoreNameMax = 32;
inline constexpr size_t kLoginKeyBytes = 16;

// --- login ---------------------------------------------------------------------

// The backend login's "v0": the fixed login text and the user name,
// scrambled (the client URL-encodes it and sends "urlenc" = "true").
std::string login_proof(std::string_view user_name);
// True when the (already URL-decoded) proof names exactly this user.
bool login_proof_matches(std::string_view proof, std::string_view user_name);

// The login key travels scrambled as the reply's token.
std::string login_token_from_key(std::string_view login_key);
std::string login_key_from_token(std::string_view token);

std::string write_login_reply(uint32_t user_id, std::string_view login_key);
std::string write_login_failure();

enum class ktLoginReplyStatus {
    ok,
    invalid,     // "Invalid login data!\n"
    error,       // "Error logging user in!\n"
    bad_version, // "Login data version does not match!\n" + version
};

struct ktLoginReply {
    uint32_t version = 0; // 0 when missing
    uint32_t user_id = 0;
    std::string token;     // 16 bytes as sent
    std::string login_key; // the token unscrambled
};

ktLoginReplyStatus read_login_reply(std::string_view bytes, ktLoginReply& out);
// The log text for a failed read (the caller appends the response where asked).
std::string login_reply_message(ktLoginReplyStatus status, const ktLoginReply& reply);

// --- score lists ------------------------------------------------------------------

struct ktScoreEntry {
    std::string user_name;
    uint32_t user_uid = 0;
    uint32_t replay_uid = 0;
    uint32_t time = 0;
    uint32_t rank = 0;
    uint8_t score1 = 0;
    uint8_t score2 = 0;
    uint32_t score_uid = 0;
    uint16_t character_id = 0;

    bool operator==(const ktScoreEntry&) const = default;
};

enum ktScoreListKind {
    kScoreListSS,
    kScoreListSSUser,
    kScoreListSpeed,
    kScoreListSpeedUser,
};

struct ktScoreList {
    std::array<std::vector<ktScoreEntry>, 4> lists; // by ktScoreListKind
    uint32_t rank_ss = 0;
    uint32_t rank_speed = 0;
    uint32_t total = 0;
};

// Names longer than 32 bytes are cut to 32.
std::string write_score_list(const ktScoreList& list);
std::string write_score_list_failure();

enum class ktScoreListStatus {
    ok,
    empty,          // "Error loading score list."
    invalid,        // "Invalid score data."
    database_error, // "Database error retrieving scores."
    bad_version,    // "Version doesn't match server." + version
    bad_entry,      // "Error parsing scores."
};

// The parsed header and where each entry starts; entries are decoded on demand.
struct ktScoreListIndex {
    std::array<uint32_t, 4> counts{};
    uint32_t rank_ss = 0;
    uint32_t rank_speed = 0;
    uint32_t total = 0;
    uint32_t version = 0;
    std::vector<uint32_t> offsets; // bit offset of every entry, lists in order

    void clear() { *this = ktScoreListIndex(); }
    // Entry i of one list, or -1 when that list (or the bytes) has none.
    int64_t entry(ktScoreListKind kind, uint32_t i) const;
};

ktScoreListStatus index_score_list(std::string_view bytes, ktScoreListIndex& out);
// The request's error string for a status ("" for ok and bad_version).
const char* score_list_error(ktScoreListStatus status);
// Decodes the entry at a bit offset. False when its name is longer than 32
// ("ERROR PARSING SCORE USER NAME!\n"); the fields read before stay set.
bool decode_score_entry(std::string_view bytes, uint32_t bit_offset, ktScoreEntry& out);
// Every entry of every list, for tests and tools.
bool read_score_list(std::string_view bytes, ktScoreList& out, ktScoreListStatus* status = nullptr);

// --- replays -------------------------------------------------------------------------

// The download reply: the replay (as the engine wrote it) wrapped with its
// player's name. Names longer than 65535 bytes are cut.
std::string write_replay_reply(std::string_view user_name, std::string_view replay);
std::string write_replay_failure();

enum class ktReplayReplyStatus {
    ok,
    empty,   // "Replay data size = 0\n"
    invalid, // "Invalid replay data!\n"
    error,   // "Error retrieving replay!\n"
};
ktReplayReplyStatus check_replay_reply(std::string_view bytes);
