// Remote files: the list of file-server connections, finding or starting the
// server of a name, and the operations of remote file streams.
#include "rfile.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fname.h"
#include "install.h"
#include "ipc.h"
#include "mal.h"
#include "rfile_int.h"
#include "rfile_wire.h"
#include "user.h"

namespace {

// Longest host and user a server entry takes; host_node refuses longer ones rather than cut them.
constexpr size_t kMaxHost = 31;
constexpr size_t kMaxUser = 257;
// The password of a ':user:password' name is a field of exactly this many bytes followed by one
// separator byte; rname_at and rname_masked both count on that width.
constexpr size_t kPassword = 32;

stream_server_entry entry_records[4];
// Server entries are taken from this pool over the four records above by host_node, and given back
// by host_node when a start fails and by close_stream_servers.
mal_entry_pool entry_pool = {entry_records, 4, int32_t(sizeof(stream_server_entry)), -1, 0};
// Linked through next: host_node pushes each new entry at the head, and close_stream_servers pops
// them all.
stream_server_entry* servers;  // newest first

// The users of the entries (see rfile_track).
struct server_user {
  // Where a holder keeps its entry pointer; close_stream_servers sets it to NULL.
  stream_server_entry** server;
  // NULL, or a number that close_stream_servers sets to -1 along with the pointer.
  int32_t* dirno;
};
std::vector<server_user> server_users;
// The remote streams open for appending: their writes go to the end of the
// file wherever the server's position stands.
std::vector<const STREAM*> appending;

// Removes only the first listing of s; r_open calls it before adding, so a stream address that
// r_open opens again is listed once.
void forget_appending(const STREAM* s) {
  for (size_t i = 0; i < appending.size(); ++i)
    if (appending[i] == s) {
      appending.erase(appending.begin() + long(i));
      return;
    }
}

// Remote-file tracing is on while bit 0x400 of DEBUG_LEVEL is set.
bool trace() { return DEBUG_LEVEL & 0x400; }

// The name with its password starred; here it feeds only trace output.
const char* masked(const char* name, char (&buf)[512]) { return rname_masked(name, buf, sizeof buf); }

// Host and user of a remote name, and the '!' that ends the host.
struct remote_name {
  std::string host;
  std::string user;
  // Points into the parsed name, not into host, so rname_path and host_node can read what follows
  // it there.
  const char* bang = nullptr;
  // True for the ':user:password' form; the plain form leaves user empty.
  bool userpw = false;
};

// Colon form: user is the text between the first two colons, and host starts after the '@' that
// rname_at finds. Plain form: host starts after the last '}' before the '!', so '${ROOT}srv!/a'
// gives host 'srv'. Gives false without a '!', or in the colon form without the second ':' or the
// '@'.
bool parse(const char* name, remote_name& out) {
  if (!name) return false;
  const char* host = name;
  if (name[0] == ':') {
    const char* second = strchr(name + 1, ':');
    const char* at = rname_at(name);
    if (!second || !at) return false;
    out.userpw = true;
    out.user.assign(name + 1, size_t(second - name - 1));
    host = at + 1;
    out.bang = strchr(host, '!');
  } else {
    out.bang = strchr(name, '!');
    if (out.bang)
      for (const char* p = name; p < out.bang; ++p)
        if (*p == '}') host = p + 1;
  }
  if (!out.bang) return false;
  out.host.assign(host, size_t(out.bang - host));
  return true;
}

// Host and user must both match, so the same host under another login gets a server of its own.
stream_server_entry* find_entry(const std::string& host, const std::string& user) {
  for (stream_server_entry* e = servers; e; e = e->next)
    if (host == e->host && user == e->user) return e;
  return nullptr;
}

// The stream's server entry, or NULL with EBADF.
stream_server_entry* entry_of(intptr_t handle) {
  // r_open stores the STREAM's own address as its handle, which is why the handle is cast back
  // here.
  STREAM* s = reinterpret_cast<STREAM*>(handle);
  stream_server_entry* e = s ? s->server : nullptr;
  if (!e) errno = EBADF;
  return e;
}

int failed(int e) {
  errno = e;
  return -1;
}

}  // namespace

// ---- names ----

extern "C" char* rname_masked(const char* name, char* buf, size_t size) {
  // A NULL name is copied as empty; snprintf cuts a longer name to size - 1 bytes.
  if (!name) name = "";
  snprintf(buf, size, "%s", name);
  if (buf[0] != ':') return buf;
  char* pw = strchr(buf + 1, ':');
  if (!pw) return buf;
  ++pw;
  // Stars at most 32 bytes after the second ':', stopping early at the end of a short or cut copy.
  for (size_t i = 0; i < kPassword && *pw; ++i) *pw++ = '*';
  return buf;
}

extern "C" const char* rname_at(const char* name) {
  if (!name || name[0] != ':') return nullptr;
  const char* second = strchr(name + 1, ':');
  if (!second) return nullptr;
  // Password, separator, then the remote root: the '@' is not looked for
  // inside the password.
  if (strnlen(second + 1, kPassword + 1) < kPassword + 1) return nullptr;
  // The search starts past the 32 password bytes and the byte after them; a name too short for
  // that has no '@'.
  return strchr(second + 1 + kPassword + 1, '@');
}

const char* rname_path(const char* name) {
  remote_name rn;
  // Points into name just past the '!'.
  return parse(name, rn) ? rn.bang + 1 : nullptr;
}

const char* rname_resolved(const char* name, size_t* prefix) {
  // prefix becomes the length of the login up to and including the '@'; it stays 0 for a plain
  // name.
  if (prefix) *prefix = 0;
  if (!name) return nullptr;
  if (name[0] != ':') return name;
  const char* at = rname_at(name);
  // A colon name without its '@' gives NULL, while a plain name comes back whole.
  if (!at) return nullptr;
  if (prefix) *prefix = size_t(at + 1 - name);
  return at + 1;
}

bool rname_is_remote(const char* name) {
  const char* part = rname_resolved(name, nullptr);
  // When the login part cannot be resolved, the whole name is searched for '!' instead.
  return part ? strchr(part, '!') != nullptr : name && strchr(name, '!') != nullptr;
}

// ---- the servers ----

stream_server_entry* host_node(const char* name) {
  char m[512] = "";
  masked(name, m);
  if (trace()) fprintf(stderr, "\nhost_node(%s)", m);
  const char* prog = getvar("FS_SERVER");
  if (!prog) prog = "fs";
  remote_name rn;
  if (!parse(name, rn)) {
    errno = ENOENT;
    return nullptr;
  }
  if (rn.userpw && trace()) {
    char s[512], f[512];
    fprintf(stderr, "\nNew format filename = '%s'\n", m);
    fprintf(stderr, "\ns = '%s'", masked(rn.bang - rn.host.size(), s));
    fprintf(stderr, "\nfile = '%s'", masked(rn.bang + 1, f));
  }
  // A cut host or user would name another server: refused.
  if (rn.host.size() > kMaxHost || rn.user.size() > kMaxUser) {
    errno = ENOENT;
    return nullptr;
  }
  if (trace()) {
    fprintf(stderr, "host_node(): logon_name(%s)\n", rn.user.c_str());
    fprintf(stderr, "host_node(%s) host (%s)\n", m, rn.host.c_str());
  }
  // An existing connection for this host and user is reused, and nothing is started.
  if (stream_server_entry* e = find_entry(rn.host, rn.user)) return e;

  std::string server;
  // The process name is what precedes the '!' (the whole login for a colon name, else the host),
  // then '!', the program and get_release(). For 'srv!/a' with FS_SERVER unset, that is 'srv!fs'
  // followed by the release text.
  if (rn.userpw)
    server = std::string(name, size_t(rn.bang - name)) + '!' + prog + get_release();
  else
    server = rn.host + '!' + prog + get_release();
  if (trace()) fprintf(stderr, "attach_process(%s)\n", rname_masked(server.c_str(), m, sizeof m));

  std::string setting;  // whole, however long the value
  char* args[3] = {nullptr, nullptr, nullptr};
  int argc = 0;
  // With TOLM_SCM_GRP set, the server starts with '-set TOLM_SCM_GRP=value'; args[1] points into
  // setting, which outlives the attach_process call.
  if (const char* grp = getvar("TOLM_SCM_GRP")) {
    setting = std::string("TOLM_SCM_GRP=") + grp;
    args[0] = const_cast<char*>("-set");
    args[1] = setting.data();
    argc = 2;
  }
  // The entry is taken before the start and goes back to the pool if the start fails.
  auto* e = static_cast<stream_server_entry*>(mal_new_entry(&entry_pool));
  ipc_stream_pair pair = {nullptr, nullptr};
  if (attach_process(server.c_str(), pair, 1, argc, args) != 0) {
    if (trace()) fprintf(stderr, "attach_process failed\n");
    mal_free_entry(&entry_pool, e);
    errno = ENOENT;
    return nullptr;
  }
  if (trace()) fprintf(stderr, "attach_process oke\n");
  memcpy(e->host, rn.host.c_str(), rn.host.size() + 1);
  memcpy(e->user, rn.user.c_str(), rn.user.size() + 1);
  // Requests are written to wr and their answers read from rd.
  e->rd = pair[0];
  e->wr = pair[1];
  e->next = servers;
  servers = e;
  return e;
}

stream_server_entry* host_explode_node(const char* name, char* path, size_t path_size) {
  char m[512] = "";
  masked(name, m);
  size_t prefix = 0;
  // part is the name without its login, and the explosion works on it; the prefix is put back in
  // front of each candidate.
  const char* part = rname_resolved(name, &prefix);
  if (!part) {
    if (trace())
      fprintf(stderr,
              "sopen(%s) failed.\nValid format ':user:passwd:tse@machine!file_path' or 'machine!file_path'.", m);
    errno = ENOENT;
    return nullptr;
  }
  explode_state st;
  st.options = 0;
  char cand[EXPAND_FNAME_MAX];
  stream_server_entry* found = nullptr;
  errno = 0;
  for (int more = _explode_fname("sopen", part, cand, 0, &st); more;
       more = _explode_fname("sopen", part, cand, 0, &st)) {
    if (trace()) fprintf(stderr, "explode: %s, %s, %s\n", m, cand, st.last);
    if (!strchr(cand, '!')) continue;  // a local candidate has no server
    // A user-and-password name keeps its login in front of each candidate.
    std::string full = std::string(name, prefix) + cand;
    stream_server_entry* e = host_node(full.c_str());
    if (trace()) fprintf(stderr, "host_explode_node(%d), errno %d\n", e ? 1 : 0, e ? 0 : errno);
    if (!e) continue;
    const char* p = rname_path(full.c_str());
    // A path that does not fit sets ENAMETOOLONG and the next candidate is tried; the ENOENT after
    // the loop replaces it when none fits.
    if (!p || strlen(p) >= path_size) {
      errno = ENAMETOOLONG;
      continue;
    }
    strcpy(path, p);
    if (DEBUG_LEVEL & 0x80000) fprintf(stderr, "host_explode_node %s\n", cand);
    found = e;
    _explode_fname("sopen", part, cand, 1, &st);
    break;
  }
  // Records the candidate that found a server, or the unexploded part when none did.
  set_last_exploded_name(found ? cand : part);
  if (trace()) fprintf(stderr, "host_explode_node(%s) 0x%" PRIxPTR "\n", m, uintptr_t(found));
  if (!found) errno = ENOENT;
  return found;
}

void rfile_track(stream_server_entry** server, int32_t* dirno) { server_users.push_back({server, dirno}); }

// Removes only the first registration of that place.
void rfile_untrack(stream_server_entry** server) {
  for (size_t i = 0; i < server_users.size(); ++i)
    if (server_users[i].server == server) {
      server_users.erase(server_users.begin() + long(i));
      return;
    }
}

extern "C" void close_stream_servers(void) {
  // Holders are cleared before the entries go, so none keeps a pointer to a freed entry.
  for (const server_user& u : server_users) {
    *u.server = nullptr;
    if (u.dirno) *u.dirno = -1;
  }
  server_users.clear();
  while (stream_server_entry* e = servers) {
    servers = e->next;
    // Each server is told to quit before both its streams are closed and its entry returned.
    rfwire::put_quit(e->wr);
    rfwire::send(e->wr);
    sclose(e->rd);
    sclose(e->wr);
    mal_free_entry(&entry_pool, e);
  }
}

// ---- remote file streams ----

extern "C" int r_open(STREAM* s, const char* name, char* out_name, uint32_t flags, int mode) {
  char m[512] = "";
  if (trace()) fprintf(stderr, "\nr_open( FILE = '%s', EXP_PATH = '%s' )", masked(name, m), out_name ? out_name : "");
  // The server for the name is found or started, and it gets only the path after the '!'.
  stream_server_entry* e = host_node(name);
  if (!e) return failed(ENOENT);
  const char* path = rname_path(name);
  rfwire::put_open(e->wr, path, flags, mode);
  rfwire::send(e->wr);
  char served[256];
  bool cut = false;
  uint16_t h = 0;
  int err = rfwire::get_open(e->rd, served, sizeof served, &cut, &h);
  if (err) return failed(err);
  // The name handed back is "host!" and the server's name in 256 bytes.
  if (cut || strlen(e->host) + 1 + strlen(served) > 255) {
    // The file just opened on the server is closed again so its handle is not left open there;
    // reading the answer keeps it from being taken as the answer to a later request.
    rfwire::put_handle(e->wr, rfwire::kClose, h);
    rfwire::send(e->wr);
    rfwire::get_status(e->rd);
    return failed(ENAMETOOLONG);
  }
  if (out_name) {
    size_t h = strlen(e->host);
    memcpy(out_name, e->host, h);
    out_name[h] = '!';
    memcpy(out_name + h + 1, served, strlen(served) + 1);
  }
  s->server = e;
  s->rhandle = int16_t(h);
  // The handle is the stream itself, which entry_of casts back; tracking &s->server lets
  // close_stream_servers clear it.
  s->handle = reinterpret_cast<intptr_t>(s);
  rfile_track(&s->server, nullptr);
  forget_appending(s);
  if (flags & PO_APPEND) appending.push_back(s);
  return 0;
}

extern "C" int32_t r_read(intptr_t handle, void* buf, int32_t n) {
  stream_server_entry* e = entry_of(handle);
  if (!e) return -1;
  // A negative count is refused before anything is sent.
  if (n < 0) return failed(EINVAL);
  const uint16_t h = uint16_t(reinterpret_cast<STREAM*>(handle)->rhandle);
  rfwire::put_read(e->wr, h, uint32_t(n));
  rfwire::send(e->wr);
  uint32_t got = 0;
  int err = rfwire::get_read(e->rd, buf, uint32_t(n), &got);
  if (err) return failed(err);
  // An answer claiming more bytes than were asked for is treated as an error.
  if (got > uint32_t(n)) return failed(EIO);
  return int32_t(got);
}

extern "C" int32_t r_write(intptr_t handle, const void* buf, int32_t n) {
  stream_server_entry* e = entry_of(handle);
  if (!e) return -1;
  if (n < 0) return failed(EINVAL);
  const uint16_t h = uint16_t(reinterpret_cast<STREAM*>(handle)->rhandle);
  rfwire::put_write(e->wr, h, buf, uint32_t(n));
  rfwire::send(e->wr);
  uint32_t done = 0;
  int err = rfwire::get_u32(e->rd, &done);
  if (err) return failed(err);
  if (done > uint32_t(n)) return failed(EIO);
  return int32_t(done);
}

extern "C" int32_t r_seek(intptr_t handle, int32_t offset, int whence) {
  stream_server_entry* e = entry_of(handle);
  if (!e) return -1;
  const uint16_t h = uint16_t(reinterpret_cast<STREAM*>(handle)->rhandle);
  rfwire::put_seek(e->wr, h, offset, whence);
  rfwire::send(e->wr);
  uint32_t pos = 0;
  int err = rfwire::get_u32(e->rd, &pos);
  if (err) return failed(err);
  if (pos > uint32_t(INT32_MAX)) {
    // A place past INT32_MAX cannot be given: the server's file is put back
    // where it stood, behind the offset of a relative seek, or where the
    // stream stands for one from the end (a buffered stream's device stands
    // at its position when it seeks).
    const STREAM* s = reinterpret_cast<STREAM*>(handle);
    // For example, from 2147483000 a relative seek of +1000 answers 2147484000, above 2147483647,
    // so was is 2147483000 and the file is sought back there. An absolute seek gives -1, and the
    // file is not moved back.
    const int64_t was = whence == 1 ? int64_t(pos) - offset : whence == 2 && s->bufsize > 0 ? s->position : -1;
    if (was >= 0 && was <= INT32_MAX) {
      rfwire::put_seek(e->wr, h, int32_t(was), 0);
      rfwire::send(e->wr);
      rfwire::get_u32(e->rd, &pos);
    }
    // EOVERFLOW is returned whether or not the move back was made.
    return failed(EOVERFLOW);
  }
  return int32_t(pos);
}

extern "C" int r_close(intptr_t handle) {
  STREAM* s = reinterpret_cast<STREAM*>(handle);
  if (s) {  // the stream goes, whatever the server answers
    rfile_untrack(&s->server);
    forget_appending(s);
  }
  stream_server_entry* e = entry_of(handle);
  if (!e) return -1;
  rfwire::put_handle(e->wr, rfwire::kClose, uint16_t(s->rhandle));
  rfwire::send(e->wr);
  int err = rfwire::get_status(e->rd);
  // After a failed close the stream keeps its server pointer but is no longer tracked.
  if (err) return failed(err);
  s->server = nullptr;
  return 0;
}

extern "C" int r_fstat(STREAM* s, struct stat* st) {
  stream_server_entry* e = entry_of(reinterpret_cast<intptr_t>(s));
  if (!e) return -1;
  rfwire::put_handle(e->wr, rfwire::kFstat, uint16_t(s->rhandle));
  rfwire::send(e->wr);
  int err = rfwire::get_stat(e->rd, st);
  return err ? failed(err) : 0;
}

extern "C" int r_appending(const STREAM* s) {
  for (const STREAM* a : appending)
    if (a == s) return 1;
  return 0;
}

extern "C" int r_binmode(STREAM* s) {
  stream_server_entry* e = entry_of(reinterpret_cast<intptr_t>(s));
  // A missing server gives 0 with EBADF from entry_of; a failed answer also gives 0, with errno
  // taken from the answer.
  if (!e) return 0;
  rfwire::put_handle(e->wr, rfwire::kBinmode, uint16_t(s->rhandle));
  rfwire::send(e->wr);
  uint16_t answer = 0;
  int err = rfwire::get_u16(e->rd, &answer);
  if (err) {
    errno = err;
    return 0;
  }
  // Any nonzero answer gives 1.
  return answer != 0;
}
