// Level segment blocks in and out of live segments: the two functions the
// segment store calls (build from a stored block, write a slot back), and
// the entity creation they need.

#include "levels/segment_io.h"

#include "core/log.h"
#include "levels/persist_object.h"
#include "levels/entity_script.h"
#include "world/entity.h"
#include "world/scene.h"
#include "world/scene_prop.h"
#include "world/scene_segment.h"

#include <angelscript.h>

#include <algorithm>
#include <cstring>

namespace {

// Counts the apply_segment_block calls running on this thread, nested ones included;
// segment_block_being_read tests it. Being thread_local, a read on one thread is not seen on
// another.
thread_local int reading_depth = 0;

// Subtracts the first segment of the segment's region, so the result is the segment's place inside
// its region, as the block header stores it.
int32_t local_coordinate(int32_t s) { return s - kRegionSegments * kt_segment_to_region(s); }

// Property "life_max" of a script object as a whole number.
uint32_t life_max_of(asIScriptObject* object)
{
    // Scans the properties by name. The first one named "life_max" decides, and a type other than
    // int32, uint32 or float gives 0.
    for(asUINT i = 0; i < object->GetPropertyCount(); ++i)
    {
        const char* name = object->GetPropertyName(i);
        if(!name || std::strcmp(name, "life_max") != 0) continue;
        const void* p = object->GetAddressOfProperty(i);
        switch(object->GetPropertyTypeId(i))
        {
        // A negative int counts as no weight.
        case asTYPEID_INT32: return std::max(0, *static_cast<const int32_t*>(p));
        case asTYPEID_UINT32: return *static_cast<const uint32_t*>(p);
        case asTYPEID_FLOAT: {
            const float f = *static_cast<const float*>(p);
            // Fractions are cut off. Values outside the bound, and NaN (which fails both
            // comparisons), give 0, so the cast stays within uint32 range.
            return f > 0.0f && f < 4294967040.0f ? uint32_t(f) : 0;
        }
        default: return 0;
        }
    }
    return 0;
}

// Compares tiles and filth the way the writer stores them. A non-solid cell equals an empty one, a
// missing layer equals an all-empty one, and missing filth equals zeroed filth. So two blocks
// differing only in what is never written compare equal.
bool same_layers(const ktSegmentBlock& a, const ktSegmentBlock& b)
{
    // Computed from a.size before the size check; it is only used once both sizes are known to
    // match.
    const size_t cells = size_t(a.size) * a.size;
    if(a.size != b.size) return false;
    auto solid_cells = [&](const ktTileCell* layer, size_t i) -> ktTileCell {
        if(!layer || !layer[i].solid()) return ktTileCell::empty();
        return layer[i];
    };
    // Walks every possible index, because the two layer vectors can hold different sets of layers.
    for(int index = 0; index < 256; ++index)
    {
        const ktTileCell* la = a.find_layer(uint8_t(index));
        const ktTileCell* lb = b.find_layer(uint8_t(index));
        if(!la && !lb) continue;
        for(size_t i = 0; i < cells; ++i)
            if(!(solid_cells(la, i) == solid_cells(lb, i))) return false;
    }
    // Stands in for an empty filth vector, since filth is either empty or holds size * size
    // elements.
    ktFilthElement zero;
    std::memset(zero.bytes, 0, sizeof zero.bytes);
    for(size_t i = 0; i < cells; ++i)
    {
        const ktFilthElement& fa = a.filth.empty() ? zero : a.filth[i];
        const ktFilthElement& fb = b.filth.empty() ? zero : b.filth[i];
        if(std::memcmp(fa.bytes, fb.bytes, sizeof fa.bytes) != 0) return false;
    }
    return true;
}

} // namespace

// Returns null unless the module found for the name has a script class of that name. When an
// "entity_base" type is registered, the class must also implement it; when none is registered, any
// script class passes.
asITypeInfo* find_entity_class(asIScriptEngine* engine, const std::string& name)
{
    if(!engine || name.empty()) return nullptr;
    asIScriptModule* mod = module_of(engine, name);
    asITypeInfo* type = mod ? mod->GetTypeInfoByName(name.c_str()) : nullptr;
    if(!type || !(type->GetFlags() & asOBJ_SCRIPT_OBJECT)) return nullptr;
    asITypeInfo* base = engine->GetTypeInfoByName("entity_base");
    if(base && !type->Implements(base)) return nullptr;
    return type;
}

// Gives null, creating nothing lasting, when the class is missing, the "kt_entity@" type is
// unknown, or the object's entity does not point back at it. Settings are applied before the load
// method runs, so the load method sees them.
ktEntity* create_stored_entity(ktScene& scene, const ktStoredEntity& record)
{
    asIScriptEngine* engine = scene.script_engine();
    asITypeInfo* type = find_entity_class(engine, record.class_name);
    if(!type) return nullptr;
    const int entity_handle = engine->GetTypeIdByDecl("kt_entity@");
    if(entity_handle < 0) return nullptr;

    auto* object = static_cast<asIScriptObject*>(engine->CreateScriptObject(type));
    if(!object) return nullptr;
    ktEntity* entity = nullptr;
    // Only property 0 is looked at: it must be a kt_entity handle for the object to count as an
    // entity.
    if(object->GetPropertyCount() > 0 && object->GetPropertyTypeId(0) == entity_handle)
        entity = *static_cast<ktEntity**>(object->GetAddressOfProperty(0));
    if(!entity || entity->script_object() != object)
    {
        object->Release();
        return nullptr;
    }
    entity->uid = record.uid;
    entity->set_x(record.x);
    entity->set_y(record.y);
    entity->set_rotation(record.rotation);
    entity->set_layer(record.layer);
    entity->set_first_direction(record.first_direction > 0 ? 1 : -1);
    entity->set_second_direction(record.second_direction > 0 ? 1 : -1);
    entity->set_flag(record.flag);
    if(const ktPersistClassTable* classes = host_persist_classes())
        apply_persist_records(record.settings, object, *classes);
    call_load_method(engine, type->GetModule(), object);
    entity->stream_step = 1;
    entity->stream_out = 1;
    entity->stream_persist = 1;
    entity->initialised = 0;
    // The entity keeps its object alive through its own reference; ours goes.
    entity->add_ref();
    object->Release();
    // The add_ref before object->Release() holds the entity across that release; this call drops
    // that temporary hold again.
    entity->release();
    return entity;
}

// Builds the stored form of a live slot: layers holding at least one solid cell, filth when the
// slot has it, every prop, and persisting entities. The header counts are computed last from that
// content. Only full-size segments get x and y; other sizes keep 0 and 0.
ktSegmentBlock segment_block_of_slot(ktScene& scene, const ktSceneSegment& slot)
{
    ktSegmentBlock block;
    block.size = uint8_t(slot.size());
    if(slot.size() == kSegmentTiles)
    {
        block.x = uint8_t(local_coordinate(slot.x()));
        block.y = uint8_t(local_coordinate(slot.y()));
    }
    const ktImmutableSceneSegment& data = slot.data();
    const uint32_t cells = data.cell_count();
    for(uint32_t l = 0; l < data.layer_count() && l < 256; ++l)
    {
        const ktTileCell* layer = data.layer(l);
        if(!layer) continue;
        bool any = false;
        // Stops at the first solid cell; a layer without one is left out.
        for(uint32_t i = 0; i < cells && !any; ++i) any = layer[i].solid();
        if(!any) continue;
        ktStoredLayer stored;
        stored.index = uint8_t(l);
        stored.cells.assign(layer, layer + cells);
        block.layers.push_back(std::move(stored));
    }
    // Copied whole; the writer later keeps only non-zero elements on solid layer-19 tiles.
    if(const ktFilthElement* filth = data.filth()) block.filth.assign(filth, filth + cells);

    for(const ktSceneProp* p : slot.props())
    {
        if(!p) continue;
        ktStoredProp s;
        s.uid = p->uid;
        s.layer_group = p->layer_group;
        s.layer_sub = p->layer_sub;
        s.x = p->x;
        s.y = p->y;
        s.rotation = p->rotation;
        s.scale_x = p->scale_x;
        s.scale_y = p->scale_y;
        s.prop_set = p->prop_set;
        s.prop_group = p->prop_group;
        s.prop_index = p->prop_index;
        s.palette = p->palette;
        block.props.push_back(s);
    }

    const ktPersistClassTable* classes = host_persist_classes();
    for(const ktEntity* e : slot.entities())
    {
        // Entities that do not persist, or that have no script object, are not stored and so are
        // not read back.
        if(!e || !e->stream_persist || !e->script_object()) continue;
        asIScriptObject* object = e->script_object();
        ktStoredEntity s;
        s.uid = e->uid;
        s.class_name = object->GetObjectType()->GetName();
        s.x = e->x();
        s.y = e->y();
        s.rotation = e->rotation();
        s.layer = e->layer();
        s.first_direction = e->first_direction() > 0 ? 1 : -1;
        s.second_direction = e->second_direction() > 0 ? 1 : -1;
        s.flag = e->flag();
        if(classes) s.settings = persist_records_of(object, *classes);
        // Only "enemy_" classes carry a weight, which compute_segment_counts sums into the enemy
        // weight.
        if(s.class_name.rfind("enemy_", 0) == 0) s.weight = life_max_of(object);
        block.entities.push_back(std::move(s));
    }
    (void)scene;
    compute_segment_counts(block);
    return block;
}

bool segment_block_being_read() { return reading_depth > 0; }

// Tiles and filth in the slot are first cleared and then filled from the block. Props and entities
// are applied as changes: a removal record deletes by uid, and any other record is put into the
// slot. The stored header counts are copied into the slot without being recomputed.
void apply_segment_block(ktScene& scene, ktSceneSegment& slot, const ktSegmentBlock& block)
{
    struct Depth {
        Depth() { ++reading_depth; }
        ~Depth() { --reading_depth; }
    } depth;
    ktImmutableSceneSegment& data = slot.make_private();
    data.version = block.version;
    slot.counts.filth_count = block.filth_count;
    slot.counts.enemy_weight = block.enemy_weight;
    slot.counts.edge_count = block.edge_count;
    slot.counts.filth_blocks = block.filth_blocks;

    // Tiles and filth: the block holds them whole.
    const uint32_t cells = data.cell_count();
    for(uint32_t l = 0; l < data.layer_count(); ++l)
        if(data.layer(l)) std::memset(static_cast<void*>(data.layer_for_write(l)), 0, sizeof(ktTileCell) * cells);
    if(data.filth()) std::memset(static_cast<void*>(data.filth_for_write()), 0, sizeof(ktFilthElement) * cells);
    // Only the overlap is copied, each side with its own stride. For example, with a 16-tile block
    // and a 2-tile slot, cell (1,1) comes from block index 1 + 1*16 = 17 and goes to slot index 1
    // + 1*2 = 3.
    const uint32_t side = std::min<uint32_t>(data.size(), block.size);
    for(const ktStoredLayer& layer : block.layers)
    {
        // Layers beyond the slot's layer count are dropped.
        if(layer.index >= data.layer_count()) continue;
        ktTileCell* into = data.layer_for_write(layer.index);
        if(!into) continue;
        for(uint32_t y = 0; y < side; ++y)
            for(uint32_t x = 0; x < side; ++x) into[x + y * data.size()] = layer.cells[x + y * block.size];
    }
    if(!block.filth.empty())
    {
        ktFilthElement* into = data.filth_for_write();
        for(uint32_t y = 0; y < side; ++y)
            for(uint32_t x = 0; x < side; ++x) into[x + y * data.size()] = block.filth[x + y * block.size];
    }

    for(const ktStoredProp& s : block.props)
    {
        if(s.removal)
        {
            slot.remove_stored_prop(s.uid);
            continue;
        }
        auto* p = new ktSceneProp();
        p->uid = s.uid;
        p->layer_group = s.layer_group;
        p->layer_sub = s.layer_sub;
        p->x = s.x;
        p->y = s.y;
        p->rotation = s.rotation;
        p->scale_x = s.scale_x;
        p->scale_y = s.scale_y;
        p->prop_set = s.prop_set;
        p->prop_group = s.prop_group;
        p->prop_index = s.prop_index;
        p->palette = s.palette;
        slot.put_stored_prop(p);
        // After put_stored_prop, this function gives up the reference it got from new.
        p->release();
    }

    for(const ktStoredEntity& s : block.entities)
    {
        if(s.removal)
        {
            slot.remove_stored_entity(s.uid);
            continue;
        }
        // A class that does not exist skips the record.
        if(ktEntity* e = create_stored_entity(scene, s)) slot.put_stored_entity(e);
    }
}

// Even a block that fails to parse is applied with what was read before the problem. The caller
// learns of the failure only through the false return and the log line.
bool kt_read_segment_block(ktScene& scene, ktSceneSegment& slot, const std::vector<uint8_t>& bytes)
{
    ktSegmentBlock block;
    const ktSegmentReadResult r = read_segment_block(bytes, block, scene.scale_props_override());
    if(!r.ok)
        kt_log << "Segment block (" << slot.x() << ", " << slot.y() << ") of level " << scene.level_name
               << " unreadable: " << r.problem << "\n";
    apply_segment_block(scene, slot, block);
    return r.ok;
}

ktBlockBytes kt_write_segment_block(ktScene& scene, const ktSceneSegment& slot, const ktBlockBytes& base)
{
    ktSegmentBlock current = segment_block_of_slot(scene, slot);
    if(!base)
    {
        if(!segment_has_content(current)) return nullptr;
        return std::make_shared<const std::vector<uint8_t>>(write_segment_block(current));
    }

    // Against the level's block: read both back from bytes, so that the
    // records compare as stored.
    ktSegmentBlock stored_base;
    // When the level's block cannot be read, no comparison is possible, so the whole current block
    // is written.
    if(!read_segment_block(*base, stored_base, scene.scale_props_override()).ok)
        return std::make_shared<const std::vector<uint8_t>>(write_segment_block(current));
    ktSegmentBlock stored_current;
    // Read with override 0, which decides by block version; the bytes just written are always the
    // current version.
    read_segment_block(write_segment_block(current), stored_current);

    ktSegmentBlock changes = segment_changes(stored_base, stored_current);
    // Changes always carry tiles and filth whole, so those are compared separately. Returning the
    // same base pointer tells the caller that the level's block stands as it is.
    if(changes.props.empty() && changes.entities.empty() && same_layers(stored_base, stored_current))
        return base; // nothing changed: the level's own block stands
    // The header counts describe the whole segment, not only the changes.
    changes.enemy_weight_kept = current.enemy_weight;
    return std::make_shared<const std::vector<uint8_t>>(write_segment_block(changes));
}
