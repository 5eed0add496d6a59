// fxdata: builds the particle, emitter and wind files from one readable
// source.
//
//   fxdata <effects.txt> <out folder>
//
// writes <out>/particle_info ("MW_PRT"), <out>/emitter_info ("MW_EMT") and
// <out>/wind_data ("MW_WND") through the engine's own writers. The source
// has sections; ';' starts a comment, blank lines are skipped:
//
//   [type 3]                      a particle type and its id
//   sprites = particle_dust particle_leaf
//   loop_animation = 1            bools: loop_animation flip_x flip_y collision_tile
//   life = 40 20                  value and optional random extra (the "_add")
//   x_friction = 0.02             single floats: x_friction y_friction gravity
//                                 gravity_direction; uints: tile_emitter ...
//   [emitter 5 dust_ground]       a global emitter: id and name
//   burst = 1
//   entry = 3  2 0.5  0 40  10 20 type id, density, density_add, direction,
//                                 direction_add, speed, speed_add
//   [wind]                        the nine solver parameters by name
//   vorticity = 0.4

#include "fx/fluid.h"
#include "fx/fx_files.h"
#include "fx/particle_records.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Pairs a type field with the field that takes the key's optional second number; a null add means
// the key accepts exactly one number.
struct Pair {
    float ktParticleTypeData::*value;
    float ktParticleTypeData::*add;
};

// Float keys of a [type] section; "life = 40 20" stores 40 in life and 20 in life_add, while
// "gravity = 1 2" fails because gravity has no add field.
const std::map<std::string, Pair> kPairs = {
    {"life", {&ktParticleTypeData::life, &ktParticleTypeData::life_add}},
    {"frame", {&ktParticleTypeData::frame, &ktParticleTypeData::frame_add}},
    {"frame_speed", {&ktParticleTypeData::frame_speed, &ktParticleTypeData::frame_speed_add}},
    {"rotation", {&ktParticleTypeData::rotation, &ktParticleTypeData::rotation_add}},
    {"rotation_speed", {&ktParticleTypeData::rotation_speed, &ktParticleTypeData::rotation_speed_add}},
    {"scale", {&ktParticleTypeData::scale, &ktParticleTypeData::scale_add}},
    {"x_scale", {&ktParticleTypeData::x_scale, &ktParticleTypeData::x_scale_add}},
    {"y_scale", {&ktParticleTypeData::y_scale, &ktParticleTypeData::y_scale_add}},
    {"x_scale_end", {&ktParticleTypeData::x_scale_end, &ktParticleTypeData::x_scale_end_add}},
    {"y_scale_end", {&ktParticleTypeData::y_scale_end, &ktParticleTypeData::y_scale_end_add}},
    {"wind_scale", {&ktParticleTypeData::wind_scale, &ktParticleTypeData::wind_scale_add}},
    {"x_friction", {&ktParticleTypeData::x_friction, nullptr}},
    {"y_friction", {&ktParticleTypeData::y_friction, nullptr}},
    {"gravity", {&ktParticleTypeData::gravity, nullptr}},
    {"gravity_direction", {&ktParticleTypeData::gravity_direction, nullptr}},
};
// Keys read as an integer and stored as a bool, where any nonzero value is true.
const std::map<std::string, bool ktParticleTypeData::*> kBools = {
    {"loop_animation", &ktParticleTypeData::loop_animation},
    {"flip_x", &ktParticleTypeData::flip_x},
    {"flip_y", &ktParticleTypeData::flip_y},
    {"collision_tile", &ktParticleTypeData::collision_tile},
};
// Keys whose value is read straight into an unsigned field; the extraction result is not checked,
// so a bad value is not reported.
const std::map<std::string, uint32_t ktParticleTypeData::*> kIds = {
    {"tile_emitter", &ktParticleTypeData::tile_emitter},
    {"hitable_emitter", &ktParticleTypeData::hitable_emitter},
    {"hitbox_emitter", &ktParticleTypeData::hitbox_emitter},
};
// Every key a [wind] section accepts, each filling one float of the solver parameters; any other
// key there is an error.
const std::map<std::string, float ktFluidParameters::*> kWind = {
    {"velocity_diffusion", &ktFluidParameters::velocity_diffusion},
    {"pressure_diffusion", &ktFluidParameters::pressure_diffusion},
    {"velocity_friction_a", &ktFluidParameters::velocity_friction_a},
    {"velocity_friction_b", &ktFluidParameters::velocity_friction_b},
    {"velocity_friction_c", &ktFluidParameters::velocity_friction_c},
    {"vorticity", &ktFluidParameters::vorticity},
    {"pressure_acceleration", &ktFluidParameters::pressure_acceleration},
    {"velocity_advection", &ktFluidParameters::velocity_advection},
    {"pressure_advection", &ktFluidParameters::pressure_advection},
};

// Strips spaces, tabs and carriage returns from both ends, so "  life = 40 \r" becomes "life =
// 40"; a line of only those characters becomes empty.
std::string trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if(a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Reports the failing path on standard error so main can stop at the first file that could not be
// written.
bool write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    if(kt_fx_write_file(path, bytes.data(), bytes.size())) return true;
    std::cerr << "fxdata: cannot write " << path << "\n";
    return false;
}

} // namespace

// Parses the source line by line: a header switches the current section and, for [type] and
// [emitter], appends a new record that later properties fill through back(). The three files are
// written only after the whole source parsed; the first error ends the run with exit code 1.
int main(int argc, char** argv)
{
    if(argc != 3)
    {
        std::cerr << "usage: fxdata <effects.txt> <out folder>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if(!in)
    {
        std::cerr << "fxdata: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<ktParticleTypeRecord> types;
    std::vector<ktEmitterRecord> emitters;
    // Keys missing from the source, or a missing [wind] section, leave these fields as
    // constructed, and wind_data is written either way.
    ktFluidParameters wind;
    enum {
        none,
        type,
        emitter,
        wind_section
    } section = none;
    std::string line;
    // 1-based number of the current source line, used only in error messages.
    int number = 0;
    // Prints "file:line: message" and returns 1, so each caller can end main with return
    // fail(...).
    auto fail = [&](const std::string& what) {
        std::cerr << argv[1] << ":" << number << ": " << what << "\n";
        return 1;
    };
    while(std::getline(in, line))
    {
        ++number;
        // Everything from the first ';' on is dropped before trimming, so a ';' can never be part
        // of a value.
        line = trim(line.substr(0, line.find(';')));
        if(line.empty()) continue;
        if(line.front() == '[')
        {
            // Takes the text between '[' and the first ']', e.g. "emitter 5 dust_ground"; without
            // a ']' find gives npos and the rest of the line is used.
            std::istringstream head(line.substr(1, line.find(']') - 1));
            std::string kind;
            head >> kind;
            if(kind == "type")
            {
                // The record is appended before its id is parsed; if the id is missing the program
                // exits, so the half-made record is never written.
                types.emplace_back();
                if(!(head >> types.back().id)) return fail("type without an id");
                section = type;
            }
            else if(kind == "emitter")
            {
                emitters.emplace_back();
                // The name is one whitespace-delimited word; further words in the header are
                // ignored.
                if(!(head >> emitters.back().id >> emitters.back().name)) return fail("emitter without id and name");
                section = emitter;
            }
            else if(kind == "wind")
                section = wind_section;
            else
                return fail("unknown section " + kind);
            // Anything after the header's words, including text after ']', is ignored.
            continue;
        }
        const size_t eq = line.find('=');
        // Every non-header line must contain '=', including lines before the first section.
        if(eq == std::string::npos) return fail("expected key = value");
        const std::string key = trim(line.substr(0, eq));
        // The value side keeps its leading spaces; the stream extractions below skip them.
        std::istringstream value(line.substr(eq + 1));
        if(section == type)
        {
            // Properties always fill the most recent [type] record, so the same key given twice
            // keeps the last value.
            ktParticleTypeRecord& t = types.back();
            if(key == "sprites")
            {
                // Each whitespace-separated word is appended; several sprites lines accumulate,
                // and an empty value adds nothing.
                std::string name;
                while(value >> name) t.sprites.push_back(name);
            }
            else if(auto p = kPairs.find(key); p != kPairs.end())
            {
                // If no second number follows, the add field keeps its previous value; tokens
                // after the second number are ignored.
                float v = 0, add = 0;
                if(!(value >> v)) return fail("number expected for " + key);
                t.data.*(p->second.value) = v;
                if(value >> add)
                {
                    // A second number for a key without an add field is an error rather than being
                    // ignored.
                    if(!p->second.add) return fail(key + " takes one number");
                    t.data.*(p->second.add) = add;
                }
            }
            else if(auto b = kBools.find(key); b != kBools.end())
            {
                // A missing or non-numeric value leaves v at 0, so the flag becomes false instead
                // of failing.
                int v = 0;
                value >> v;
                t.data.*(b->second) = v != 0;
            }
            else if(auto i = kIds.find(key); i != kIds.end())
                value >> t.data.*(i->second);
            else
                return fail("unknown type property " + key);
        }
        else if(section == emitter)
        {
            // Emitter properties apply to the last [emitter] header, like type properties.
            ktEmitterRecord& e = emitters.back();
            if(key == "burst")
            {
                // Read like the type bools: nonzero is true and a bad value silently gives false.
                int v = 0;
                value >> v;
                e.burst = v != 0;
            }
            else if(key == "entry")
            {
                // The type id is stored as given; nothing here matches it against a [type]
                // section. Every element of r.values must follow in order, e.g. "entry = 3 2 0.5 0
                // 40 10 20".
                ktEmitterEntryRecord r;
                if(!(value >> r.type)) return fail("entry without a type id");
                for(float& f : r.values)
                    if(!(value >> f)) return fail("an entry has a type id and six numbers");
                e.entries.push_back(r);
            }
            else
                return fail("unknown emitter property " + key);
        }
        else if(section == wind_section)
        {
            auto w = kWind.find(key);
            // The key must be listed in kWind and its value numeric; a key given twice keeps the
            // last value.
            if(w == kWind.end() || !(value >> wind.*(w->second))) return fail("bad wind parameter " + key);
        }
        else
            return fail("a property outside a section");
    }
    // File names are appended to the folder with '/'; the folder itself is not created here.
    const std::string out = argv[2];
    // The || chain stops at the first failed write, so files already written stay on disk and the
    // later ones are skipped.
    if(!write(out + "/particle_info", kt_particle_records_bytes(types)) ||
       !write(out + "/emitter_info", kt_emitter_records_bytes(emitters)) ||
       !write(out + "/wind_data", kt_wind_file_bytes(wind)))
        return 1;
    // Printed only after all three files were written.
    std::printf("fxdata: %zu particle types, %zu emitters\n", types.size(), emitters.size());
    return 0;
}
