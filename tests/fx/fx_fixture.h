#pragma once
// Helpers of the particle tests: a sprite source with known frame counts
// that records what is drawn, and an engine with one recipe.

#include "fx/fluid.h"
#include "fx/particle_engine.h"
#include "fx/particle_sprites.h"
#include "world/world_fixture.h" // LogCapture

#include <memory>
#include <string>
#include <vector>

// Sprites "four" (id 7, 4 frames) and "eight" (id 9, 8 frames).
class TestSprites : public ktParticleSprites {
public:
    struct Drawn {
        uint32_t layer, sub_layer, sprite, frame;
        float x, y, rotation, scale_x, scale_y;
        uint32_t colour;
    };
    uint32_t find(const std::string& name) const override { return name == "four" ? 7 : name == "eight" ? 9 : 0; }
    std::string name_of(uint32_t id) const override { return id == 7 ? "four" : id == 9 ? "eight" : ""; }
    uint32_t frames_per_palette(uint32_t id) const override { return id == 7 ? 4 : 8; }
    void draw(ktRenderScene&, const std::string&, uint32_t layer, uint32_t sub_layer, uint32_t sprite, uint32_t frame,
              float x, float y, float rotation, float sx, float sy, uint32_t colour) override
    {
        drawn.push_back({layer, sub_layer, sprite, frame, x, y, rotation, sx, sy, colour});
    }
    std::vector<Drawn> drawn;
};

// Holds one reference and releases it at the end of the scope.
template <typename T>
class Ref {
public:
    explicit Ref(T* p = nullptr) : p_(p) {}
    ~Ref()
    {
        if(p_) p_->release();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    T* get() const { return p_; }

private:
    T* p_;
};

// An engine on test sprites with nothing else attached.
struct TestEngine {
    std::shared_ptr<TestSprites> sprites = std::make_shared<TestSprites>();
    Ref<ktParticleEngine> engine;
    explicit TestEngine(ktRenderScene* scene = nullptr, ktFluid* fluid = nullptr, ktRefCounted* audio = nullptr)
        : engine(new ktParticleEngine(scene, audio, fluid, "particles"))
    {
        engine->set_sprites(sprites);
    }
    ktParticleEngine* operator->() const { return engine.get(); }

    // A type showing sprite `sprite`, everything else 0.
    ktParticleType* type(const std::string& sprite = "four")
    {
        ktParticleType* t = engine->make_type(engine->next_type_id());
        t->add_sprite(sprite);
        return t;
    }
    // A recipe with one entry of `t`: fixed density, no random extras,
    // speed 0 unless set.
    ktParticleEmitterPrototype* recipe(const std::string& name, ktParticleType* t, float density, bool burst = false)
    {
        ktParticleEmitterPrototype* p = engine->make_prototype(name, engine->next_prototype_id());
        p->burst = burst;
        p->add_entry(t);
        ktEmitterEntry& e = p->entries.back();
        e.density = density;
        e.density_add = 0.0f;
        e.speed = 0.0f;
        e.speed_add = 0.0f;
        return p;
    }
};
