#pragma once
// A level's score board as read from a request's response: the counters and
// entry offsets are kept in the request, entries are decoded when asked for.

#include "online/backend_messages.h"
#include "online/http_score.h"

#include <cstdint>

class ktHttpRequest;

// 1 when the response is a score list, else 0 with the error string and log
// lines of the failure.
uint32_t parse_score_list(ktHttpRequest& request);
// Entry i of one list; an empty score when there is none.
ktHttpScore score_at(ktHttpRequest& request, ktScoreListKind kind, uint32_t i);
