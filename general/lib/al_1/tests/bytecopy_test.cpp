// Short copies and fills against memcpy and memset, for every count up to past
// the word sizes, at every offset of a word.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bytecopy.h"

namespace {

TEST(ByteCopy, CopiesAndFillsAsMemcpyAndMemset) {
  std::vector<uint8_t> src(64);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 1);
  for (size_t at = 0; at < 8; ++at)
    for (size_t n = 0; n <= 40; ++n) {
      std::vector<uint8_t> got(64, 0xEE), want(64, 0xEE);
      copy_short(got.data() + at, src.data() + 8 - at, n);
      memcpy(want.data() + at, src.data() + 8 - at, n);
      EXPECT_EQ(got, want) << "copy of " << n << " at " << at;
      fill_short(got.data() + at, 0x20, n);
      memset(want.data() + at, 0x20, n);
      EXPECT_EQ(got, want) << "fill of " << n << " at " << at;
    }
}

}  // namespace
