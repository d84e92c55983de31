// Network and IPC: connections to server processes.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// One connection to another process.
typedef struct ipc_connect ipc_connect;

// The read handle of a socket or pipe connection, else -1.
int ipc_fileno(ipc_connect* c);

#ifdef __cplusplus
}
#endif
