// Events through the message library Rodazod.so. This file is built twice: with
// RODAZOD_RECORDS 1 the library found through LD_LIBRARY_PATH records its
// calls; with 0 it lacks RodaZodReportEvent.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ev.h"
#include "testsupport.h"

namespace {

// Each test starts with the event library set up for the program path "/x/bin/rodatest", with
// TSE_LOG pointing at a fresh temporary directory.
class Rodazod : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TSE", testsupport::test_install().c_str(), 1);
    // Both tests look for an "eventlog" file in this directory to show that nothing was written to
    // a log file.
    setenv("TSE_LOG", dir_.path().c_str(), 1);
    setenv("CORE", "1", 1);
    EvInitDefaults("/x/bin/rodatest", 3);
    EvInitFinal();
  }
  testsupport::TempDir dir_{"rodazod_test"};
};

#if RODAZOD_RECORDS

TEST_F(Rodazod, ReportsGoThroughTheLibrary) {
  struct Case {
    int level, type;
  } cases[] = {{-1, 1}, {0, 4}, {1, 4}, {2, 2}, {3, 1}, {4, 1}, {9, 1}};
  for (const auto& c : cases) {
    // The parameters are read back joined by spaces, so level 2 becomes "level 2 end".
    ev_event* ev = EvEvent(0, EvParamNew(EV_PT_STRING, "level"), EvParamNew(EV_PT_INT, c.level),
                           EvParamSprintf("end\n"), static_cast<ev_param*>(nullptr));
    EXPECT_EQ(EvLogEvent(0, 0, c.level, ev, EvParamNew(EV_PT_STRING, static_cast<const char*>(nullptr))), 1);
  }
  // RTLD_NOLOAD returns a handle only if the library is already loaded, so a handle shows that the
  // reports loaded it.
  void* lib = dlopen("Rodazod.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto call = reinterpret_cast<int (*)(int, int*, int*, const char**)>(dlsym(lib, "RodaZodTestCall"));
  auto program = reinterpret_cast<const char* (*)(void)>(dlsym(lib, "RodaZodTestProgram"));
  ASSERT_TRUE(call && program);
  // Only the last part of the path given to EvInitDefaults is recorded.
  EXPECT_STREQ(program(), "rodatest");
  int i = 0;
  for (const auto& c : cases) {
    int category = 0, type = 0;
    const char* text = nullptr;
    ASSERT_EQ(call(i++, &category, &type, &text), 1);
    EXPECT_EQ(category, 7);
    EXPECT_EQ(type, c.type) << c.level;
    EXPECT_EQ(std::string(text), "level " + std::to_string(c.level) + " end");  // one newline removed
  }
  // An index after the last case returns 0, so exactly one report was recorded per case.
  EXPECT_EQ(call(i, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(testsupport::exists(dir_ / "eventlog"));
  dlclose(lib);
}

#else

// Nothing is reported, and every report gives its event and parameters back.
TEST_F(Rodazod, WithoutTheReportFunctionNothingIsReportedAndNothingIsLost) {
  for (int i = 0; i < 20; ++i) {
    ev_event* ev = EvEvent(0, EvParamSprintf("report %d", i), EvParamNew(EV_PT_DOUBLE, 1.5),
                           static_cast<ev_param*>(nullptr));
    EXPECT_EQ(ev->type, static_cast<uint32_t>(EV_PT_EVENT)) << i;
    EXPECT_EQ(EvLogEvent(0, 0, EV_ERROR, ev, EvParamNew(EV_PT_STRING, static_cast<const char*>(nullptr))), 0);
  }
  // After the 20 failed reports, all EV_MAX_EVENTS events and EV_PARAM_SLOTS parameters can still
  // be obtained at the same time.
  ev_event* evs[EV_MAX_EVENTS];
  for (auto& ev : evs) EXPECT_EQ((ev = EvEventNew(0))->type, static_cast<uint32_t>(EV_PT_EVENT));
  for (auto& ev : evs) EvEventFree(ev);
  ev_param* ps[EV_PARAM_SLOTS];
  for (auto& p : ps) EXPECT_NE(p = EvParamNew(EV_PT_INT, 0), nullptr);
  EXPECT_FALSE(testsupport::exists(dir_ / "eventlog"));
  EXPECT_NE(dlopen("Rodazod.so", RTLD_NOW | RTLD_NOLOAD), nullptr);  // it was this library
}

#endif

}  // namespace
