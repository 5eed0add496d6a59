// fontbuild: builds the sprite set "fonts" from TrueType faces through the
// engine's font builder, and copies the faces' licence beside it.
//
//   fontbuild FACES OUT LICENCE NAME:FILE:SIZE...
//
// FACES is the folder holding the face files, OUT the sets folder the set
// "fonts" is written into (any older one is replaced, so the same faces
// always give the same bytes), LICENCE the licence text copied to
// OUT/fonts.LICENCE. Each NAME:FILE:SIZE adds font NAME at SIZE pixels from
// FACES/FILE.
//
// Exit codes: 0 built; 1 a face could not be read or the set not written;
// 2 wrong usage.

#include "core/log.h"
#include "sprites/font_builder.h"
#include "sprites/font_system.h"
#include "sprites/sprite_manager.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct FontArg {
    std::string name, file;
    uint32_t size = 0;
};

bool parse_font(const std::string& text, FontArg& out)
{
    const size_t a = text.find(':');
    const size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    if(b == std::string::npos || a == 0 || b == a + 1 || b + 1 >= text.size()) return false;
    out.name = text.substr(0, a);
    out.file = text.substr(a + 1, b - a - 1);
    char* end = nullptr;
    const unsigned long size = std::strtoul(text.c_str() + b + 1, &end, 10);
    if(*end != '\0' || size == 0 || size > 256) return false;
    out.size = uint32_t(size);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if(argc < 5)
    {
        std::fprintf(stderr, "usage: fontbuild FACES OUT LICENCE NAME:FILE:SIZE...\n");
        return 2;
    }
    std::vector<FontArg> fonts;
    for(int i = 4; i < argc; ++i)
    {
        FontArg f;
        if(!parse_font(argv[i], f))
        {
            std::fprintf(stderr, "fontbuild: expected NAME:FILE:SIZE, got %s\n", argv[i]);
            return 2;
        }
        fonts.push_back(f);
    }
    std::string faces = argv[1];
    if(!faces.empty() && faces.back() != '/') faces += '/';
    std::string out = argv[2];
    if(!out.empty() && out.back() != '/') out += '/';

    const std::filesystem::path stage = std::filesystem::temp_directory_path() / "mopwright-fontbuild";
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    std::filesystem::create_directories(stage, ec);
    log_open((stage / "fontbuild.log").c_str());
    std::filesystem::remove(out + "fonts", ec);

    int status = 0;
    {
        ktSpriteManager sprites(ktSpritePaths{out, faces, (stage / "debug/").string()});
        ktFontSystem system(sprites);
        if(!system.freetype()) return 1;
        ktFontBuilder builder(system);
        builder.set_font_folder(faces);
        for(const FontArg& f : fonts)
        {
            builder.add_font(f.name, f.file, f.size);
            if(!system.find(font_key(f.name, f.size))) status = 1;
        }
        builder.build_font();
    }
    log_close();
    if(!std::filesystem::exists(out + "fonts")) status = 1;
    std::filesystem::copy_file(argv[3], out + "fonts.LICENCE", std::filesystem::copy_options::overwrite_existing, ec);
    if(ec)
    {
        std::fprintf(stderr, "fontbuild: cannot copy the licence %s: %s\n", argv[3], ec.message().c_str());
        status = 1;
    }
    if(status != 0) std::fprintf(stderr, "fontbuild: the set \"fonts\" was not built\n");
    return status;
}
