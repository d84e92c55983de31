// Memory groups: groups, blocks, strings and entry pools.
#include "mal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fatal.h"

namespace {

// Both header sizes enter the totals and addresses below; LayoutOnThisMachine fails first if they
// differ.
constexpr int32_t kChunkHdr = 16;  // mal_chunk on this machine
constexpr int32_t kBlockHdr = 24;  // mal_block_hdr on this machine

// Steps back over the header in front of a payload.
mal_block_hdr* hdr(void* p) { return static_cast<mal_block_hdr*>(p) - 1; }
uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// mal_mem_info kinds as these tests use them. 1 is the start of a live block with a header. 2 is
// other bytes a group holds: plain blocks, the inside of a payload, headers. 3 is free memory or
// memory no group holds. Size and id are filled only when asked for.
int info(const void* p, uint32_t* size = nullptr, int32_t* id = nullptr) { return mal_mem_info(p, size, id); }

TEST(MalHeader, LayoutOnThisMachine) {
  EXPECT_EQ(sizeof(mal_chunk), size_t(kChunkHdr));
  EXPECT_EQ(sizeof(mal_block_hdr), size_t(kBlockHdr));
  EXPECT_EQ(sizeof(mal_entry_pool), 24u);
}

// In these tests flag 1 names group A, 2 the default group and 4 the group id; 0x10 gives a block
// with a header and 0x20 zero fill.
TEST(MalAlloc, ZeroSizesAndFlagsNamingNoGroup) {
  // Even an empty default-group block is a real, 8-aligned block of size 0.
  void* p = mal_allocater(0, 0x32, 0, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(addr(p) % 8, 0u);
  uint32_t size = 99;
  int32_t id = 99;
  EXPECT_EQ(info(p, &size, &id), 1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(id, 0);
  mal_free(p);

  int32_t g = mal_reserve_id(0, 0);
  ASSERT_GT(g, 0);
  // In a reserved group, a plain block of size 0 gives nullptr, and a negative size gives nullptr
  // with or without a header.
  EXPECT_EQ(mal_allocater(0, 0x24, g, nullptr), nullptr);
  EXPECT_EQ(mal_allocater(-1, 0x24, g, nullptr), nullptr);
  EXPECT_EQ(mal_allocater(-1, 0x34, g, nullptr), nullptr);
  // Flags without a group bit name no group and give nullptr.
  for (int flags : {0, 0x10, 0x20, 0x30}) EXPECT_EQ(mal_allocater(8, flags, g, nullptr), nullptr) << flags;
  EXPECT_EQ(mal_allocater(8, 0x18, 0, nullptr), nullptr);  // flag 8 without a descriptor
  // Strings and copies refuse 0x10 alone, flag 8, and a copy of zero bytes.
  EXPECT_EQ(mal_strsave("x", 0x10, 0), nullptr);
  EXPECT_EQ(mal_strsave("x", 8, 0), nullptr);
  EXPECT_EQ(mal_memsave("x", 1, 8, 0), nullptr);
  EXPECT_EQ(mal_memsave("x", 0, 2, 0), nullptr);
}

TEST(MalAlloc, GroupThatDoesNotExist) {
  // The shared empty string. strsave falls back to it when the group is missing, while the other
  // allocations give nullptr and the group calls give -1.
  char* empty = mal_strsave("", 1, 0);
  EXPECT_EQ(mal_allocater(16, 4, 999, nullptr), nullptr);
  EXPECT_EQ(mal_allocater(16, 0x34, 999, nullptr), nullptr);
  EXPECT_EQ(mal_strsave("x", 4, 999), empty);
  EXPECT_EQ(mal_strsave("x", 0x14, 999), empty);
  EXPECT_EQ(mal_memsave("x", 1, 4, 999), nullptr);
  EXPECT_EQ(mal_create_entry(4, 4, 999), nullptr);
  EXPECT_EQ(malloc_totals(999), -1);
  EXPECT_EQ(mal_reset_id(999), -1);
  EXPECT_EQ(mal_free_id(999), -1);
  EXPECT_EQ(mal_change_block_size_of_id(999, 1024), -1);
  EXPECT_EQ(mal_inherit_id(999, 0), -1);
  EXPECT_EQ(mal_inherit_id(0, 999), -1);
  // Inheriting a group from itself is the one accepted case here.
  EXPECT_EQ(mal_inherit_id(0, 0), 0);
  // The built-in groups cannot be reset or destroyed.
  EXPECT_EQ(mal_reset_id(0), -1);
  EXPECT_EQ(mal_free_id(0), -1);
}

TEST(MalGroups, ReserveIds) {
  // An id asked for by number is taken if free; asking again gives 0, and automatic ids skip it.
  EXPECT_EQ(mal_reserve_id(7, 0), 7);
  EXPECT_EQ(mal_reserve_id(7, 0), 0);
  std::vector<int32_t> got;
  for (int i = 0; i < 7; ++i) got.push_back(mal_reserve_id(0, 0));
  EXPECT_EQ(got, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 8}));
  // Destroyed ids are free again; more groups than spare descriptors work.
  EXPECT_EQ(mal_free_id(3), 0);
  EXPECT_EQ(mal_free_id(3), -1);
  EXPECT_EQ(mal_reserve_id(3, 0), 3);
  // Each further group must own the blocks allocated in it.
  for (int i = 0; i < 40; ++i) {
    int32_t id = mal_reserve_id(0, 0);
    ASSERT_GT(id, 8);
    void* p = mal_allocater(24, 0x34, id, nullptr);
    int32_t owner = -1;
    ASSERT_EQ(info(p, nullptr, &owner), 1);
    EXPECT_EQ(owner, id);
  }
}

TEST(MalGroups, DestroyedGroupsChunksAreReused) {
  int32_t a = mal_reserve_id(0, 0);
  char* p = static_cast<char*>(mal_allocater(100, 0x24, a, nullptr));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(info(p), 2);
  EXPECT_EQ(mal_free_id(a), 0);
  // Blocks of a destroyed group read as free memory, and the id accepts no new blocks.
  EXPECT_EQ(info(p), 3);
  EXPECT_EQ(mal_allocater(8, 4, a, nullptr), nullptr);
  int32_t b = mal_reserve_id(0, 0);
  // The destroyed group's chunk went back to a pool, and the next group starts its chunk there, so
  // the same address comes back.
  EXPECT_EQ(mal_allocater(100, 0x24, b, nullptr), p);
}

TEST(MalGroups, TotalsAndReset) {
  int32_t a = mal_reserve_id(0, 0);
  int32_t b = mal_reserve_id(0, 0);
  EXPECT_EQ(malloc_totals(a), 0);
  char* first = static_cast<char*>(mal_allocater(3000, 4, a, nullptr));
  // Totals count chunk headers and used bytes: one 16-byte header plus 3000 plain bytes.
  EXPECT_EQ(malloc_totals(a), kChunkHdr + 3000);
  // b takes the memory behind a's chunk, so a's next block needs a second chunk.
  ASSERT_NE(mal_allocater(3000, 4, b, nullptr), nullptr);
  char* second = static_cast<char*>(mal_allocater(3000, 0x34, a, nullptr));
  // Two chunk headers, the plain 3000 bytes, and 3000 + 24 for the block with a header.
  EXPECT_EQ(malloc_totals(a), 2 * kChunkHdr + 3000 + 3000 + kBlockHdr);
  EXPECT_EQ(mal_reset_id(a), 0);
  // Reset keeps one chunk with nothing in it, so only its header counts. Both blocks then read as
  // free, and the first new block starts where first did.
  EXPECT_EQ(malloc_totals(a), kChunkHdr);
  EXPECT_EQ(info(second), 3);
  EXPECT_EQ(info(first), 3);
  EXPECT_EQ(mal_allocater(8, 4, a, nullptr), first);
  // A group without chunks keeps none.
  int32_t c = mal_reserve_id(0, 0);
  EXPECT_EQ(mal_reset_id(c), 0);
  // A group that never had a chunk gets none from reset.
  EXPECT_EQ(malloc_totals(c), 0);
}

TEST(MalBlocks, FreedBlockIsReusedByCloseFit) {
  int32_t g = mal_reserve_id(0, 0);
  void* p = mal_allocater(100, 0x34, g, nullptr);
  // Allocating after p keeps p from being the newest block, so freeing it puts it on the free list
  // instead of back into the bump area.
  void* guard = mal_allocater(8, 4, g, nullptr);
  ASSERT_NE(guard, nullptr);
  mal_free(p);
  EXPECT_EQ(info(p), 3);
  // 100 bytes round to 104 both times, so the freed block fits exactly.
  EXPECT_EQ(mal_allocater(100, 0x34, g, nullptr), p);
  mal_free(p);
  // Within 16 bytes of the free block: the whole block is taken.
  EXPECT_EQ(mal_allocater(90, 0x34, g, nullptr), p);
  uint32_t size = 0;
  EXPECT_EQ(info(p, &size), 1);
  // 90 rounds to 96. The 104-byte free block is within 16 bytes of that, so it is taken whole and
  // reports 104.
  EXPECT_EQ(size, 104u);
}

TEST(MalBlocks, LargeFreeBlockIsSplit) {
  int32_t g = mal_reserve_id(0, 0);
  char* p = static_cast<char*>(mal_allocater(400, 0x34, g, nullptr));
  ASSERT_NE(mal_allocater(8, 4, g, nullptr), nullptr);
  mal_free(p);
  // 400 freeable bytes took 424 with the header. 40 needs 64, and the 360 left over is more than
  // 16 bytes, so the block is split.
  char* q = static_cast<char*>(mal_allocater(40, 0x34, g, nullptr));
  EXPECT_EQ(q, p);
  uint32_t size = 0;
  EXPECT_EQ(info(q, &size), 1);
  EXPECT_EQ(size, 40u);
  // The rest (424 - 64 bytes) is a free block again.
  EXPECT_EQ(info(q + 40), 3);
  // Only used bytes count: the chunk header, the 64-byte block and the 8-byte guard.
  EXPECT_EQ(malloc_totals(g), kChunkHdr + 64 + 8);
  // 300 rounds to 304, or 328 with a header, which fits in the 360-byte rest. The payload starts
  // right after the rest's own header at q + 40.
  EXPECT_EQ(mal_allocater(300, 0x34, g, nullptr), q + 40 + kBlockHdr);
}

TEST(MalBlocks, ZeroFill) {
  int32_t g = mal_reserve_id(0, 0);
  unsigned char* p = static_cast<unsigned char*>(mal_allocater(64, 0x34, g, nullptr));
  memset(p, 0xAB, 64);
  ASSERT_NE(mal_allocater(8, 4, g, nullptr), nullptr);
  mal_free(p);
  unsigned char* q = static_cast<unsigned char*>(mal_allocater(64, 0x14, g, nullptr));
  ASSERT_EQ(q, p);
  EXPECT_EQ(q[0], 0xAB);  // no 0x20: left as it was
  mal_free(q);
  // With 0x20 the reused block is zeroed before it is handed out.
  q = static_cast<unsigned char*>(mal_allocater(64, 0x34, g, nullptr));
  ASSERT_EQ(q, p);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(q[i], 0) << i;
}

// Blocks freed in an order that keeps them apart; the request fits none.
struct CollectCase {
  // Number of 80-byte blocks, each 104 bytes with its header.
  int blocks;
  // Whether the merged free run is large enough to serve the request from b[0].
  bool served_from_merge;
};

void PrintTo(const CollectCase& c, std::ostream* os) { *os << c.blocks << " blocks"; }

class MalCollect : public ::testing::TestWithParam<CollectCase> {};

TEST_P(MalCollect, RequestTriggersCollection) {
  const CollectCase& c = GetParam();
  int32_t g = mal_reserve_id(0, 1024);
  std::vector<char*> b;
  for (int i = 0; i < c.blocks; ++i) b.push_back(static_cast<char*>(mal_allocater(80, 0x34, g, nullptr)));
  // The blocks must lie back to back for their frees to form one run.
  for (int i = 1; i < c.blocks; ++i) ASSERT_EQ(b[i] - b[i - 1], 104) << "blocks are contiguous";
  ASSERT_NE(mal_allocater(8, 4, g, nullptr), nullptr);
  // Every block ends up free, but freeing alone does not join neighbours, as the totals check
  // below shows.
  for (int i = 0; i < c.blocks; i += 2) mal_free(b[i]);
  for (int i = 1; i < c.blocks; i += 2) mal_free(b[i]);
  EXPECT_EQ(malloc_totals(g), kChunkHdr + 8) << "no block merged on free";
  // 276 rounds to 280, or 304 with the header. That is more than any single 104-byte free block,
  // so the free blocks can serve it only after a merge.
  void* p = mal_allocater(276, 0x34, g, nullptr);  // 304 bytes with the header
  EXPECT_EQ(p == b[0], c.served_from_merge);
}

// 16 * 104 = 1664 > 1024 + 304; 12 * 104 = 1248 is not.
INSTANTIATE_TEST_SUITE_P(Cases, MalCollect, ::testing::Values(CollectCase{16, true}, CollectCase{12, false}),
                         [](const ::testing::TestParamInfo<CollectCase>& i) {
                           return "blocks" + std::to_string(i.param.blocks);
                         });

TEST(MalCollect, DefaultGroupOnRequest) {
  // With nothing to merge, the call reports 0.
  EXPECT_EQ(mal_collect_garbage(), 0);
  std::vector<char*> b;
  for (int i = 0; i < 6; ++i) b.push_back(static_cast<char*>(mal_allocater(40, 0x32, 0, nullptr)));
  // A plain block after the six keeps them out of the bump area when they are freed.
  ASSERT_NE(mal_allocater(8, 2, 0, nullptr), nullptr);
  for (int i : {0, 2, 4, 1, 3, 5}) mal_free(b[i]);
  // Returns 1 when blocks were merged and 0 on a second run with nothing left. The six 64-byte
  // blocks (40 + 24) become one of 384 bytes, whose 360-byte payload the request below takes
  // exactly.
  EXPECT_EQ(mal_collect_garbage(), 1);
  EXPECT_EQ(mal_collect_garbage(), 0);
  // The six blocks are one free block now.
  EXPECT_EQ(mal_allocater(6 * 64 - kBlockHdr, 0x32, 0, nullptr), b[0]);
}

TEST(MalCollect, ManyFreeBlocksUseAnAllocatedArray) {
  std::vector<char*> b;
  for (int i = 0; i < 3000; ++i) {
    b.push_back(static_cast<char*>(mal_allocater(8, 0x32, 0, nullptr)));
    ASSERT_NE(mal_allocater(8, 2, 0, nullptr), nullptr);  // keeps the blocks apart
  }
  for (char* p : b) mal_free(p);
  // The first run reports 1 even though the plain blocks keep every free block apart.
  EXPECT_EQ(mal_collect_garbage(), 1);
  EXPECT_EQ(mal_collect_garbage(), 0);
  for (char* p : b) ASSERT_EQ(info(p), 3);
  // The free list is in ascending address order now: the blocks come back
  // lowest first.
  std::vector<char*> sorted = b;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(mal_allocater(8, 0x32, 0, nullptr), sorted[i]) << i;
}

TEST(MalBump, FreeingTheNewestBlockGivesItsBytesBack) {
  int32_t g = mal_reserve_id(0, 0);
  ASSERT_NE(mal_allocater(8, 4, g, nullptr), nullptr);
  void* p = mal_allocater(200, 0x34, g, nullptr);
  // 200 bytes take 224 with the 24-byte header, counted on top of the 8-byte plain block.
  EXPECT_EQ(malloc_totals(g), kChunkHdr + 8 + 224);
  mal_free(p);
  // Freeing the newest block returns its bytes to the bump area, so the totals drop back and the
  // next plain block starts at its old header.
  EXPECT_EQ(malloc_totals(g), kChunkHdr + 8);
  EXPECT_EQ(info(p), 3);
  EXPECT_EQ(mal_allocater(8, 4, g, nullptr), hdr(p));
}

TEST(MalBump, FreeingAFreshChunkInReverseReturnsIt) {
  int32_t g = mal_reserve_id(0, 0);
  std::vector<void*> b;
  for (int n : {100, 200, 300}) b.push_back(mal_allocater(n, 0x34, g, nullptr));
  // Freed newest first, each block hands its bytes back. After the last one the chunk is empty and
  // the group keeps no chunk at all.
  for (int i = 2; i >= 0; --i) mal_free(b[i]);
  EXPECT_EQ(malloc_totals(g), 0);
  EXPECT_EQ(info(b[0]), 3);
  // The chunk went to the pool: the next group starts in it.
  int32_t h = mal_reserve_id(0, 0);
  EXPECT_EQ(mal_allocater(8, 4, h, nullptr), hdr(b[0]));
}

TEST(MalBump, LargeBlocksGetTheirOwnChunk) {
  int32_t g = mal_reserve_id(0, 0);
  char* p = static_cast<char*>(mal_allocater(100000, 0x24, g, nullptr));
  ASSERT_NE(p, nullptr);
  p[0] = 1;
  p[99999] = 2;
  // 100000 + 16 raised to the next multiple of 1024 above it.
  EXPECT_EQ(malloc_totals(g), kChunkHdr + 100000);
  // The byte just past the large block reads as kind 3.
  EXPECT_EQ(info(p + 100000), 3);
}

TEST(MalRealloc, SmallerKeepsLargerMoves) {
  int32_t g = mal_reserve_id(0, 0);
  char* p = static_cast<char*>(mal_allocater(200, 0x34, g, nullptr));
  ASSERT_NE(mal_allocater(8, 4, g, nullptr), nullptr);
  for (int i = 0; i < 200; ++i) p[i] = char(i);
  // 190 rounds to 192: 8 bytes to spare, the block keeps them.
  EXPECT_EQ(mal_realloc(p, 190), p);
  // 190 rounds to 192, only 8 bytes under 200, too few to split off, so the size stays 200.
  uint32_t size = 0;
  EXPECT_EQ(info(p, &size), 1);
  EXPECT_EQ(size, 200u);
  // 50 rounds to 56: the remaining 144 bytes become a free block.
  EXPECT_EQ(mal_realloc(p, 50), p);
  EXPECT_EQ(info(p, &size), 1);
  // 50 rounds to 56, and the 144 bytes behind it (200 - 56) become a free block starting at p +
  // 56.
  EXPECT_EQ(size, 56u);
  EXPECT_EQ(info(p + 56), 3);

  // Growing past the block moves it within the same group and frees the old one.
  char* q = static_cast<char*>(mal_realloc(p, 1000));
  ASSERT_NE(q, p);
  int32_t id = -1;
  EXPECT_EQ(info(q, &size, &id), 1);
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(id, g);
  for (int i = 0; i < 56; ++i) ASSERT_EQ(q[i], char(i)) << i;
  // The new bytes past the old 56 are zero.
  for (int i = 56; i < 1000; ++i) ASSERT_EQ(q[i], 0) << i;
  EXPECT_EQ(info(p), 3);

  // NULL and the shared empty string give a new zero-filled default block.
  char* r = static_cast<char*>(mal_realloc(nullptr, 10));
  EXPECT_EQ(info(r, &size, &id), 1);
  // 10 rounds to 16 in the default group, all of it zeroed.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(id, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r[i], 0);
  // The shared empty string is not a real block, so realloc gives a new live block in its place.
  char* s = static_cast<char*>(mal_realloc(mal_strsave("", 1, 0), 4));
  EXPECT_EQ(info(s), 1);
  // A negative size gives nullptr and leaves r live.
  EXPECT_EQ(mal_realloc(r, -1), nullptr);
  EXPECT_EQ(info(r), 1);
}

TEST(MalRealloc, GroupAFreeableBlocks) {
  // Group A and the default group both carry id 0 in their headers.
  char* d = static_cast<char*>(mal_allocater(16, 0x32, 0, nullptr));
  char* a = static_cast<char*>(mal_allocater(16, 0x31, 0, nullptr));
  char* a2 = static_cast<char*>(mal_allocater(16, 0x31, 0, nullptr));
  strcpy(a, "group A");
  // Growing to 5000 moves the group A block and keeps its contents.
  char* moved = static_cast<char*>(mal_realloc(a, 5000));
  EXPECT_STREQ(moved, "group A");
  mal_free(d);
  mal_free(a2);
  // Blocks of both groups can be freed despite their shared id 0.
  mal_free(moved);
  EXPECT_EQ(info(moved), 3);
  EXPECT_EQ(info(d), 3);
}

TEST(MalStrings, PoolCopiesAndSharedEmpty) {
  int32_t g = mal_reserve_id(0, 0);
  char* s1 = mal_strsave("abc", 4, g);
  char* s2 = mal_strsave("de", 4, g);
  EXPECT_STREQ(s1, "abc");
  EXPECT_STREQ(s2, "de");
  // Strings with flag 4 go into the group's string pool without headers, each right after the
  // previous one's NUL.
  EXPECT_EQ(s2, s1 + 4);
  EXPECT_EQ(info(s2 + 3), 3);  // rest of the string pool

  char* empty = mal_strsave("", 1, 0);
  EXPECT_EQ(*empty, '\0');
  // The shared empty string is no block: it reads as kind 3, and freeing it does nothing.
  EXPECT_EQ(info(empty), 3);
  EXPECT_EQ(mal_strsave("", 4, g), empty);
  EXPECT_EQ(mal_strsave("", 2, 0), empty);
  EXPECT_EQ(mal_strsave("", 0x11, 0), empty);
  mal_free(empty);  // ignored
  // With the header flag, even an empty string gets a real freeable block of 8 bytes.
  for (int flags : {0x12, 0x14}) {
    char* one = mal_strsave("", flags, g);
    ASSERT_NE(one, empty);
    uint32_t size = 0;
    EXPECT_EQ(info(one, &size), 1);
    EXPECT_EQ(size, 8u);
    mal_free(one);
  }
  // new_char_string makes a freeable copy in the default group.
  char* f = new_char_string("freeable");
  int32_t id = -1;
  EXPECT_EQ(info(f, nullptr, &id), 1);
  EXPECT_EQ(id, 0);
  EXPECT_STREQ(f, "freeable");
  unsigned char* u = new_uchar_string(reinterpret_cast<const unsigned char*>("u"));
  EXPECT_EQ(info(u), 1);
}

struct RefillCase {
  size_t length;  // characters, without the NUL
  int32_t refill;
};

void PrintTo(const RefillCase& c, std::ostream* os) { *os << c.length << " characters"; }

class MalStringRefill : public ::testing::TestWithParam<RefillCase> {};

TEST_P(MalStringRefill, RefillIsNextMultipleOf256StrictlyAbove) {
  int32_t g = mal_reserve_id(0, 0);
  std::string s(GetParam().length, 'x');
  char* p = mal_strsave(s.c_str(), 4, g);
  EXPECT_EQ(p, s);
  // The string's bytes with its NUL set the refill: 1 + 1 and 254 + 1 give 256, 255 + 1 = 256
  // gives 512, 600 + 1 gives 768, and 70000 + 1 gives 70144.
  EXPECT_EQ(malloc_totals(g), kChunkHdr + GetParam().refill);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalStringRefill,
                         ::testing::Values(RefillCase{1, 256}, RefillCase{254, 256}, RefillCase{255, 512},
                                           RefillCase{600, 768}, RefillCase{70000, 70144}),
                         [](const ::testing::TestParamInfo<RefillCase>& i) {
                           return "length" + std::to_string(i.param.length);
                         });

TEST(MalStrings, PoolRefillsAndRetires) {
  int32_t g = mal_reserve_id(0, 0);
  std::string a(200, 'a'), b(100, 'b');
  char* pa = mal_strsave(a.c_str(), 4, g);
  // A plain block right after the pool stops the pool from growing in place.
  char* plain = static_cast<char*>(mal_allocater(8, 4, g, nullptr));  // pool no longer grows in place
  char* pb = mal_strsave(b.c_str(), 4, g);
  EXPECT_EQ(pa, a);
  EXPECT_EQ(pb, b);
  // 101 bytes do not fit the 55 left, so a new 256-byte refill starts right after the plain block.
  EXPECT_EQ(pb, plain + 8);
  // The old pool rest (256 - 201 = 55 bytes, 48 from the next multiple of 8)
  // became a free block; the 7 bytes in front of it are dropped.
  EXPECT_EQ(info(pa + 201), 2);
  EXPECT_EQ(info(pa + 208), 3);
  // Two 256-byte refills plus the plain 8, less the 48-byte free rest.
  EXPECT_EQ(malloc_totals(g), kChunkHdr + 256 + 8 + 256 - 48);
  // A string larger than a chunk gets a refill of its own.
  std::string big(70000, 'z');
  char* pbig = mal_strsave(big.c_str(), 4, g);
  char* after = mal_strsave("after", 4, g);
  EXPECT_EQ(pbig, big);
  EXPECT_STREQ(after, "after");
  // The big string's refill is 70144 bytes, which leaves 143 behind it, so the next string follows
  // directly.
  EXPECT_EQ(after, pbig + 70001);
}

TEST(MalMemsave, CopiesIntoTheChosenGroup) {
  int32_t g = mal_reserve_id(0, 0);
  const char data[5] = {1, 2, 0, 4, 5};
  // 0x14 copies into a freeable block of group g; 4, below, into a plain one.
  char* p = static_cast<char*>(mal_memsave(data, 5, 0x14, g));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memcmp(p, data, 5), 0);
  int32_t id = -1;
  EXPECT_EQ(info(p, nullptr, &id), 1);
  EXPECT_EQ(id, g);
  char* q = static_cast<char*>(mal_memsave(data, 5, 4, g));
  EXPECT_EQ(memcmp(q, data, 5), 0);
  EXPECT_EQ(info(q), 2);
}

TEST(MalMemInfo, Kinds) {
  int32_t g = mal_reserve_id(0, 0);
  char* plain = static_cast<char*>(mal_allocater(16, 4, g, nullptr));
  char* live = static_cast<char*>(mal_allocater(16, 0x34, g, nullptr));
  char* freed = static_cast<char*>(mal_allocater(16, 0x34, g, nullptr));
  ASSERT_NE(mal_allocater(8, 4, g, nullptr), nullptr);
  mal_free(freed);
  int local = 0;
  struct Case {
    const void* p;
    int kind;
  } cases[] = {
      {live, 1}, {live + 8, 2}, {plain, 2}, {hdr(live), 2}, {freed, 3}, {hdr(freed), 3}, {&local, 3},
  };
  for (const Case& c : cases) {
    int32_t id = -1;
    EXPECT_EQ(info(c.p, nullptr, &id), c.kind) << c.p;
    // The owner id is checked for kinds 1 and 2; free memory has no owner to report.
    if (c.kind != 3) {
      EXPECT_EQ(id, g);
    }
  }
  // Both outputs may be null.
  EXPECT_EQ(info(live, nullptr, nullptr), 1);
}

// A block with an empty payload that fills its chunk to the end: its payload
// pointer is the chunk's end, where another group's chunk or no group's memory
// begins; it is still the live block of its own group.
TEST(MalMemInfo, EmptyPayloadAtTheEndOfItsChunk) {
  int32_t g = mal_reserve_id(0, 1024);
  int32_t other = mal_reserve_id(0, 1024);
  // A chunk of the other group is made first, so the memory right after g's chunk is no longer
  // g's.
  ASSERT_NE(mal_allocater(8, 4, other, nullptr), nullptr);
  // 1024 bytes less the chunk header hold exactly 42 empty freeable blocks.
  void* last = nullptr;
  for (int i = 0; i < (1024 - kChunkHdr) / kBlockHdr; ++i) last = mal_allocater(0, 0x34, g, nullptr);
  ASSERT_NE(last, nullptr);
  uint32_t size = 99;
  int32_t id = -1;
  // The empty block's payload pointer equals the chunk's end, yet it is still found as g's live
  // block of size 0.
  EXPECT_EQ(info(last, &size, &id), 1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(id, g);
  mal_free_id(g);
  mal_free_id(other);
}

TEST(MalAl, MallocCallocFreeRealloc) {
  // A zero-byte al_malloc still gives a live block.
  void* z = al_malloc(0);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(info(z), 1);
  unsigned char* c = static_cast<unsigned char*>(al_calloc(10, 10));
  uint32_t size = 0;
  int32_t id = -1;
  EXPECT_EQ(info(c, &size, &id), 1);
  // 10 * 10 = 100 rounds to 104, zeroed, in the default group.
  EXPECT_EQ(size, 104u);
  EXPECT_EQ(id, 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(c[i], 0);
  c = static_cast<unsigned char*>(al_realloc(c, 300));
  EXPECT_EQ(info(c, &size), 1);
  // 300 rounds to 304.
  EXPECT_EQ(size, 304u);
  al_free(c);
  al_free(z);
  // Freeing null does nothing in either call.
  al_free(nullptr);
  mal_free(nullptr);
  EXPECT_EQ(info(c), 3);
}

// Requests whose block reaches 2^31 bytes end the process.
struct HugeCase {
  const char* name;
  // Runs in the forked child and must end the process with status 1 and the case's message.
  void (*call)();
  const char* message;
};

void PrintTo(const HugeCase& c, std::ostream* os) { *os << c.name; }

class MalExhaustion : public ::testing::TestWithParam<HugeCase> {};

TEST_P(MalExhaustion, EndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(GetParam().call(), ::testing::ExitedWithCode(1), GetParam().message);
}

// Each request reaches 2^31 bytes once rounded or counted with its header. (1 << 31) - 7 rounds up
// to 2^31 for a plain block, and (1 << 31) - 31 rounds to 2^31 - 24, plus the 24-byte header.
// SIZE_MAX / 2 * 3 is more than a size_t can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalExhaustion,
    ::testing::Values(
        HugeCase{"plain", [] { mal_allocater((1L << 31) - 7, 2, 0, nullptr); }, "Negative memory allocation"},
        HugeCase{"freeable", [] { mal_allocater((1L << 31) - 31, 0x32, 0, nullptr); }, "Negative memory allocation"},
        HugeCase{"wide", [] { mal_allocater(LONG_MAX, 0x32, 0, nullptr); }, "Negative memory allocation"},
        HugeCase{"malloc", [] { al_malloc(SIZE_MAX); }, "Negative memory allocation"},
        HugeCase{"calloc", [] { al_calloc(SIZE_MAX / 2, 3); }, "Negative memory allocation"},
        HugeCase{"realloc", [] { mal_realloc(mal_allocater(8, 0x32, 0, nullptr), 1L << 31); },
                 "Negative memory allocation"},
        HugeCase{"memsave", [] { mal_memsave("x", (1L << 31), 0x12, 0); }, "Negative memory allocation"}),
    [](const ::testing::TestParamInfo<HugeCase>& i) { return std::string(i.param.name); });

TEST(MalExhaustion, RefusalOfTheOperatingSystem) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit does not go with the sanitizer's shadow memory";
#else
  GTEST_FLAG_SET(death_test_style, "fast");
  auto refused = [] {
    // The address space is limited to 1 GiB, so a 1 GiB request on top of what the process already
    // maps cannot be met.
    struct rlimit lim = {size_t(1) << 30, size_t(1) << 30};
    setrlimit(RLIMIT_AS, &lim);
    mal_allocater(int64_t(1) << 30, 2, 0, nullptr);
  };
  EXPECT_EXIT(refused(), ::testing::ExitedWithCode(1), "Can't reserve & commit virtual memory");
#endif
}

// The emergency handlers run before the process ends, so that what a program
// made (a half-written output) goes; a handler that runs out of memory itself
// does not keep the next one from running.
void announce(intptr_t arg) { fprintf(stderr, "emergency %ld\n", static_cast<long>(arg)); }
// A handler that triggers the same exhaustion while the process is ending.
void exhausts_again(intptr_t) { mal_allocater((1L << 31) - 7, 2, 0, nullptr); }

TEST(MalExhaustion, TheEmergencyHandlersRun) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        add_emergency(announce, 1);
        add_emergency(announce, 2);
        mal_allocater((1L << 31) - 7, 2, 0, nullptr);
      },
      ::testing::ExitedWithCode(1), "Negative memory allocation\n(.*\n)*emergency 1\nemergency 2\n$");
  // This run puts that handler between two announcing ones; both announcements must still appear,
  // in order.
  EXPECT_EXIT(
      {
        add_emergency(announce, 1);
        add_emergency(exhausts_again, 0);
        add_emergency(announce, 2);
        mal_allocater((1L << 31) - 7, 2, 0, nullptr);
      },
      ::testing::ExitedWithCode(1), "Negative memory allocation\n(.*\n)*emergency 1\n(.*\n)*emergency 2\n$");
}

// Under AddressSanitizer the free parts of the groups are poisoned.
struct PoisonCase {
  const char* name;
  // Returns an address in memory the groups hold but do not hand out; a write there must be
  // reported by the sanitizer.
  volatile char* (*setup)();
};

void PrintTo(const PoisonCase& c, std::ostream* os) { *os << c.name; }

class MalPoison : public ::testing::TestWithParam<PoisonCase> {};

TEST_P(MalPoison, SanitizerSeesTheAccess) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the sanitizer build";
#else
  GTEST_FLAG_SET(death_test_style, "fast");
  volatile char* p = GetParam().setup();
  EXPECT_DEATH(*p = 1, "use-after-poison");
#endif
}

// static_chunk points past an 8-byte plain block in the default group's chunk; string_pool points
// past "abc" and its NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalPoison,
    ::testing::Values(PoisonCase{"bump_area",
                                 [] {
                                   int32_t g = mal_reserve_id(0, 0);
                                   // The first 16 bytes of the bump area are in use; the byte
                                   // right after them is not.
                                   return static_cast<volatile char*>(mal_allocater(16, 4, g, nullptr)) + 16;
                                 }},
                      PoisonCase{"free_block",
                                 [] {
                                   int32_t g = mal_reserve_id(0, 0);
                                   char* p = static_cast<char*>(mal_allocater(64, 0x34, g, nullptr));
                                   // Keeps p from being the newest block, so its free goes to the
                                   // free list.
                                   mal_allocater(8, 4, g, nullptr);
                                   mal_free(p);
                                   return static_cast<volatile char*>(p) + 8;
                                 }},
                      PoisonCase{"static_chunk",
                                 [] { return static_cast<volatile char*>(mal_allocater(8, 2, 0, nullptr)) + 8; }},
                      PoisonCase{"string_pool", [] { return static_cast<volatile char*>(mal_strsave("abc", 2, 0)) + 4; }},
                      PoisonCase{"pooled_chunk",
                                 [] {
                                   int32_t g = mal_reserve_id(0, 0);
                                   char* p = static_cast<char*>(mal_allocater(64, 4, g, nullptr));
                                   // Once the group is destroyed, its chunk is pooled, and p's old
                                   // bytes with it.
                                   mal_free_id(g);
                                   return static_cast<volatile char*>(p);
                                 }}),
    [](const ::testing::TestParamInfo<PoisonCase>& i) { return std::string(i.param.name); });

TEST(MalEntry, ThreeHundredEntriesUseTwoByteLinks) {
  mal_entry_pool* pool = mal_create_entry(300, 4, 0);
  ASSERT_NE(pool, nullptr);
  // first_free of -1 means the links are not yet threaded; the first mal_new_entry threads them.
  EXPECT_EQ(pool->first_free, -1);
  EXPECT_EQ(pool->group_id, 0);
  // The entries follow the pool header in the same allocation.
  EXPECT_EQ(pool->entries, static_cast<void*>(pool + 1));
  unsigned char* e = static_cast<unsigned char*>(pool->entries);
  memset(e, 0xEE, 300 * 4);
  EXPECT_EQ(mal_new_entry(pool), e);
  // Links are 1-based indices of the next free entry, with 0 ending the list. With 300 entries
  // they take two bytes, high byte first. Entry index 2 now heads the list.
  EXPECT_EQ(pool->first_free, 2);
  const unsigned char first[4] = {0, 0, 0, 0};  // taken and zeroed
  // Entry index 2 links to 3. The entry at offset 255 * 4 is index 256, and bytes 0x01 0x01 are
  // 257 high byte first.
  const unsigned char second[2] = {0x00, 0x03};
  const unsigned char entry255[2] = {0x01, 0x01};  // links to 257
  const unsigned char last[2] = {0x00, 0x00};
  EXPECT_EQ(memcmp(e, first, 4), 0);
  EXPECT_EQ(memcmp(e + 4, second, 2), 0);
  EXPECT_EQ(memcmp(e + 255 * 4, entry255, 2), 0);
  EXPECT_EQ(memcmp(e + 299 * 4, last, 2), 0);
  for (int i = 1; i < 300; ++i) ASSERT_EQ(mal_new_entry(pool), e + 4 * i) << i;
  // All 300 entries are taken; 0 marks an empty list.
  EXPECT_EQ(pool->first_free, 0);

  // An empty pool hands out a freeable block of its group instead, and mal_free_entry frees such a
  // block.
  void* over = mal_new_entry(pool);
  int32_t id = -1;
  ASSERT_EQ(info(over, nullptr, &id), 1);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(mal_free_entry(pool, over), 0);
  EXPECT_EQ(info(over), 3);

  // e + 257 * 4 is entry index 258. The pointer e + 9 below lies inside entry index 3 and frees
  // that entry.
  EXPECT_EQ(mal_free_entry(pool, e + 257 * 4), 0);  // index 258
  EXPECT_EQ(mal_free_entry(pool, e + 2 * 4 + 1), 0);  // inside entry index 3
  // Freed entries are pushed on the front: 258 took the empty list's 0 as its link, then 3 links
  // to 258 (0x01 0x02).
  EXPECT_EQ(pool->first_free, 3);
  const unsigned char link0[2] = {0x00, 0x00}, link258[2] = {0x01, 0x02};
  EXPECT_EQ(memcmp(e + 257 * 4, link0, 2), 0);
  EXPECT_EQ(memcmp(e + 2 * 4, link258, 2), 0);
  // The bytes behind the link are dirtied to show that a new entry is zeroed whole, not just its
  // link.
  memset(e + 2 * 4 + 2, 0x55, 2);
  EXPECT_EQ(mal_new_entry(pool), e + 8);
  EXPECT_EQ(memcmp(e + 8, first, 4), 0);
  EXPECT_EQ(mal_new_entry(pool), e + 257 * 4);
  EXPECT_EQ(pool->first_free, 0);
}

TEST(MalEntry, StaticPoolWithOneByteLinksAndGroupAOverflow) {
  static unsigned char store[10];
  // Group id -1: overflow goes to a plain block of group A.
  static mal_entry_pool pool = {store, 10, 1, -1, -1};
  memset(store, 0x77, sizeof store);
  EXPECT_EQ(mal_new_entry(&pool), store);
  // One-byte links: entry 0 is taken and zeroed, store[i] links to index i + 2, and the last entry
  // holds 0.
  const unsigned char threaded[10] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 0};
  EXPECT_EQ(memcmp(store, threaded, 10), 0);
  for (int i = 1; i < 10; ++i) ASSERT_EQ(mal_new_entry(&pool), store + i);
  void* over = mal_new_entry(&pool);
  int32_t id = -1;
  EXPECT_EQ(info(over, nullptr, &id), 2);  // plain block of group A
  EXPECT_EQ(id, 0);
  EXPECT_EQ(mal_free_entry(&pool, over), 0);  // kept, not called corruption: the pool made it
  // Freeing null returns 0 and leaves the list as it was.
  EXPECT_EQ(mal_free_entry(&pool, nullptr), 0);
  EXPECT_EQ(mal_free_entry(&pool, store + 4), 0);
  EXPECT_EQ(store[4], 0);
  // store + 4 is index 5. It took the empty list's 0 as its link and now heads the list.
  EXPECT_EQ(pool.first_free, 5);
  EXPECT_EQ(mal_new_entry(&pool), store + 4);
}

TEST(MalEntry, OverflowIntoReservedGroupAndLimitsThatFit) {
  int32_t g = mal_reserve_id(0, 0);
  mal_entry_pool* pool = mal_create_entry(1, 16, g);
  ASSERT_NE(mal_new_entry(pool), nullptr);
  // Overflow of a pool in a reserved group is a freeable block of that group.
  void* over = mal_new_entry(pool);
  int32_t id = -1;
  EXPECT_EQ(info(over, nullptr, &id), 1);
  EXPECT_EQ(id, g);
  // A pool of no entries overflows at once.
  mal_entry_pool* empty = mal_create_entry(0, 8, g);
  EXPECT_EQ(info(mal_new_entry(empty)), 1);
  EXPECT_EQ(mal_create_entry(-1, 8, g), nullptr);
  EXPECT_EQ(mal_create_entry(1, -8, g), nullptr);
  // The largest counts for each link width: 255 entries of one byte, and 256 up to 65535 entries
  // of two bytes. Each pool hands out its first entry.
  for (auto [count, size] : {std::pair{255, 1}, {256, 2}, {65535, 2}}) {
    mal_entry_pool* p = mal_create_entry(count, size, g);
    EXPECT_EQ(mal_new_entry(p), p->entries) << count << "x" << size;
  }
}

}  // namespace
