// IEEE floats on top of the raw bits. Text, angles and packed floats are
// inline in the header: their arithmetic is part of every file format, so it
// stays exactly as files were written.

#include <bit>
#include <cmath>

#include "persist/bit_stream.h"

void BitStream::write_float(float value) { write_value(std::bit_cast<uint32_t>(value), 32); }

float BitStream::read_float() { return std::bit_cast<float>(uint32_t(read_value(32))); }
