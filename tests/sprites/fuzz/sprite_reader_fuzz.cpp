// libFuzzer target for the sprite set reader: tools/run-sprite-fuzz.sh builds
// it with clang (-fsanitize=fuzzer,address) from the reader's sources and runs
// it for a bounded time on seeds written from small generated sets.
//
// Built with MW_SPRITE_FUZZ_SEEDS instead, it is a small program that writes
// those seeds into the folder given as its argument.

#include "sprites/sprite_set.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> seed_set(uint32_t sprites, uint32_t frames, uint32_t pages)
{
    std::vector<std::unique_ptr<ktSprite>> owned;
    std::vector<const ktSprite*> list;
    for(uint32_t i = 0; i < sprites; ++i)
    {
        auto s = std::make_unique<ktSprite>();
        s->name = "sprite" + std::to_string(i);
        s->source_path = "path/";
        s->palette_count = uint8_t(1 + i % 2);
        for(uint32_t k = 0; k < frames; ++k)
        {
            ktSpriteFrame f;
            f.number = uint16_t(k);
            f.first_piece = k;
            f.piece_count = 1;
            s->frames.push_back(f);
            ktSpritePiece p;
            p.page = uint16_t(k % pages);
            p.bottom = p.right = 50;
            s->pieces.push_back(p);
        }
        owned.push_back(std::move(s));
        list.push_back(owned.back().get());
    }
    std::vector<ktSpritePage> page_list(pages);
    std::vector<uint8_t> pixels(kPageBytes, 0x80);
    for(uint32_t i = 0; i < pages; ++i)
    {
        page_list[i].column = uint8_t(i);
        page_list[i].data = deflate_page(pixels.data());
    }
    return serialize_sprite_set(list, page_list);
}

} // namespace

#ifdef MW_SPRITE_FUZZ_SEEDS
int main(int argc, char** argv)
{
    if(argc != 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::vector<std::vector<uint8_t>> seeds{seed_set(1, 1, 1), seed_set(3, 4, 2), seed_set(2, 7, 3)};
    for(size_t n = 0; n < seeds.size(); ++n)
    {
        const std::string path = std::string(argv[1]) + "/seed_set_" + std::to_string(n);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if(!f || std::fwrite(seeds[n].data(), 1, seeds[n].size(), f) != seeds[n].size())
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ktSpriteSetData set;
    if(parse_sprite_set(data, size, set) != ktSpriteFileStatus::ok) return 0;
    // Touch what drawing touches: frames, pieces, and each page inflated.
    std::vector<uint8_t> page(kPageBytes);
    for(const auto& s : set.sprites)
        for(uint32_t p = 0; p < 3; ++p)
            if(const ktSpriteFrame* f = s->frame(p, p))
                for(uint32_t k = 0; k < f->piece_count; ++k)
                    inflate_page(set.pages[s->pieces[f->first_piece + k].page].data, page.data());
    return 0;
}
#endif
