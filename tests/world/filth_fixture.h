#pragma once
// Helpers of the filth tests: a scene with live segments around the origin
// (world_fixture.h), short forms of the filth calls, and an emitter sink that
// records every emitter the scene asks for.

#include "world/filth.h"
#include "world/filth_emitters.h"
#include "world/scene.h"
#include "world_fixture.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using FilthValues = std::array<uint8_t, 4>; // top, bottom, left, right

inline FilthValues filth_values(const ktScene& scene, int32_t x, int32_t y)
{
    const ktFilthElement e = kt_get_tile_filth(scene, x, y);
    return {e.value(0), e.value(1), e.value(2), e.value(3)};
}

inline uint32_t set_filth(ktScene& scene, int32_t x, int32_t y, FilthValues v, bool replace_spikes = false,
                          bool replace_kinds = false)
{
    return kt_set_tile_filth(scene, x, y, replace_spikes, replace_kinds, v[0], v[1], v[2], v[3]);
}

// Records what the scene asks of a particle engine. Ambient emitters stay
// "live" until killed.
class RecordingSink : public ktFilthEmitterSink {
public:
    struct Made {
        uint64_t id;
        ktFilthEmission e;
        std::string prototype;
    };

    void attach() override { ++attached; }
    void detach() override { ++detached; }
    void bind_prototypes() override { ++binds; }
    uint64_t create_emitter(const ktFilthEmission& e) override
    {
        const bool fail = (e.table == kt_filth_ambient && fail_ambient) || (e.table == kt_filth_create && fail_create);
        const uint64_t id = fail ? 0 : ++next_id;
        made.push_back({id, e, e.prototype ? e.prototype : ""});
        if(id && e.table == kt_filth_ambient) live[id] = e;
        return id;
    }
    void kill_emitter(uint64_t id) override
    {
        killed.push_back(id);
        live.erase(id);
    }

    // Live ambient emitters of one side.
    std::vector<ktFilthEmission> live_at(int32_t x, int32_t y, unsigned side) const
    {
        std::vector<ktFilthEmission> out;
        for(const auto& [id, e] : live)
            if(e.tile_x == x && e.tile_y == y && e.side == side) out.push_back(e);
        return out;
    }
    void forget()
    {
        made.clear();
        killed.clear();
    }

    std::vector<Made> made;
    std::vector<uint64_t> killed;
    std::map<uint64_t, ktFilthEmission> live;
    int attached = 0;
    int detached = 0;
    int binds = 0;
    bool fail_ambient = false;
    bool fail_create = false;

private:
    uint64_t next_id = 0;
};
