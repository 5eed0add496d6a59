// mwsprites: prints what a sprite set file (MW_SPR) holds - its sprites with
// their palettes, frames and pieces, and its pages - without the game. Every
// page is inflated to check that it gives a whole 102 x 102 RGBA image.
//
//   mwsprites FILE [--json]
//
// Exit codes: 0 the file was read whole; 1 it could not be read or is
// damaged, with the reason on standard error; 2 wrong usage.

#include "sprites/sprite_set.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Shared by every bad command line; 2 is the wrong-usage exit code.
int usage()
{
    std::fprintf(stderr, "usage: mwsprites FILE [--json]\n");
    return 2;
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
        else if(c < 0x20)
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

// Joins the four values with ', ', so {-3, 0, 12, 20} gives "-3, 0, 12, 20"; rect_json wraps the
// same text in brackets to form a JSON array.
std::string rect_text(const int16_t r[4])
{
    return std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", " + std::to_string(r[2]) + ", " +
           std::to_string(r[3]);
}

std::string rect_json(const int16_t r[4]) { return "[" + rect_text(r) + "]"; }

// pages_ok must hold one entry per page, in page order. The version shown is this tool's constant;
// main reaches here only after the parser returned ok.
void print_text(const std::string& path, const ktSpriteSetData& set, const std::vector<bool>& pages_ok)
{
    std::printf("%s: sprite set, version %u, %zu sprites, %zu pages\n", path.c_str(), unsigned(kSpriteSetVersion),
                set.sprites.size(), set.pages.size());
    for(size_t i = 0; i < set.sprites.size(); ++i)
    {
        const ktSprite& s = *set.sprites[i];
        std::printf("sprite %zu \"%s\" path \"%s\": %u palette(s), %zu frame(s) (%u per palette), %zu piece(s), "
                    "data %zu bytes, values %u %u %u\n",
                    i, s.name.c_str(), s.source_path.c_str(), unsigned(s.palette_count), s.frames.size(),
                    s.frames_per_palette(), s.pieces.size(), s.data.size(), unsigned(s.values[0]),
                    unsigned(s.values[1]), unsigned(s.values[2]));
        // Each sprite's frames and then its pieces are listed, indented under it.
        for(size_t k = 0; k < s.frames.size(); ++k)
        {
            const ktSpriteFrame& f = s.frames[k];
            std::printf("  frame %zu: number %u, bounds (%s), sheet (%s), pieces %u from %u%s\n", k, unsigned(f.number),
                        rect_text(f.rect).c_str(), rect_text(f.sheet).c_str(), unsigned(f.piece_count), f.first_piece,
                        f.translucent ? ", translucent" : "");
        }
        for(size_t k = 0; k < s.pieces.size(); ++k)
        {
            const ktSpritePiece& p = s.pieces[k];
            std::printf("  piece %zu: page %u, source (%u, %u, %u, %u), offset (%d, %d)\n", k, unsigned(p.page),
                        unsigned(p.top), unsigned(p.left), unsigned(p.bottom), unsigned(p.right), int(p.x_offset),
                        int(p.y_offset));
        }
    }
    // A page that failed to inflate is still listed, marked DAMAGED.
    for(size_t i = 0; i < set.pages.size(); ++i)
        std::printf("page %zu: column %u, row %u, %zu bytes%s\n", i, unsigned(set.pages[i].column),
                    unsigned(set.pages[i].row), set.pages[i].data.size(), pages_ok[i] ? "" : ", DAMAGED");
}

// Prints one JSON object over a few lines; each array element after the first is preceded by a
// comma. ok is the overall result while each page carries its own flag, so damaged pages still
// appear.
void print_json(const std::string& path, const ktSpriteSetData& set, const std::vector<bool>& pages_ok, bool ok)
{
    std::printf("{\"file\": %s, \"ok\": %s, \"version\": %u, \"sprites\": [", json_string(path).c_str(),
                ok ? "true" : "false", unsigned(kSpriteSetVersion));
    for(size_t i = 0; i < set.sprites.size(); ++i)
    {
        const ktSprite& s = *set.sprites[i];
        std::printf("%s\n  {\"name\": %s, \"path\": %s, \"palettes\": %u, \"frames_per_palette\": %u, "
                    "\"data_bytes\": %zu, \"values\": [%u, %u, %u], \"frames\": [",
                    i ? "," : "", json_string(s.name).c_str(), json_string(s.source_path).c_str(),
                    unsigned(s.palette_count), s.frames_per_palette(), s.data.size(), unsigned(s.values[0]),
                    unsigned(s.values[1]), unsigned(s.values[2]));
        for(size_t k = 0; k < s.frames.size(); ++k)
        {
            const ktSpriteFrame& f = s.frames[k];
            std::printf("%s{\"number\": %u, \"bounds\": %s, \"sheet\": %s, \"first_piece\": %u, \"pieces\": %u, "
                        "\"translucent\": %s}",
                        k ? ", " : "", unsigned(f.number), rect_json(f.rect).c_str(), rect_json(f.sheet).c_str(),
                        f.first_piece, unsigned(f.piece_count), f.translucent ? "true" : "false");
        }
        std::printf("], \"pieces\": [");
        for(size_t k = 0; k < s.pieces.size(); ++k)
        {
            const ktSpritePiece& p = s.pieces[k];
            std::printf("%s{\"page\": %u, \"source\": [%u, %u, %u, %u], \"offset\": [%d, %d]}", k ? ", " : "",
                        unsigned(p.page), unsigned(p.top), unsigned(p.left), unsigned(p.bottom), unsigned(p.right),
                        int(p.x_offset), int(p.y_offset));
        }
        std::printf("]}");
    }
    std::printf("],\n \"pages\": [");
    for(size_t i = 0; i < set.pages.size(); ++i)
        std::printf("%s{\"column\": %u, \"row\": %u, \"bytes\": %zu, \"ok\": %s}", i ? ", " : "",
                    unsigned(set.pages[i].column), unsigned(set.pages[i].row), set.pages[i].data.size(),
                    pages_ok[i] ? "true" : "false");
    std::printf("]}\n");
}

} // namespace

int main(int argc, char** argv)
{
    bool json = false;
    std::string path;
    // --json may come anywhere; any other word starting with '-' and longer than one character, or
    // a second file name, is wrong usage. A lone '-' is taken as the file name.
    for(int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if(arg == "--json")
            json = true;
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
        std::fprintf(stderr, "mwsprites: %s: cannot open the file\n", path.c_str());
        return 1;
    }
    // Reads the whole file; bad() then separates a read error from the normal end of file.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if(in.bad())
    {
        std::fprintf(stderr, "mwsprites: %s: cannot read the file\n", path.c_str());
        return 1;
    }

    ktSpriteSetData set;
    std::string why;
    // Only ok continues; every other status has its own message and exits with 1, and why is
    // printed only for a damaged file.
    switch(parse_sprite_set(bytes.data(), bytes.size(), set, &why))
    {
    case ktSpriteFileStatus::not_a_set:
        std::fprintf(stderr, "mwsprites: %s: not a sprite set (no MW_SPR magic)\n", path.c_str());
        return 1;
    case ktSpriteFileStatus::old_version:
        std::fprintf(stderr, "mwsprites: %s: sprite set of another version (this tool reads %u)\n", path.c_str(),
                     unsigned(kSpriteSetVersion));
        return 1;
    case ktSpriteFileStatus::damaged:
        std::fprintf(stderr, "mwsprites: %s: damaged: %s\n", path.c_str(), why.c_str());
        return 1;
    case ktSpriteFileStatus::ok: break;
    }

    std::vector<bool> pages_ok;
    bool ok = true;
    // One scratch image is reused for every page; its pixels are discarded, and only whether
    // inflation succeeded is kept.
    std::vector<uint8_t> image(kPageBytes);
    for(size_t i = 0; i < set.pages.size(); ++i)
    {
        // Pushing once per page keeps pages_ok indexed like set.pages, which both printers rely
        // on.
        pages_ok.push_back(inflate_page(set.pages[i].data, image.data()));
        if(!pages_ok.back())
        {
            ok = false;
            std::fprintf(stderr, "mwsprites: %s: page %zu does not inflate to 102 x 102 RGBA\n", path.c_str(), i);
        }
    }
    // The listing is printed even when some page is damaged; the exit code still reports 1.
    if(json)
        print_json(path, set, pages_ok, ok);
    else
        print_text(path, set, pages_ok);
    return ok ? 0 : 1;
}
