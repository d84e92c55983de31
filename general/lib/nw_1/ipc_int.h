// Network and IPC: functions shared between the modules of this library (and
// reached by its tests and fuzz targets), not part of its interface.
#pragma once
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "ipc.h"
#include "server.h"
#include "textutil.h"

namespace nw {

// Walks the lines of a text ending in two NULs (lib/ipc_info, the remote-info
// file) into line (size bytes) and argv (max + 1 slots), leaving out empty and
// comment lines and lines of more than max fields. For each line whose first
// field is key (without regard to case when nocase) it calls entry(line number
// in the text, every line counted,
// argv, field count), or cut(line number) when the line was longer than its
// buffer. entry returns 0 to go on; any other result ends the walk and is
// returned. 1 when no entry ended it.
template <typename Entry, typename Cut>
int scan_entries(const char* text, char* line, int size, char** argv, int max, const char* key, bool nocase,
                 Entry entry, Cut cut) {
  const size_t keylen = strlen(key);
  int lineno = 0;
  for (const char* pos = text; *pos;) {
    // The reader skips the empty lines (and lines of blanks) in front of a
    // line: they count all the same.
    for (const char* p = pos; *p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r'; ++p)
      if (*p == '\n') ++lineno;
    int was_cut = 0;
    pos = read_info_line(pos, line, size, &was_cut);
    ++lineno;
    if (!line[0] || line[0] == '#') continue;
    if (was_cut) {
      // Only the first field is looked at: it names the entry to report.
      if (strcspn(line, " \t") == keylen && (nocase ? strncasecmp(line, key, keylen) : strncmp(line, key, keylen)) == 0)
        cut(lineno);
      continue;
    }
    if (!modify_arglist(argv, max, line, " \t", " \t", 1)) continue;
    if ((nocase ? strcasecmp(argv[0], key) : strcmp(argv[0], key)) != 0) continue;
    int count = 0;
    while (argv[count]) ++count;
    if (int r = entry(lineno, argv, count)) return r;
  }
  return 1;
}

// Makes each NUL byte among the first n bytes of text (a file's content as
// read) a blank, reporting its line under keyword with the file's name, so
// that the line is read whole and the lines behind it are read at all.
void nul_bytes_as_blanks(char* text, long n, const char* file, const char* keyword);

// Scans the text of lib/ipc_info (NUL-terminated, ending in two NULs) for the
// logical name; fills the transport flag and path of info. 0 or -1 (reported).
int scan_server_table(const char* text, const char* name, server_info* info, int inproc);

// Scans the text of a remote-info file (ending in two NULs) read from path for
// host. 0 or -1 (reported).
int scan_remote_info(const char* text, const char* path, const char* host, remote_info* entry);

// Descrambles the 32-character form of a password into plain (33 bytes).
void descramble(const char* scrambled, char* plain);

// Stores this host's short name once per process (GetHostName, the official name
// when the hosts file or the resolver knows the host).
void set_own_hostname_once();

// The official name of host name into out (size bytes): from the hosts file
// when it lists the name, else from the resolver, asked within the attach time
// limit. false when neither gives one in time.
bool official_host_name(const char* name, char* out, size_t size);

// The hosts file (the system's; a test build names its own).
const char* hosts_file();

// What a remote start-up exchange reports when its connection is lost.
struct boot_info {
  const char* server;
  const char* root;
  const char* boot;
  const char* host;
  const char* user;
};

// True when tag (host!server) is a whole element of the comma-separated boot
// path.
bool boot_path_has(const char* boot_path, const char* tag);

// The first argument of a locally started server: name+(tolm:<pid>/LSOCKET<set>).
void local_decoration(char* out, int size, const char* name);
// The last fixed argument of a remotely started server:
// tolm[<user>]@<this host>:<pid>/SOCKET<set>.
void remote_decoration(char* out, int size, const char* user);

// The command line of a started program's argument vector (argc texts, the
// first the program's name): the texts joined by single blanks, as they stand
// when that is how the system's command-line parser gives them back, else in
// double quotes (backslashes before a quote doubled, a double quote inside
// escaped). The program is given the vector itself; the line is what reports
// show and what the command-line area bounds.
std::string command_line(int argc, char* const* argv);

// The start-up exchange with the boot program of the other host on a new
// connection: the arguments, both acknowledgements, the new boot path, all
// within the attach time limit (a read or write past it takes the road of a
// lost connection). 0, or -1 with the network error set (the pair is then
// closed and emptied).
int boot_exchange(ipc_stream_pair pair, const boot_info& info, int argc, char** argv);

// Reads one text of a start-up exchange from r into buf (size bytes): up to and
// including its NUL, never more than size bytes. True when the NUL came; false
// when it did not come within size bytes (buf then holds the first size - 1
// characters) or the stream ended. With a deadline (milliseconds of now_ms, 0:
// none), each read of the socket s waits only for what is left of it.
bool read_exchange_text(STREAM* r, char* buf, int size, int s, long long deadline);

// The boot path a remotely started server receives: at most 1035 characters
// and its NUL.
constexpr int kBootPathSize = 1036;
// Reads it from r into path (kBootPathSize bytes): false when it is longer or
// the stream ended.
bool read_boot_path(STREAM* r, char* path);

// The rexec port of the setting TOLM_REXEC_PORT (read once), in network order;
// 0 when it is not set.
int rexec_port_setting();

// The boot path of this process (NULL until a client hands one over).
const char* own_boot_path();

// Milliseconds of the monotonic clock.
long long now_ms();
// True when s becomes readable within ms (an interrupted wait goes on for what
// is left of ms).
bool readable(int s, int ms);

// Seconds a started child has to connect back: IPC_ATTACH_TIMEOUT when it is a
// positive number (at most a day), else 60.
int attach_wait();

// The process-set part of a started server's decoration: "<set>", or "" when
// this process has none.
const char* process_set_part(char* buf, size_t size);

// The inode (0 when no process holds it any more) and owner of the IPv4 TCP
// socket whose own end is `from` and whose other end is `to`: false when the
// kernel knows no such socket. The kernel is asked for that one socket (its
// socket-diagnostics interface); where that interface is missing, its table in
// /proc/net/tcp is read line by line. by_table forces the table.
bool tcp_socket_of(const struct sockaddr_in& from, const struct sockaddr_in& to, unsigned long* inode,
                   unsigned long* uid, bool by_table = false);

// Copies src into dst (size bytes) when it fits: false, with dst untouched,
// when it does not.
bool copy_fits(char* dst, int size, const char* src);

// A listener on the address of the own end of the connected socket connected,
// at a port the system picks, with room for one waiting connection: what a
// peer of that connection can reach. The socket (port gets its port), or -1
// (reported).
int listen_beside(int connected, int* port);

}  // namespace nw
