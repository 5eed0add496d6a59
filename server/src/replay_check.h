#pragma once
// A structural check of uploaded replays (the bytes the engine writes for a
// score submission) before the server stores and serves them: magic, format,
// header sizes, the zlib stream inflating to exactly the size it claims, and
// every count of the channel and track areas against the bytes left. It reads
// nothing into a scene; the engine's own replay reader can take its place.

#include <cstdint>
#include <string>
#include <string_view>

struct ktReplayCheck {
    bool ok = false;
    std::string problem; // why it was refused
    std::string level_name;
    uint32_t players = 0;
    uint32_t frames = 0;
    int format = -1; // 0, 1 or 2
};

inline constexpr uint32_t kReplayPlayersMax = 64;
inline constexpr uint32_t kUploadedReplayDataMax = 16u << 20; // inflated bytes

ktReplayCheck check_replay(std::string_view bytes);
