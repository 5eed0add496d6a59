// mwlevel: prints what a level file (MW_LVL) or diff (MW_LDF) holds - the
// header, the metadata with its settings, the regions and, per segment, the
// numbers of tiles, filth elements, props and entities - without the game.
//
//   mwlevel [--json] FILE
//
// Exit codes: 0 the file was read whole; 1 it could not be read or is
// (partly) invalid, with the reasons on standard error; 2 wrong usage.

#include "levels/level_file.h"
#include "levels/persist_record.h"
#include "levels/segment_block.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Results of decoding one stored segment; ok starts true, so an absent segment is reported as fine
// with all counts zero.
struct SegmentInfo {
    bool ok = true;
    std::string problem;
    ktSegmentBlock block;
    size_t bytes = 0;
    bool backdrop = false;
    size_t tiles = 0;
    size_t filth = 0;
    size_t prop_removals = 0;
    size_t entity_removals = 0;
};

// Null bytes give an empty result with bytes 0; otherwise the block is decoded and counted even
// when decoding reports a problem, using whatever the block then holds.
SegmentInfo examine(const ktLevelBytes& bytes, bool backdrop)
{
    SegmentInfo info;
    info.backdrop = backdrop;
    info.bytes = bytes ? bytes->size() : 0;
    if(!bytes) return info;
    const ktSegmentReadResult r = read_segment_block(*bytes, info.block);
    info.ok = r.ok;
    info.problem = r.problem;
    // Counts only solid cells, summed over every stored layer.
    for(const ktStoredLayer& l : info.block.layers)
        for(const ktTileCell& c : l.cells) info.tiles += c.solid() ? 1 : 0;
    // Counts filth elements that are not all zero.
    for(const ktFilthElement& e : info.block.filth) info.filth += e.is_zero() ? 0 : 1;
    // Removal records are counted apart but still included in block.props and block.entities,
    // which the printers report as totals.
    for(const ktStoredProp& p : info.block.props) info.prop_removals += p.removal ? 1 : 0;
    for(const ktStoredEntity& e : info.block.entities) info.entity_removals += e.removal ? 1 : 0;
    return info;
}

std::string json_string(const std::string& s)
{
    std::string out = "\"";
    for(const unsigned char c : s)
    {
        if(c == '"' || c == '\\')
        {
            out += '\\';
            out += char(c);
        }
        else if(c < 0x20 || c >= 0x7F)
        {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
        else
            out += char(c);
    }
    return out + "\"";
}

std::string json_float(float v)
{
    // JSON has no NaN or infinity: NaN fails v == v, and anything beyond ±3.4e38 (which also
    // catches the largest finite floats) prints as null.
    if(!(v == v) || v > 3.4e38f || v < -3.4e38f) return "null";
    char buf[32];
    // Nine significant digits are enough to print any float so it reads back unchanged.
    std::snprintf(buf, sizeof buf, "%.9g", double(v));
    return buf;
}

// Declared ahead because object values make json_value and json_records call each other.
std::string json_records(const ktPersistRecords& records);

// Returns value i of a record; vec2 values take two floats each, so element i sits at floats 2i
// and 2i+1, and unknown value codes give null.
std::string json_value(const ktPersistRecord& r, size_t i)
{
    switch(r.value_code())
    {
    case persist_bool: return r.words[i] ? "true" : "false";
    // Int values are stored in the unsigned words and reinterpreted as signed here.
    case persist_int: return std::to_string(int32_t(r.words[i]));
    case persist_uint: return std::to_string(r.words[i]);
    case persist_float: return json_float(r.floats[i]);
    case persist_vec2: return "[" + json_float(r.floats[2 * i]) + ", " + json_float(r.floats[2 * i + 1]) + "]";
    case persist_string: return json_string(r.strings[i]);
    case persist_object: return json_records(r.objects[i]);
    default: return "null";
    }
}

// Records as a list (names may repeat), each with its type and value.
std::string json_records(const ktPersistRecords& records)
{
    // Arrays list every value; a scalar record with no value prints "value": null.
    std::string out = "[";
    for(size_t i = 0; i < records.size(); ++i)
    {
        const ktPersistRecord& r = records[i];
        if(i) out += ", ";
        out += "{\"name\": " + json_string(r.name) + ", \"type\": ";
        if(r.code == persist_array)
        {
            out += std::string("\"array<") + persist_type_name(r.element_code) + ">\", \"value\": [";
            for(size_t k = 0; k < r.value_count(); ++k) out += (k ? ", " : "") + json_value(r, k);
            out += "]}";
        }
        else
            out += std::string("\"") + persist_type_name(r.code) +
                   "\", \"value\": " + (r.value_count() ? json_value(r, 0) : "null") + "}";
    }
    return out + "]";
}

// Gathered completely before printing so the text and JSON printers show the same data;
// segments[i] belongs to file.regions[i].
struct Report {
    std::string path;
    size_t actual_size = 0;
    uint64_t hash = 0;
    ktLevelFile file;
    ktLevelReadReport read;
    std::vector<std::vector<SegmentInfo>> segments; // per region
    std::vector<std::string> problems;
};

// Writes the report to standard output; problems are not printed here but by main on standard
// error.
void print_text(const Report& r)
{
    const ktLevelFile& f = r.file;
    std::printf("file: %s\n", r.path.c_str());
    std::printf("magic: %s\n", f.diff ? "MW_LDF" : "MW_LVL");
    std::printf("version: %u\n", unsigned(f.version));
    std::printf("file size: %u (actual %zu)\n", unsigned(f.file_size), r.actual_size);
    std::printf("content hash: %s\n", level_hash_hex(r.hash).c_str());
    // Only diff files of version 45 and later carry a base hash.
    if(f.diff && f.version >= 45) std::printf("base hash: %s\n", level_hash_hex(f.base_hash).c_str());
    std::printf("regions: %u\n", unsigned(f.region_count));
    if(r.read.metadata_read)
    {
        const ktLevelMetadata& m = f.metadata;
        std::printf("metadata: version %u, %u bytes\n", unsigned(m.version), unsigned(m.size));
        std::printf("  next entity uid: %u\n", unsigned(m.next_entity_uid));
        std::printf("  next prop uid: %u\n", unsigned(m.next_prop_uid));
        // Requires at least eight bytes but compares only the first four with the PNG signature.
        const bool png = m.picture.size() >= 8 && std::memcmp(m.picture.data(), "\x89PNG", 4) == 0;
        std::printf("  picture: %zu bytes%s\n", m.picture.size(), png ? " (PNG)" : "");
        std::printf("  settings: %zu records\n", m.settings.size());
        std::fputs(describe_persist_records(m.settings, 2).c_str(), stdout);
    }
    // Totals of tiles, filth, props and entities; the prop and entity totals include removal
    // records.
    size_t totals[4] = {};
    for(size_t i = 0; i < f.regions.size(); ++i)
    {
        const ktLevelRegionData& region = f.regions[i];
        std::printf("region (%d, %d): format %u, %u bytes, %u bytes inflated, %zu segments%s\n", int(region.x),
                    int(region.y), unsigned(region.format), unsigned(region.block_size), unsigned(region.data_size),
                    region.segments.size(), region.backdrop ? ", backdrop" : "");
        for(const SegmentInfo& s : r.segments[i])
        {
            const ktSegmentBlock& b = s.block;
            // A backdrop has no segment coordinates of its own, so only the word is printed.
            if(s.backdrop)
                std::printf("  backdrop");
            else
                std::printf("  segment (%u, %u)", unsigned(b.x), unsigned(b.y));
            std::printf(" v%u: %zu tiles in %zu layers, %zu filth, %zu props, %zu entities", unsigned(b.version),
                        s.tiles, b.layers.size(), s.filth, b.props.size(), b.entities.size());
            if(s.prop_removals || s.entity_removals)
                std::printf(" (removals: %zu props, %zu entities)", s.prop_removals, s.entity_removals);
            std::printf("; counts: filth %u, enemies %u, edges %u, blocks %u\n", unsigned(b.filth_count),
                        unsigned(b.enemy_weight), unsigned(b.edge_count), unsigned(b.filth_blocks));
            // Only live entities are listed; removal records are skipped.
            for(const ktStoredEntity& e : b.entities)
                if(!e.removal)
                    std::printf("    entity %u %s at (%g, %g)\n", unsigned(e.uid), e.class_name.c_str(), double(e.x),
                                double(e.y));
            totals[0] += s.tiles;
            totals[1] += s.filth;
            totals[2] += b.props.size();
            totals[3] += b.entities.size();
        }
    }
    std::printf("totals: %zu tiles, %zu filth, %zu props, %zu entities\n", totals[0], totals[1], totals[2], totals[3]);
}

// Builds the whole document in one string and writes it at once; unlike the text form it carries
// the problems list, and metadata is null when it was not read.
void print_json(const Report& r)
{
    const ktLevelFile& f = r.file;
    std::string out = "{\n";
    out += "  \"file\": " + json_string(r.path) + ",\n";
    out += std::string("  \"magic\": \"") + (f.diff ? "MW_LDF" : "MW_LVL") + "\",\n";
    out += "  \"version\": " + std::to_string(f.version) + ",\n";
    out += "  \"file_size\": " + std::to_string(f.file_size) + ",\n";
    out += "  \"actual_size\": " + std::to_string(r.actual_size) + ",\n";
    out += "  \"content_hash\": \"" + level_hash_hex(r.hash) + "\",\n";
    if(f.diff && f.version >= 45) out += "  \"base_hash\": \"" + level_hash_hex(f.base_hash) + "\",\n";
    out += "  \"region_count\": " + std::to_string(f.region_count) + ",\n";
    if(r.read.metadata_read)
    {
        const ktLevelMetadata& m = f.metadata;
        out += "  \"metadata\": {\"version\": " + std::to_string(m.version) + ", \"size\": " + std::to_string(m.size) +
               ", \"next_entity_uid\": " + std::to_string(m.next_entity_uid) +
               ", \"next_prop_uid\": " + std::to_string(m.next_prop_uid) +
               ", \"picture_bytes\": " + std::to_string(m.picture.size()) +
               ", \"settings\": " + json_records(m.settings) + "},\n";
    }
    else
        out += "  \"metadata\": null,\n";
    out += "  \"regions\": [";
    for(size_t i = 0; i < f.regions.size(); ++i)
    {
        const ktLevelRegionData& region = f.regions[i];
        // The first element is preceded by a newline and later ones by a comma and newline, so
        // empty lists close on the same line.
        out += i ? ",\n    " : "\n    ";
        out += "{\"x\": " + std::to_string(region.x) + ", \"y\": " + std::to_string(region.y) +
               ", \"format\": " + std::to_string(region.format) +
               ", \"block_size\": " + std::to_string(region.block_size) +
               ", \"data_size\": " + std::to_string(region.data_size) +
               ", \"backdrop\": " + (region.backdrop ? "true" : "false") + ", \"segments\": [";
        const auto& segs = r.segments[i];
        for(size_t k = 0; k < segs.size(); ++k)
        {
            const SegmentInfo& s = segs[k];
            const ktSegmentBlock& b = s.block;
            out += k ? ",\n      " : "\n      ";
            out += "{\"x\": " + std::to_string(b.x) + ", \"y\": " + std::to_string(b.y) +
                   ", \"backdrop\": " + (s.backdrop ? "true" : "false") +
                   ", \"version\": " + std::to_string(b.version) + ", \"bytes\": " + std::to_string(s.bytes) +
                   ", \"size\": " + std::to_string(b.size) + ", \"layers\": " + std::to_string(b.layers.size()) +
                   ", \"tiles\": " + std::to_string(s.tiles) + ", \"filth\": " + std::to_string(s.filth) +
                   ", \"props\": " + std::to_string(b.props.size()) +
                   ", \"entities\": " + std::to_string(b.entities.size()) +
                   ", \"prop_removals\": " + std::to_string(s.prop_removals) +
                   ", \"entity_removals\": " + std::to_string(s.entity_removals) +
                   ", \"counts\": {\"filth\": " + std::to_string(b.filth_count) +
                   ", \"enemy_weight\": " + std::to_string(b.enemy_weight) +
                   ", \"edges\": " + std::to_string(b.edge_count) +
                   ", \"filth_blocks\": " + std::to_string(b.filth_blocks) + "}, \"classes\": [";
            // The class list leaves out removal records, so its length can be below "entities".
            bool first = true;
            for(const ktStoredEntity& e : b.entities)
            {
                if(e.removal) continue;
                out += (first ? "" : ", ") + json_string(e.class_name);
                first = false;
            }
            // ok is false when this segment's block reported a problem.
            out += "], \"ok\": " + std::string(s.ok ? "true" : "false") + "}";
        }
        out += segs.empty() ? "]}" : "\n    ]}";
    }
    out += f.regions.empty() ? "],\n" : "\n  ],\n";
    out += "  \"problems\": [";
    for(size_t i = 0; i < r.problems.size(); ++i) out += (i ? ", " : "") + json_string(r.problems[i]);
    out += "]\n}\n";
    std::fputs(out.c_str(), stdout);
}

// Returns exit code 2 so main can return it directly.
int usage()
{
    std::fputs("usage: mwlevel [--json] FILE\n"
               "Prints the header, metadata, regions and per-segment counts of a level file.\n",
               stderr);
    return 2;
}

} // namespace

// "--json" may appear anywhere; any other argument starting with '-' is a usage error except "-"
// alone, which is taken as the path, and a second path is also an error.
int main(int argc, char** argv)
{
    bool json = false;
    std::string path;
    for(int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if(arg == "--json")
            json = true;
        else if(arg == "--help" || arg == "-h")
            return usage();
        else if(arg.size() > 1 && arg[0] == '-')
            return usage();
        else if(path.empty())
            path = arg;
        else
            return usage();
    }
    if(path.empty()) return usage();

    std::ifstream in(path, std::ios::binary);
    if(!in)
    {
        std::fprintf(stderr, "mwlevel: %s: cannot open the file\n", path.c_str());
        return 1;
    }
    // Reads the whole file into memory; bad() catches read errors, while reaching end of file is
    // expected.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if(in.bad())
    {
        std::fprintf(stderr, "mwlevel: %s: cannot read the file\n", path.c_str());
        return 1;
    }

    Report report;
    report.path = path;
    report.actual_size = bytes.size();
    // Hashes the raw bytes, so a hash is shown even for files that fail to parse.
    report.hash = level_content_hash(bytes);
    ktLevelReadOptions options;
    // Chooses diff or level reading from the magic alone, so one call handles both kinds.
    options.expect_diff = bytes.size() >= 6 && std::memcmp(bytes.data(), "MW_LDF", 6) == 0;
    report.read = read_level_file(bytes, report.file, options);
    // A non-ok status becomes a problem, but reading goes on unless the next check finds it fatal.
    if(report.read.status != ktLevelStatus::ok)
        report.problems.push_back(std::string(level_status_name(report.read.status)) + ": " + report.read.problem);
    for(const std::string& w : report.read.warnings) report.problems.push_back(w);
    // With a bad magic, an old version, or truncation before the metadata there is nothing useful
    // to print, so only the problems reach standard error.
    if(report.read.status == ktLevelStatus::bad_magic || report.read.status == ktLevelStatus::old_version ||
       (report.read.status == ktLevelStatus::truncated && !report.read.metadata_read))
    {
        for(const std::string& p : report.problems) std::fprintf(stderr, "mwlevel: %s: %s\n", path.c_str(), p.c_str());
        return 1;
    }

    for(const ktLevelRegionData& region : report.file.regions)
    {
        std::vector<SegmentInfo> infos;
        // The backdrop is examined after the segments, so it always comes last in that region's
        // list.
        for(const ktLevelBytes& b : region.segments) infos.push_back(examine(b, false));
        if(region.backdrop) infos.push_back(examine(region.backdrop, true));
        for(const SegmentInfo& s : infos)
            if(!s.ok)
                report.problems.push_back("region (" + std::to_string(region.x) + ", " + std::to_string(region.y) +
                                          ") segment (" + std::to_string(s.block.x) + ", " + std::to_string(s.block.y) +
                                          "): " + s.problem);
        // Pushed for every region, even one without segments, to keep segments parallel to
        // file.regions.
        report.segments.push_back(std::move(infos));
    }

    if(json)
        print_json(report);
    else
        print_text(report);
    // Problems go to standard error after the report, so the report on standard output is complete
    // first; any problem, warnings included, gives exit code 1.
    for(const std::string& p : report.problems) std::fprintf(stderr, "mwlevel: %s: %s\n", path.c_str(), p.c_str());
    return report.problems.empty() ? 0 : 1;
}
