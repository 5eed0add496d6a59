/*
 * Adapts the particle engine to the filth sink interface, turning each requested emission into an
 * engine emitter built from a prototype looked up by name. The sink holds a counted engine
 * reference for its whole life and one reference to each ambient emitter, keyed by ids from a
 * counter that starts at 1, which leaves 0 free as the failure value. Bursts also get an id but
 * are not kept, so killing one does nothing. visit_references lets the collector see and replace
 * every pointer the sink holds.
 */
#include "world/filth_particles.h"

#include "fx/particle_engine.h"

ktParticleFilthSink::ktParticleFilthSink(ktParticleEngine* engine) : engine_(engine)
{
    if(engine_) engine_->add_ref();
}

ktParticleFilthSink::~ktParticleFilthSink()
{
    // Ambient emitters still held are marked dead and released before the engine reference is
    // dropped.
    for(auto& [id, e] : ambient_)
        if(e)
        {
            e->set_dead(true);
            e->release();
        }
    if(engine_) engine_->release();
}

void ktParticleFilthSink::visit_references(ktReferenceVisitor& visitor)
{
    ktRefCounted* r = engine_;
    visitor.visit(r);
    // The visitor may replace the pointer, so the result is written back into engine_.
    engine_ = static_cast<ktParticleEngine*>(r);
    for(auto& [id, e] : ambient_)
    {
        ktRefCounted* er = e;
        visitor.visit(er);
        // The entry is updated in place, so the map keeps its ids while the pointers change.
        e = static_cast<ktParticleEmitter*>(er);
    }
}

void ktParticleFilthSink::bind_prototypes()
{
    if(!engine_) return;
    for(unsigned table = 0; table < 3; ++table)
        for(unsigned kind = 0; kind < kFilthKinds; ++kind)
            for(unsigned surface = 0; surface < 3; ++surface)
            {
                const char* name = kt_filth_prototype_name(ktFilthEmitterTable(table), kind, surface);
                if(!name) continue;
                ktParticleEmitterPrototype* p = engine_->prototype_by_name(name);
                // Create and destroy prototypes are set one-shot; ambient prototypes keep whatever
                // burst flag they already had.
                if(table != kt_filth_ambient) p->burst = true;
            }
}

uint64_t ktParticleFilthSink::create_emitter(const ktFilthEmission& e)
{
    if(!engine_ || !e.prototype) return 0;
    ktParticleEmitterPrototype* p = engine_->prototype_by_name(e.prototype);
    ktParticleEmitter* emitter =
        engine_->make_emitter(e.x, e.y, e.width, e.height, e.layer, e.sub_layer, int32_t(p->id));
    emitter->rotation = e.rotation;
    emitter->flip = e.flip;
    const uint64_t id = next_id_++;
    if(e.table == kt_filth_ambient)
    {
        // The extra reference is matched by the release in kill_emitter or in the destructor.
        emitter->add_ref();
        ambient_[id] = emitter;
    }
    return id;
}

void ktParticleFilthSink::kill_emitter(uint64_t id)
{
    auto it = ambient_.find(id);
    if(it == ambient_.end()) return;
    ktParticleEmitter* e = it->second;
    ambient_.erase(it);
    if(!e) return;
    e->set_dead(true);
    e->release();
}
