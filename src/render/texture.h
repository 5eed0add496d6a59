#pragma once
// Texture records and the texture table. A texture's position in the table
// is the texture id that quad state keys carry. The records live with their
// owners (the renderer's targets, later the sprite buffers); the table only
// points at them. GL objects are made on the main thread with a current
// context.

#include <array>
#include <cstdint>
#include <vector>

struct ktTexture {
    int32_t width = 0; // logical size in pixels
    int32_t height = 0;
    uint32_t scale_divisor = 1;   // wanted: the GL texture is width / d by height / d
    uint32_t applied_divisor = 1; // what the GL texture was last made with
    uint32_t table_index = 0;     // texture id; 0 while not in the table
    int32_t format = 0;           // 0 RGBA, 1 RGB, anything else RGBA8
    bool render_target = false;   // has a frame buffer with the texture as colour 0
    bool has_depth = false;       // render targets: a 24-bit depth buffer too
    uint32_t gl_texture = 0;
    uint32_t gl_framebuffer = 0;
    uint32_t gl_depth = 0;
};

class ktTextureTable {
public:
    static constexpr uint32_t kCapacity = 1024;

    // Enters the texture at the lowest free index (never 0) and stores the
    // index in it. Returns the index, or 0 when the table is full.
    uint32_t add(ktTexture* texture);
    void remove(ktTexture* texture);
    ktTexture* get(uint32_t id) const { return id < kCapacity ? entries_[id] : nullptr; }

    // Every texture in index order.
    template <typename F>
    void for_each(F&& f) const
    {
        for(uint32_t i = 1; i < kCapacity; ++i)
            if(entries_[i]) f(*entries_[i]);
    }

private:
    std::array<ktTexture*, kCapacity> entries_{};
};

// The 128 x 128 noise pattern from a generator of values 0..32767, two
// values per texel. Bytes R, G, B, A in memory per texel.
std::vector<uint32_t> make_noise_texels(int (*next)());

// --- GL side ---------------------------------------------------------------
// (Re)creates the texture (and frame buffer, depth buffer) at its logical
// size divided by its applied divisor, empty.
void create_texture_objects(ktTexture& texture);
void delete_texture_objects(ktTexture& texture);
// Writes a w x h block of 8-bit RGBA pixels at (x, y).
void upload_texture(const ktTexture& texture, int x, int y, int w, int h, const void* rgba);
