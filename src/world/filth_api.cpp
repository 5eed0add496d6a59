// Script bindings of filth: the kt_scene filth methods and the value type
// level_stats. tile_filth is registered with the other tile types.
//
// set_particle_engine is registered when the particle interface is (an
// engine without it, such as a test's, has no filth emitters).

#include "persist/object_serializer.h"
#include "script/script_api.h"
#include "script/script_binding.h"
#include "world/filth.h"
#include "world/scene.h"

#include <angelscript.h>

#include <cstddef>
#include <cstring>

namespace {

// Script entry of the value form. The scene arrives as the object pointer (asCALL_CDECL_OBJFIRST),
// and the call passes straight through.
uint32_t set_tile_filth(ktScene* scene, int32_t x, int32_t y, bool replace_spikes, bool replace_kinds, uint8_t top,
                        uint8_t bottom, uint8_t left, uint8_t right)
{
    return kt_set_tile_filth(*scene, x, y, replace_spikes, replace_kinds, top, bottom, left, right);
}

// Side-list overload: one value goes to the sides whose flags are true; the other sides are
// requested at their current value.
uint32_t set_tile_filth_sides(ktScene* scene, int32_t x, int32_t y, uint8_t value, bool replace_spikes,
                              bool replace_kinds, bool top, bool bottom, bool left, bool right)
{
    return kt_set_tile_filth_sides(*scene, x, y, value, replace_spikes, replace_kinds, top, bottom, left, right);
}

// Fills a projection field by field. The four flags go in the order top, bottom, left, right,
// matching sides[0..3] and the side indices of filth.
uint32_t project_tile_filth_sides(ktScene* scene, float x, float y, float width, float height, uint8_t value,
                                  float direction, float spread, float reach, bool replace_spikes, bool replace_kinds,
                                  bool top, bool bottom, bool left, bool right)
{
    ktFilthProjection p;
    p.x = x;
    p.y = y;
    p.width = width;
    p.height = height;
    p.value = value;
    p.direction = direction;
    p.spread = spread;
    p.reach = reach;
    p.replace_spikes = replace_spikes;
    p.replace_kinds = replace_kinds;
    p.sides[0] = top;
    p.sides[1] = bottom;
    p.sides[2] = left;
    p.sides[3] = right;
    return kt_project_tile_filth(*scene, p);
}

// Overload without side flags: all four sides are allowed.
uint32_t project_tile_filth(ktScene* scene, float x, float y, float width, float height, uint8_t value, float direction,
                            float spread, float reach, bool replace_spikes, bool replace_kinds)
{
    return project_tile_filth_sides(scene, x, y, width, height, value, direction, spread, reach, replace_spikes,
                                    replace_kinds, true, true, true, true);
}

ktFilthElement get_tile_filth(ktScene* scene, int32_t x, int32_t y) { return kt_get_tile_filth(*scene, x, y); }

// Number of entries in the change list. One side change can add two entries (a kind appearing and
// one removed), so this can exceed a set call's return value.
int32_t get_filth_change_count(ktScene* scene) { return static_cast<int32_t>(scene->filth_changes().size()); }

// Signed kind of entry i: positive for a kind that appeared, negative for one removed. An index
// out of range gives 0, which no recorded entry holds.
int32_t get_filth_change_index(ktScene* scene, int32_t i)
{
    const auto& changes = scene->filth_changes();
    return i >= 0 && static_cast<size_t>(i) < changes.size() ? changes[static_cast<size_t>(i)].kind : 0;
}

// An index out of range gives (0, 0), which is also a real tile position, so scripts should check
// the count first.
vec2 get_filth_change_position(ktScene* scene, int32_t i)
{
    const auto& changes = scene->filth_changes();
    return i >= 0 && static_cast<size_t>(i) < changes.size() ? changes[static_cast<size_t>(i)].position
                                                             : vec2{0.0f, 0.0f};
}

// Running count of filthed collision sides, kept up by each set call. 0 when the scene has no
// segment store.
int32_t get_running_filth_total(ktScene* scene)
{
    const ktSegmentStore* store = scene->segment_store();
    return store ? store->filth_total : 0;
}

// Filth-block counterpart of the running total, also 0 without a segment store.
int32_t get_running_filth_block_total(ktScene* scene)
{
    const ktSegmentStore* store = scene->segment_store();
    return store ? store->filth_block_total : 0;
}

// The uint argument is accepted for the script signature and ignored.
level_stats get_level_stats(ktScene* scene, uint32_t) { return kt_get_level_stats(*scene); }

// Default constructor: all seven int members become zero, since the POD type gets no other
// initialisation.
void level_stats_default(level_stats* self) { std::memset(static_cast<void*>(self), 0, sizeof *self); }

void set_particle_engine(ktScene* scene, ktParticleEngine* engine) { scene->set_particle_engine(engine); }

} // namespace

// level_stats is registered before the methods because get_level_stats returns it by value and
// declarations only parse against known types. get_tile_filth likewise needs tile_filth to be
// registered already.
void register_filth_api(asIScriptEngine* engine)
{
    // Tested first because the declaration names kt_particle_engine and would fail to parse in an
    // engine without that type.
    if(engine->GetTypeInfoByName("kt_particle_engine"))
        MW_CHECK(engine->RegisterObjectMethod("kt_scene", "void set_particle_engine(kt_particle_engine@+)",
                                              asFUNCTION(set_particle_engine), asCALL_CDECL_OBJFIRST),
                 "set_particle_engine");

    // Registered as a POD value type with the all-int application class flag, matching seven int32
    // members. Scripts copy it bytewise, and it can be returned by value.
    MW_CHECK(
        engine->RegisterObjectType("level_stats", sizeof(level_stats),
                                   asOBJ_VALUE | asOBJ_POD | asGetTypeTraits<level_stats>() | asOBJ_APP_CLASS_ALLINTS),
        "level_stats");
    MW_CHECK(engine->RegisterObjectBehaviour("level_stats", asBEHAVE_CONSTRUCT, "void f()",
                                             asFUNCTION(level_stats_default), asCALL_CDECL_OBJLAST),
             "level_stats constructor");
    // Offsets come from offsetof, so the script layout follows the C++ struct member for member.
    const struct {
        const char* decl;
        size_t offset;
    } members[] = {
        {"int filth_count", offsetof(level_stats, filth_count)},
        {"int filth_count_total", offsetof(level_stats, filth_count_total)},
        {"int filth_blocks", offsetof(level_stats, filth_blocks)},
        {"int filth_blocks_total", offsetof(level_stats, filth_blocks_total)},
        {"int enemy_count", offsetof(level_stats, enemy_count)},
        {"int enemy_count_total", offsetof(level_stats, enemy_count_total)},
        {"int tile_edge_count", offsetof(level_stats, tile_edge_count)},
    };
    for(const auto& m : members)
        MW_CHECK(engine->RegisterObjectProperty("level_stats", m.decl, static_cast<int>(m.offset)), m.decl);
    register_serial_value_type("level_stats"); // as its properties

    // The two set_tile_filth and two project_tile_filth entries are overloads that differ only by
    // parameter list. For every entry the scene is the first C parameter.
    const struct {
        const char* decl;
        asSFuncPtr fn;
    } methods[] = {
        {"uint set_tile_filth(int, int, bool, bool, uint8, uint8, uint8, uint8)", asFUNCTION(set_tile_filth)},
        {"uint set_tile_filth(int, int, uint8, bool, bool, bool, bool, bool, bool)", asFUNCTION(set_tile_filth_sides)},
        {"uint project_tile_filth(float, float, float, float, uint8, float, float, float, bool, bool)",
         asFUNCTION(project_tile_filth)},
        {"uint project_tile_filth(float, float, float, float, uint8, float, float, float, bool, bool, bool, bool, "
         "bool, bool)",
         asFUNCTION(project_tile_filth_sides)},
        {"tile_filth get_tile_filth(int, int)", asFUNCTION(get_tile_filth)},
        {"int32 get_filth_change_count()", asFUNCTION(get_filth_change_count)},
        {"int32 get_filth_change_index(int)", asFUNCTION(get_filth_change_index)},
        {"vec2 get_filth_change_position(int)", asFUNCTION(get_filth_change_position)},
        {"int get_running_filth_total()", asFUNCTION(get_running_filth_total)},
        {"int get_running_filth_block_total()", asFUNCTION(get_running_filth_block_total)},
        {"level_stats get_level_stats(uint)", asFUNCTION(get_level_stats)},
    };
    for(const auto& m : methods)
        MW_CHECK(engine->RegisterObjectMethod("kt_scene", m.decl, m.fn, asCALL_CDECL_OBJFIRST), m.decl);
}
