// What the client offers inside the library beyond its programming
// interface: the fuzz target drives a client over a socket of its own.
#pragma once

#include "ua_client.h"

namespace ua {

// As UA_Client_connect, over the connected socket fd (which the client then
// owns) instead of a TCP connection to the URL's host.
UA_StatusCode client_connect_socket(UA_Client* client, int fd, const char* endpointUrl);

}  // namespace ua
