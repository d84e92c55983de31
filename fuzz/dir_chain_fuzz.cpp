// The block chain of the in-process transport under an arbitrary sequence of
// writes and reads: each input byte pair is one operation (the low bit of the
// first byte: write or read; the rest: its size); every byte written comes back
// once, in order, and a read takes at most what is pending. The bytes written
// count up (mod 256), so the position of a byte tells what it must be.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ipc.h"

namespace {

constexpr int64_t kChainMax = 4 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t written = 0, taken = 0;
  int64_t since_drain = 0;  // bytes written since the chain was last empty
  std::vector<uint8_t> buf;
  auto read_n = [&](int32_t n) {
    buf.assign(size_t(n), 0);
    const int64_t pending = written - taken;
    const int32_t want = n < pending ? n : int32_t(pending);
    if (dir_fd_read(0, buf.data(), n) != want) abort();
    for (int32_t i = 0; i < want; ++i)
      if (buf[size_t(i)] != uint8_t(taken + i)) abort();
    taken += want;
    if (taken == written) since_drain = 0;
  };
  for (size_t i = 0; i + 1 < size; i += 2) {
    const int32_t n = int32_t(((data[i] >> 1) | (uint32_t(data[i + 1]) << 7)) & 0x7fff);
    if (data[i] & 1) {
      read_n(n);
      continue;
    }
    // A write beyond the chain's 4 MiB would end the process.
    const int32_t w = n + 1;
    if (since_drain + w > kChainMax) continue;
    buf.resize(size_t(w));
    for (int32_t k = 0; k < w; ++k) buf[size_t(k)] = uint8_t(written + k);
    if (dir_fd_write(0, buf.data(), w) != w) abort();
    written += w;
    since_drain += w;
  }
  read_n(int32_t(written - taken) + 1);
  return 0;
}
