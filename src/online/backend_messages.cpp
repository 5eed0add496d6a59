/*
 * Builds and reads the backend's byte messages for login, score lists and replays. Each starts
 * with a six-byte magic and a status character, and a failure is only the magic followed by '0'.
 * Login and score replies then carry fields written with BitStream. The login proof and token are
 * text scrambled with fixed keys, so the reading side unscrambles them and compares. Score lists
 * are read in two passes: index_score_list checks bounds and records each entry's bit offset, and
 * decode_score_entry reads an entry from such an offset. Replays are checked only for magic and
 * status.
 */
#include "online/backend_messages.h"

#include "online/scrambler.h"
#include "persist/bit_stream.h"

#include <algorithm>

namespace {

constexpr std::string_view kLoginMagic = "MW_LGN";
constexpr std::string_view kScoreMagic = "MW_GSC";
constexpr std::string_view kReplayMagic = "MW_RPL";

void write_bytes(BitStream& stream, std::string_view bytes)
{
    // Writes whole bytes as size × 8 bits.
    stream.write_bits(bytes.data(), uint32_t(bytes.size() * 8));
}

std::string finish(BitStream& stream)
{
    return std::string(reinterpret_cast<const char*>(stream.data()), stream.byte_length());
}

bool starts_with_magic(std::string_view bytes, std::string_view magic)
{
    return bytes.size() >= magic.size() && bytes.substr(0, magic.size()) == magic;
}

// A read-only stream over a reply. BitStream takes a mutable pointer but only
// reads never write, so the bytes are not touched.
BitStream reader(std::string_view bytes)
{
    // A view longer than UINT32_MAX bytes is clamped to that length.
    return BitStream(const_cast<char*>(bytes.data()), uint32_t(std::min<size_t>(bytes.size(), UINT32_MAX)));
}

std::string login_text(std::string_view user_name)
{
    std::string text(kt_online_keys::login_lead);
    text += kt_online_keys::login_middle;
    text += user_name;
    return text;
}

} // namespace

// --- login -----------------------------------------------------------------------

std::string login_proof(std::string_view user_name)
{
    return kt_scramble(login_text(user_name), kt_online_keys::login_key);
}

bool login_proof_matches(std::string_view proof, std::string_view user_name)
{
    // An empty proof never matches, whatever the name.
    return !proof.empty() && kt_unscramble(proof, kt_online_keys::login_key) == login_text(user_name);
}

std::string login_token_from_key(std::string_view login_key)
{
    return kt_scramble(login_key, kt_online_keys::token_key);
}

std::string login_key_from_token(std::string_view token) { return kt_unscramble(token, kt_online_keys::token_key); }

std::string write_login_reply(uint32_t user_id, std::string_view login_key)
{
    std::string token = login_token_from_key(login_key);
    // The token is padded with zeros or cut to kLoginKeyBytes, so the reader can take exactly that
    // many bytes.
    token.resize(kLoginKeyBytes, '\0');
    BitStream stream;
    write_bytes(stream, kLoginMagic);
    stream.write_u8('1');
    stream.write_u32(kLoginReplyVersion);
    stream.write_u32(user_id);
    write_bytes(stream, token);
    return finish(stream);
}

std::string write_login_failure() { return std::string(kLoginMagic) + "0"; }

ktLoginReplyStatus read_login_reply(std::string_view bytes, ktLoginReply& out)
{
    out = ktLoginReply();
    if(!starts_with_magic(bytes, kLoginMagic)) return ktLoginReplyStatus::invalid;
    BitStream stream = reader(bytes);
    // Skips the 48 bits of the six-byte magic.
    stream.set_position(48);
    // A reply with only the magic has no status byte; the size test comes first, so nothing is
    // read in that case.
    if(bytes.size() < 7 || stream.read_u8() != '1') return ktLoginReplyStatus::error;
    out.version = stream.read_u32();
    if(out.version != kLoginReplyVersion) return ktLoginReplyStatus::bad_version;
    out.user_id = stream.read_u32();
    char token[kLoginKeyBytes] = {};
    stream.read_bits(token, kLoginKeyBytes * 8);
    out.token.assign(token, kLoginKeyBytes);
    out.login_key = login_key_from_token(out.token);
    return ktLoginReplyStatus::ok;
}

std::string login_reply_message(ktLoginReplyStatus status, const ktLoginReply& reply)
{
    switch(status)
    {
    case ktLoginReplyStatus::ok: return {};
    case ktLoginReplyStatus::invalid: return "Invalid login data!\n";
    case ktLoginReplyStatus::error: return "Error logging user in!\n";
    case ktLoginReplyStatus::bad_version:
        return "Login data version does not match!\n" + std::to_string(reply.version) + "\n";
    }
    return {};
}

// --- score lists --------------------------------------------------------------------

namespace {

void write_entry(BitStream& stream, const ktScoreEntry& entry)
{
    // The name is cut to kScoreNameMax bytes, the most decode_score_entry's fixed buffer accepts.
    const std::string_view name =
        std::string_view(entry.user_name).substr(0, std::min<size_t>(entry.user_name.size(), kScoreNameMax));
    stream.write_u32(entry.score_uid);
    stream.write_u16(uint16_t(name.size()));
    write_bytes(stream, name);
    stream.write_u32(entry.rank);
    stream.write_u32(entry.user_uid);
    stream.write_u32(entry.replay_uid);
    stream.write_u16(entry.character_id);
    stream.write_u8(entry.score2);
    stream.write_u8(entry.score1);
    stream.write_u32(entry.time);
}

// The fixed part of an entry after its name, in bits.
constexpr uint32_t kEntryTailBits = 32 + 32 + 32 + 16 + 8 + 8 + 32;

} // namespace

std::string write_score_list(const ktScoreList& list)
{
    BitStream stream;
    write_bytes(stream, kScoreMagic);
    stream.write_u8('1');
    stream.write_u32(kScoreListVersion);
    // Counts are capped at UINT16_MAX, and the entry loop below stops at the same cap, so the
    // counts always match the entries written.
    for(const auto& entries : list.lists) stream.write_u16(uint16_t(std::min<size_t>(entries.size(), UINT16_MAX)));
    stream.write_u32(list.rank_ss);
    stream.write_u32(list.rank_speed);
    stream.write_u32(list.total);
    for(const auto& entries : list.lists)
        for(size_t i = 0; i < entries.size() && i < UINT16_MAX; ++i) write_entry(stream, entries[i]);
    return finish(stream);
}

std::string write_score_list_failure() { return std::string(kScoreMagic) + "0"; }

// The flat index is i plus the counts of all earlier kinds. For example, with counts {3, 2, …},
// kind 1 and i = 1 give index 4. The result is -1 when i is past its own count or when indexing
// stopped before that entry.
int64_t ktScoreListIndex::entry(ktScoreListKind kind, uint32_t i) const
{
    // Past its own list an index would land in the next one.
    if(i >= counts[kind]) return -1;
    uint64_t index = i;
    for(int k = 0; k < kind; ++k) index += counts[k];
    if(index >= offsets.size()) return -1;
    return offsets[index];
}

ktScoreListStatus index_score_list(std::string_view bytes, ktScoreListIndex& out)
{
    out.clear();
    // An empty reply gets its own status, separate from a reply with the wrong magic.
    if(bytes.empty()) return ktScoreListStatus::empty;
    if(!starts_with_magic(bytes, kScoreMagic)) return ktScoreListStatus::invalid;
    BitStream stream = reader(bytes);
    stream.set_position(48);
    if(bytes.size() < 7 || stream.read_u8() != '1') return ktScoreListStatus::database_error;
    out.version = stream.read_u32();
    if(out.version != kScoreListVersion) return ktScoreListStatus::bad_version;
    uint64_t total_entries = 0;
    for(uint32_t& count : out.counts)
    {
        count = stream.read_u16();
        total_entries += count;
    }
    out.rank_ss = stream.read_u32();
    out.rank_speed = stream.read_u32();
    out.total = stream.read_u32();
    // An entry takes at least 176 bits: a count beyond what the bytes could
    // hold is cut off at the end instead of reserving memory for it.
    const uint64_t bits = uint64_t(bytes.size()) * 8;
    // Each entry needs at least 48 + 160 = 208 bits. A 1000-byte reply (8000 bits) reserves at
    // most 8000 / 208 + 1 = 39 offsets, even if the counts claim tens of thousands.
    out.offsets.reserve(size_t(std::min<uint64_t>(total_entries, bits / (kEntryTailBits + 48) + 1)));
    for(uint64_t i = 0; i < total_entries; ++i)
    {
        const uint32_t start = stream.position();
        // An entry that could not fit stops indexing, but the status stays ok. The offsets are
        // then fewer than the counts, and entry() returns -1 for the rest.
        if(uint64_t(start) + 48 + kEntryTailBits > bits) break;
        stream.read_u32();
        const uint32_t name_length = stream.read_u16();
        // One oversized name rejects the whole list.
        if(name_length > kScoreNameMax) return ktScoreListStatus::bad_entry;
        out.offsets.push_back(start);
        // Moves to the next entry: with a 5-byte name, start + 48 + 40 + 160 = start + 248 bits.
        stream.set_position(start + 48 + name_length * 8 + kEntryTailBits);
    }
    return ktScoreListStatus::ok;
}

const char* score_list_error(ktScoreListStatus status)
{
    switch(status)
    {
    case ktScoreListStatus::empty: return "Error loading score list.";
    case ktScoreListStatus::invalid: return "Invalid score data.";
    case ktScoreListStatus::database_error: return "Database error retrieving scores.";
    case ktScoreListStatus::bad_entry: return "Error parsing scores.";
    // All other statuses, ok among them, give an empty string.
    default: return "";
    }
}

bool decode_score_entry(std::string_view bytes, uint32_t bit_offset, ktScoreEntry& out)
{
    out = ktScoreEntry();
    BitStream stream = reader(bytes);
    stream.set_position(bit_offset);
    out.score_uid = stream.read_u32();
    const uint32_t name_length = stream.read_u16();
    if(name_length > kScoreNameMax) return false;
    // name_length was checked against kScoreNameMax, so the read fits this buffer.
    char name[kScoreNameMax] = {};
    stream.read_bits(name, name_length * 8);
    out.user_name.assign(name, name_length);
    out.rank = stream.read_u32();
    out.user_uid = stream.read_u32();
    out.replay_uid = stream.read_u32();
    out.character_id = stream.read_u16();
    out.score2 = stream.read_u8();
    out.score1 = stream.read_u8();
    out.time = stream.read_u32();
    return true;
}

bool read_score_list(std::string_view bytes, ktScoreList& out, ktScoreListStatus* status)
{
    out = ktScoreList();
    ktScoreListIndex index;
    const ktScoreListStatus result = index_score_list(bytes, index);
    if(status) *status = result;
    if(result != ktScoreListStatus::ok) return false;
    out.rank_ss = index.rank_ss;
    out.rank_speed = index.rank_speed;
    out.total = index.total;
    for(int kind = 0; kind < 4; ++kind)
    {
        for(uint32_t i = 0; i < index.counts[kind]; ++i)
        {
            const int64_t offset = index.entry(ktScoreListKind(kind), i);
            // A negative offset means indexing stopped early, and the whole read then fails with
            // the status still reported as ok.
            if(offset < 0) return false;
            ktScoreEntry entry;
            if(!decode_score_entry(bytes, uint32_t(offset), entry)) return false;
            out.lists[kind].push_back(std::move(entry));
        }
    }
    return true;
}

// --- replays ----------------------------------------------------------------------------

std::string write_replay_reply(std::string_view user_name, std::string_view replay)
{
    // The name length is capped to fit two bytes and written low byte first: a 300-byte name gives
    // 0x2C, then 0x01.
    const std::string_view name = user_name.substr(0, std::min<size_t>(user_name.size(), UINT16_MAX));
    std::string out(kReplayMagic);
    out += '2';
    out += char(name.size() & 0xff);
    out += char(name.size() >> 8);
    out += name;
    out += replay;
    return out;
}

std::string write_replay_failure() { return std::string(kReplayMagic) + "0"; }

ktReplayReplyStatus check_replay_reply(std::string_view bytes)
{
    if(bytes.empty()) return ktReplayReplyStatus::empty;
    if(!starts_with_magic(bytes, kReplayMagic)) return ktReplayReplyStatus::invalid;
    // The status character sits at byte 6, right after the magic.
    if(bytes.size() < 7 || bytes[6] != '2') return ktReplayReplyStatus::error;
    return ktReplayReplyStatus::ok;
}
