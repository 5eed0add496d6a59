#pragma once
// One entry of a level's score board as scripts see it.

#include <cstdint>
#include <string>

struct ktHttpScore {
    std::string user_name;
    uint32_t user_uid = 0;
    uint32_t replay_uid = 0;
    uint32_t time = 0;
    uint32_t rank = 0;
    uint8_t score1 = 0;
    uint8_t score2 = 0;
    uint32_t score_uid = 0;
    uint32_t character_id = 0;
};
