// File-system operations on local names and names on a file server ("host!path").
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Access test of name (mode 0 exists, 2 write, 4 read, 6 both) with the effective
// ids. 0, or -1 with errno: EINVAL when the name cannot be expanded, ENOENT for a
// name on a file server (none can be reached).
int stream_access(const char* name, int mode);

#ifdef __cplusplus
}
#endif
