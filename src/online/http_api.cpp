// Script bindings of HTTP requests: http_score, kt_http_request and the
// backend functions.

#include "script/script_api.h"

#include "online/http_request.h"
#include "online/http_score.h"
#include "persist/object_serializer.h"
#include "script/ref_counted_api.h"
#include "script/script_binding.h"

#include <angelscript.h>

#include <cstddef>
#include <new>
#include <string>

namespace {

// AngelScript allocates a value type's memory and passes it here to be constructed with placement
// new. Under asCALL_CDECL_OBJLAST the object pointer comes last, after the copy source in the next
// function.
void score_construct(void* memory) { new (memory) ktHttpScore(); }

void score_copy_construct(const ktHttpScore& other, void* memory) { new (memory) ktHttpScore(other); }

// Runs the destructor only, and the memory stays the script engine's to free.
void score_destruct(ktHttpScore* self) { self->~ktHttpScore(); }

// Returns self so the call matches the registered declaration, which gives back an http_score
// reference.
ktHttpScore& score_assign(const ktHttpScore& other, ktHttpScore* self)
{
    *self = other;
    return *self;
}

void register_http_score(asIScriptEngine* engine)
{
    const char* t = "http_score";
    // asGetTypeTraits reads from ktHttpScore whether it has a default constructor, copy
    // constructor, destructor and assignment, and the behaviours registered below supply each of
    // those.
    MW_CHECK(engine->RegisterObjectType(t, sizeof(ktHttpScore), asOBJ_VALUE | asGetTypeTraits<ktHttpScore>()), t);
    MW_CHECK(engine->RegisterObjectBehaviour(t, asBEHAVE_CONSTRUCT, "void f()", asFUNCTION(score_construct),
                                             asCALL_CDECL_OBJLAST),
             "http_score()");
    MW_CHECK(engine->RegisterObjectBehaviour(t, asBEHAVE_CONSTRUCT, "void f(const http_score &in)",
                                             asFUNCTION(score_copy_construct), asCALL_CDECL_OBJLAST),
             "http_score(const http_score &in)");
    MW_CHECK(engine->RegisterObjectBehaviour(t, asBEHAVE_DESTRUCT, "void f()", asFUNCTION(score_destruct),
                                             asCALL_CDECL_OBJLAST),
             "~http_score");
    MW_CHECK(engine->RegisterObjectMethod(t, "http_score &opAssign(const http_score &in)", asFUNCTION(score_assign),
                                          asCALL_CDECL_OBJLAST),
             "http_score::opAssign");
    // Properties are bound by byte offset into ktHttpScore, so each script type named here has to
    // match its C++ field in size. The engine reads and writes the field memory directly.
    const struct {
        const char* decl;
        int offset;
    } props[] = {
        {"string user_name", int(offsetof(ktHttpScore, user_name))},
        {"uint user_uid", int(offsetof(ktHttpScore, user_uid))},
        {"uint replay_uid", int(offsetof(ktHttpScore, replay_uid))},
        {"uint time", int(offsetof(ktHttpScore, time))},
        {"uint rank", int(offsetof(ktHttpScore, rank))},
        {"uint8 score1", int(offsetof(ktHttpScore, score1))},
        {"uint8 score2", int(offsetof(ktHttpScore, score2))},
        {"uint score_uid", int(offsetof(ktHttpScore, score_uid))},
        {"uint character_id", int(offsetof(ktHttpScore, character_id))},
    };
    for(const auto& p : props) MW_CHECK(engine->RegisterObjectProperty(t, p.decl, p.offset), p.decl);
}

// The URL is the backend base, read at this moment, plus the endpoint plus ".php". The replay
// endpoint gets the replay limits and any other the service limits.
ktHttpRequest* request_factory(const std::string& endpoint) { return ktHttpRequest::for_endpoint(endpoint); }

// The version is ignored, so a script may call this and nothing changes.
void set_tracking_version(uint32_t) {}

// Wraps get_error_string, which returns a const reference, so the script receives its own string
// as the declaration says.
std::string request_error_string(ktHttpRequest* self) { return self->get_error_string(); }

} // namespace

// How the object serializer handles requests and sockets (online_serial.cpp).
void register_online_serial_types();

void register_http_api(asIScriptEngine* engine)
{
    register_http_score(engine);
    register_serial_value_type("http_score");
    register_online_serial_types();

    const char* t = "kt_http_request";
    register_ref_type(engine, t, false);
    // A factory is a plain CDECL function because no object exists yet, only the endpoint
    // argument.
    MW_CHECK(engine->RegisterObjectBehaviour(t, asBEHAVE_FACTORY, "kt_http_request@ f(const string &in)",
                                             asFUNCTION(request_factory), asCALL_CDECL),
             "kt_http_request factory");
    const struct {
        const char* decl;
        asSFuncPtr fn;
        asDWORD convention;
    } methods[] = {
        {"int submit()", asMETHOD(ktHttpRequest, submit), asCALL_THISCALL},
        {"void add_var(const string &in, const string &in)", asMETHOD(ktHttpRequest, add_var), asCALL_THISCALL},
        {"int get_state()", asMETHOD(ktHttpRequest, get_state), asCALL_THISCALL},
        {"void update()", asMETHOD(ktHttpRequest, update), asCALL_THISCALL},
        {"void set_result_string(const string& in)", asMETHOD(ktHttpRequest, set_result_string), asCALL_THISCALL},
        {"string get_result_string()", asMETHOD(ktHttpRequest, get_result_string), asCALL_THISCALL},
        {"string get_error_string()", asFUNCTION(request_error_string), asCALL_CDECL_OBJLAST},
    };
    for(const auto& m : methods) MW_CHECK(engine->RegisterObjectMethod(t, m.decl, m.fn, m.convention), m.decl);

    // Requests already built keep the base they were made with. Before any call the base is empty,
    // so a factory URL is just the endpoint plus ".php".
    register_global(engine, "void set_backend_index(uint)", asFUNCTION(set_backend_index));
    register_global(engine, "void set_tracking_version(uint)", asFUNCTION(set_tracking_version));
}
