// Helpers of the time-zone tests: the test installation, glibc set to the same
// zone, temporary installations and broken-down time comparisons.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"
#include "tz.h"

namespace tztest {

inline const std::string kInstall = testsupport::build_dir() + "/testinstall";
inline const std::string kZoneDir = kInstall + "/lib/zoneinfo";

// The installation of the tests (before the first time-zone call).
inline void use_test_install() { setenv("TSE", kInstall.c_str(), 1); }

// glibc on the same zone file of the test installation, or on a rule string.
inline void glibc_zone_file(const std::string& zone) {
  setenv("TZ", (":" + kZoneDir + "/" + zone).c_str(), 1);
  tzset();
}
inline void glibc_rules(const std::string& rules) {
  setenv("TZ", rules.c_str(), 1);
  tzset();
}

// A temporary installation with a copy of the test installation's zone
// directory; TSE points at it.
class TempInstall : public testsupport::TempInstall {
 public:
  TempInstall() : testsupport::TempInstall("tz_test", {"lib/zoneinfo"}) {}
  const std::string& root() const { return path(); }
  std::string zone_dir() const { return path() + "/lib/zoneinfo"; }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    testsupport::TempInstall::write("lib/zoneinfo/" + name, std::string(bytes.begin(), bytes.end()));
  }
  void remove(const std::string& name) const { std::filesystem::remove(zone_dir() + "/" + name); }
};

// The nine standard fields as text, for readable failures.
inline std::string fields(const struct tm& tm) {
  char buf[128];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d dst %d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday, tm.tm_yday, tm.tm_isdst);
  return buf;
}

// The nine standard fields agree, compared without their texts (for checks at
// many instants); a failure shows both as fields() gives them.
inline ::testing::AssertionResult SameFields(const char* got_expr, const char* want_expr, const struct tm& got,
                                             const struct tm& want) {
  if (got.tm_year == want.tm_year && got.tm_mon == want.tm_mon && got.tm_mday == want.tm_mday &&
      got.tm_hour == want.tm_hour && got.tm_min == want.tm_min && got.tm_sec == want.tm_sec &&
      got.tm_wday == want.tm_wday && got.tm_yday == want.tm_yday && got.tm_isdst == want.tm_isdst)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got_expr << " is " << fields(got) << ", " << want_expr << " is "
                                       << fields(want);
}

inline struct tm make_tm(int year, int mon, int mday, int hour, int min, int sec, int isdst) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = mday;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = isdst;
  return tm;
}

inline struct tm glibc_local(int64_t t) {
  const time_t v = static_cast<time_t>(t);
  struct tm tm;
  localtime_r(&v, &tm);
  return tm;
}

inline struct tm tolm_local(int64_t t) {
  const int32_t v = static_cast<int32_t>(t);
  return *tolm_localtime(&v);
}

// Instants at which glibc's offset, flag or abbreviation changes, found by probing
// every step seconds over [from, to] and bisecting each change.
inline std::vector<int64_t> glibc_transitions(int64_t from, int64_t to, int64_t step = 3 * 3600) {
  std::vector<int64_t> out;
  struct Key {
    long gmtoff;
    int isdst;
    const char* zone;
    bool operator==(const Key& o) const { return gmtoff == o.gmtoff && isdst == o.isdst && !strcmp(zone, o.zone); }
  };
  const auto key = [](int64_t t) {
    const struct tm tm = glibc_local(t);
    return Key{tm.tm_gmtoff, tm.tm_isdst, tm.tm_zone};
  };
  Key prev = key(from);
  for (int64_t t = from + step; t - step < to; t += step) {
    const int64_t cur_t = std::min(t, to);
    const Key cur = key(cur_t);
    if (cur != prev) {
      int64_t lo = cur_t - step, hi = cur_t;  // key(lo) == prev, key(hi) == cur
      if (lo < from) lo = from;
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (key(mid) == prev ? lo : hi) = mid;
      }
      out.push_back(hi);
      prev = cur;
    }
  }
  return out;
}

}  // namespace tztest
