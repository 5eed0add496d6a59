// How the object serializer handles requests and sockets. Both stand for a
// transfer or a connection of this process, which no byte string can carry:
// nothing of them is written, and reading or copying gives a new one, idle
// (a request never submitted, to no address; a stream socket never opened).

#include "online/http_request.h"
#include "online/socket.h"
#include "persist/object_serializer.h"

#include <string>

void register_online_serial_types()
{
    ktSerialEngineType request;
    request.write = serial_write_nothing;
    request.read = serial_read_nothing;
    request.allocate = [](ktSerialReader&, asITypeInfo*) -> void* { return new ktHttpRequest(std::string()); };
    request.copy = [](ktForkContext&, void*, asITypeInfo*) -> void* { return new ktHttpRequest(std::string()); };
    request.ref_counted = true;
    register_serial_engine_type("kt_http_request", request);

    ktSerialEngineType socket;
    socket.write = serial_write_nothing;
    socket.read = serial_read_nothing;
    socket.allocate = [](ktSerialReader&, asITypeInfo*) -> void* { return new ktNetworkConnection(false); };
    socket.copy = [](ktForkContext&, void*, asITypeInfo*) -> void* { return new ktNetworkConnection(false); };
    socket.ref_counted = true;
    register_serial_engine_type("kt_socket", socket);
}
