// The block chain of the in-process transport under an arbitrary sequence of
// writes and reads: each input byte pair is one operation (the low bit of the
// first byte: write or read; the rest: its size, up to 32 KiB); every byte
// written comes back once, in order, and a read takes at most what is pending.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "ipc.h"

namespace {

constexpr int64_t kChainMax = 4 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::deque<uint8_t> model;
  int64_t since_drain = 0;  // bytes written since the chain was last empty
  uint8_t next = 0;
  std::vector<uint8_t> buf;
  auto read_n = [&](int32_t n) {
    buf.assign(size_t(n), 0);
    const int32_t want = n < int32_t(model.size()) ? n : int32_t(model.size());
    if (dir_fd_read(0, buf.data(), n) != want) abort();
    for (int32_t i = 0; i < want; ++i) {
      if (buf[size_t(i)] != model.front()) abort();
      model.pop_front();
    }
    if (model.empty()) since_drain = 0;
  };
  for (size_t i = 0; i + 1 < size; i += 2) {
    const int32_t n = int32_t(((data[i] >> 1) | (uint32_t(data[i + 1]) << 7)) & 0x7fff);
    if (data[i] & 1) {
      read_n(n);
      continue;
    }
    // 128 of them fill the chain exactly: a write beyond it would end the process.
    const int32_t w = int32_t(n) * 4 + 1;
    if (since_drain + w > kChainMax) continue;
    buf.resize(size_t(w));
    for (auto& b : buf) model.push_back(b = next++);
    if (dir_fd_write(0, buf.data(), w) != w) abort();
    since_drain += w;
  }
  read_n(int32_t(model.size()) + 1);
  return 0;
}
