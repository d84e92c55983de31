// The process timers on clocks the test moves. This program is a test build of
// the timers: its clock function below stands in for the library's, answering
// the wall clock and the monotonic clock from two values that each test sets,
// so that changes of the system time and weeks of running are tried without
// sleeping.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testsupport.h"
#include "timers.h"
#include "user.h"

namespace {

struct timespec fake_wall = {1700000000, 0};
struct timespec fake_mono = {5000, 0};

void add_ms(struct timespec* ts, int64_t ms) {
  int64_t ns = int64_t(ts->tv_sec) * 1000000000 + ts->tv_nsec + ms * 1000000;
  ts->tv_sec = time_t(ns / 1000000000);
  ts->tv_nsec = long(ns % 1000000000);
}

// Time passes: both clocks move.
void pass(int64_t ms) {
  add_ms(&fake_wall, ms);
  add_ms(&fake_mono, ms);
}

}  // namespace

// The highest timer id: lower in a test that runs the ids out.
int32_t id_top = INT32_MAX;

namespace al_timers {
int32_t last_timer_id() { return id_top; }
int read_clock(clockid_t id, struct timespec* ts) {
  if (id == CLOCK_REALTIME) {
    *ts = fake_wall;
    return 0;
  }
  if (id == CLOCK_MONOTONIC) {
    *ts = fake_mono;
    return 0;
  }
  return clock_gettime(id, ts);
}
}  // namespace al_timers

namespace {

using testsupport::stderr_of;

std::vector<int> fired;
void record(al_timer* t) { fired.push_back(t->id); }

// The listed timers as (id, due), earliest first.
std::vector<std::pair<int, uint32_t>> listed() {
  std::vector<std::pair<int, uint32_t>> v;
  al_olist* l = timers_create();
  for (al_olist_element* e = l->head; e; e = e->next) {
    auto* t = static_cast<al_timer*>(e->data);
    v.emplace_back(t->id, t->due);
  }
  return v;
}

using List = std::vector<std::pair<int, uint32_t>>;

TEST(Timers, IdsEpochAndTheClock) {
  fake_mono = {5000, 250000000};
  al_olist* l = timers_create();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(timers_create(), l);  // made once
  EXPECT_EQ(timers_current_time(), 250u);  // counted from the whole second
  pass(1750);
  EXPECT_EQ(timers_current_time(), 2000u);
  EXPECT_EQ(timers_add_timer(1, 10, TIMER_ALARM, nullptr), 11);
  EXPECT_EQ(timers_add_timer(1, 10, TIMER_ALARM, nullptr), 12);
  EXPECT_EQ(timers_alarm_time(), 2010u);
  EXPECT_EQ(timers_wait_time(), 10u);
  pass(4);
  EXPECT_EQ(timers_wait_time(), 6u);
  pass(100);
  EXPECT_EQ(timers_wait_time(), 0u);  // due: not negative
  EXPECT_TRUE(timers_any_timer_set());
  timers_destroy();
  EXPECT_FALSE(timers_any_timer_set());
  EXPECT_EQ(timers_alarm_time(), 0u);
  EXPECT_EQ(timers_wait_time(), 0u);
  timers_create();
  EXPECT_EQ(timers_add_timer(1, 10, TIMER_ALARM, nullptr), 13);  // ids stay unique
}

// After the highest id the ids start at 11 again and pass over those of the
// timers still listed: no id is given twice, none is 0 or negative. With every
// id in use a timer is refused (ENOSPC).
TEST(Timers, IdsStartAgainAfterTheHighest) {
  id_top = 20;
  timers_create();
  std::vector<int> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(timers_add_timer(1, 1000, TIMER_ALARM, record));
  EXPECT_EQ(ids, (std::vector<int>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
  timers_kill_timer(12);
  timers_kill_timer(15);
  EXPECT_EQ(timers_add_timer(1, 1000, TIMER_ALARM, record), 12);
  EXPECT_EQ(timers_add_timer(1, 1000, TIMER_ALARM, record), 15);
  errno = 0;
  EXPECT_EQ(timers_add_timer(1, 1000, TIMER_ALARM, record), 0);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(listed().size(), 10u);
  timers_kill_timer(11);
  timers_kill_timer(20);
  EXPECT_EQ(timers_add_timer(1, 1000, TIMER_ALARM, record), 20);
  EXPECT_EQ(timers_add_timer(1, 1000, TIMER_ALARM, record), 11);
  // Each id names one timer: killing one leaves the others.
  timers_kill_timer(20);
  EXPECT_EQ(listed().size(), 9u);
  pass(1000);
  timers_handle_timers();
  std::sort(fired.begin(), fired.end());
  EXPECT_EQ(fired, (std::vector<int>{11, 12, 13, 14, 15, 16, 17, 18, 19}));
}

TEST(Timers, RefusedTimers) {
  errno = 0;
  EXPECT_EQ(timers_add_timer(1, 10, TIMER_ALARM, record), 0);  // no list yet
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(timers_current_time(), 0u);
  timers_handle_timers();
  timers_kill_timer(11);
  timers_kill_timers_process(1);
  timers_create();
  struct Case {
    int interval, type;
  } refused[] = {{0, TIMER_REPEATING}, {-1, TIMER_REPEATING_SIGNAL}, {0, TIMER_REPEATING_SIGNAL},
                 {-5, TIMER_ALARM},    {10, 0},                    {10, 5}};
  for (const Case& c : refused) {
    errno = 0;
    EXPECT_EQ(timers_add_timer(1, c.interval, c.type, record), 0) << c.interval << " " << c.type;
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(timers_add_timer(1, 0, TIMER_ALARM_SIGNAL, record), 11);
}

TEST(Timers, AnAlarmOfZeroRunsOnTheNextHandlingAndIsGone) {
  timers_create();
  const int id = timers_add_timer(1, 0, TIMER_ALARM, record);
  EXPECT_EQ(timers_wait_time(), 0u);
  EXPECT_TRUE(timers_any_timer_set());
  timers_handle_timers();
  EXPECT_EQ(fired, std::vector<int>{id});
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(timers_any_timer_set());
  timers_handle_timers();
  EXPECT_EQ(fired.size(), 1u);
}

TEST(Timers, ALateRepeatingTimerRunsOncePerMissedInterval) {
  timers_create();
  const int id = timers_add_timer(1, 100, TIMER_REPEATING, record);
  const uint32_t start = timers_current_time();
  pass(1000);
  timers_handle_timers();
  EXPECT_EQ(fired, std::vector<int>(10, id));
  EXPECT_EQ(listed(), (List{{id, start + 1100}}));
  pass(99);
  timers_handle_timers();
  EXPECT_EQ(fired.size(), 10u);
  pass(1);
  timers_handle_timers();
  EXPECT_EQ(fired.size(), 11u);
}

// Operations and the list and callbacks each leaves: add (process, interval,
// type: the new id), kill by id, by process, signal timers of a process, time
// passing with a handling, a handling alone.
TEST(Timers, TableOfOperations) {
  enum Kind { Add, Kill, KillProcess, KillSignals, Pass, Handle };
  struct Op {
    Kind kind;
    int a, b, c;  // Add: process, interval, type; Kill*: id or process; Pass: ms
    int id;       // Add: the id it returns
    List after;
    std::vector<int> runs;
  };
  const Op ops[] = {
      {Add, 1, 100, TIMER_ALARM, 11, {{11, 100}}, {}},
      {Add, 1, 50, TIMER_REPEATING, 12, {{12, 50}, {11, 100}}, {}},
      {Add, 2, 100, TIMER_ALARM_SIGNAL, 13, {{12, 50}, {11, 100}, {13, 100}}, {}},  // ties: in order of adding
      {Add, 2, 30, TIMER_REPEATING_SIGNAL, 14, {{14, 30}, {12, 50}, {11, 100}, {13, 100}}, {}},
      {Pass, 60, 0, 0, 0, {{14, 90}, {11, 100}, {13, 100}, {12, 100}}, {14, 12, 14}},  // re-armed after equals
      {KillSignals, 2, 0, 0, 0, {{11, 100}, {12, 100}}, {}},
      {Add, 2, 40, TIMER_ALARM, 15, {{11, 100}, {12, 100}, {15, 100}}, {}},
      {Add, 3, 10, TIMER_REPEATING, 16, {{16, 70}, {11, 100}, {12, 100}, {15, 100}}, {}},
      {Kill, 12, 0, 0, 0, {{16, 70}, {11, 100}, {15, 100}}, {}},
      {Kill, 99, 0, 0, 0, {{16, 70}, {11, 100}, {15, 100}}, {}},
      {Pass, 40, 0, 0, 0, {{16, 110}}, {16, 16, 16, 11, 15, 16}},
      {Add, 3, 0, TIMER_ALARM, 17, {{17, 100}, {16, 110}}, {}},
      {Handle, 0, 0, 0, 0, {{16, 110}}, {17}},
      {KillProcess, 3, 0, 0, 0, {}, {}},
      {Add, 4, 10, TIMER_REPEATING, 18, {{18, 110}}, {}},
      {Add, 4, 20, TIMER_ALARM, 19, {{18, 110}, {19, 120}}, {}},
      {Add, 4, 30, TIMER_REPEATING_SIGNAL, 20, {{18, 110}, {19, 120}, {20, 130}}, {}},
      {Add, 4, 40, TIMER_ALARM_SIGNAL, 21, {{18, 110}, {19, 120}, {20, 130}, {21, 140}}, {}},
      {Add, 5, 5, TIMER_ALARM_SIGNAL, 22, {{22, 105}, {18, 110}, {19, 120}, {20, 130}, {21, 140}}, {}},
      {KillSignals, 4, 0, 0, 0, {{22, 105}, {18, 110}, {19, 120}}, {}},  // types 1 and 2 stay
      {KillProcess, 4, 0, 0, 0, {{22, 105}}, {}},
      {Pass, 5, 0, 0, 0, {}, {22}},
  };
  fake_mono = {7000, 0};
  timers_create();
  int step = 0;
  for (const Op& op : ops) {
    ++step;
    fired.clear();
    switch (op.kind) {
      case Add:
        EXPECT_EQ(timers_add_timer(op.a, op.b, op.c, record), op.id) << "step " << step;
        break;
      case Kill:
        timers_kill_timer(op.a);
        break;
      case KillProcess:
        timers_kill_timers_process(op.a);
        break;
      case KillSignals:
        timers_kill_signal_timers_process(op.a);
        break;
      case Pass:
        pass(op.a);
        timers_handle_timers();
        break;
      case Handle:
        timers_handle_timers();
        break;
    }
    EXPECT_EQ(listed(), op.after) << "step " << step;
    EXPECT_EQ(fired, op.runs) << "step " << step;
  }
}

// A random sequence of operations against a small model of the list: due time,
// then the order of adding or re-arming.
TEST(Timers, RandomSequenceAgainstAModel) {
  struct Model {
    int id, process, interval, type;
    uint32_t due;
    uint64_t seq;
  };
  std::vector<Model> model;
  uint64_t seq = 0;
  int next_id = 11;
  auto sorted = [&] {
    List v;
    std::vector<Model> m = model;
    std::stable_sort(m.begin(), m.end(),
                     [](const Model& x, const Model& y) { return x.due != y.due ? x.due < y.due : x.seq < y.seq; });
    for (const Model& t : m) v.emplace_back(t.id, t.due);
    return v;
  };
  auto earliest = [&]() -> Model* {
    Model* best = nullptr;
    for (Model& t : model)
      if (!best || t.due < best->due || (t.due == best->due && t.seq < best->seq)) best = &t;
    return best;
  };
  auto remove = [&](auto pick) {
    model.erase(std::remove_if(model.begin(), model.end(), pick), model.end());
  };

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  fake_mono = {9000, 0};
  timers_create();
  uint32_t now = 0;
  for (int step = 0; step < 3000; ++step) {
    fired.clear();
    std::vector<int> expect;
    const int what = pick(0, 9);
    if (what <= 3) {
      const int type = pick(1, 4);
      const bool rep = type == TIMER_REPEATING || type == TIMER_REPEATING_SIGNAL;
      const int interval = pick(rep ? 1 : 0, 200);
      const int process = pick(1, 3);
      ASSERT_EQ(timers_add_timer(process, interval, type, record), next_id) << "seed " << seed;
      model.push_back({next_id++, process, interval, type, now + uint32_t(interval), ++seq});
    } else if (what == 4) {
      const int id = model.empty() || pick(0, 4) == 0 ? pick(1, next_id + 5) : model[size_t(pick(0, int(model.size()) - 1))].id;
      timers_kill_timer(id);
      remove([id](const Model& t) { return t.id == id; });
    } else if (what == 5) {
      const int process = pick(1, 3);
      if (pick(0, 1)) {
        timers_kill_timers_process(process);
        remove([process](const Model& t) { return t.process == process; });
      } else {
        timers_kill_signal_timers_process(process);
        remove([process](const Model& t) { return t.process == process && t.type >= TIMER_REPEATING_SIGNAL; });
      }
    } else {
      const int ms = pick(0, 150);
      pass(ms);
      now += uint32_t(ms);
      timers_handle_timers();
      while (Model* t = earliest()) {
        if (t->due > now) break;
        expect.push_back(t->id);
        if (t->type == TIMER_REPEATING || t->type == TIMER_REPEATING_SIGNAL) {
          t->due += uint32_t(t->interval);
          t->seq = ++seq;
        } else {
          const int id = t->id;
          remove([id](const Model& m) { return m.id == id; });
        }
      }
    }
    ASSERT_EQ(timers_current_time(), now) << "seed " << seed;
    ASSERT_EQ(fired, expect) << "step " << step << " seed " << seed;
    ASSERT_EQ(listed(), sorted()) << "step " << step << " seed " << seed;
    ASSERT_EQ(timers_alarm_time(), model.empty() ? 0u : earliest()->due);
  }
}

TEST(Timers, WallClockStepsMoveNoTimer) {
  timers_create();
  const int id = timers_add_timer(1, 500, TIMER_ALARM, record);
  const int rep = timers_add_timer(1, 100, TIMER_REPEATING, record);
  pass(200);
  fake_wall.tv_sec -= 3600;  // the system time set back an hour
  EXPECT_EQ(timers_current_time(), 200u);
  EXPECT_EQ(timers_wait_time(), 0u);  // the repeating one is due
  timers_handle_timers();
  EXPECT_EQ(fired, (std::vector<int>{rep, rep}));
  fake_wall.tv_sec += 7200;  // and forward two hours
  pass(300);
  timers_handle_timers();
  EXPECT_EQ(fired, (std::vector<int>{rep, rep, rep, rep, id, rep}));  // 300, 400, 500: no thousands of runs
  EXPECT_EQ(timers_current_time(), 500u);
  EXPECT_EQ(listed(), (List{{rep, 600}}));
}

TEST(Timers, AClockThatGoesBackMovesTheEpochWithIt) {
  timers_create();
  pass(10000);
  const int id = timers_add_timer(1, 500, TIMER_ALARM, record);
  EXPECT_EQ(timers_wait_time(), 500u);
  DEBUG_LEVEL = 0x80;
  std::string err = stderr_of([] {
    fake_mono.tv_sec -= 3600;
    EXPECT_EQ(timers_current_time(), 10000u);
  });
  EXPECT_EQ(err, "Timer, detected system time shift, adjusting startup time.\n");
  DEBUG_LEVEL = 0;
  EXPECT_EQ(timers_wait_time(), 500u);  // not delayed by an hour
  pass(500);
  timers_handle_timers();
  EXPECT_EQ(fired, std::vector<int>{id});
}

// After about 46 days the due times move down with the epoch: the clocks move
// 47 days, the timers keep their distance, and one that is already due stays
// due.
TEST(Timers, RebaseAfterFortySevenDays) {
  fake_mono = {100, 0};
  timers_create();
  const int late = timers_add_timer(1, 10, TIMER_ALARM, record);
  const int rep = timers_add_timer(2, 1000, TIMER_REPEATING, record);
  const int64_t day = 86400000;
  pass(46 * day);
  const int far = timers_add_timer(3, int(2 * day), TIMER_ALARM, record);
  EXPECT_EQ(timers_alarm_time(), 10u);
  pass(day + 300);
  DEBUG_LEVEL = 0x80;
  std::string err = stderr_of([] { EXPECT_EQ(timers_current_time(), 300u); });
  DEBUG_LEVEL = 0;
  EXPECT_EQ(err,
            "Timer 11: reset (type: Alarm Timer, interval: 10, process 1)\n"
            "Timer 12: reset (type: Repeating Timer, interval: 1000, process 2)\n"
            "Timer 13: reset (type: Alarm Timer, interval: 172800000, process 3)\n");
  EXPECT_EQ(listed(), (List{{late, 0}, {rep, 0}, {far, uint32_t(day)}}));
  EXPECT_EQ(timers_wait_time(), 0u);
  timers_handle_timers();
  EXPECT_EQ(fired, (std::vector<int>{late, rep}));
  EXPECT_EQ(listed(), (List{{rep, 1000}, {far, uint32_t(day)}}));
  EXPECT_EQ(timers_wait_time(), 700u);
}

// Handled on time, a repeating timer keeps its rhythm across the rebase, and a
// timer added before it runs when it is due.
TEST(Timers, RebaseKeepsTheRhythm) {
  fake_mono = {100, 0};
  timers_create();
  const int half_hour = 1800000;
  const int rep = timers_add_timer(2, half_hour, TIMER_REPEATING, record);
  int far = 0;
  for (int step = 1; step <= 49 * 48; ++step) {
    pass(half_hour);
    fired.clear();
    timers_handle_timers();
    if (step == 48 * 48)
      ASSERT_EQ(fired, (std::vector<int>{far, rep})) << step;
    else
      ASSERT_EQ(fired, std::vector<int>{rep}) << step;
    ASSERT_EQ(timers_wait_time(), uint32_t(half_hour)) << step;
    if (step == 45 * 48) far = timers_add_timer(3, 3 * 86400000, TIMER_ALARM, record);
  }
  EXPECT_LT(timers_current_time(), 3u * 86400000);  // counted from the new epoch
}

// Due times are 32 bits wide. An interval of days added late in the 46 days
// before the rebase would go past 32 bits: the clock is rebased first, and the
// timer keeps its interval, as do the others.
TEST(Timers, ALongIntervalAddedNearTheRebase) {
  const int64_t day = 86400000;
  fake_mono = {100, 0};
  timers_create();
  pass(23 * day);
  const int far = timers_add_timer(1, int(24 * day), TIMER_ALARM, record);  // due at 47 days
  pass(23 * day - 3600000);  // an hour before the rebase
  const int in4 = timers_add_timer(2, int(4 * day), TIMER_ALARM, record);
  EXPECT_EQ(timers_wait_time(), uint32_t(day + 3600000));
  ASSERT_EQ(listed().size(), 2u);
  EXPECT_EQ(listed()[1].first, in4);
  EXPECT_EQ(listed()[1].second - timers_current_time(), uint32_t(4 * day));
  pass(day + 3600000);
  timers_handle_timers();
  EXPECT_EQ(fired, std::vector<int>{far});
  pass(3 * day - 3600000 - 1);
  timers_handle_timers();
  EXPECT_EQ(fired, std::vector<int>{far});
  pass(1);
  timers_handle_timers();
  EXPECT_EQ(fired, (std::vector<int>{far, in4}));
}

// A repeating timer of 20 days re-armed at 40 days would be due past 32 bits.
TEST(Timers, ALongRepeatingTimerReArmedNearTheRebase) {
  const int64_t day = 86400000;
  fake_mono = {100, 0};
  timers_create();
  const int every20 = timers_add_timer(1, int(20 * day), TIMER_REPEATING, record);
  pass(40 * day);
  timers_handle_timers();
  EXPECT_EQ(fired, (std::vector<int>{every20, every20}));  // at 20 and at 40 days
  EXPECT_EQ(timers_wait_time(), uint32_t(20 * day));
  pass(20 * day - 1);
  timers_handle_timers();
  EXPECT_EQ(fired.size(), 2u);
  pass(1);
  timers_handle_timers();
  EXPECT_EQ(fired.size(), 3u);
  EXPECT_EQ(timers_wait_time(), uint32_t(20 * day));
}

// A callback that adds a long timer near the rebase moves the due times while
// the due timers are handled: the handling goes on with the moved times.
int long_added = 0;
TEST(Timers, ARebaseWhileTheDueTimersAreHandled) {
  const int64_t day = 86400000;
  fake_mono = {100, 0};
  timers_create();
  pass(21 * day);
  const int first = timers_add_timer(1, int(24 * day), TIMER_ALARM, [](al_timer* t) {
    fired.push_back(t->id);
    long_added = timers_add_timer(1, int(20 * day), TIMER_ALARM, record);
  });
  const int second = timers_add_timer(1, int(24 * day), TIMER_ALARM, record);  // due with the first, at 45 days
  const int later = timers_add_timer(1, int(24 * day + 1000), TIMER_ALARM, record);
  pass(24 * day + 500);
  timers_handle_timers();
  EXPECT_EQ(fired, (std::vector<int>{first, second}));
  EXPECT_EQ(timers_wait_time(), 500u);
  pass(500);
  timers_handle_timers();
  EXPECT_EQ(fired, (std::vector<int>{first, second, later}));
  EXPECT_EQ(timers_wait_time(), uint32_t(20 * day - 500));
  EXPECT_EQ(listed().size(), 1u);
  EXPECT_EQ(listed()[0].first, long_added);
}

TEST(Timers, TracesOfOneTimer) {
  timers_create();
  DEBUG_LEVEL = 0x80;
  std::string err = stderr_of([] {
    timers_add_timer(7, 0, TIMER_ALARM, record);
    timers_add_timer(8, 5, TIMER_REPEATING_SIGNAL, nullptr);
    timers_handle_timers();
    pass(5);
    timers_handle_timers();
    timers_kill_timers_process(8);
  });
  EXPECT_EQ(err,
            "Timer 11: created (type: Alarm Timer, interval: 0, process 7)\n"
            "Timer 12: created (type: Repeating Signal, interval: 5, process 8)\n"
            "Timer 11: expired, handle it (type: Alarm Timer, interval: 0, process 7)\n"
            "Timer 11: executing callback (type: Alarm Timer, interval: 0, process 7)\n"
            "Timer 11: killed (type: Alarm Timer, interval: 0, process 7)\n"
            "Timer 12: expired, handle it (type: Repeating Signal, interval: 5, process 8)\n"
            "Timer 12: killed (type: Repeating Signal, interval: 5, process 8)\n");
  DEBUG_LEVEL = 0x7f;  // other bits: no timer traces
  err = stderr_of([] {
    timers_add_timer(9, 1, TIMER_ALARM_SIGNAL, nullptr);
    pass(1);
    timers_handle_timers();
  });
  DEBUG_LEVEL = 0;
  EXPECT_EQ(err, "");
}

// Callbacks that kill and add timers while the due ones are handled.
int self_id = 0, other_id = 0, added_id = 0;
std::vector<int> seen;

TEST(Timers, ACallbackKillsItself) {
  timers_create();
  self_id = timers_add_timer(1, 10, TIMER_REPEATING, [](al_timer* t) {
    seen.push_back(t->id);
    timers_kill_timer(t->id);
  });
  pass(50);  // five intervals late: runs once, then it is gone
  timers_handle_timers();
  EXPECT_EQ(seen, std::vector<int>{self_id});
  EXPECT_TRUE(listed().empty());
  // The same for a one-time timer, which is not removed twice.
  seen.clear();
  const int once = timers_add_timer(1, 0, TIMER_ALARM, [](al_timer* t) {
    seen.push_back(t->id);
    timers_kill_timers_process(t->process);
  });
  timers_handle_timers();
  EXPECT_EQ(seen, std::vector<int>{once});
  EXPECT_TRUE(listed().empty());
}

TEST(Timers, ACallbackKillsAnotherAndAddsOne) {
  timers_create();
  self_id = timers_add_timer(1, 10, TIMER_ALARM, [](al_timer* t) {
    seen.push_back(t->id);
    timers_kill_timer(other_id);
    added_id = timers_add_timer(1, 0, TIMER_ALARM, [](al_timer* u) { seen.push_back(u->id); });
    EXPECT_FALSE(timers_any_timer_set());  // a handling is in progress
    timers_handle_timers();                 // and is not entered again
  });
  other_id = timers_add_timer(1, 10, TIMER_REPEATING, [](al_timer* t) { seen.push_back(t->id); });
  pass(10);
  timers_handle_timers();
  // The killed one never runs; the added one is due within the same handling.
  EXPECT_EQ(seen, (std::vector<int>{self_id, added_id}));
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(timers_any_timer_set());
}

TEST(Timers, ACallbackDestroysTheList) {
  timers_create();
  timers_add_timer(1, 0, TIMER_ALARM, [](al_timer*) { timers_destroy(); });
  timers_add_timer(1, 0, TIMER_ALARM, record);
  timers_handle_timers();
  EXPECT_TRUE(fired.empty());
  EXPECT_FALSE(timers_any_timer_set());
  timers_create();
  EXPECT_GT(timers_add_timer(1, 0, TIMER_ALARM, record), 0);
  timers_handle_timers();
  EXPECT_EQ(fired.size(), 1u);
}

// A callback that destroys the list and makes it again, with a fresh repeating
// timer: the handling ends with the old list; the fresh timer is due on the new
// list's clock, 100 ms after it was added, and runs then, once. (The new list
// may well lie where the old one lay.)
int fresh_id = 0;
TEST(Timers, ACallbackMakesTheListAgain) {
  timers_destroy();
  fired.clear();
  timers_create();
  pass(3000);
  timers_add_timer(1, 0, TIMER_ALARM, [](al_timer*) {
    timers_destroy();
    timers_create();
    fresh_id = timers_add_timer(1, 100, TIMER_REPEATING, record);
  });
  timers_handle_timers();
  EXPECT_TRUE(fired.empty()) << fired.size() << " runs";
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_EQ(timers_wait_time(), 100u);
  pass(100);
  timers_handle_timers();
  EXPECT_EQ(fired, std::vector<int>{fresh_id});
  timers_destroy();
}

}  // namespace
