// Pieces shared by the stream layer's open by name, the remote streams and the
// file-system operations. Not part of the library's interface.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "rfile.h"

// The file server of a remote name: the entry of its host and user when one is
// connected, else one started through the network layer. NULL with errno
// ENOENT when the name names no host (no '!', a host over 31 or a user over 257
// characters, a user-and-password name without its '@') or the server cannot
// be reached.
stream_server_entry* host_node(const char* name);

// The path of a remote name sent to its server: the text behind the '!' that
// ends the host; NULL when there is none.
const char* rname_path(const char* name);

// The part of a name that is resolved into candidates: behind the '@' of the
// user-and-password form (NULL when that form has none), else the name. *prefix
// receives the length of the text in front of it.
const char* rname_resolved(const char* name, size_t* prefix);

// True when a path operation on name goes to a file server.
bool rname_is_remote(const char* name);

// Resolves a remote name for a path operation: the candidates of its logical
// name are tried in turn, and the first whose file server is reached gives the
// entry and, in path (path_size bytes), the path sent. NULL with errno ENOENT
// when no server is reached (or the path does not fit). Sets the last exploded
// name.
stream_server_entry* host_explode_node(const char* name, char* path, size_t path_size);

// Sets the last exploded name (at most 255 characters, forward slashes).
void set_last_exploded_name(const char* name);

// The remote streams and listings that use a server entry: close_stream_servers
// detaches them (server NULL; a listing's number -1), so that they fail
// instead of using a connection that is gone. dirno is NULL for a stream.
void rfile_track(stream_server_entry** server, int32_t* dirno);
void rfile_untrack(stream_server_entry** server);
