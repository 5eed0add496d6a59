// Script bindings of the raw sockets: kt_socket.
#include "online/socket.h"
#include "script/ref_counted_api.h"
#include "script/script_api.h"
#include "script/script_binding.h"

namespace {

// The bool reaches the constructor unchanged: true makes a datagram (UDP) socket, false a stream
// (TCP) one.
ktNetworkConnection* socket_factory(bool datagram) { return new ktNetworkConnection(datagram); }

// The members return const std::string&, but the script declarations return string by value, so
// these free functions copy the address out and are bound with the object passed as the first
// argument.
std::string local_ip(ktNetworkConnection* self) { return self->local_ip(); }
std::string remote_ip(ktNetworkConnection* self) { return self->remote_ip(); }

} // namespace

// How the object serializer handles requests and sockets (online_serial.cpp).
void register_online_serial_types();

void register_socket_api(asIScriptEngine* engine)
{
    register_online_serial_types();
    const char* type = "kt_socket";
    register_ref_type(engine, type, false);
    // The factory hands scripts a kt_socket@ handle to a newly allocated object.
    MW_CHECK(engine->RegisterObjectBehaviour(type, asBEHAVE_FACTORY, "kt_socket@ f(bool)", asFUNCTION(socket_factory),
                                             asCALL_CDECL),
             "kt_socket factory");

    // Each entry pairs a script declaration with its native function and calling convention, so
    // one loop can register every method.
    struct Method {
        const char* decl;
        asSFuncPtr fn;
        asDWORD convention;
    };
    // accept() is declared as a kt_socket@ handle because the native call gives the caller the new
    // connection's reference, or null when none is pending.
    const Method methods[] = {
        {"bool connect(const string &in, int)", asMETHOD(ktNetworkConnection, connect), asCALL_THISCALL},
        {"bool bind(const string& in, int)", asMETHOD(ktNetworkConnection, bind), asCALL_THISCALL},
        {"bool listen()", asMETHOD(ktNetworkConnection, listen), asCALL_THISCALL},
        {"kt_socket@ accept()", asMETHOD(ktNetworkConnection, accept), asCALL_THISCALL},
        {"int state()", asMETHOD(ktNetworkConnection, state), asCALL_THISCALL},
        {"bool wait(int)", asMETHOD(ktNetworkConnection, wait), asCALL_THISCALL},
        {"string read()", asMETHOD(ktNetworkConnection, read), asCALL_THISCALL},
        {"int write(const string& in)", asMETHOD(ktNetworkConnection, write), asCALL_THISCALL},
        {"int write_to(const string& in, const string& in, int)", asMETHOD(ktNetworkConnection, write_to),
         asCALL_THISCALL},
        {"string local_ip()", asFUNCTION(local_ip), asCALL_CDECL_OBJFIRST},
        {"string remote_ip()", asFUNCTION(remote_ip), asCALL_CDECL_OBJFIRST},
        {"int local_port()", asMETHOD(ktNetworkConnection, local_port), asCALL_THISCALL},
        {"int remote_port()", asMETHOD(ktNetworkConnection, remote_port), asCALL_THISCALL},
        {"string wan_ip()", asMETHOD(ktNetworkConnection, wan_ip), asCALL_THISCALL},
    };
    // Each registration is checked with its own declaration as the message.
    for(const Method& m : methods) MW_CHECK(engine->RegisterObjectMethod(type, m.decl, m.fn, m.convention), m.decl);
}
