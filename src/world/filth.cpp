// Filth values on the sides of layer 19: setting them, the side-change rule
// with its throttling, the end data of filth runs, the filth hooks of tile
// writes and streaming, and the per-update flush.

#include "world/filth.h"
#include "world/side_angles.h"

#include "world/scene.h"
#include "world/scene_segment.h"
#include "world/segment_store.h"
#include "world/tile_shapes.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Index of tile (x, y) inside its segment, row by row with kSegmentTiles tiles per row: the local
// column plus kSegmentTiles times the local row. (x, y) must lie in `slot`.
uint32_t local_index(const ktSceneSegment& slot, int32_t x, int32_t y)
{
    return static_cast<uint32_t>((x - kSegmentTiles * slot.x()) + kSegmentTiles * (y - kSegmentTiles * slot.y()));
}

// The segment holding tile (x, y), or null when the scene has no segment store or the store has no
// segment there. Every caller treats null as nothing stored and returns early.
ktSceneSegment* slot_of(const ktScene& scene, int32_t x, int32_t y)
{
    const ktSegmentStore* store = scene.segment_store();
    return store ? store->find_tile_segment(x, y) : nullptr;
}

// World position in pixels of the tile's corner with the smallest coordinates, e.g. tile (3, -2)
// maps to (3·kTileSize, -2·kTileSize). It is used as the position of change-list entries.
vec2 tile_position(int32_t x, int32_t y)
{
    return vec2{static_cast<float>(kTileSize) * static_cast<float>(x),
                static_cast<float>(kTileSize) * static_cast<float>(y)};
}

// The four values after the setting rules, from the requested ones.
void apply_rules(const ktTileCell& cell, const ktFilthElement& current, bool replace_spikes, bool replace_kinds,
                 uint8_t values[4])
{
    // Rewrites the requested values in place, side by side, with the values the rules let through.
    for(unsigned side = 0; side < 4; ++side)
        values[side] = kt_filth_side_result(cell, current, side, values[side], replace_spikes, replace_kinds);
}

// Shared body of both set forms. It reads the layer-19 cell and the current element and builds the
// requested values, then passes them through the rules. It writes only when some side differs,
// counts the recorded changes, moves the running total and refreshes the end data around the tile.
uint32_t set_values(ktScene& scene, int32_t x, int32_t y, bool replace_spikes, bool replace_kinds, uint8_t values[4],
                    bool side_list, uint8_t side_value, const bool selected[4])
{
    ktSceneSegment* slot = slot_of(scene, x, y);
    if(!slot) return 0;
    const uint32_t index = local_index(*slot, x, y);
    const ktTileCell cell = slot->data().cell(kFilthLayer, index);
    const ktFilthElement current = slot->data().filth_element(index);
    // Side-list form: unselected sides are requested at their current value, so they count as
    // unchanged. `values` arrives zeroed and `selected` is read only here.
    if(side_list)
        for(unsigned side = 0; side < 4; ++side) values[side] = selected[side] ? side_value : current.value(side);
    apply_rules(cell, current, replace_spikes, replace_kinds, values);

    bool any = false;
    for(unsigned side = 0; side < 4; ++side) any = any || values[side] != current.value(side);
    // Nothing changes: neither the data nor the bookkeeping is touched (the
    // segment is not copied and no empty filth array is made).
    if(!any) return 0;

    // Writable data is requested only once a difference is certain. The index stays valid in it
    // because it depends only on the tile's place.
    ktImmutableSceneSegment& data = slot->make_private();
    ktFilthElement& element = data.filth_for_write()[index];
    // Each differing side goes through the throttling rule, and sum counts only the sides it
    // recorded. With replace_kinds, setting top 0→2 and then 2→3 in one update returns 1 and then
    // 0.
    uint32_t sum = 0;
    for(unsigned side = 0; side < 4; ++side)
        if(values[side] != current.value(side))
            sum += kt_filth_side_change(scene, *slot, x, y, side, current.value(side), values[side]);

    // The new values go into a copy that is assigned back whole. The element's other bytes (the
    // end data) stay as they were until the recompute below.
    ktFilthElement updated = element;
    for(unsigned side = 0; side < 4; ++side) updated.set_value(side, values[side]);
    element = updated;
    data.mark_changed();
    // The running total moves by the difference in counted sides. A collision top going 0→3 while
    // the collision bottom goes 4→0 adds one and removes one, net 0. Spikes (9-15) and
    // non-collision sides count on neither side.
    if(ktSegmentStore* store = scene.segment_store())
        store->filth_total += kt_filthed_sides(cell, updated) - kt_filthed_sides(cell, current);

    // The end data follow every change of a value, also one the throttling
    // did not count, so that what is drawn matches what is stored.
    kt_filth_recompute_end_data(scene, x, y);
    return sum;
}

// --- End data ------------------------------------------------------------------

using namespace kt_sides;

// One end of a filth run: capped (joining the side's own angle) until
// something joins it.
struct End {
    bool cap;
    int join;
    // A new end starts capped, with its join angle equal to the side's own angle, so an unjoined
    // end stores the delta of a zero difference.
    explicit End(int own) : cap(true), join(own) {}
    // Marks the end as continued into angle a. Later calls overwrite earlier ones, so when several
    // rules match, the last one in the code wins.
    void joins(int a)
    {
        cap = false;
        join = a;
    }
};

// A neighbour of the side: continues the run when the same side of it holds
// the same value; its angle taken as the side's own angle is taken.
struct Neighbour {
    // Whether the neighbour's same side holds exactly the value of the side being computed.
    bool c;
    // The neighbour's shape angle, converted by the same side-angle function as the side's own.
    int a;
};

// The filth value of one side of a tile, 0 where nothing is stored.
uint8_t value_at(const ktScene& scene, int32_t x, int32_t y, unsigned side)
{
    // A missing segment and a missing filth array both read as 0, which never equals the non-zero
    // value being matched, so such neighbours never continue a run.
    const ktSceneSegment* slot = slot_of(scene, x, y);
    if(!slot) return 0;
    const ktFilthElement* filth = slot->data().filth();
    return filth ? filth[local_index(*slot, x, y)].value(side) : 0;
}

} // namespace

// Rules apply in a fixed order, and each later one can override the earlier ones: mask to four
// bits, clear non-collision sides, keep spikes, keep kinds. With current 10 and replace_spikes
// false, 10 stays even on a side without the collision bit. With current 2 and replace_kinds
// false, a request of 3 stays 2 while 0 still cleans.
uint8_t kt_filth_side_result(const ktTileCell& cell, const ktFilthElement& current, unsigned side, uint8_t value,
                             bool replace_spikes, bool replace_kinds)
{
    // Non-solid and filth-block cells hold no filth: every side results in 0, whatever it held.
    if(!cell.solid() || kt_is_filth_block(cell)) return 0;
    uint8_t v = value & 0x0F; // four bits per side
    const uint8_t c = current.value(side);
    if(!(cell.edge(side) & kEdgeCollision)) v = 0;
    if(!replace_spikes && c > kFilthLastKind) v = c;
    if(!replace_kinds && c != 0 && v != 0) v = c;
    return v;
}

// Counts the sides that both carry the collision edge bit and hold a value 1-8. This is the
// quantity filth_total tracks.
int kt_filthed_sides(const ktTileCell& cell, const ktFilthElement& filth)
{
    int n = 0;
    for(unsigned side = 0; side < 4; ++side)
        if((cell.edge(side) & kEdgeCollision) && kt_is_filth_value(filth.value(side))) ++n;
    return n;
}

uint32_t kt_set_tile_filth(ktScene& scene, int32_t x, int32_t y, bool replace_spikes, bool replace_kinds, uint8_t top,
                           uint8_t bottom, uint8_t left, uint8_t right)
{
    // Array order top, bottom, left, right matches the side indices 0-3 used throughout.
    uint8_t values[4] = {top, bottom, left, right};
    return set_values(scene, x, y, replace_spikes, replace_kinds, values, false, 0, nullptr);
}

uint32_t kt_set_tile_filth_sides(ktScene& scene, int32_t x, int32_t y, uint8_t value, bool replace_spikes,
                                 bool replace_kinds, bool top, bool bottom, bool left, bool right)
{
    uint8_t values[4] = {};
    const bool selected[4] = {top, bottom, left, right};
    return set_values(scene, x, y, replace_spikes, replace_kinds, values, true, value, selected);
}

ktFilthElement kt_get_tile_filth(const ktScene& scene, int32_t x, int32_t y)
{
    const ktSceneSegment* slot = slot_of(scene, x, y);
    if(!slot)
    {
        // A tile outside every segment yields an element with every byte zero.
        ktFilthElement zero;
        std::memset(zero.bytes, 0, sizeof zero.bytes);
        return zero;
    }
    return slot->data().filth_element(local_index(*slot, x, y));
}

// Two per-segment maps keyed by local column, row and side drive the rule. pending_refreshes keeps
// the first old value and the latest new value for the flush. recent_changes tells whether the
// side was already recorded since the last flush.
uint32_t kt_filth_side_change(ktScene& scene, ktSceneSegment& slot, int32_t x, int32_t y, unsigned side,
                              uint8_t old_value, uint8_t new_value)
{
    ktFilthMaps& maps = slot.filth_maps();
    const uint16_t key = kt_filth_side_key(static_cast<unsigned>(x - kSegmentTiles * slot.x()),
                                           static_cast<unsigned>(y - kSegmentTiles * slot.y()), side);
    const ktTileShape& shape = kt_tile_shape(slot.data().cell(kFilthLayer, local_index(slot, x, y)).shape());
    // A first change stores old_value as first_value. Later changes in the same period update only
    // angle, offset and latest_value, so 0→2→5 becomes a single 0→5 refresh at the flush.
    auto pending = maps.pending_refreshes.find(key);
    if(pending == maps.pending_refreshes.end())
        maps.pending_refreshes.emplace(key, ktFilthPendingRefresh{shape.angle, shape.offset, old_value, new_value});
    else
    {
        pending->second.angle = shape.angle;
        pending->second.offset = shape.offset;
        pending->second.latest_value = new_value;
    }

    // A side already recorded since the last flush adds nothing to the change list. A change to
    // the recorded value marks the side again, which keeps its entry through the next flush.
    auto recent = maps.recent_changes.find(key);
    if(recent != maps.recent_changes.end())
    {
        if(recent->second.value == new_value) recent->second.remarked = 1;
        return 0;
    }
    // New entries start marked, so they survive the first flush (with their value reset to 0) and
    // are erased at the second unless marked again.
    maps.recent_changes.emplace(key, ktFilthRecentChange{new_value, 1});
    const vec2 position = tile_position(x, y);
    // A kind change yields two entries at the same position: 2→3 records +3, then -2. Cleaning
    // records only the negative one.
    if(new_value != 0) scene.record_filth_change(new_value, position);
    if(old_value != 0) scene.record_filth_change(-static_cast<int32_t>(old_value), position);
    return 1;
}

// Computes the two ends of one side from up to six neighbours: the two tiles along the side and
// the tiles one row or column beyond each of them. Each end stays capped or joins a neighbour's
// angle, and its delta is half() of the joined angle minus the own angle.
void kt_filth_recompute_side_end(ktScene& scene, int32_t x, int32_t y, unsigned side)
{
    ktSceneSegment* slot = slot_of(scene, x, y);
    // With no filth array or a clean side the bytes are left as they are, so a cleaned side keeps
    // its old end data.
    if(!slot || !slot->data().filth()) return;
    const uint32_t index = local_index(*slot, x, y);
    const ktFilthElement old = slot->data().filth()[index];
    const uint8_t v = old.value(side);
    if(v == 0) return;

    // The own shape gives angle a and offset f. Below, f picks which end a special angle joins.
    const ktTileShape& shape = kt_tile_shape(scene.cell_at(x, y, kFilthLayer).shape());
    const int a = shape.angle;
    const int f = shape.offset;
    // at() tests a neighbour's same side for value v and converts its angle with the same side
    // function as the own angle, so both compare in one frame.
    auto at = [&](int32_t cx, int32_t cy, int (*angle_of)(int)) {
        return Neighbour{value_at(scene, cx, cy, side) == v,
                         angle_of(kt_tile_shape(scene.cell_at(cx, cy, kFilthLayer).shape()).angle)};
    };

    ktFilthElement out = old;
    auto store = [&](const End& first, const End& second, int8_t d1, int8_t d2) {
        out.set_end_cap(side, 0, first.cap);
        out.set_end_cap(side, 1, second.cap);
        out.set_end_delta(side, 0, d1);
        out.set_end_delta(side, 1, d2);
    };

    // Sides 0-3 are top, bottom, left, right; any other value falls to the right-side case.
    switch(side)
    {
    case kt_side_top: {
        const int e = top_angle(a);
        // For top angle -26 with offset 0 the left neighbour is sought two columns away, and for
        // 26 with offset 0 the right one is. Otherwise neighbours are adjacent.
        const int32_t lc = (e == -26 && f == 0) ? x - 2 : x - 1;
        const int32_t rc = (e == 26 && f == 0) ? x + 2 : x + 1;
        const Neighbour L = at(lc, y, top_angle), R = at(rc, y, top_angle);
        const Neighbour LU = at(lc, y - 1, top_angle), RU = at(rc, y - 1, top_angle);
        const Neighbour LD = at(lc, y + 1, top_angle), RD = at(rc, y + 1, top_angle);
        End le(e), re(e);
        // Left end: which slopes join in the same row depends on the sign of e. The row above is
        // tested only for e ≥ 0, and the row below only for e < 0 when the same-row tile does not
        // continue. E.g. e = 0 and L holding v at angle -20 joins, leaving the end uncapped.
        if(L.c && ((e < 0 && in(L.a, 1, 45)) || (e >= 0 && in(L.a, -45, 0)))) le.joins(L.a);
        if(LU.c && e >= 0 && in(LU.a, 1, 45)) le.joins(LU.a);
        if(LD.c && e < 0 && !L.c && in(LD.a, -45, 0)) le.joins(LD.a);
        if(R.c && ((e > 0 && in(R.a, -45, -1)) || (e <= 0 && in(R.a, 0, 45)))) re.joins(R.a);
        if(RU.c && e <= 0 && in(RU.a, -45, -1)) re.joins(RU.a);
        if(RD.c && e > 0 && in(RD.a, 0, 45)) re.joins(RD.a);
        // These two angles always leave one end uncapped and joined to their own angle, overriding
        // any neighbour found for that end.
        if(e == -26)
        {
            if(f == 0)
                le.joins(e);
            else
                re.joins(-26);
        }
        else if(e == 26)
        {
            if(f == 1)
                le.joins(e);
            else
                re.joins(26);
        }
        store(le, re, half(le.join - e), half(re.join - e));
        break;
    }
    case kt_side_bottom: {
        // Bottom mirrors top with angles near ±180, widening the search for -154 and 154 at offset
        // 0. Its differences pass through wrap180 before half().
        const int c = bottom_angle(a);
        const int32_t lc = (c == -154 && f == 0) ? x - 2 : x - 1;
        const int32_t rc = (c == 154 && f == 0) ? x + 2 : x + 1;
        const Neighbour L = at(lc, y, bottom_angle), R = at(rc, y, bottom_angle);
        const Neighbour LU = at(lc, y - 1, bottom_angle), RU = at(rc, y - 1, bottom_angle);
        const Neighbour LD = at(lc, y + 1, bottom_angle), RD = at(rc, y + 1, bottom_angle);
        End le(c), re(c);
        if(L.c)
        {
            if(in(c, -179, -91) && in(L.a, 91, 179)) le.joins(L.a);
            if(c > 90 && (L.a == 180 || L.a <= -135)) le.joins(L.a);
        }
        if(LU.c && c < -90 && (LU.a == 180 || LU.a <= -135)) le.joins(LU.a);
        if(LD.c && c > 90 && in(LD.a, 135, 154)) le.joins(LD.a);
        if(R.c)
        {
            if(in(c, 135, 154) && in(R.a, -154, -135)) re.joins(R.a);
            if((c == 180 || c <= -135) && R.a >= 135) re.joins(R.a);
        }
        if(RU.c && in(c, 135, 154) && RU.a >= 135) re.joins(RU.a);
        if(RD.c && (c == 180 || c <= -135) && in(RD.a, -154, -135)) re.joins(RD.a);
        if(c == -154)
        {
            if(f == 0)
                le.joins(c);
            else
                re.joins(-154);
        }
        else if(c == 154)
        {
            if(f == 1)
                le.joins(c);
            else
                re.joins(154);
        }
        store(le, re, half(wrap180(le.join - c)), half(wrap180(re.join - c)));
        break;
    }
    case kt_side_left: {
        // Left and right sides look along the column. Their special angles widen the search to two
        // rows at offset 0: up for ±64, down for ±116.
        const int m = left_angle(a);
        const int32_t ur = (m == -64 && f == 0) ? y - 2 : y - 1;
        const int32_t dr = (m == -116 && f == 0) ? y + 2 : y + 1;
        const Neighbour U = at(x, ur, left_angle), D = at(x, dr, left_angle);
        const Neighbour UL = at(x - 1, ur, left_angle), DL = at(x - 1, dr, left_angle);
        const Neighbour UR = at(x + 1, ur, left_angle), DR = at(x + 1, dr, left_angle);
        End ue(m), de(m);
        if(U.c)
        {
            if(m > -90 && U.a == -116)
                ue.joins(-116);
            else if(m <= -90 && in(U.a, -90, -64))
                ue.joins(U.a);
        }
        if(UL.c && m <= -90 && UL.a == -116) ue.joins(-116);
        if(UR.c && m > -90 && in(UR.a, -90, -64)) ue.joins(UR.a);
        if(DL.c && m >= -90 && DL.a == -64) de.joins(-64);
        if(D.c)
        {
            if(m < -90 && D.a == -64)
                de.joins(-64);
            else if(m >= -90 && in(D.a, -116, -90))
                de.joins(D.a);
        }
        if(DR.c && m < -90 && in(DR.a, -116, -90)) de.joins(DR.a);
        if(m == -64)
        {
            if(f == 0)
                ue.joins(m);
            else
                de.joins(-64);
        }
        else if(m == -116)
        {
            if(f == 1)
                ue.joins(m);
            else
                de.joins(-116);
        }
        store(ue, de, half(ue.join - m), half(de.join - m));
        break;
    }
    default: {
        const int r = right_angle(a);
        const int32_t ur = (r == 64 && f == 0) ? y - 2 : y - 1;
        const int32_t dr = (r == 116 && f == 0) ? y + 2 : y + 1;
        const Neighbour U = at(x, ur, right_angle), D = at(x, dr, right_angle);
        const Neighbour UL = at(x - 1, ur, right_angle), DL = at(x - 1, dr, right_angle);
        const Neighbour UR = at(x + 1, ur, right_angle), DR = at(x + 1, dr, right_angle);
        End ue(r), de(r);
        if(U.c)
        {
            if(r < 90 && U.a == 116)
                ue.joins(116);
            else if(r >= 90 && in(U.a, 64, 90))
                ue.joins(U.a);
        }
        if(UL.c && r < 90 && in(UL.a, 64, 90)) ue.joins(UL.a);
        if(UR.c && r > 89 && UR.a == 116) ue.joins(116);
        if(DL.c && r > 90 && in(DL.a, 90, 116)) de.joins(DL.a);
        if(D.c)
        {
            if(r > 90 && in(D.a, 64, 89))
                de.joins(D.a);
            else if(r <= 90 && in(D.a, 90, 116))
                de.joins(D.a);
        }
        if(DR.c && r <= 90 && DR.a == 64) de.joins(64);
        if(r == 64)
        {
            if(f == 0)
                ue.joins(r);
            else
                de.joins(64);
        }
        else if(r == 116)
        {
            if(f == 1)
                ue.joins(r);
            else
                de.joins(116);
        }
        store(ue, de, half(ue.join - r), half(de.join - r));
        break;
    }
    }

    // Writes only when some byte changed, so recomputing an unchanged run neither takes writable
    // data nor marks the segment changed.
    if(std::memcmp(out.bytes, old.bytes, sizeof out.bytes) == 0) return;
    ktImmutableSceneSegment& data = slot->make_private();
    data.filth_for_write()[index] = out;
    data.mark_changed();
}

// A side's ends depend on the tiles one step around it, so a change at (x, y) recomputes all four
// sides of each tile in the 3×3 block, column by column.
void kt_filth_recompute_end_data(ktScene& scene, int32_t x, int32_t y)
{
    for(int32_t cx = x - 1; cx <= x + 1; ++cx)
        for(int32_t cy = y - 1; cy <= y + 1; ++cy)
            for(unsigned side = 0; side < 4; ++side) kt_filth_recompute_side_end(scene, cx, cy, side);
}

// --- Hooks of tile writes and streaming ---------------------------------------------------

void ktScene::filth_on_tile_write(int32_t x, int32_t y, const ktTileCell& cell)
{
    // Every tile write re-shows the sides of the written cell, without effects.
    kt_filth_show_tile(*this, x, y, cell);
}

// Called for a tile becoming live. Its counted filth goes through the side-change rule as if it
// appeared from 0: a queued refresh, change-list entries and a throttling entry. Then the tile is
// shown.
void ktScene::filth_on_activate(ktSceneSegment& slot, int32_t x, int32_t y)
{
    const ktFilthElement* filth = slot.data().filth();
    // Neither stored filth to announce nor a sink to show it to.
    if(!filth && !filth_emitters().sink()) return;
    const ktTileCell cell = slot.data().cell(kFilthLayer, local_index(slot, x, y));
    // Non-solid cells skip the announcement but are still shown.
    if(filth && cell.solid())
    {
        // Filth that counts (on collision sides) is announced as new.
        const ktFilthElement element = filth[local_index(slot, x, y)];
        for(unsigned side = 0; side < 4; ++side)
        {
            const uint8_t v = element.value(side);
            // Spikes and sides without the collision bit are not announced. The recorded count is
            // not returned anywhere.
            if(kt_is_filth_value(v) && (cell.edge(side) & kEdgeCollision))
                kt_filth_side_change(*this, slot, x, y, side, 0, v);
        }
    }
    kt_filth_show_tile(*this, x, y, cell);
}

// Removes the ambient emitters over the unloaded segment's inclusive tile rectangle. Skipped when
// there are none, or when the segment's size differs from kSegmentTiles.
void ktScene::filth_on_unload(ktSceneSegment& slot)
{
    ktFilthEmitterState& emitters = filth_emitters();
    if(emitters.ambient_count() == 0 || slot.size() != static_cast<uint32_t>(kSegmentTiles)) return;
    const int32_t x0 = kSegmentTiles * slot.x(), y0 = kSegmentTiles * slot.y();
    emitters.kill_ambient_in(x0, y0, x0 + kSegmentTiles - 1, y0 + kSegmentTiles - 1);
}

void ktScene::filth_flush(ktSceneSegment& slot)
{
    ktFilthMaps& maps = slot.filth_maps();
    // A side stays throttled for one update after its last recorded change
    // and one more if it was marked again since.
    for(auto it = maps.recent_changes.begin(); it != maps.recent_changes.end();)
    {
        // Marked entries survive with their value reset to 0, so only a later change to 0 can mark
        // them again through the equal-value test. Unmarked entries are erased.
        if(it->second.remarked)
        {
            it->second.remarked = 0;
            it->second.value = 0;
            ++it;
        }
        else
            it = maps.recent_changes.erase(it);
    }

    // Throttling ages even when no refresh is pending.
    if(maps.pending_refreshes.empty()) return;
    // Refreshes run in key order (row by row, sides in order), so that the
    // emitters appear in the same order every time.
    std::vector<std::pair<uint16_t, ktFilthPendingRefresh>> pending(maps.pending_refreshes.begin(),
                                                                    maps.pending_refreshes.end());
    // The map is emptied before the sink test, so without a sink the queued refreshes are dropped,
    // not kept.
    maps.pending_refreshes.clear();
    if(!filth_emitters().sink()) return;
    std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
        // Keys hold the column in bits 0-3, the row in bits 4-7 and the side in bits 8-9. Shifting
        // the low byte up two bits and putting the side below it orders by row, then column, then
        // side. E.g. column 3, row 1, side 2 is key 0x213 and sorts as (0x13 << 2) | 2 = 78.
        const unsigned ka = (a.first & 0xFFu) << 2 | (a.first >> 8), kb = (b.first & 0xFFu) << 2 | (b.first >> 8);
        return ka < kb;
    });
    const int32_t x0 = kSegmentTiles * slot.x(), y0 = kSegmentTiles * slot.y();
    for(const auto& [key, refresh] : pending)
    {
        const int32_t x = x0 + (key & 15), y = y0 + ((key >> 4) & 15);
        // One refresh per side and period, from the value before its first change to its latest
        // value, with effects, even when the two are equal.
        kt_filth_refresh_side(*this, x, y, (key >> 8) & 3u, refresh.angle, refresh.offset, refresh.first_value,
                              refresh.latest_value, true);
    }
}
