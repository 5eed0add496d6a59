// The log for fuzz targets built alone: every piece is dropped, so millions
// of inputs neither flood the terminal nor write output.log.

#include "core/log.h"

ktLog kt_log;

ktLog& ktLog::operator<<(const char*) { return *this; }
ktLog& ktLog::operator<<(const std::string&) { return *this; }
ktLog& ktLog::operator<<(int32_t) { return *this; }
ktLog& ktLog::operator<<(uint32_t) { return *this; }
