// State keys, the per-code draw table, the program file and the noise
// pattern.
#include "render/program_codes.h"
#include "render/program_file.h"
#include "render/quad.h"
#include "render/texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

TEST(StateKey, FieldsSitAtTheirBits)
{
    // make_state_key packs texture into bits 0 to 15, code into 16 to 23, flags into 24 to 31 and
    // fog into the top 32 bits, so texture 0x1234, code 250 (0xFA) and flags 0x1A give a low word
    // of 0x1AFA1234 under fog 0x80402010.
    const uint64_t key = make_state_key(0x1234, 250, 0x1A, 0x80402010);
    EXPECT_EQ(key, 0x80402010'1AFA1234ull);
    EXPECT_EQ(key_texture(key), 0x1234);
    EXPECT_EQ(key_code(key), 250);
    EXPECT_EQ(key_flags(key), 0x1A);
    EXPECT_EQ(key_fog(key), 0x80402010u);
    // key_with_fog replaces only the top 32 bits and key_with_flags only bits 24 to 31; texture
    // and code stay where they were.
    EXPECT_EQ(key_with_fog(key, 0xFF00FF00), 0xFF00FF00'1AFA1234ull);
    EXPECT_EQ(key_with_flags(key, 0x01), 0x80402010'01FA1234ull);
}

TEST(StateKey, ColourBecomesFloatsInArgbOrder)
{
    // The word is read as ARGB: alpha 0x80, red 0xFF, green 0x40, blue 0x00; x takes red, y green,
    // z blue and w alpha, each divided by 255, so 0x40 becomes 64/255 and 0x80 becomes 128/255.
    const ktVec4 c = colour_to_vec4(0x80FF4000);
    EXPECT_FLOAT_EQ(c.x, 1.0f);
    EXPECT_NEAR(c.y, 64.0f / 255.0f, 1e-6f);
    EXPECT_FLOAT_EQ(c.z, 0.0f);
    EXPECT_NEAR(c.w, 128.0f / 255.0f, 1e-6f);
}

TEST(ProgramCodes, TableRows)
{
    using F = ktTextureFilter;
    using T = ktDrawTarget;
    struct Row {
        uint8_t code;
        const char* program;
        F filter;
        bool depth_test, depth_write, draws;
        T target;
    };
    // Codes 150 and 152 expect no program and no drawing, while code 77, which has no named row of
    // its own, expects no program yet still draws on the main target with nearest filtering.
    const Row rows[] = {
        {0, "FlatColour", F::none, true, true, true, T::main},
        {1, "Main", F::linear, true, true, true, T::main},
        {2, "MainNoFilter", F::nearest, true, true, true, T::main},
        {9, "PlainQuad", F::nearest, true, false, true, T::main},
        {10, "DitheredGradient", F::nearest, true, false, true, T::main},
        {150, nullptr, F::nearest, true, false, false, T::main},
        {151, "MainTrail", F::linear, true, false, true, T::main},
        {152, nullptr, F::nearest, true, false, false, T::main},
        {250, "Glass", F::linear, true, false, true, T::main},
        {253, "BlurX", F::linear, false, false, true, T::half},
        {254, "Diffuse", F::nearest, false, false, true, T::window},
        {77, nullptr, F::nearest, true, false, true, T::main},
    };
    for(const Row& r : rows)
    {
        const ktProgramCodeInfo info = program_code_info(r.code);
        // The code is cast to int so a failing row prints its number rather than a uint8_t
        // character.
        SCOPED_TRACE(int(r.code));
        if(r.program)
            EXPECT_STREQ(info.program, r.program);
        else
            EXPECT_EQ(info.program, nullptr);
        EXPECT_EQ(info.filter, r.filter);
        EXPECT_EQ(info.depth_test, r.depth_test);
        EXPECT_EQ(info.depth_write_opaque, r.depth_write);
        EXPECT_EQ(info.draws, r.draws);
        EXPECT_EQ(info.target, r.target);
        // Only code 10, the dithered gradient, should ask for the screen-sized noise scale.
        EXPECT_EQ(info.screen_noise_scale, r.code == 10);
    }
}

TEST(ProgramFile, SplitsAtSeparatorsAndDropsTrailingText)
{
    // Each "__BREAK__" ends a section, and text after the last separator is never a section; four
    // sections pair up as vertex and fragment sources into two programs.
    const auto s = split_program_file("vs0__BREAK__fs0__BREAK__vs1__BREAK__fs1__BREAK__trailing shader");
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], "vs0");
    EXPECT_EQ(s[3], "fs1");
    EXPECT_EQ(program_count(s.size()), 2);
}

TEST(ProgramFile, EmptySectionEndsTheSplit)
{
    // The empty section between the first two separators stops the split, so "b" is never reached
    // even though a separator follows it.
    const auto s = split_program_file("a__BREAK____BREAK__b__BREAK__");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], "a");
    EXPECT_TRUE(split_program_file("").empty());
    EXPECT_TRUE(split_program_file("no separator at all").empty());
}

TEST(ProgramFile, AtMostSixteenSectionsAndEightPrograms)
{
    std::string text;
    // Each of the 20 sections is followed by a separator, so none is dropped as trailing text;
    // only the first 16 are kept.
    for(int i = 0; i < 20; ++i) text += "s" + std::to_string(i) + "__BREAK__";
    const auto s = split_program_file(text);
    ASSERT_EQ(s.size(), 16u);
    EXPECT_EQ(s[15], "s15");
    // program_count halves the section count rounding down (15 gives 7) and caps the result at 8
    // (40 gives 8).
    EXPECT_EQ(program_count(16), 8);
    EXPECT_EQ(program_count(15), 7);
    EXPECT_EQ(program_count(40), 8);
}

TEST(ProgramFile, NamesSelectProgramIndices)
{
    const std::pair<const char*, int> names[] = {
        {"Main", 0},    {"MainNoFilter", 0}, {"PlainQuad", 0}, {"MainTrail", 1}, {"DitheredGradient", 2},
        {"Diffuse", 3}, {"FlatColour", 4},   {"BlurX", 5},     {"Glass", 6},     {"Nonsense", 0},
    };
    // Several names share index 0, and an unknown name also falls back to 0.
    for(auto [name, index] : names) EXPECT_EQ(program_index(name), index) << name;
}

TEST(ProgramFile, ShippedFileHoldsSevenPrograms)
{
    const auto path = std::filesystem::path(MW_SOURCE_ROOT) / "content/shaders/glshader";
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[4096];
    size_t n;
    while((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    const auto sections = split_program_file(text);
    // Fourteen sections make seven vertex and fragment pairs, and every section must carry the
    // version line.
    EXPECT_EQ(sections.size(), 14u);
    EXPECT_EQ(program_count(sections.size()), 7);
    for(const auto& s : sections) EXPECT_NE(s.find("#version 330 core"), std::string::npos);
}

namespace {

// The counter is shared with next_in_sequence, and the noise test seeds it before drawing.
int sequence_state = 0;
// Returns the counter masked to 15 bits and then increments it, so a seed of 0x1234 yields 0x1234,
// 0x1235 and so on.
int next_in_sequence() { return sequence_state++ & 0x7FFF; }

} // namespace

TEST(NoiseTexture, TexelsFollowTheMixOfTwoDraws)
{
    sequence_state = 0x1234;
    // make_noise_texels calls the generator twice per texel, for 128 by 128 texels.
    const std::vector<uint32_t> texels = make_noise_texels(next_in_sequence);
    ASSERT_EQ(texels.size(), 128u * 128u);
    for(size_t i : {size_t(0), size_t(1), size_t(5000), texels.size() - 1})
    {
        // Texel i uses the draws 2i and 2i+1 after the seed, m first and o second; for i = 0, m =
        // 0x1234 and o = 0x1235 give 0x12000000 | 0x340000 | 0x1235 = 0x12341235.
        const uint32_t m = uint32_t((0x1234 + 2 * i) & 0x7FFF);
        const uint32_t o = uint32_t((0x1234 + 2 * i + 1) & 0x7FFF);
        // Draws stay below 32768: o >> 16 and o >> 24 vanish.
        EXPECT_EQ(texels[i], ((m << 16) & 0x00FFFFFF) | o | ((m >> 8) << 24)) << i;
    }
}

TEST(TextureTable, IndicesStartAtOneAndAreReused)
{
    // Indices start at 1 so that 0 can mean no texture or a refused add; add also writes the index
    // into the texture's table_index.
    ktTextureTable table;
    ktTexture a, b, c;
    EXPECT_EQ(table.add(&a), 1u);
    EXPECT_EQ(table.add(&b), 2u);
    EXPECT_EQ(b.table_index, 2u);
    EXPECT_EQ(table.get(0), nullptr);
    EXPECT_EQ(table.get(2), &b);
    // get returns null both for index 0 and for an index past the table.
    EXPECT_EQ(table.get(5000), nullptr);
    // remove clears a's index to 0 and frees slot 1, which the next add hands to c; for_each then
    // visits the slots in order, c before b.
    table.remove(&a);
    EXPECT_EQ(a.table_index, 0u);
    EXPECT_EQ(table.add(&c), 1u);
    std::vector<ktTexture*> seen;
    table.for_each([&](ktTexture& t) { seen.push_back(&t); });
    EXPECT_EQ(seen, (std::vector<ktTexture*>{&c, &b}));
}

TEST(TextureTable, FullTableRefuses)
{
    ktTextureTable table;
    std::vector<ktTexture> many(ktTextureTable::kCapacity);
    // Index 0 is never handed out, so only kCapacity minus 1 textures fit and the next add returns
    // 0.
    for(uint32_t i = 0; i + 1 < ktTextureTable::kCapacity; ++i) EXPECT_EQ(table.add(&many[i]), i + 1);
    EXPECT_EQ(table.add(&many.back()), 0u);
}
