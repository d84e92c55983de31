// Round trips of framed messages (a 4-byte length and the bytes) of 1 byte and
// 64 KiB: through the stream pair of a connection to the stand-in server
// (tools/ipcsrv, attached by name over loopback TCP, and over a named pipe),
// against a plain socket pair to a forked child that echoes with read and write.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_paths.h"
#include "bench_peers.h"
#include "byteorder.h"
#include "install.h"
#include "ipc.h"

namespace {

// One attached stand-in for the whole run, in a temporary installation.
struct Attached {
  std::string dir;
  ipc_stream_pair pair = {nullptr, nullptr};
  ipc_stream_pair pipe_pair = {nullptr, nullptr};
  Attached() {
    char tmpl[] = "/tmp/benchipcXXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    std::filesystem::create_directories(dir + "/lib");
    std::ofstream(dir + "/lib/ipc_info") << "echo s " << LANMOR_BINARY_DIR << "/tools/ipcsrv/ipcsrv\n"
                                        << "pipe p " << LANMOR_BINARY_DIR << "/tools/ipcsrv/ipcsrv\n";
    setenv("TSE", dir.c_str(), 1);
    set_tse(dir.c_str());
    if (attach_process("echo", pair, 1, 0, nullptr) != 0) abort();
    if (attach_process("pipe", pipe_pair, 1, 0, nullptr) != 0) abort();
  }
  ~Attached() { std::filesystem::remove_all(dir); }
};

bool read_all(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t k = read(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

bool write_all(int fd, const void* buf, size_t n) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// A forked child echoing framed messages on a socket pair with read and write.
struct PlainPeer {
  int fd = -1;
  PlainPeer() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    if (fork() == 0) {
      close(sv[0]);
      std::string buf;
      for (;;) {
        unsigned char len[4];
        if (!read_all(sv[1], len, 4)) _exit(0);
        size_t n = size_t(len[0]) << 24 | size_t(len[1]) << 16 | size_t(len[2]) << 8 | len[3];
        buf.resize(n + 4);
        memcpy(buf.data(), len, 4);
        // The answer goes out in one write, as the stream pair's flush sends it.
        if (!read_all(sv[1], buf.data() + 4, n) || !write_all(sv[1], buf.data(), n + 4)) _exit(0);
      }
    }
    close(sv[1]);
    fd = sv[0];
  }
};

Attached& attached() {
  static Attached a;
  return a;
}

PlainPeer& plain() {
  static PlainPeer p;
  return p;
}

void round_trips(benchmark::State& state, ipc_stream_pair& pair) {
  const int32_t n = int32_t(state.range(0));
  std::string out(size_t(n), 'm'), in(size_t(n), '\0');
  for (auto _ : state) {
    w_long(pair[1], n);
    swrite_blok(out.data(), n, pair[1]);
    sflush(pair[1]);
    if (r_long(pair[0]) != n || sread_blok(in.data(), n, pair[0]) != n) state.SkipWithError("short answer");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n * 2);
}

void BM_ConnectionRoundTrip(benchmark::State& state) { round_trips(state, attached().pair); }
void BM_PipeRoundTrip(benchmark::State& state) { round_trips(state, attached().pipe_pair); }

void BM_SocketpairRoundTrip(benchmark::State& state) {
  const int fd = plain().fd;
  const size_t n = size_t(state.range(0));
  std::string out(n + 4, 'm'), in(n + 4, '\0');
  out[0] = char(n >> 24);
  out[1] = char(n >> 16);
  out[2] = char(n >> 8);
  out[3] = char(n);
  for (auto _ : state) {
    if (!write_all(fd, out.data(), out.size()) || !read_all(fd, in.data(), in.size()))
      state.SkipWithError("short answer");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n) * 2);
}

BENCHMARK(BM_ConnectionRoundTrip)->Arg(1)->Arg(65536);
BENCHMARK(BM_PipeRoundTrip)->Arg(1)->Arg(65536);
BENCHMARK(BM_SocketpairRoundTrip)->Arg(1)->Arg(65536);
LANMOR_BENCH_PEERS(BM_ConnectionRoundTrip, BM_PipeRoundTrip, BM_SocketpairRoundTrip);

}  // namespace
