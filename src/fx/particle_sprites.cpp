/*
 * Provides the built-in sprite source: a fixed table of seven named, untextured sprites whose ids
 * are their table position plus one. Sprites are looked up by name or id and drawn as
 * flat-coloured quads. It also defines the two hook pointers, which start null.
 */
#include "fx/particle_sprites.h"

#include "render/quad.h"
#include "render/render_scene.h"

namespace {

struct BuiltinSprite {
    const char* name;
    uint32_t frames;
    float size;      // world units at scale 1
    uint32_t colour; // ARGB, opaque
};

// Ids 1 ... n; 0 is "no sprite".
const BuiltinSprite kBuiltin[] = {
    {"particle_dust", 8, 6.0f, 0xFFB8A98Cu},    {"particle_leaf", 8, 9.0f, 0xFF6E9A2Eu},
    {"particle_trash", 8, 8.0f, 0xFF7A6A5Au},   {"particle_slime", 8, 7.0f, 0xFF7FD14Au},
    {"particle_polygon", 8, 7.0f, 0xFF9A6AE0u}, {"particle_spark", 6, 4.0f, 0xFFFFD060u},
    {"particle_wind", 8, 3.0f, 0xFFE8F0FFu},
};
constexpr uint32_t kBuiltinCount = sizeof kBuiltin / sizeof kBuiltin[0];

} // namespace

ktParticleSpriteCacheHook kt_particle_sprite_cache_hook = nullptr;
ktParticleSoundHook kt_particle_sound_hook = nullptr;

uint32_t ktBuiltinParticleSprites::find(const std::string& name) const
{
    // A linear scan. The match at index i has id i + 1, and an unknown name gives 0.
    for(uint32_t i = 0; i < kBuiltinCount; ++i)
        if(name == kBuiltin[i].name) return i + 1;
    return 0;
}

std::string ktBuiltinParticleSprites::name_of(uint32_t id) const
{
    return id >= 1 && id <= kBuiltinCount ? kBuiltin[id - 1].name : "";
}

uint32_t ktBuiltinParticleSprites::frames_per_palette(uint32_t id) const
{
    // Unknown ids report 1 frame, so the result never drops to zero.
    return id >= 1 && id <= kBuiltinCount ? kBuiltin[id - 1].frames : 1;
}

void ktBuiltinParticleSprites::draw(ktRenderScene& scene, const std::string&, uint32_t layer, uint32_t sub_layer,
                                    uint32_t sprite, uint32_t frame, float x, float y, float rotation, float scale_x,
                                    float scale_y, uint32_t colour)
{
    if(sprite < 1 || sprite > kBuiltinCount) return;
    const BuiltinSprite& b = kBuiltin[sprite - 1];
    // Later frames shrink a little, so an animation reads as one.
    const float size = b.size * (1.0f - 0.05f * float(frame % b.frames));
    ktQuad q = make_rotated_quad(x, y, size * scale_x, size * scale_y, rotation);
    q.key = make_state_key(0, kCodeFlatColour, kQuadTinted | kQuadTranslucent, 0);
    // The flat program premultiplies; the particle's alpha fades it.
    ktVec4 c = colour_to_vec4(b.colour);
    // Only the alpha of the passed colour is used, taken from its top byte: 0x80 gives about 0.5.
    // Red, green and blue come from the table.
    c.w = float(colour >> 24) * (1.0f / 255.0f);
    for(ktVec4& v : q.colour) v = c;
    scene.queue_quad(layer, sub_layer, q);
}

std::shared_ptr<ktParticleSprites> kt_builtin_particle_sprites()
{
    // Built once on the first call; every call returns the same shared instance.
    static const std::shared_ptr<ktParticleSprites> builtin = std::make_shared<ktBuiltinParticleSprites>();
    return builtin;
}
