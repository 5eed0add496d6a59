#pragma once
// What the sprite system lends to others: the particle engine's sprite
// source from a game sprite cache, and plug-in embeds as builder sprites.
// register_sprites_api installs both in their hooks.

#include "fx/particle_sprites.h"

#include <memory>
#include <string>

class ktImmutableRefBuffer;

// Adds `set_name` to the "pengine" entry of `cache` (a kt_game_sprite_cache)
// and returns a source reading that entry; null without a cache, a sprite
// manager or the loaded set.
std::shared_ptr<ktParticleSprites> particle_sprites_from_cache(ktRefCounted* cache, const std::string& set_name);

// `builder` (a kt_sprite_builder) takes the PNG bytes as a one-frame sprite.
void add_embed_sprite_to_builder(void* builder, int x, int y, const std::string& sprite_name,
                                 ktImmutableRefBuffer* data);

void install_sprite_hooks();
