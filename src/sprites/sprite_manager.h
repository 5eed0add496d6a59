#pragma once
// The sprite manager: every loaded sprite set, the global sprite table, the
// named sprite buffers, the virtual texture space and the level icon
// records. One per process, created by the game application; main thread,
// or under the script host mutex.

#include "render/sprite_hooks.h"
#include "sprites/sprite_buffer.h"
#include "sprites/sprite_set.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class ktTextureTable;

// Where sets, their sources and the builder's page maps live (relative to
// the working folder unless given otherwise).
struct ktSpritePaths {
    std::string sets = "content/sprites/";
    std::string sources = "content_src/sprites/";
    std::string debug = "content_src/sprites_debug/";
};

// A level icon: up to 8 pieces of the "editor" set's sprite "dummy_icon".
struct ktIconRecord {
    uint32_t piece_count = 0;
    ktSpritePiece pieces[8];
    uint16_t pages[8] = {};
};

class ktSpriteManager : public ktSpriteHooks {
public:
    static constexpr uint32_t kMaxSets = 1024;
    static constexpr uint32_t kMaxSprites = 65536;
    static constexpr uint32_t kIconCount = 16;

    explicit ktSpriteManager(ktSpritePaths paths = {});
    ~ktSpriteManager() override;
    ktSpriteManager(const ktSpriteManager&) = delete;
    ktSpriteManager& operator=(const ktSpriteManager&) = delete;

    const ktSpritePaths& paths() const { return paths_; }

    // The texture table sprite buffers enter their textures into, and
    // whether GL objects can be made now (a context is current).
    void attach_textures(ktTextureTable* table, bool gl);

    // --- Sets ---------------------------------------------------------------
    // The built-in set 0 from the file "error", cut to its first page, and the
    // error sprite at global id 0.
    void load_error_set();
    // Creates the set on first use (reading its file when loadable); later
    // calls return the same set. Null when the set table is full.
    ktSpriteSet* load_set(const std::string& name, bool loadable = true);
    void unload_set(const std::string& name);
    ktSpriteSet* find_set(const std::string& name) const;
    ktSprite* find_sprite(const ktSpriteSet* set, const std::string& name) const;
    ktSprite* sprite(uint32_t id) const { return id < kMaxSprites ? sprite_table_[id] : nullptr; }
    uint32_t sprite_count(const std::string& set) const;
    uint32_t tile_count(const std::string& set) const;
    // Sets in name order.
    const std::map<std::string, uint32_t>& set_names() const { return set_names_; }
    ktSpriteSet* set_by_id(uint32_t id) const { return id < sets_.size() ? sets_[id].get() : nullptr; }
    // Stamp of the last change to the sprite table or a set's sprites.
    uint64_t generation() const { return generation_; }

    // Sprites leave the table, the set's lists empty, buffers drop its pages.
    void empty_set(ktSpriteSet& set);
    // Enters the sprite into the table and the set. False when the table is full.
    bool add_sprite(ktSpriteSet& set, std::unique_ptr<ktSprite> sprite);
    // Writes the set's file; logs "Error writing sprite set: " on failure.
    bool write_set(const ktSpriteSet& set);
    // Reads the set's file into the (empty) set.
    void read_set(ktSpriteSet& set);

    // --- Sprite buffers -------------------------------------------------------
    ktSpriteBuffer* create_buffer(const std::string& name, uint32_t width, uint32_t height);
    ktSpriteBuffer* find_buffer(const std::string& name) const;
    void set_buffer_scale(const std::string& name, uint32_t divisor);
    // Per-frame update of every buffer, before the frame build.
    void update_buffers();
    void clear_buffers();
    void upload_sprite_buffers() override;
    void textures_recreated() override { clear_buffers(); }

    // --- Virtual texture space and icons -------------------------------------
    void build_virtual_texture_space();
    const ktIconRecord& icon(uint32_t i) const { return icons_[i < kIconCount ? i : 0]; }
    // The thumbnail's pixels replace the pages of icon record n.
    void load_icon_png(const std::vector<uint8_t>& png, uint32_t n) override;

private:
    ktSpriteSet* create_set(const std::string& name, bool loadable);

    ktSpritePaths paths_;
    std::vector<std::unique_ptr<ktSpriteSet>> sets_;
    std::map<std::string, uint32_t> set_names_;
    std::vector<ktSprite*> sprite_table_;
    uint32_t next_sprite_id_ = 2;
    std::unique_ptr<ktSprite> error_sprite_;
    std::map<std::string, std::unique_ptr<ktSpriteBuffer>> buffers_;
    std::vector<std::unique_ptr<ktSpriteBuffer>> retired_buffers_;
    ktTextureTable* textures_ = nullptr;
    bool gl_ = false;
    ktIconRecord icons_[kIconCount];
    uint64_t generation_;
};

// The process-wide sprite manager, set while one exists.
extern ktSpriteManager* kt_sprite_manager;
