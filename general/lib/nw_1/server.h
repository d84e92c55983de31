// Network and IPC: server lookup through the installation's server table
// lib/ipc_info, the remote-info file of the remote hosts, and this host's name.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The lookup result of a logical server name.
typedef struct server_info {
  uint32_t flags;        // connection flags: 0x100 local plus 0x20, 0x40 or 0x1000; 0x220 remote
  char name[128];        // logical name (behind the '!' of a remote name)
  char path[128];        // program or library path, expanded; empty for a remote server
  char host[128];        // host of a remote server, else empty
  char user[257];        // user given in a remote name, else empty
  char password[33];     // plain password of a remote name
  char remote_root[128]; // installation directory on the remote host, from a remote name
} server_info;

// Login methods of a remote host.
enum { RI_REXEC = 0, RI_TOLM = 1, RI_SSPI = 2, RI_UNILOG = 3 };

// One host entry of the remote-info file.
typedef struct remote_info {
  char host[128];         // as written in the file
  char remote_dir[256];   // installation directory on that host
  char password[33];      // plain password, or empty
  char login_user[257];   // "tolm" unless the six-field form names another
  char domain_user[258];  // domain, backslash and user, or empty
  int32_t option1;        // yes/no options of the six-field form (1 = "yes")
  int32_t option2;
  char port[12];          // port text of the protocol word, or empty
  int32_t method;         // RI_*
} remote_info;

// The client configuration record of the client mode (BaseIsTW), from which
// ipc_remote_info takes the remote host in that mode. Nothing on this system
// fills it.
typedef struct tw_config_info {
  char host[128];
  char port[12];
  char login_user[257];
  char remote_dir[256];
  char method[16];     // "TOLM", "SSPI" or another text (rexec)
  char password[33];   // scrambled form, 32 characters, or empty
  char domain[256];
} tw_config_info;
extern tw_config_info config_info;

// Resource hide_combo_errors (HIDE_COMBO_ERRORS): a second in-process server
// falls back to its standalone line without a warning.
extern int hide_combo_errors;

// Looks up a logical server name: a name with '!' is remote (host!name, or
// :user:<32 scrambled>:root@host!name) and reads no file; any other name is
// searched in lib/ipc_info, in-process lines only when inproc is 1. 0 or -1
// (reported). Names and values longer than the fields above are refused.
int get_server_info(const char* name, server_info* info, int inproc);

// The remote-info entry of host (lib/user/r/rtolm, else lib/user/rtolm). 0 or -1
// (reported).
int ipc_remote_info(remote_info* entry, const char* host);

// This host's name into buf (size bytes). 0, or -1 with buf emptied (reported
// under "ipc").
int GetHostName(char* buf, int size);

// This host's domain (the official name behind its first '.') into buf (256
// bytes): 0, or -1 with buf empty when none is known.
int GetDomainName(char* buf);

// Copies the next line of a NUL-terminated text behind leading white space into
// line (at most size - 1 bytes, a CR before the end dropped) and returns the
// position behind its LF. A line that does not fit is cut, and *cut (when given)
// is set to 1; else 0. An empty remainder gives an empty line and the position
// behind the NUL (texts end in two NULs).
const char* read_info_line(const char* pos, char* line, int size, int* cut);

#ifdef __cplusplus
}
#endif
