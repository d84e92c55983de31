// Serving 1, 16 and 64 socket pairs with one-byte ping-pong: IpcWait in the wait
// mode and in the select mode, each pair's connection stream registered with a
// callback that reads the byte and answers one, against a plain poll loop that
// reads and answers on the same descriptors. One round writes a byte to every
// pair, serves them all, and reads every answer back.
//
// The select mode cannot be left once entered: its benchmark is registered last,
// and the wait-mode one refuses to run after it.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "bench_peers.h"
#include "ipc.h"
#include "ipc_multi.h"

namespace {

constexpr int kMaxPairs = 64;

struct Pair {
  ipc_connect* conn;  // over fd
  int fd;             // the served end
  int peer;           // the end the round writes to and reads from
};

std::vector<Pair>& pairs() {
  static std::vector<Pair> v = [] {
    std::vector<Pair> p;
    for (int i = 0; i < kMaxPairs; ++i) {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
      ipc_connect* c = creat_ipc_connect(IPC_LOCAL | IPC_SOCKET, -1, ipc_fd_read, ipc_fd_write, ipc_fd_close);
      c->read_handle = c->write_handle = sv[0];
      p.push_back({c, sv[0], sv[1]});
    }
    return p;
  }();
  return v;
}

int served = 0;

void answer(intptr_t h, void* arg) {
  auto* s = reinterpret_cast<STREAM*>(h);
  auto* w = static_cast<STREAM*>(arg);
  if (sgetc(s) < 0) abort();
  sputc('p', w);
  sflush(w);
  ++served;
}

void ping(int n) {
  for (int i = 0; i < n; ++i)
    if (write(pairs()[size_t(i)].peer, "q", 1) != 1) abort();
}

void pong(int n) {
  char c;
  for (int i = 0; i < n; ++i)
    if (read(pairs()[size_t(i)].peer, &c, 1) != 1) abort();
}

void serve_with_ipcwait(benchmark::State& state) {
  const int n = int(state.range(0));
  IpcDelAllInput();
  for (int i = 0; i < n; ++i) {
    ipc_connect* c = pairs()[size_t(i)].conn;
    IpcAddInputStream(c->read_stream, answer, c->write_stream);
  }
  int64_t waits = 0;
  for (auto _ : state) {
    ping(n);
    served = 0;
    while (served < n) {
      if (IpcWait(-1) < 0) abort();
      ++waits;
    }
    pong(n);
  }
  IpcDelAllInput();
  state.counters["waits_per_round"] = double(waits) / double(state.iterations());
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void BM_IpcWaitWaitMode(benchmark::State& state) {
  if (IsSelectEnabled()) {
    state.SkipWithError("the select mode is on: run the wait-mode benchmark first");
    return;
  }
  serve_with_ipcwait(state);
}

void BM_IpcWaitSelectMode(benchmark::State& state) {
  EnableSelect();
  serve_with_ipcwait(state);
}

void BM_PollLoop(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<struct pollfd> fds(static_cast<size_t>(n));
  int64_t waits = 0;
  for (auto _ : state) {
    ping(n);
    int done = 0;
    while (done < n) {
      for (int i = 0; i < n; ++i) fds[size_t(i)] = {pairs()[size_t(i)].fd, POLLIN, 0};
      if (poll(fds.data(), nfds_t(n), -1) < 0) abort();
      ++waits;
      for (int i = 0; i < n; ++i) {
        if (!(fds[size_t(i)].revents & POLLIN)) continue;
        char c;
        if (read(fds[size_t(i)].fd, &c, 1) != 1 || write(fds[size_t(i)].fd, "p", 1) != 1) abort();
        ++done;
      }
    }
    pong(n);
  }
  state.counters["waits_per_round"] = double(waits) / double(state.iterations());
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

BENCHMARK(BM_IpcWaitWaitMode)->Arg(1)->Arg(16)->Arg(64);
BENCHMARK(BM_PollLoop)->Arg(1)->Arg(16)->Arg(64);
LANMOR_BENCH_PEERS(BM_IpcWaitWaitMode, BM_PollLoop);
BENCHMARK(BM_IpcWaitSelectMode)->Arg(1)->Arg(16)->Arg(64);
LANMOR_BENCH_PEERS(BM_IpcWaitSelectMode, BM_PollLoop);

}  // namespace
