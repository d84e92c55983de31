// 10 MB written and read back through a stream: on a file server of another
// host (this machine as "localhost", logged in at the stand-in daemon of
// tools/logind, the stand-in file server of tools/fileserver started by the
// boot program before the timing), against a local stream on a file of the same
// file system.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_paths.h"
#include "bench_peers.h"
#include "fsops.h"
#include "install.h"
#include "rfile.h"
#include "scramble.h"
#include "stream.h"

// Passed to posix_spawn so that the login daemon inherits this process's environment.
extern char** environ;

namespace {

// kTotal is exactly 160 pieces of kPiece bytes, so the write and read loops cover every byte and
// never need a short final piece.
constexpr int32_t kTotal = 10 * 1024 * 1024;
constexpr int32_t kPiece = 65536;

// A client installation, the other host's installation, its login daemon and a
// file server already started.
struct OtherHost {
  std::string client, remote;
  pid_t daemon = -1;
  // Set only when every step of the constructor succeeds; any early return leaves it false, and
  // run then skips both benchmarks.
  bool ok = false;

  OtherHost() {
    // mkdtemp replaces the XXXXXX in place, so the templates must be writable arrays.
    char c[] = "/tmp/benchrfclientXXXXXX", r[] = "/tmp/benchrfhostXXXXXX";
    if (!mkdtemp(c) || !mkdtemp(r)) return;
    client = c;
    remote = r;
    namespace fs = std::filesystem;
    fs::create_directories(client + "/lib/user/r");
    fs::create_directories(client + "/log");
    for (const char* d : {"/bin", "/lib", "/log"}) fs::create_directories(remote + d);
    const std::string boot = std::string(LANMOR_BINARY_DIR) + "/tools/ipcboot/ipc_boot";
    if (symlink(boot.c_str(), (remote + "/bin/ipc_boot").c_str()) != 0) return;
    // One line naming the file server program, keyed by "fs" and the release from get_release.
    std::ofstream(remote + "/lib/ipc_info")
        << "fs" << get_release() << " s " << LANMOR_BINARY_DIR << "/tools/fileserver/fileserver\n";
    const std::string users = remote + "/users";
    // The daemon's users file with one user and password, restricted to the owner by the chmod
    // below.
    std::ofstream(users) << "tolm bench-pw\n";
    chmod(users.c_str(), 0600);

    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The daemon's standard output goes into the pipe, and the child closes its copy of the read
    // end.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string prog = std::string(LANMOR_BINARY_DIR) + "/tools/logind/tolmlogind", u = "--users", l = "--log",
                log = remote + "/log/tolmlogind.log";
    char* argv[] = {prog.data(), u.data(), const_cast<char*>(users.c_str()), l.data(), log.data(), nullptr};
    int rc = posix_spawn(&daemon, prog.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes its write end, so fgets sees end of file if the daemon exits before
    // printing.
    close(out[1]);
    if (rc != 0) return;
    char line[128] = "";
    FILE* f = fdopen(out[0], "r");
    // Blocks until the daemon writes its first line, which carries the port it listens on.
    if (!f || !fgets(line, sizeof line, f)) return;
    fclose(f);
    int port = 0;
    // A line "tolmlogind ready port 5123" gives port 5123; any other first line leaves ok false.
    if (sscanf(line, "tolmlogind ready port %d", &port) != 1) return;

    char scrambled[33];
    if (tolm_encrypt("bench-pw", scrambled) != 0) return;
    // The client's entry for localhost: the daemon's port, the remote installation's path and the
    // scrambled password.
    std::ofstream(client + "/lib/user/r/rtolm") << "localhost TOLM:" << port << "!" << remote << " " << scrambled << "\n";
    // TSE is set both in the environment and through set_tse, so the stream code and any child it
    // starts see the client installation.
    setenv("TSE", client.c_str(), 1);
    set_tse(client.c_str());
    struct stat st;
    ok = stream_stat("localhost!${TSE}", &st) == 0;  // starts the server
  }
  // Stream servers are closed before the daemon is stopped, and the error_code overloads keep a
  // failed removal from throwing.
  ~OtherHost() {
    close_stream_servers();
    if (daemon > 0) {
      kill(daemon, SIGTERM);
      waitpid(daemon, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(client, ec);
    std::filesystem::remove_all(remote, ec);
  }
};

OtherHost& other_host() {
  // Built once, on the first call from either benchmark, and torn down at program exit.
  static OtherHost h;
  return h;
}

// Writes kTotal bytes to name, reads them back and compares.
bool write_and_read(const std::string& name, const std::string& data, std::string& back) {
  STREAM* w = tolm_sopen(name.c_str(), "w");
  if (!w) return false;
  for (int32_t off = 0; off < kTotal; off += kPiece)
    if (swrite_blok(data.data() + off, kPiece, w) != kPiece) return false;
  if (sclose(w) != 0) return false;
  STREAM* r = tolm_sopen(name.c_str(), "r");
  if (!r) return false;
  for (int32_t off = 0; off < kTotal; off += kPiece)
    if (sread_blok(back.data() + off, kPiece, r) != kPiece) return false;
  sclose(r);
  return back == data;
}

void run(benchmark::State& state, const std::string& name) {
  OtherHost& h = other_host();
  if (!h.ok) {
    state.SkipWithError("the other host could not be set up");
    return;
  }
  std::string data(size_t(kTotal), '\0'), back(size_t(kTotal), '\0');
  // Byte i is i*7 + i/4096 cut to a char, for example i = 4097 gives 28680, which is 8; the extra
  // term shifts the pattern at each 4096-byte boundary.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + (i >> 12));
  for (auto _ : state)
    if (!write_and_read(name, data, back)) state.SkipWithError("the data did not come back");
  // Each iteration moves the data both ways, so 3 iterations count 3 × 10 MiB × 2 = 60 MiB.
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal * 2);
}

// A name with "localhost!" is opened through the other host's file server.
void BM_RemoteStream10MB(benchmark::State& state) { run(state, "localhost!${TSE}/bench.dat"); }
// A plain path in the client directory, on the same file system as the remote one.
void BM_LocalStream10MB(benchmark::State& state) { run(state, other_host().client + "/bench.dat"); }

BENCHMARK(BM_RemoteStream10MB)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalStream10MB)->Iterations(3)->Unit(benchmark::kMillisecond);
LANMOR_BENCH_PEERS(BM_RemoteStream10MB, BM_LocalStream10MB);

}  // namespace
