// The log, silenced, for the readers built alone for fuzzing.

#include "core/log.h"

ktLog kt_log;
ktLog& ktLog::operator<<(const char*) { return *this; }
ktLog& ktLog::operator<<(const std::string&) { return *this; }
ktLog& ktLog::operator<<(int32_t) { return *this; }
ktLog& ktLog::operator<<(uint32_t) { return *this; }
