/*
 * Builds persist records, encodes them into a bit stream and decodes them back, and renders them
 * as indented text. Each record is written as a 4-bit code, a 6-bit name length, the name, and
 * then its payload. Nested objects are record sequences closed by a code 0. Strings are split into
 * chunks, each with a 16-bit length. Before every read, the reader checks the remaining bits
 * against the smaller of the caller's limit and the stream capacity. Truncated data or an inflated
 * count therefore ends the read without allocating for it, and whole records read before the break
 * are kept.
 */
#include "levels/persist_record.h"

#include "persist/bit_stream.h"

#include <algorithm>
#include <cstdio>

// Only these codes may appear as a single value or as an array element. `persist_array` is not
// among them, so arrays of arrays are skipped on writing and end the read on reading.
bool persist_value_code(uint8_t code)
{
    switch(code)
    {
    case persist_bool:
    case persist_int:
    case persist_uint:
    case persist_float:
    case persist_string:
    case persist_vec2:
    case persist_object: return true;
    default: return false;
    }
}

// Counts values, not stored numbers. For example, a vec2 record whose floats are {1, 2, 3, 4}
// holds 2 values.
size_t ktPersistRecord::value_count() const
{
    switch(value_code())
    {
    case persist_bool:
    case persist_int:
    case persist_uint: return words.size();
    case persist_float: return floats.size();
    case persist_vec2: return floats.size() / 2;
    case persist_string: return strings.size();
    case persist_object: return objects.size();
    default: return 0;
    }
}

ktPersistRecord ktPersistRecord::make_bool(const std::string& name, bool v)
{
    ktPersistRecord r;
    r.code = persist_bool;
    r.name = name;
    r.words.push_back(v ? 1 : 0);
    return r;
}

ktPersistRecord ktPersistRecord::make_int(const std::string& name, int32_t v)
{
    ktPersistRecord r;
    r.code = persist_int;
    r.name = name;
    r.words.push_back(uint32_t(v));
    return r;
}

ktPersistRecord ktPersistRecord::make_uint(const std::string& name, uint32_t v)
{
    ktPersistRecord r;
    r.code = persist_uint;
    r.name = name;
    r.words.push_back(v);
    return r;
}

ktPersistRecord ktPersistRecord::make_float(const std::string& name, float v)
{
    ktPersistRecord r;
    r.code = persist_float;
    r.name = name;
    r.floats.push_back(v);
    return r;
}

ktPersistRecord ktPersistRecord::make_string(const std::string& name, const std::string& v)
{
    ktPersistRecord r;
    r.code = persist_string;
    r.name = name;
    r.strings.push_back(v);
    return r;
}

ktPersistRecord ktPersistRecord::make_vec2(const std::string& name, float x, float y)
{
    ktPersistRecord r;
    r.code = persist_vec2;
    r.name = name;
    r.floats = {x, y};
    return r;
}

ktPersistRecord ktPersistRecord::make_object(const std::string& name, ktPersistRecords fields)
{
    ktPersistRecord r;
    r.code = persist_object;
    r.name = name;
    r.objects.push_back(std::move(fields));
    return r;
}

// The array record starts with no values; the caller fills the vector that matches `element_code`.
ktPersistRecord ktPersistRecord::make_array(const std::string& name, uint8_t element_code)
{
    ktPersistRecord r;
    r.code = persist_array;
    r.element_code = element_code;
    r.name = name;
    return r;
}

// --- writing ---------------------------------------------------------------

namespace {

void write_name(BitStream& out, const std::string& name)
{
    // Longer names are cut to `kPersistNameMax` characters, and the length must fit the 6-bit
    // field.
    const uint32_t n = uint32_t(std::min<size_t>(name.size(), kPersistNameMax));
    out.write_u32(n, 6);
    out.write_text(name.data(), n);
}

void write_chunk(BitStream& out, const std::string& text, size_t offset)
{
    // Clamping the offset to the size keeps the subtraction from wrapping; an offset at or past
    // the end gives a chunk of length 0.
    const size_t n = std::min<size_t>(text.size() - std::min(offset, text.size()), kPersistChunk);
    out.write_u32(uint32_t(n), 16);
    if(n) out.write_bits(text.data() + offset, uint32_t(n * 8));
}

// A string always gets one more chunk than its full chunks. An empty string is one empty chunk,
// and a string of exactly `kPersistChunk` bytes is a full chunk followed by an empty one. The
// reader needs that empty chunk, because it keeps joining while a chunk is full.
size_t chunk_count(const std::string& text) { return text.size() / kPersistChunk + 1; }

void write_object(BitStream& out, const ktPersistRecords& fields, int depth);

void write_records(BitStream& out, const ktPersistRecords& records, int depth)
{
    for(const ktPersistRecord& r : records)
    {
        if(r.code == persist_array)
        {
            if(!persist_value_code(r.element_code)) continue;
            out.write_u32(persist_array, 4);
            write_name(out, r.name);
            out.write_u32(r.element_code, 4);
            // The count is 16 bits: elements that do not fit are left out
            // (for strings the count includes the extra chunks).
            size_t count = 0;
            size_t elements = 0;
            const size_t n = r.value_count();
            // This loop sums units until the next element would pass 0xFFFF. For example, string
            // elements of 0 and `kPersistChunk` bytes cost 1 and 2 units, so the count is 3.
            for(; elements < n; ++elements)
            {
                const size_t k = r.element_code == persist_string ? chunk_count(r.strings[elements]) : 1;
                if(count + k > 0xFFFF) break;
                count += k;
            }
            // The count written is in units, not elements, so a reader of string arrays reads this
            // many chunks.
            out.write_u32(uint32_t(count), 16);
            for(size_t i = 0; i < elements; ++i)
            {
                switch(r.element_code)
                {
                case persist_bool: out.write_u32(r.words[i] ? 1 : 0, 1); break;
                case persist_int:
                case persist_uint: out.write_u32(r.words[i], 32); break;
                case persist_float: out.write_packed_float(r.floats[i], 32, 32); break;
                case persist_vec2:
                    out.write_packed_float(r.floats[2 * i], 32, 32);
                    out.write_packed_float(r.floats[2 * i + 1], 32, 32);
                    break;
                case persist_string:
                    // Chunks of one string element follow each other with no code or name between
                    // them.
                    for(size_t c = 0; c < chunk_count(r.strings[i]); ++c)
                        write_chunk(out, r.strings[i], c * kPersistChunk);
                    break;
                case persist_object: write_object(out, r.objects[i], depth + 1); break;
                }
            }
            continue;
        }
        // Invalid codes and empty records leave no trace in the stream.
        if(!persist_value_code(r.code) || r.value_count() == 0) continue;
        if(r.code == persist_string)
        {
            // Every chunk after the first repeats the code and the name.
            const std::string& s = r.strings[0];
            // Each chunk is written as a complete string record, so the reader joins consecutive
            // records of the same name.
            for(size_t c = 0; c < chunk_count(s); ++c)
            {
                out.write_u32(persist_string, 4);
                write_name(out, r.name);
                write_chunk(out, s, c * kPersistChunk);
            }
            continue;
        }
        out.write_u32(r.code, 4);
        write_name(out, r.name);
        switch(r.code)
        {
        case persist_bool: out.write_u32(r.words[0] ? 1 : 0, 1); break;
        case persist_int:
        case persist_uint: out.write_u32(r.words[0], 32); break;
        case persist_float: out.write_packed_float(r.floats[0], 32, 32); break;
        case persist_vec2:
            out.write_packed_float(r.floats[0], 32, 32);
            out.write_packed_float(r.floats[1], 32, 32);
            break;
        case persist_object: write_object(out, r.objects[0], depth + 1); break;
        }
    }
}

void write_object(BitStream& out, const ktPersistRecords& fields, int depth)
{
    // At the depth limit the fields are dropped, but the end code is still written, so the reader
    // sees an empty object.
    if(depth < kPersistMaxDepth) write_records(out, fields, depth);
    write_persist_end(out);
}

} // namespace

void write_persist_records(BitStream& out, const ktPersistRecords& records) { write_records(out, records, 0); }

// The end code is four zero bits.
void write_persist_end(BitStream& out) { out.write_u32(0, 4); }

// --- reading ---------------------------------------------------------------

namespace {

// The smallest number of bits one element of a code can take; counts are
// checked against it before anything is allocated.
uint64_t min_element_bits(uint8_t code)
{
    switch(code)
    {
    case persist_bool: return 1;
    case persist_int:
    case persist_uint: return 32;
    case persist_float: return 64;
    // A string's 16-bit chunk length is its smallest size.
    case persist_string: return 16;
    case persist_vec2: return 128;
    // An object's smallest form is a lone end code.
    case persist_object: return 4;
    default: return 0;
    }
}

struct Reader {
    BitStream& in;
    uint64_t limit;

    // A position past the limit gives 0 rather than wrapping around.
    uint64_t left() const { return limit > in.position() ? limit - in.position() : 0; }
    bool has(uint64_t n) const { return left() >= n; }

    bool read_chunk(std::string& into, size_t& length)
    {
        if(!has(16)) return false;
        length = in.read_u32(16);
        // The chunk's length is checked against the remaining bits before `into` is grown.
        if(!has(uint64_t(length) * 8)) return false;
        const size_t start = into.size();
        into.resize(start + length);
        if(length && !in.read_bits(&into[start], uint32_t(length * 8))) return false;
        return true;
    }

    // One value of `code` appended to the record.
    bool read_value(uint8_t code, ktPersistRecord& r, int depth)
    {
        switch(code)
        {
        case persist_bool:
            if(!has(1)) return false;
            r.words.push_back(in.read_u32(1));
            return true;
        case persist_int:
        case persist_uint:
            if(!has(32)) return false;
            r.words.push_back(in.read_u32(32));
            return true;
        case persist_float:
            if(!has(64)) return false;
            r.floats.push_back(in.read_packed_float(32, 32));
            return true;
        case persist_vec2:
            if(!has(128)) return false;
            r.floats.push_back(in.read_packed_float(32, 32));
            r.floats.push_back(in.read_packed_float(32, 32));
            return true;
        case persist_object: {
            // Past the depth limit, an object ends the whole read as failed.
            if(depth >= kPersistMaxDepth) return false;
            r.objects.emplace_back();
            return records(r.objects.back(), depth + 1);
        }
        default: return false;
        }
    }

    // Reads a record sequence; true when it ended with a code 0.
    bool records(ktPersistRecords& out, int depth)
    {
        // Chunks of a plain string continue the previous record while that
        // one's last chunk was full.
        bool continues = false;
        while(has(4))
        {
            const uint8_t code = uint8_t(in.read_u32(4));
            if(code == persist_end) return true;
            if(!has(6)) return false;
            const uint32_t name_length = in.read_u32(6);
            // Names are budgeted at 6 bits per character before the text is read.
            if(!has(uint64_t(name_length) * 6)) return false;
            std::string name = in.read_text(name_length);

            if(code == persist_string)
            {
                std::string chunk;
                size_t length = 0;
                if(!read_chunk(chunk, length)) return false;
                // A chunk joins the previous record only while the previous chunk was full and the
                // code and name match; otherwise it starts a new string record.
                if(continues && !out.empty() && out.back().code == persist_string && out.back().name == name)
                    out.back().strings[0] += chunk;
                else
                    out.push_back(ktPersistRecord::make_string(name, chunk));
                // A chunk shorter than `kPersistChunk` ends the string, so the next same-named
                // string record starts a new value.
                continues = length == kPersistChunk;
                continue;
            }
            // Any record of another code breaks a string run.
            continues = false;

            ktPersistRecord r;
            r.code = code;
            r.name = std::move(name);
            if(code == persist_array)
            {
                // The 20 bits cover the 4-bit element code and the 16-bit count.
                if(!has(20)) return false;
                r.element_code = uint8_t(in.read_u32(4));
                const uint32_t count = in.read_u32(16);
                if(!persist_value_code(r.element_code)) return false;
                // The whole count is checked before the loop. For example, 1000 vec2 elements need
                // at least 128000 bits left.
                if(!has(uint64_t(count) * min_element_bits(r.element_code))) return false;
                if(r.element_code == persist_string)
                {
                    bool joined = false;
                    for(uint32_t i = 0; i < count; ++i)
                    {
                        // For string arrays the count is in chunks: a new string starts only after
                        // a chunk shorter than `kPersistChunk`.
                        if(!joined) r.strings.emplace_back();
                        size_t length = 0;
                        if(!read_chunk(r.strings.back(), length)) return false;
                        joined = length == kPersistChunk;
                    }
                }
                else
                {
                    for(uint32_t i = 0; i < count; ++i)
                        if(!read_value(r.element_code, r, depth)) return false;
                }
            }
            else
            {
                // An unknown code ends the read, because the length of its payload cannot be
                // known.
                if(!persist_value_code(code)) return false;
                if(!read_value(code, r, depth)) return false;
            }
            out.push_back(std::move(r));
        }
        // Running out of bits before an end code gives false.
        return false;
    }
};

} // namespace

bool read_persist_records(BitStream& in, uint64_t limit_bits, ktPersistRecords& out)
{
    // The caller's limit is clipped to the stream capacity in bits.
    const uint64_t capacity = uint64_t(in.capacity()) * 8;
    Reader reader{in, std::min(limit_bits, capacity)};
    ktPersistRecords records;
    const bool ended = reader.records(records, 0);
    // A record cut off in the middle is dropped; whole ones before it stay.
    for(auto& r : records) out.push_back(std::move(r));
    return ended;
}

bool read_persist_records(BitStream& in, ktPersistRecords& out)
{
    return read_persist_records(in, uint64_t(in.capacity()) * 8, out);
}

// Returns the first record with that name; any later duplicate is not reached.
const ktPersistRecord* find_persist_record(const ktPersistRecords& records, const std::string& name)
{
    for(const ktPersistRecord& r : records)
        if(r.name == name) return &r;
    return nullptr;
}

// --- description -----------------------------------------------------------

const char* persist_type_name(uint8_t code)
{
    switch(code)
    {
    case persist_bool: return "bool";
    case persist_int: return "int";
    case persist_uint: return "uint";
    case persist_float: return "float";
    case persist_string: return "string";
    case persist_vec2: return "vec2";
    case persist_object: return "object";
    default: return "?";
    }
}

namespace {

std::string quoted(const std::string& s)
{
    std::string out = "\"";
    // At most 60 bytes are shown. Quotes and backslashes get a backslash, and other bytes outside
    // 32..126 are written as \x escapes.
    const size_t shown = std::min<size_t>(s.size(), 60);
    for(size_t i = 0; i < shown; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if(c == '"' || c == '\\')
        {
            out += '\\';
            out += char(c);
        }
        else if(c >= 32 && c < 127)
            out += char(c);
        else
        {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    out += '"';
    if(shown < s.size()) out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}

std::string value_text(const ktPersistRecord& r, size_t i)
{
    char buf[64];
    switch(r.value_code())
    {
    case persist_bool: return r.words[i] ? "true" : "false";
    // The stored word is read as signed, so 0xFFFFFFFF prints as -1.
    case persist_int: return std::to_string(int32_t(r.words[i]));
    case persist_uint: return std::to_string(r.words[i]);
    case persist_float: std::snprintf(buf, sizeof buf, "%g", double(r.floats[i])); return buf;
    case persist_vec2:
        std::snprintf(buf, sizeof buf, "(%g, %g)", double(r.floats[2 * i]), double(r.floats[2 * i + 1]));
        return buf;
    case persist_string: return quoted(r.strings[i]);
    default: return "";
    }
}

} // namespace

std::string describe_persist_records(const ktPersistRecords& records, int indent)
{
    std::string out;
    // Each indent level is two spaces.
    const std::string pad(size_t(indent) * 2, ' ');
    for(const ktPersistRecord& r : records)
    {
        out += pad + r.name + ": ";
        if(r.code == persist_array)
        {
            out += std::string("array<") + persist_type_name(r.element_code) + ">[" + std::to_string(r.value_count()) +
                   "]";
            // Each element of an object array is labelled [i] and its fields are nested two levels
            // deeper.
            if(r.element_code == persist_object)
            {
                out += "\n";
                for(size_t i = 0; i < r.objects.size(); ++i)
                {
                    out += pad + "  [" + std::to_string(i) + "]\n";
                    out += describe_persist_records(r.objects[i], indent + 2);
                }
                continue;
            }
            out += " =";
            // At most 8 values are listed, and " ..." marks the rest.
            const size_t shown = std::min<size_t>(r.value_count(), 8);
            for(size_t i = 0; i < shown; ++i) out += " " + value_text(r, i);
            if(shown < r.value_count()) out += " ...";
            out += "\n";
            continue;
        }
        out += persist_type_name(r.code);
        if(r.code == persist_object)
        {
            out += "\n";
            // An object record with no field list prints only its type line.
            if(!r.objects.empty()) out += describe_persist_records(r.objects[0], indent + 1);
            continue;
        }
        // A record without a value prints as "name: type = ".
        out += " = " + (r.value_count() ? value_text(r, 0) : std::string()) + "\n";
    }
    return out;
}
