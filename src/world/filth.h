#pragma once
// Filth on the sides of the collision layer: the rules that set it, the
// projection that spreads or cleans it along cones of rays, the change list
// and counters scripts score with, the drawing data of filth runs' ends,
// the per-update flush of a segment's filth bookkeeping, and the level
// statistics read from the stored segment headers.
//
// Values per side (4 bits): 0 clean, 1-8 filth (1 dust, 2 leaf, 3 trash,
// 4 slime, 5 polygons have emitters; 6-8 have none), 9-15 spikes (not
// filth; 12 has sparks). A side holds a non-zero value only when it is a
// collision side (edge bit 3) of a solid tile that is not a filth block;
// filth always lives on layer 19, whatever the default collision layer.
//
// Every set and project call returns the number of side changes recorded,
// not the number of sides written: a side that changed since the last
// flush (one or two updates ago) is throttled, see kt_filth_side_change.

#include "world/filth_emitters.h"
#include "world/tile_cell.h"
#include "world/tile_filth.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

class ktScene;
class ktSceneSegment;

// Script value type level_stats (28 bytes, members in this order).
struct level_stats {
    int32_t filth_count;        // filthed sides of the stored segments as they stand now
    int32_t filth_count_total;  // ... as the level was loaded
    int32_t filth_blocks;       // filth-block cells, now
    int32_t filth_blocks_total; // ... as loaded
    int32_t enemy_count;        // enemy weight, now
    int32_t enemy_count_total;  // ... as loaded
    int32_t tile_edge_count;    // collision sides without spikes, as loaded
};

static_assert(sizeof(level_stats) == 28 && std::is_trivially_copyable_v<level_stats>);

inline constexpr uint8_t kFilthLastKind = 8; // 1-8 filth, 9-15 spikes
inline bool kt_is_filth_value(uint8_t v) { return v >= 1 && v <= kFilthLastKind; }

// Collision sides of a layer-19 cell whose filth value is 1-8.
int kt_filthed_sides(const ktTileCell& cell, const ktFilthElement& filth);

// --- Setting ------------------------------------------------------------------

// set_tile_filth, value form: new top, bottom, left and right values (low 4
// bits used). Unless replace_spikes, sides holding spikes keep them; unless
// replace_kinds, filthy sides keep their kind when given another (0 still
// cleans). Returns the number of recorded changes; 0 outside live segments.
uint32_t kt_set_tile_filth(ktScene& scene, int32_t x, int32_t y, bool replace_spikes, bool replace_kinds, uint8_t top,
                           uint8_t bottom, uint8_t left, uint8_t right);
// set_tile_filth, side-list form: `value` on the selected sides, the
// current values elsewhere, then as above.
uint32_t kt_set_tile_filth_sides(ktScene& scene, int32_t x, int32_t y, uint8_t value, bool replace_spikes,
                                 bool replace_kinds, bool top, bool bottom, bool left, bool right);

// The value one side ends up with when `value` is set on it by the rules
// above (a non-solid or filth-block cell ends up with 0 everywhere).
uint8_t kt_filth_side_result(const ktTileCell& cell, const ktFilthElement& current, unsigned side, uint8_t value,
                             bool replace_spikes, bool replace_kinds);

// The filth element of tile (x, y); zeroes where the segment or its filth
// array is missing.
ktFilthElement kt_get_tile_filth(const ktScene& scene, int32_t x, int32_t y);

// The side-change rule for side `side` of tile (x, y) in `slot`, going from
// `old_value` to `new_value` (different): the change is queued for the
// side's emitter refresh at the next flush; if the side changed since the
// last flush nothing else happens (a change back to the value recorded then
// marks the side again) and 0 is returned; otherwise the side is recorded
// and the change list gets the kind that appeared and/or the one removed,
// and 1 is returned.
uint32_t kt_filth_side_change(ktScene& scene, ktSceneSegment& slot, int32_t x, int32_t y, unsigned side,
                              uint8_t old_value, uint8_t new_value);

// Recomputes the end data (bytes 2-10) of the filth elements of the nine
// tiles around (x, y), column by column, sides top, bottom, left, right.
void kt_filth_recompute_end_data(ktScene& scene, int32_t x, int32_t y);
// The same for one side of one tile; sides without filth keep their bytes.
void kt_filth_recompute_side_end(ktScene& scene, int32_t x, int32_t y, unsigned side);

// --- Projection -------------------------------------------------------------------

struct ktFilthProjection {
    float x = 0.0f; // box centre
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    uint8_t value = 0;
    float direction = 0.0f; // degrees, 0 up, 90 right
    float spread = 0.0f;    // full cone angle, degrees
    float reach = 0.0f;     // pixels
    bool replace_spikes = false;
    bool replace_kinds = false;
    bool sides[4] = {true, true, true, true}; // top, bottom, left, right allowed
};

// project_tile_filth: clears the change list, then from every point of a
// sample grid over the box casts rays towards the sides of nearby solid
// tiles that lie in reach and in the cone, and sets the value on the sides
// hit. Returns the number of recorded changes.
uint32_t kt_project_tile_filth(ktScene& scene, const ktFilthProjection& p);

// Bounds of the work one projection may do: absurd sizes or reaches would
// otherwise keep the game busy for minutes.
inline constexpr int32_t kFilthProjectionMaxRadius = 32;  // tiles around a sample point
inline constexpr int32_t kFilthProjectionMaxSamples = 64; // columns and rows of the grid

// --- Emitters -----------------------------------------------------------------------

// Refreshes the emitters of a side: its ambient emitter goes, a new one is
// made for the new value, and with `effects` the create burst of the new
// kind and the destroy burst of the old one fire. Does nothing without a
// sink.
void kt_filth_refresh_side(ktScene& scene, int32_t x, int32_t y, unsigned side, int32_t angle, int32_t offset,
                           uint8_t old_value, uint8_t new_value, bool effects);
// The sides of a layer-19 cell show their current filth (a solid
// filth-block cell shows its tile set on every side with an edge), without
// effects.
void kt_filth_show_tile(ktScene& scene, int32_t x, int32_t y, const ktTileCell& cell);

// set_particle_engine, engine side: the sink (may be null) that makes the
// filth emitters of the scene.
void kt_set_filth_emitter_sink(ktScene& scene, ktFilthEmitterSink* sink);

// --- Statistics ------------------------------------------------------------------

// get_level_stats: the header counts of the level's stored segments, as
// loaded and as written back since.
level_stats kt_get_level_stats(const ktScene& scene);
