/*
 * Owns the sprite sets, the global sprite table indexed by global id, and the named sprite
 * buffers. Sets are created once per name and get ids in creation order; set 0 is "error". Reading
 * a set parses its file, takes its pages and registers each sprite under the next global id.
 * Emptying a set clears the table slots it still owns and tells each buffer to drop it. Building
 * the virtual texture space packs every named set's page grid into a 512-square area, then copies
 * the editor's dummy icon pieces into icon records, which load_icon_png uses to write PNG pixels
 * into editor pages. The first manager constructed becomes the global one.
 */
#include "sprites/sprite_manager.h"

#include "sprites/rect_packer.h"

#include "core/generation.h"
#include "core/log.h"
#include "core/run_mode.h"
#include "render/image.h"
#include "render/png.h"
#include "render/texture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

ktSpriteManager* kt_sprite_manager = nullptr;

namespace {

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out)
{
    // Returns false when the file cannot be opened or the read fails; an empty file gives true and
    // an empty buffer.
    std::ifstream in(path, std::ios::binary);
    if(!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Written beside the final name, then renamed over it.
bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The write, flush and close results are all checked, and the rename happens only if each
    // succeeded. On any failure the temporary file is removed, so the target changes only through
    // a successful rename.
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if(!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if(ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if(!ok) std::remove(temp.c_str());
    return ok;
}

} // namespace

// Every table slot starts null. Set "error" is created here, not loadable, and so takes id 0.
ktSpriteManager::ktSpriteManager(ktSpritePaths paths) : paths_(std::move(paths)), sprite_table_(kMaxSprites, nullptr)
{
    generation_ = kt_next_generation();
    if(!kt_sprite_manager) kt_sprite_manager = this;
    create_set("error", false);
}

ktSpriteManager::~ktSpriteManager()
{
    // Buffer textures are taken out of the texture table before the buffers themselves are
    // destroyed with the manager.
    for(auto& [name, buffer] : buffers_)
        if(textures_) textures_->remove(&buffer->texture());
    if(kt_sprite_manager == this) kt_sprite_manager = nullptr;
}

void ktSpriteManager::attach_textures(ktTextureTable* table, bool gl)
{
    textures_ = table;
    gl_ = gl;
}

// --- Sets ----------------------------------------------------------------------

ktSpriteSet* ktSpriteManager::create_set(const std::string& name, bool loadable)
{
    // The generation advances even when the table is full and nothing is created.
    generation_ = kt_next_generation();
    if(sets_.size() >= kMaxSets)
    {
        kt_log << "Sprite set table full, cannot create \"" << name << "\"\n";
        return nullptr;
    }
    auto set = std::make_unique<ktSpriteSet>();
    // A set's id is its index in sets_, which is what lets set_names_ and sets_[id] lookups agree.
    set->id = uint32_t(sets_.size());
    set->name = name;
    set->loadable = loadable;
    sets_.push_back(std::move(set));
    set_names_[name] = sets_.back()->id;
    return sets_.back().get();
}

void ktSpriteManager::load_error_set()
{
    generation_ = kt_next_generation();
    // Set 0 is emptied and read again from its file, then keeps at most its first page.
    ktSpriteSet& set = *sets_[0];
    empty_set(set);
    read_set(set);
    if(set.pages.size() > 1) set.pages.resize(1);
    // Drawing sprite id 0 shows the first page.
    auto sprite = std::make_unique<ktSprite>();
    sprite->name = "error_sprite";
    sprite->set = &set;
    // error_sprite bypasses add_sprite and goes straight into table slot 0.
    sprite->global_id = 0;
    ktSpriteFrame frame;
    frame.rect[0] = -50;
    frame.rect[1] = -50;
    frame.rect[2] = 50;
    frame.rect[3] = 50;
    frame.piece_count = 1;
    sprite->frames.push_back(frame);
    ktSpritePiece piece;
    // The single piece spans 0 to kPageContent on both axes of page 0, and the offsets of -50
    // place it around the origin.
    piece.bottom = piece.right = uint8_t(kPageContent);
    piece.x_offset = piece.y_offset = -50;
    sprite->pieces.push_back(piece);
    sprite_table_[0] = sprite.get();
    set.names[sprite->name] = uint32_t(set.sprites.size());
    set.sprites.push_back(std::move(sprite));
}

ktSpriteSet* ktSpriteManager::load_set(const std::string& name, bool loadable)
{
    // An existing set is returned without being read again. A set that is not loadable is created
    // empty.
    if(ktSpriteSet* set = find_set(name)) return set;
    ktSpriteSet* set = create_set(name, loadable);
    if(set && loadable) read_set(*set);
    return set;
}

void ktSpriteManager::read_set(ktSpriteSet& set)
{
    generation_ = kt_next_generation();
    std::vector<uint8_t> bytes;
    if(!read_whole_file(paths_.sets + set.name, bytes))
    {
        kt_log << "Could not open sprite set " << set.name << "\n";
        return;
    }
    ktSpriteSetData data;
    std::string why;
    // Every failed status logs and returns with the set left empty.
    switch(parse_sprite_set(bytes.data(), bytes.size(), data, &why))
    {
    case ktSpriteFileStatus::not_a_set: kt_log << "Could not open sprite set " << set.name << "\n"; return;
    case ktSpriteFileStatus::old_version:
        kt_log << "Sprite set \"" << set.name << "\" file format out of date, rebuilding...\n";
        return;
    case ktSpriteFileStatus::damaged: kt_log << "Sprite set \"" << set.name << "\" is damaged: " << why << "\n"; return;
    case ktSpriteFileStatus::ok: break;
    }
    set.pages = std::move(data.pages);
    for(auto& sprite : data.sprites)
    {
        // Reading stops at the first sprite the table cannot hold, so later sprites of the file
        // are left out.
        if(!add_sprite(set, std::move(sprite)))
        {
            kt_log << "Sprite table full while reading sprite set " << set.name << "\n";
            break;
        }
    }
}

bool ktSpriteManager::add_sprite(ktSpriteSet& set, std::unique_ptr<ktSprite> sprite)
{
    generation_ = kt_next_generation();
    // Ids only grow. empty_set never gives them back, so each load uses fresh ids.
    if(next_sprite_id_ >= kMaxSprites) return false;
    sprite->set = &set;
    sprite->global_id = next_sprite_id_++;
    sprite_table_[sprite->global_id] = sprite.get();
    // A duplicate name maps to the later sprite's index in set.sprites.
    set.names[sprite->name] = uint32_t(set.sprites.size());
    set.sprites.push_back(std::move(sprite));
    return true;
}

void ktSpriteManager::empty_set(ktSpriteSet& set)
{
    generation_ = kt_next_generation();
    for(auto& sprite : set.sprites)
        if(sprite->global_id < kMaxSprites && sprite_table_[sprite->global_id] == sprite.get())
            sprite_table_[sprite->global_id] = nullptr;
    set.sprites.clear();
    set.names.clear();
    set.pages.clear();
    set.virtual_column = set.virtual_row = 0;
    // Each buffer drops whatever it holds for this set's id.
    for(auto& [name, buffer] : buffers_) buffer->drop_set(set.id);
}

void ktSpriteManager::unload_set(const std::string& name)
{
    generation_ = kt_next_generation();
    auto it = set_names_.find(name);
    if(it == set_names_.end()) return;
    // The set stays in sets_ under its id but loses its name, so find_set fails afterwards and
    // load_set would make a new set with a new id.
    empty_set(*sets_[it->second]);
    set_names_.erase(it);
    clear_buffers();
}

ktSpriteSet* ktSpriteManager::find_set(const std::string& name) const
{
    auto it = set_names_.find(name);
    return it != set_names_.end() ? sets_[it->second].get() : nullptr;
}

ktSprite* ktSpriteManager::find_sprite(const ktSpriteSet* set, const std::string& name) const
{
    return set ? set->find(name) : nullptr;
}

uint32_t ktSpriteManager::sprite_count(const std::string& name) const
{
    const ktSpriteSet* set = find_set(name);
    return set ? uint32_t(set->sprites.size()) : 0;
}

uint32_t ktSpriteManager::tile_count(const std::string& name) const
{
    const ktSpriteSet* set = find_set(name);
    return set ? set->tile_count() : 0;
}

bool ktSpriteManager::write_set(const ktSpriteSet& set)
{
    std::vector<const ktSprite*> sprites;
    for(const auto& s : set.sprites) sprites.push_back(s.get());
    // Serialisation runs before the write permission check. Directory creation errors are ignored;
    // only a failed write is logged.
    const std::vector<uint8_t> bytes = serialize_sprite_set(sprites, set.pages);
    if(!kt_may_write(paths_.sets + set.name)) return false;
    std::error_code ec;
    std::filesystem::create_directories(paths_.sets, ec);
    if(!write_whole_file(paths_.sets + set.name, bytes))
    {
        kt_log << "Error writing sprite set: " << set.name << "\n";
        return false;
    }
    return true;
}

// --- Sprite buffers ------------------------------------------------------------

ktSpriteBuffer* ktSpriteManager::create_buffer(const std::string& name, uint32_t width, uint32_t height)
{
    auto buffer = std::make_unique<ktSpriteBuffer>(name, width, height);
    // The new buffer's texture is registered, and its GL objects created, before any older buffer
    // of the same name is retired.
    if(textures_) textures_->add(&buffer->texture());
    if(gl_) create_texture_objects(buffer->texture());
    auto it = buffers_.find(name);
    if(it != buffers_.end())
    {
        // Quads of this frame may still name the old one: keep it, textureless.
        if(textures_) textures_->remove(&it->second->texture());
        if(gl_) delete_texture_objects(it->second->texture());
        retired_buffers_.push_back(std::move(it->second));
        it->second = std::move(buffer);
        return it->second.get();
    }
    return buffers_.emplace(name, std::move(buffer)).first->second.get();
}

ktSpriteBuffer* ktSpriteManager::find_buffer(const std::string& name) const
{
    auto it = buffers_.find(name);
    return it != buffers_.end() ? it->second.get() : nullptr;
}

void ktSpriteManager::set_buffer_scale(const std::string& name, uint32_t divisor)
{
    if(ktSpriteBuffer* buffer = find_buffer(name)) buffer->set_divisor(divisor);
}

void ktSpriteManager::update_buffers()
{
    for(auto& [name, buffer] : buffers_) buffer->frame_update();
}

void ktSpriteManager::clear_buffers()
{
    for(auto& [name, buffer] : buffers_) buffer->clear();
}

void ktSpriteManager::upload_sprite_buffers()
{
    for(auto& [name, buffer] : buffers_) buffer->upload();
}

// --- Virtual texture space and icons ---------------------------------------------

void ktSpriteManager::build_virtual_texture_space()
{
    kt_log << "Building virtual space\n";
    std::vector<ktSpriteSet*> sets;
    std::vector<ktPackSize> sizes;
    uint32_t pages = 0;
    for(const auto& [name, id] : set_names_)
    {
        ktSpriteSet* set = sets_[id].get();
        int32_t columns = 0, rows = 0;
        for(const ktSpritePage& p : set->pages)
        {
            // Each set reserves its largest column plus 2 by its largest row plus 2. Example:
            // pages up to column 3 and row 1 reserve 5 by 3.
            columns = std::max<int32_t>(columns, p.column);
            rows = std::max<int32_t>(rows, p.row);
        }
        pages += uint32_t(set->pages.size());
        sets.push_back(set);
        sizes.push_back({columns + 2, rows + 2});
    }
    kt_log << "Total pages: " << pages << "\n";
    const ktPackResult packed = pack_rectangles(sizes, 512, 0, false);
    bool overflow = !packed.fitted && !sets.empty();
    for(size_t i = 0; i < sets.size() && packed.fitted; ++i)
    {
        const ktPackPlace& p = packed.places[i];
        // A block touching the 512 edge also counts as overflow. When packing fails, no set's
        // position is changed.
        if(p.x + p.w >= 512 || p.y + p.h >= 512) overflow = true;
        sets[i]->virtual_column = uint16_t(p.x);
        sets[i]->virtual_row = uint16_t(p.y);
    }
    if(overflow) kt_log << "FUUUUUUUUUUUUUUUUUUUUUUUUUUUCK\n";
    kt_log << "Clearing sprite buffers\n";
    // Every buffer is cleared after the set positions may have moved.
    clear_buffers();

    const ktSpriteSet* editor = find_set("editor");
    const ktSprite* icon = editor ? editor->find("dummy_icon") : nullptr;
    if(!icon || icon->frames.empty()) return;
    // Icon i takes frame i, palette 0, of the editor's dummy_icon, with at most 8 pieces. Without
    // that frame the record stays zeroed.
    for(uint32_t i = 0; i < kIconCount; ++i)
    {
        const ktSpriteFrame* frame = icon->frame(i, 0);
        ktIconRecord& record = icons_[i];
        record = {};
        if(!frame) continue;
        record.piece_count = std::min<uint32_t>(frame->piece_count, 8);
        for(uint32_t k = 0; k < record.piece_count; ++k)
        {
            record.pieces[k] = icon->pieces[frame->first_piece + k];
            record.pages[k] = record.pieces[k].page;
        }
    }
}

void ktSpriteManager::load_icon_png(const std::vector<uint8_t>& png, uint32_t n)
{
    // Out-of-range icon numbers, empty data, a missing editor set and unreadable PNGs all return
    // without changing anything.
    if(n >= kIconCount || png.empty()) return;
    ktSpriteSet* editor = find_set("editor");
    if(!editor) return;
    ktImage image;
    if(!read_png_memory(png.data(), png.size(), image)) return;
    const ktIconRecord& record = icons_[n];
    std::vector<uint8_t> page(kPageBytes);
    for(uint32_t k = 0; k < record.piece_count; ++k)
    {
        const uint32_t index = record.pages[k];
        if(index >= editor->pages.size()) continue;
        // Each page starts fully zero, so page pixels that fall outside the image stay
        // transparent.
        std::fill(page.begin(), page.end(), 0);
        const int32_t x0 = record.pieces[k].x_offset + 192;
        const int32_t y0 = record.pieces[k].y_offset + 92;
        for(int32_t y = 0; y < int32_t(kPageSize); ++y)
            for(int32_t x = 0; x < int32_t(kPageSize); ++x)
            {
                const int32_t sx = x0 + x, sy = y0 + y;
                if(sx < 0 || sy < 0 || sx >= image.width || sy >= image.height) continue;
                const uint32_t c = image.at(sx, sy);
                // Pages are row-major with 4 bytes per pixel. The 0xAARRGGBB pixel is written as
                // R, G, B, A.
                uint8_t* out = &page[(size_t(y) * kPageSize + size_t(x)) * 4];
                out[0] = uint8_t(c >> 16);
                out[1] = uint8_t(c >> 8);
                out[2] = uint8_t(c);
                out[3] = uint8_t(c >> 24);
            }
        editor->pages[index].data = deflate_page(page.data());
        // The compressed page replaces the editor page, and every buffer refreshes its copy of
        // that page.
        for(auto& [name, buffer] : buffers_) buffer->refresh_page(*editor, index);
    }
}
