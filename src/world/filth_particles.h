#pragma once
// The particle engine as a scene's filth emitter sink: what filth asks for
// (ambient emitters on filthy sides, bursts when filth appears or goes)
// becomes emitters of the engine set with kt_scene::set_particle_engine.

#include "world/filth_emitters.h"

#include <cstdint>
#include <unordered_map>

class ktParticleEmitter;
class ktParticleEngine;
class ktReferenceVisitor;

class ktParticleFilthSink : public ktFilthEmitterSink {
public:
    // Takes a reference to the engine.
    explicit ktParticleFilthSink(ktParticleEngine* engine);
    ~ktParticleFilthSink() override;
    ktParticleFilthSink(const ktParticleFilthSink&) = delete;
    ktParticleFilthSink& operator=(const ktParticleFilthSink&) = delete;

    ktParticleEngine* engine() const { return engine_; }
    // The engine and the ambient emitters, for the scene's collector visit.
    void visit_references(ktReferenceVisitor& visitor);

    void bind_prototypes() override;
    uint64_t create_emitter(const ktFilthEmission& emission) override;
    void kill_emitter(uint64_t id) override;

private:
    ktParticleEngine* engine_;
    uint64_t next_id_ = 1;
    std::unordered_map<uint64_t, ktParticleEmitter*> ambient_; // counted
};
