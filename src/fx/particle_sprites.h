#pragma once
// Where particle sprites come from and how they are drawn.
//
// Particle types name their sprites; an engine resolves the names through
// its sprite source. The game's source is the "pengine" entry of a game
// sprite cache (set by kt_particle_engine::add_sprite_set), which queues the
// textured frames through the render scene's sprite drawing. Until a cache
// is set the engine uses the built-in source below: a few named untextured
// particles ("particle_dust", "particle_leaf", ...) drawn as flat-coloured
// quads, enough for the demo and for tests to run without sprite sets.

#include "core/ref_counted.h"

#include <cstdint>
#include <memory>
#include <string>

class ktRenderScene;

class ktParticleSprites {
public:
    virtual ~ktParticleSprites() = default;
    // Global sprite id of a name, 0 when unknown.
    virtual uint32_t find(const std::string& name) const = 0;
    // Name of a sprite id, empty when unknown.
    virtual std::string name_of(uint32_t id) const = 0;
    // Animation frames per palette of a sprite (at least 1).
    virtual uint32_t frames_per_palette(uint32_t id) const = 0;
    // Queues frame `frame` of palette 0 of a sprite centred at (x, y),
    // rotated by `rotation` degrees, scaled per axis, in colour `colour`
    // (ARGB), through the sprite buffer named `buffer`, program "Main".
    virtual void draw(ktRenderScene& scene, const std::string& buffer, uint32_t layer, uint32_t sub_layer,
                      uint32_t sprite, uint32_t frame, float x, float y, float rotation, float scale_x, float scale_y,
                      uint32_t colour) = 0;
};

// The built-in untextured particles.
class ktBuiltinParticleSprites : public ktParticleSprites {
public:
    uint32_t find(const std::string& name) const override;
    std::string name_of(uint32_t id) const override;
    uint32_t frames_per_palette(uint32_t id) const override;
    void draw(ktRenderScene& scene, const std::string& buffer, uint32_t layer, uint32_t sub_layer, uint32_t sprite,
              uint32_t frame, float x, float y, float rotation, float scale_x, float scale_y, uint32_t colour) override;
};

std::shared_ptr<ktParticleSprites> kt_builtin_particle_sprites();

// Set by the sprite caches: the sprite source of the "pengine" entry of a
// game sprite cache (kt_game_sprite_cache) after the named sprite set was
// added to it, or null when that fails. While unset, add_sprite_set keeps
// the engine's current source.
using ktParticleSpriteCacheHook = std::shared_ptr<ktParticleSprites> (*)(ktRefCounted* cache,
                                                                         const std::string& set_name);
extern ktParticleSpriteCacheHook kt_particle_sprite_cache_hook;

// Set by the audio scenes: plays the named sound at a world position in an
// audio scene (kt_audio_scene). While unset, sparks are silent.
using ktParticleSoundHook = void (*)(ktRefCounted* audio_scene, const std::string& name, float x, float y);
extern ktParticleSoundHook kt_particle_sound_hook;
