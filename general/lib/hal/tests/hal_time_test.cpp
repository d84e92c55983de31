// Time stamps, the shared clock and sleeping.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>

#include "hal.h"
#include "shm.h"
#include "log.h"
#include "otheruser_region.h"
#include "testsupport.h"

namespace {

using steady = std::chrono::steady_clock;

int64_t ms_since(steady::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t).count();
}

// The stamps are compared with the same clock: time() reads a coarser one, which
// may still show the last second just after a second's turn.
TEST(HalClock, MillisecondStamps) {
  for (int i = 0; i < 20; ++i) {
    hal_clock c{1, 1};
    struct timespec before, after;
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &before), 0);
    ASSERT_EQ(HAL_getclock(&c), 0);
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &after), 0);
    EXPECT_GE(c.sec, static_cast<uint32_t>(before.tv_sec));
    EXPECT_LE(c.sec, static_cast<uint32_t>(after.tv_sec));
    EXPECT_EQ(c.nsec % 1000000, 0u);
    EXPECT_LT(c.nsec, 1000000000u);
  }
  EXPECT_EQ(HAL_getclock(nullptr), -1);
}

TEST(HalClock, MtimeCountsFromTheFirstCall) {
  auto t = steady::now();  // taken first: the clock's start lies after it
  EXPECT_EQ(HAL_mtime(), 0);
  al_msleep(60);
  int32_t ms = HAL_mtime();
  EXPECT_GE(ms, 59);  // the stamps are cut to whole milliseconds
  EXPECT_LE(ms, ms_since(t) + 2);
}

TEST(HalSleep, SleepsAtLeastTheTime) {
  auto t = steady::now();
  al_msleep(30);
  EXPECT_GE(ms_since(t), 30);
  t = steady::now();
  EXPECT_EQ(al_usleep(25000), 0);
  EXPECT_GE(ms_since(t), 25);
  t = steady::now();
  al_msleep(0);
  al_msleep(-5);
  EXPECT_EQ(al_usleep(0), 0);
  EXPECT_LT(ms_since(t), testsupport::kLateS * 1000);  // at once: -5 is no sleep, not one of 49 days
}

TEST(HalTime, SystemClockWithoutSharedMemory) {
  int32_t t = 0;
  time_t before = time(nullptr);
  int32_t v = al_time(&t);
  EXPECT_EQ(v, t);
  EXPECT_GE(v, before);
  EXPECT_LE(v, time(nullptr));
  EXPECT_GE(al_time(nullptr), before);
}

struct SharedClock {
  uint32_t time;
  uint32_t valid;
};

constexpr uint32_t kBase = 0x40000000u;
constexpr uint32_t kSize = 1u << 20;

// A clock record in a shared-memory region of a private installation (made by
// this process as the service makes it), and root slots pointing at it.
class HalSharedClock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(alloc_m_seg(kSize, 1, kBase, 0), 1);
    rec_ = static_cast<SharedClock*>(shm_brk(sizeof(SharedClock)));
    ASSERT_NE(rec_, nullptr);
    slots_[15] = shm_addr::addr(rec_);
  }
  void TearDown() override {
    tshellptrs = nullptr;
    clean_shm();
  }
  testsupport::TempInstall inst_{"halclock"};
  uint32_t slots_[16] = {};
  SharedClock* rec_ = nullptr;
};

TEST_F(HalSharedClock, UsedWhileValid) {
  *rec_ = {12345, 1};
  tshellptrs = slots_;
  int32_t t = 0;
  EXPECT_EQ(al_time(&t), 12345);
  EXPECT_EQ(t, 12345);
  rec_->time = 777;
  EXPECT_EQ(al_time(nullptr), 777);
  rec_->valid = 0;
  EXPECT_GT(al_time(nullptr), 1000000000);
  rec_->valid = 1;
  slots_[15] = 0;  // the address found at the first call is kept
  EXPECT_EQ(al_time(nullptr), 777);
}

TEST_F(HalSharedClock, DecisionOfTheFirstCallIsKept) {
  EXPECT_GT(al_time(nullptr), 1000000000);
  *rec_ = {5, 1};
  tshellptrs = slots_;
  EXPECT_GT(al_time(nullptr), 1000000000);
}

TEST_F(HalSharedClock, DroppedWhenTheRegionIsDetached) {
  *rec_ = {5, 1};
  tshellptrs = slots_;
  EXPECT_EQ(al_time(nullptr), 5);
  tshellptrs = nullptr;
  ++shm_detach_count;
  EXPECT_GT(al_time(nullptr), 1000000000);
  // The decision taken after the detach is kept as the first one was.
  tshellptrs = slots_;
  EXPECT_GT(al_time(nullptr), 1000000000);
}

}  // namespace

namespace {

// Another local user points root slot 15 of the region at something that is
// not a clock record of the region: the decision falls to the system clock,
// and the region is reported once.
TEST_F(HalSharedClock, SlotDamagedByAnotherUser) {
  log_set_dest(2);
  uint32_t* roots = static_cast<shm_header*>(ShmGetNode())->roots;
  const uint32_t clock = shm_addr::addr(rec_);
  const struct {
    const char* what;
    uint32_t slot;
  } cases[] = {{"0x1000", 0x1000}, {"behind the region", kBase + kSize - 4}, {"not aligned", clock + 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    *rec_ = {5, 1};
    testsupport::as_other_user_in_region([&](const testsupport::RegionWriter& w) { w.slot(15, c.slot); });
    tshellptrs = roots;
    ++shm_detach_count;  // a new attach decides again
    testsupport::capture_stderr();
    EXPECT_GT(al_time(nullptr), 1000000000);
    EXPECT_GT(al_time(nullptr), 1000000000);
    EXPECT_EQ(testsupport::captured_stderr(),
              "UNKNOWN: al_time: Cannot link to shared memory (errno 22). Check whether shared memory is loaded.\n");
  }
  // A good record is read until the region is found damaged by any reader.
  roots[15] = clock;
  ++shm_detach_count;
  EXPECT_EQ(al_time(nullptr), 5);
  testsupport::capture_stderr();
  shm_region_damaged("sds_search");
  EXPECT_GT(al_time(nullptr), 1000000000);
  EXPECT_NE(testsupport::captured_stderr().find("sds_search: Cannot link"), std::string::npos);
}

}  // namespace
