// Network and IPC: server lookup and this host's name.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// This host's name into buf (size bytes). 0, or -1 with buf emptied (reported
// under "ipc").
int GetHostName(char* buf, int size);

#ifdef __cplusplus
}
#endif
