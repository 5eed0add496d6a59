#pragma once
// Particle emitters bound to filth.
//
// Filthy sides of the collision layer carry ambient emitters (dust motes,
// falling leaves, sparks over spikes ...), and filth that appears or is
// cleaned fires one-shot bursts. The filth code decides which prototype a
// side asks for, where the emitter sits, how it is turned and how large it
// is; a particle engine makes the emitters. The two meet through
// ktFilthEmitterSink: the scene hands every emitter it wants to the sink set
// on it, keeps the ids of the ambient ones per side and tells the sink when
// one must die. Without a sink nothing is emitted and nothing fails.
//
// Prototype tables: 16 kinds x 3 surfaces, index kind * 3 + surface, surface
// 0 ground (top sides), 1 roof (bottom sides), 2 wall (left and right).
//   ambient  kinds 1-5 and 12    "dust_ground", ..., "sparks_wall"
//   create   kinds 1-5           "dust_ground_create", ...
//   destroy  kinds 1-5           "dust_ground_destroy", ...

#include <cstdint>
#include <cstddef>
#include <functional>
#include <unordered_map>

enum ktFilthEmitterTable : uint8_t {
    kt_filth_ambient = 0,
    kt_filth_create = 1,
    kt_filth_destroy = 2,
};

enum ktFilthSurface : uint8_t {
    kt_filth_ground = 0,
    kt_filth_roof = 1,
    kt_filth_wall = 2,
};

inline constexpr unsigned kFilthKinds = 16;
inline constexpr unsigned kFilthPrototypes = kFilthKinds * 3; // per table
// Ambient emitters and bursts live on the collision layer.
inline constexpr uint32_t kFilthEmitterLayer = 19;

// Surface of a side (top, bottom, left, right).
inline ktFilthSurface kt_filth_surface(unsigned side)
{
    return side == 0 ? kt_filth_ground : side == 1 ? kt_filth_roof : kt_filth_wall;
}

// The prototype name of (table, kind, surface), or null where the table has
// none (kinds 6-11 and 13-15 everywhere, 12 outside the ambient table).
const char* kt_filth_prototype_name(ktFilthEmitterTable table, unsigned kind, unsigned surface);

// Where a side's emitters sit: a point on the side's surface and the
// emitter's rotation in degrees; emitters of left sides have their
// direction flipped.
struct ktFilthEmitterPlace {
    float x;
    float y;
    float rotation;
    bool flip;
};

// The place of side `side` of tile (x, y) whose shape has angle `angle`
// (whole degrees) and offset `offset`.
ktFilthEmitterPlace kt_filth_emitter_place(int32_t x, int32_t y, unsigned side, int32_t angle, int32_t offset);

// One emitter the scene asks for.
struct ktFilthEmission {
    ktFilthEmitterTable table;
    uint8_t kind;          // filth value 1-5 or 12
    uint8_t surface;       // ktFilthSurface
    uint8_t side;          // side of the tile (top, bottom, left, right)
    const char* prototype; // name in the table, see above
    uint32_t layer;        // always kFilthEmitterLayer
    uint32_t sub_layer;    // 0 ambient; 17 create, 16 destroy, 9 for slime bursts
    float x;
    float y;
    float rotation; // degrees
    float width;    // area; 48 x 16 (top, bottom) or 16 x 48 (walls) for ambient
    float height;   // emitters, the across-surface size 48 or 24 (slime) for bursts
    bool flip;      // direction flip flag (left sides)
    int32_t tile_x;
    int32_t tile_y;
};

// What a particle engine offers the filth code. The engine implements it;
// `kt_set_filth_emitter_sink` puts it on a scene.
class ktFilthEmitterSink {
public:
    virtual ~ktFilthEmitterSink() = default;
    // The scene starts or stops using the sink; an engine that is reference
    // counted takes and drops the scene's reference here.
    virtual void attach() {}
    virtual void detach() {}
    // (Re)binds the three prototype tables: every name given by
    // kt_filth_prototype_name is looked up, created empty when missing, and
    // the create and destroy prototypes are marked one-shot.
    virtual void bind_prototypes() {}
    // Creates an emitter (ambient ones stay until killed; bursts die on
    // their own). Returns its id, or 0 when it could not be created.
    virtual uint64_t create_emitter(const ktFilthEmission& emission) = 0;
    // An ambient emitter is told to die and released.
    virtual void kill_emitter(uint64_t id) = 0;
};

// A side of a tile in world tile coordinates.
struct ktFilthSide {
    int32_t x;
    int32_t y;
    uint8_t side;
    bool operator==(const ktFilthSide& o) const { return x == o.x && y == o.y && side == o.side; }
};

struct ktFilthSideHash {
    size_t operator()(const ktFilthSide& k) const
    {
        const uint64_t v = (static_cast<uint64_t>(static_cast<uint32_t>(k.x)) << 32) ^
                           (static_cast<uint64_t>(static_cast<uint32_t>(k.y)) << 2) ^ k.side;
        return std::hash<uint64_t>{}(v * 0x9E3779B97F4A7C15ull);
    }
};

// The emitter side of a scene's filth: the sink and the ambient emitter of
// every side that has one. Kills the ambient emitters and detaches the sink
// when it goes.
class ktFilthEmitterState {
public:
    ktFilthEmitterState() = default;
    ~ktFilthEmitterState();
    ktFilthEmitterState(const ktFilthEmitterState&) = delete;
    ktFilthEmitterState& operator=(const ktFilthEmitterState&) = delete;

    ktFilthEmitterSink* sink() const { return sink_; }
    // Kills the ambient emitters of the old sink and detaches it, then
    // attaches the new one (may be null) and has it bind its prototypes.
    void set_sink(ktFilthEmitterSink* sink);

    // Kills the ambient emitter of a side, if it has one.
    void kill_ambient(const ktFilthSide& side);
    void keep_ambient(const ktFilthSide& side, uint64_t id);
    bool has_ambient(const ktFilthSide& side) const { return ambient_.count(side) != 0; }
    size_t ambient_count() const { return ambient_.size(); }
    // Kills the ambient emitters of every side of the tiles [x0, x1] x [y0, y1].
    void kill_ambient_in(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    void kill_all_ambient();

private:
    ktFilthEmitterSink* sink_ = nullptr;
    std::unordered_map<ktFilthSide, uint64_t, ktFilthSideHash> ambient_;
};
