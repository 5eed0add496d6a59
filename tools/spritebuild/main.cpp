// spritebuild: builds sprite sets from readable pixel-art sources through the
// engine's sprite builder.
//
//   spritebuild STAGE OUT ART...
//
// Each ART file describes one set. Its frames are drawn as PNG files under
// STAGE/<set>/ (the builder's source folder), then the builder packs them
// and writes OUT/<set>; its page map goes to STAGE/debug/. The same sources
// always give the same bytes.
//
// Art format, one directive per line; ';' starts a comment:
//
//   set NAME                 the set's name (its file name under OUT)
//   scale N                  every art pixel becomes N x N pixels (default 1)
//   colour C RRGGBB[AA]      character C paints this colour ('.' and ' ' are
//                            transparent unless given a colour)
//   sprite NAME X Y          a sprite with its origin at art pixel (X, Y)
//   frame                    the following grid rows (up to the next
//                            directive) are the next frame of the sprite
//   palette P                later frames of the sprite belong to palette P
//                            (1, 2, ...; frames before the first palette line
//                            have no palette number)
//   tile N                   the following grid rows are the tile sheet of
//                            tile N (6 x 5 cells of 96 x 96 pixels once
//                            scaled); `palette P` lines before further
//                            sheets of the same tile give its palettes
//   filth, spikes            the following grid rows are the strip of seven
//                            48 x 48 frames of the set's filth or spikes;
//                            a set with one of them needs both
//
// Exit codes: 0 built; 1 a source could not be read or a set not written;
// 2 wrong usage.

#include "core/log.h"
#include "render/image.h"
#include "render/png.h"
#include "sprites/sprite_builder.h"
#include "sprites/sprite_manager.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ArtFrame {
    std::vector<std::string> rows;
    uint32_t palette = 0;
};

// kind: 0 a frame sequence, 1 a tile sheet, 3 a filth or spikes strip.
struct ArtSprite {
    std::string name;
    int32_t x = 0, y = 0;
    int32_t kind = 0;
    int32_t tile = 0;
    std::vector<ArtFrame> frames;
};

struct ArtSet {
    std::string name;
    int32_t scale = 1;
    std::map<char, uint32_t> colours;
    std::vector<ArtSprite> sprites;
};

bool fail(const std::string& file, int line, const std::string& what)
{
    std::fprintf(stderr, "spritebuild: %s:%d: %s\n", file.c_str(), line, what.c_str());
    return false;
}

bool parse_colour(const std::string& text, uint32_t& out)
{
    if(text.size() != 6 && text.size() != 8) return false;
    for(char c : text)
        if(!std::isxdigit(static_cast<unsigned char>(c))) return false;
    const uint32_t v = uint32_t(std::stoul(text, nullptr, 16));
    const uint32_t rgba = text.size() == 6 ? (v << 8) | 0xFF : v;
    out = argb(rgba & 0xFF, rgba >> 24, (rgba >> 16) & 0xFF, (rgba >> 8) & 0xFF);
    return true;
}

bool read_art(const std::string& path, ArtSet& set)
{
    std::ifstream in(path);
    if(!in) return fail(path, 0, "cannot open");
    std::string line;
    int number = 0;
    ArtFrame* frame = nullptr;
    uint32_t palette = 0;
    while(std::getline(in, line))
    {
        ++number;
        if(!line.empty() && line.back() == '\r') line.pop_back();
        const size_t comment = line.find(';');
        const std::string text = comment == std::string::npos ? line : line.substr(0, comment);
        std::istringstream words(text);
        std::string word;
        if(!(words >> word))
        {
            frame = nullptr;
            continue;
        }
        if(word == "set")
        {
            if(!(words >> set.name)) return fail(path, number, "set needs a name");
        }
        else if(word == "scale")
        {
            if(!(words >> set.scale) || set.scale < 1 || set.scale > 16) return fail(path, number, "bad scale");
        }
        else if(word == "colour")
        {
            std::string key, value;
            uint32_t colour = 0;
            if(!(words >> key >> value) || key.size() != 1 || !parse_colour(value, colour))
                return fail(path, number, "colour needs a character and RRGGBB[AA]");
            set.colours[key[0]] = colour;
        }
        else if(word == "sprite")
        {
            ArtSprite s;
            if(!(words >> s.name >> s.x >> s.y)) return fail(path, number, "sprite needs NAME X Y");
            set.sprites.push_back(s);
            frame = nullptr;
            palette = 0;
        }
        else if(word == "tile" || word == "filth" || word == "spikes")
        {
            // A tile sheet continues the sprite of the same tile (palettes).
            int32_t n = 0;
            if(word == "tile" && (!(words >> n) || n < 1 || n > 63)) return fail(path, number, "tile needs 1 ... 63");
            const std::string name = word == "tile" ? "tile" + std::to_string(n) : word;
            if(set.sprites.empty() || set.sprites.back().name != name)
            {
                ArtSprite s;
                s.name = name;
                s.kind = word == "tile" ? 1 : 3;
                s.tile = n;
                set.sprites.push_back(s);
                palette = 0;
            }
            set.sprites.back().frames.push_back({{}, word == "tile" ? palette : 0});
            frame = &set.sprites.back().frames.back();
        }
        else if(word == "palette")
        {
            if(!(words >> palette) || palette < 1) return fail(path, number, "palette needs a number from 1");
        }
        else if(word == "frame")
        {
            if(set.sprites.empty()) return fail(path, number, "frame before any sprite");
            set.sprites.back().frames.push_back({{}, palette});
            frame = &set.sprites.back().frames.back();
        }
        else if(frame)
        {
            frame->rows.push_back(text.substr(text.find_first_not_of(' ') == std::string::npos ? 0 : 0));
        }
        else
        {
            return fail(path, number, "unknown directive " + word);
        }
    }
    if(set.name.empty()) return fail(path, number, "no set line");
    return true;
}

ktImage draw_frame(const ArtSet& set, const ArtFrame& frame, const std::string& path, bool& ok)
{
    size_t width = 0;
    for(const std::string& row : frame.rows) width = std::max(width, row.size());
    const int32_t s = set.scale;
    ktImage image = ktImage::make(int32_t(width) * s, int32_t(frame.rows.size()) * s, 0);
    for(size_t y = 0; y < frame.rows.size(); ++y)
        for(size_t x = 0; x < frame.rows[y].size(); ++x)
        {
            const char c = frame.rows[y][x];
            uint32_t colour = 0;
            auto it = set.colours.find(c);
            if(it != set.colours.end())
                colour = it->second;
            else if(c != '.' && c != ' ')
            {
                std::fprintf(stderr, "spritebuild: %s: no colour for '%c'\n", path.c_str(), c);
                ok = false;
            }
            for(int32_t j = 0; j < s; ++j)
                for(int32_t i = 0; i < s; ++i) image.at(int32_t(x) * s + i, int32_t(y) * s + j) = colour;
        }
    return image;
}

std::string frame_file(const std::string& name, uint32_t palette, uint32_t n)
{
    char number[16];
    std::snprintf(number, sizeof number, "%04u", n);
    return name + (palette ? "_" + std::to_string(palette) + "_" : std::string()) + number + ".png";
}

} // namespace

int main(int argc, char** argv)
{
    if(argc < 4)
    {
        std::fprintf(stderr, "usage: spritebuild STAGE OUT ART...\n");
        return 2;
    }
    const std::string stage = std::string(argv[1]) + "/";
    const std::string out = std::string(argv[2]) + "/";
    // The builder's own messages go to standard output only.
    log_open("/dev/null");
    int status = 0;
    for(int a = 3; a < argc; ++a)
    {
        ArtSet set;
        if(!read_art(argv[a], set))
        {
            status = 1;
            continue;
        }
        const std::string folder = stage + set.name + "/";
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::filesystem::create_directories(folder, ec);
        bool ok = true;
        for(const ArtSprite& s : set.sprites)
        {
            if(s.kind != 0)
            {
                // Sheets go where the builder looks for them: tiles/ and filth/.
                const std::string sub = folder + (s.kind == 1 ? "tiles/" : "filth/");
                std::filesystem::create_directories(sub, ec);
                for(const ArtFrame& f : s.frames)
                {
                    const ktImage image = draw_frame(set, f, argv[a], ok);
                    if(!image.valid() || !write_png_file(sub + frame_file(s.name, f.palette, 1), image)) ok = false;
                }
                continue;
            }
            std::map<uint32_t, uint32_t> counts;
            for(const ArtFrame& f : s.frames)
            {
                const ktImage image = draw_frame(set, f, argv[a], ok);
                if(!image.valid() ||
                   !write_png_file(folder + frame_file(s.name, f.palette, ++counts[f.palette]), image))
                    ok = false;
            }
        }
        if(!ok)
        {
            status = 1;
            continue;
        }

        ktSpritePaths paths;
        paths.sets = out;
        paths.sources = stage;
        paths.debug = stage + "debug/";
        ktSpriteManager manager(paths);
        ktSpriteBuilder builder(manager, set.name, false);
        builder.set_path(set.name + "/");
        bool filth_added = false;
        for(const ArtSprite& s : set.sprites)
        {
            if(s.kind == 1)
                builder.add_tile(s.tile);
            else if(s.kind == 3)
            {
                // One call adds "filth" and then "spikes".
                if(!filth_added) builder.add_filth();
                filth_added = true;
            }
            else
                builder.add(s.x * set.scale, s.y * set.scale, s.name);
        }
        builder.build();
        if(!std::filesystem::exists(out + set.name))
        {
            std::fprintf(stderr, "spritebuild: %s was not written\n", (out + set.name).c_str());
            status = 1;
            continue;
        }
        std::printf("spritebuild: %s: %zu sprites, %u pages\n", set.name.c_str(), set.sprites.size(),
                    builder.page_count());
    }
    return status;
}
