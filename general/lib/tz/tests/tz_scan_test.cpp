// tolm_mktime against glibc (TZ set to the same zone file) on the local minutes
// of a zone, 1900 to 2037:
// - a local time that exists once gives the instant glibc gives, with the
//   daylight-saving flag unknown and with its own flag;
// - a local time in a gap gives -1 with the flag unknown;
// - a repeated local time gives one of its instants, one with the flag asked for
//   when it has one;
// - with a flag it does not have, the search retries the wall time under the
//   other flag, moved by the difference of the offsets of a type with the flag
//   and one without. The move goes into the seconds, which the search keeps
//   aside unless they stay within the minute: it looks for the minute itself
//   (at its second 59 before 1970) and adds the rest. So the result is -1 or the
//   instant of such a moved time (or an instant of its own that the search met
//   first), and -1 only when no moved time has an instant under the other flag;
// - a local time whose instants lie outside the 32-bit range gives -1;
// - a result comes with the fields of its instant, normalised.
//
// CI runs a sample: the zones of the test installation, every minute within ten
// minutes of the local times of each change of offset and every 4999th minute
// in between. By hand,
// TZ_FULL_SCAN=1 runs every zone file below TZ_SCAN_DIR (default
// /usr/share/zoneinfo; each file once, under one of its names) on every minute,
// in TZ_SCAN_JOBS processes (default 4); TZ_SCAN_ZONES (names separated by
// blanks) takes only those zones:
//
//   TZ_FULL_SCAN=1 TZ_SCAN_JOBS=6 tz_tests --gtest_filter=GlibcScan.EveryZoneEveryMinute
//
// The full scan looks at the flag a local time does not have near the changes of
// offset only (away from them the sample looks at it).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "log.h"
#include "tz_testing.h"

using namespace tztest;

namespace {

namespace fs = std::filesystem;

constexpr int64_t kFrom = -2208988800;  // 1900-01-01 00:00 as UTC
constexpr int64_t kTo = 2145916800;     // 2038-01-01 00:00 as UTC
constexpr int64_t kEpoch = 0;

// What the scan needs of a zone file: the instants at which its offset may
// change (its transitions, from the 64-bit data when the file has them, and its
// leap seconds) and its local-time types (UTC offset and daylight flag) as the
// version 1 data that tolm_mktime reads holds them.
struct ZoneFile {
  std::vector<int64_t> changes;
  std::vector<std::pair<int64_t, int>> types;
};

ZoneFile read_zone_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto be = [&](size_t at, int n) -> int64_t {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(d[at + size_t(i)]);
    return n == 4 ? int64_t(int32_t(uint32_t(v))) : int64_t(v);
  };
  ZoneFile z;
  if (d.size() < 44 || d.compare(0, 4, "TZif") != 0) return z;
  auto block = [&](size_t at, int width, size_t* end, std::vector<std::pair<int64_t, int>>* types) {
    const int64_t isutc = be(at + 20, 4), isstd = be(at + 24, 4), leap = be(at + 28, 4), times = be(at + 32, 4),
                  typecnt = be(at + 36, 4), chars = be(at + 40, 4);
    size_t p = at + 44;
    std::vector<int64_t> t;
    for (int64_t i = 0; i < times && p + size_t(width) <= d.size(); ++i, p += size_t(width)) t.push_back(be(p, width));
    p += size_t(times);
    for (int64_t i = 0; i < typecnt && p + 6 <= d.size(); ++i, p += 6)
      if (types) types->push_back({be(p, 4), d[p + 4] ? 1 : 0});
    p += size_t(chars);
    for (int64_t i = 0; i < leap && p + size_t(width) <= d.size(); ++i, p += size_t(width) + 4) t.push_back(be(p, width));
    p += size_t(isstd + isutc);
    *end = p;
    return t;
  };
  size_t end = 0;
  z.changes = block(0, 4, &end, &z.types);
  if (d[4] >= '2' && end + 44 <= d.size() && d.compare(end, 4, "TZif") == 0) z.changes = block(end, 8, &end, nullptr);
  return z;
}

// Broken-down fields as seconds read as UTC, and back, by the calendar alone:
// under a zone of the right/ tree glibc's timegm and gmtime count its leap
// seconds too.
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t seconds_of(const struct tm& tm) {
  return days_from_civil(tm.tm_year + int64_t{1900}, tm.tm_mon + 1, tm.tm_mday) * 86400 + tm.tm_hour * 3600 +
         tm.tm_min * 60 + tm.tm_sec;
}

void fields_of(int64_t s, struct tm* tm) {
  *tm = {};
  int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  const int64_t rem = s - days * 86400;
  tm->tm_hour = int(rem / 3600);
  tm->tm_min = int(rem % 3600 / 60);
  tm->tm_sec = int(rem % 60);
  tm->tm_wday = int(((days + 4) % 7 + 7) % 7);
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  tm->tm_mday = int(doy - (153 * mp + 2) / 5 + 1);
  tm->tm_mon = m - 1;
  tm->tm_year = int(y - 1900);
  tm->tm_yday = int(days - days_from_civil(y, 1, 1));
}

// Local time of t in glibc's zone, as seconds of its fields read as UTC, with
// its flag; a leap second (second 60) is no local time a minute begins at:
// INT64_MIN.
int64_t glibc_fields(int64_t t, int* isdst = nullptr) {
  struct tm tm = glibc_local(t);
  if (isdst) *isdst = tm.tm_isdst;
  return tm.tm_sec == 60 ? INT64_MIN : seconds_of(tm);
}

struct Tally {
  int64_t minutes = 0, once = 0, gaps = 0, repeated = 0, outside = 0, bad = 0;
  std::vector<std::string> first_bad;
  void fail(const std::string& what) {
    if (++bad <= 8) first_bad.push_back(what);
  }
};

std::string text_of(int64_t local) {
  struct tm tm;
  fields_of(local, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min);
  return buf;
}

int32_t ours(int64_t local, int isdst, struct tm* out) {
  fields_of(local, out);
  out->tm_isdst = isdst;
  out->tm_wday = out->tm_yday = 0;
  return tolm_mktime(out);
}

bool in_range(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

using Instants = std::vector<std::pair<int64_t, int>>;  // instants of a local time, with their flags

bool contains(const Instants& v, int64_t r) {
  return std::find_if(v.begin(), v.end(), [&](const auto& i) { return i.first == r; }) != v.end();
}

// The scan of one zone (a name below the zone folder that tolm_timezone_set
// and TZ both take), glibc set to it.
class ZoneScan {
 public:
  ZoneScan(const std::string& dir, const std::string& name, bool full) : full_(full) {
    const std::string path = dir + "/" + name;
    setenv("TZ", (":" + path).c_str(), 1);
    tzset();
    tolm_timezone_set(name.c_str());
    tolm_tzset();
    const ZoneFile z = read_zone_file(path);
    // The changes of offset: those of the file and those glibc shows when
    // probed. Near a change (between the local times before and after it, and
    // two minutes around) the instants of a local time are looked for among
    // the offsets of the changes; elsewhere a local time has one instant.
    std::vector<int64_t> at = z.changes;
    const std::vector<int64_t> probed = glibc_transitions(kFrom - 2 * 86400, kTo + 2 * 86400);
    at.insert(at.end(), probed.begin(), probed.end());
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    offsets_.insert(glibc_fields(kFrom - 86400) - (kFrom - 86400));
    for (int64_t c : at) {
      if (c < kFrom - 2 * 86400 || c > kTo + 2 * 86400) continue;
      // After the change (one second later: a leap second reads as second 60).
      const int64_t b = glibc_fields(c - 1) - (c - 1), a = glibc_fields(c + 1) - (c + 1);
      offsets_.insert(a);
      offsets_.insert(b);
      if (a != b) windows_.push_back({c + std::min(a, b) - 120, c + std::max(a, b) + 120});
    }
    std::sort(windows_.begin(), windows_.end());
    // The moves for a flag: the differences of the offsets of a type with the
    // flag and one without.
    for (int f : {0, 1}) {
      std::set<int64_t> moves;
      for (const auto& same : z.types)
        for (const auto& other : z.types)
          if (same.second == f && other.second != f) moves.insert(other.first - same.first);
      moves_[f].assign(moves.begin(), moves.end());
    }
  }

  const std::vector<std::pair<int64_t, int64_t>>& windows() const { return windows_; }

  // Checks the local minute at local (seconds of its fields read as UTC).
  void check(int64_t local, Tally& t) {
    ++t.minutes;
    const bool near = near_change(local);
    if (full_ && !near && quick_check(local, t)) return;
    const Instants inst = instants(local, near);
    Instants in;
    for (const auto& i : inst)
      if (in_range(i.first)) in.push_back(i);
    if (inst.size() == 1)
      ++(in.empty() ? t.outside : t.once);
    else
      ++(inst.empty() ? t.gaps : t.repeated);
    for (int f : {-1, 0, 1}) {
      Instants exact;
      for (const auto& i : in)
        if (f < 0 || i.second == f) exact.push_back(i);
      if (f >= 0 && exact.empty() && full_ && !near && !in.empty()) continue;  // a flag it does not have
      struct tm got;
      const int32_t r = ours(local, f, &got);
      auto fail = [&](const std::string& why) {
        std::string s = text_of(local) + " flag " + std::to_string(f) + ": " + std::to_string(r) + ", " + why;
        for (const auto& i : inst) s += " " + std::to_string(i.first) + "/" + std::to_string(i.second);
        t.fail(s);
      };
      Instants allowed = exact;
      if (!exact.empty()) {
        if (!contains(exact, r)) fail("instants of glibc");
      } else if (f < 0) {
        if (r != -1) fail("glibc has none in the range");
      } else {
        allowed = in;
        bool must = false;
        for (int64_t m : moves_[f]) {
          const int64_t looked = m >= 0 && m <= 59 ? local + m : local < kEpoch ? local + 59 : local;
          for (const auto& i : instants(looked, near_change(looked))) {
            const int64_t v = i.first + local + m - looked;
            if (!in_range(i.first) || !in_range(v)) continue;
            allowed.push_back({v, i.second});
            must = must || i.second != f;
          }
        }
        if (r == -1 ? must : !contains(allowed, r)) fail("moved wall time");
      }
      if (r == -1) continue;
      // The fields of the result, normalised.
      int isdst = 0;
      int64_t want = local;
      const auto own = std::find_if(inst.begin(), inst.end(), [&](const auto& i) { return i.first == r; });
      if (own != inst.end())
        isdst = own->second;
      else
        want = glibc_fields(r, &isdst);
      if (seconds_of(got) != want || got.tm_isdst != isdst) fail("fields not normalised");
    }
  }

 private:
  // A local time away from the changes that has its instant at the offset of
  // the last one found, checked with the flag unknown and its own flag only;
  // false when it is no such time.
  bool quick_check(int64_t local, Tally& t) {
    const int64_t i = local - last_offset_;
    struct tm want = glibc_local(i);
    struct tm fields;
    fields_of(local, &fields);
    if (!in_range(i) || want.tm_year != fields.tm_year || want.tm_yday != fields.tm_yday ||
        want.tm_hour != fields.tm_hour || want.tm_min != fields.tm_min || want.tm_sec != fields.tm_sec)
      return false;
    ++t.once;
    for (int f : {-1, want.tm_isdst}) {
      struct tm got = fields;
      got.tm_isdst = f;
      got.tm_wday = got.tm_yday = 0;
      const int32_t r = tolm_mktime(&got);
      if (r != i || got.tm_year != fields.tm_year || got.tm_mon != fields.tm_mon || got.tm_mday != fields.tm_mday ||
          got.tm_hour != fields.tm_hour || got.tm_min != fields.tm_min || got.tm_sec != fields.tm_sec ||
          got.tm_wday != fields.tm_wday || got.tm_yday != fields.tm_yday || got.tm_isdst != want.tm_isdst)
        t.fail(text_of(local) + " flag " + std::to_string(f) + ": " + std::to_string(r) + " " + fields_text(got) +
               ", glibc " + std::to_string(i) + " dst " + std::to_string(want.tm_isdst));
    }
    return true;
  }

  static std::string fields_text(const struct tm& tm) { return fields(tm); }

  bool near_change(int64_t local) const {
    auto it = std::upper_bound(windows_.begin(), windows_.end(), std::make_pair(local, INT64_MAX));
    for (int back = 0; back < 4 && it != windows_.begin(); ++back) {
      --it;
      if (local >= it->first && local < it->second) return true;
    }
    return false;
  }

  // The instants of a local time: near a change those of the offsets of the
  // changes whose glibc local time it is; elsewhere the one instant whose glibc
  // local time it is, at the offset of the last one found or else as glibc's
  // mktime gives it.
  Instants instants(int64_t local, bool near) {
    Instants out;
    int isdst;
    if (!near) {
      if (glibc_fields(local - last_offset_, &isdst) == local) return {{local - last_offset_, isdst}};
      struct tm g;
      fields_of(local, &g);
      g.tm_isdst = -1;
      const int64_t want = mktime(&g);
      if (glibc_fields(want, &isdst) == local) {
        last_offset_ = local - want;
        return {{want, isdst}};
      }
    }
    for (int64_t d : offsets_) {
      const int64_t i = local - d;
      if (glibc_fields(i, &isdst) == local && !contains(out, i)) out.push_back({i, isdst});
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  bool full_;
  int64_t last_offset_ = 0;
  std::set<int64_t> offsets_;
  std::vector<std::pair<int64_t, int64_t>> windows_;  // local [from, to) near a change
  std::vector<int64_t> moves_[2];
};

// Every minute from 1900 to 2037 when full, else the sample: every minute
// within ten minutes of the local times of a change and every 4999th minute in
// between.
Tally scan_zone(const std::string& dir, const std::string& name, bool full) {
  Tally t;
  ZoneScan z(dir, name, full);
  if (full) {
    for (int64_t m = kFrom; m < kTo; m += 60) z.check(m, t);
  } else {
    int64_t done = INT64_MIN;  // windows may overlap
    for (const auto& w : z.windows())
      for (int64_t m = std::max(done + 60, (w.first - 600) / 60 * 60); m < w.second + 600; m += 60)
        if (m >= kFrom && m < kTo) z.check(done = m, t);
    for (int64_t m = kFrom; m < kTo; m += 4999 * 60) z.check(m, t);
  }
  return t;
}

std::string summary(const std::string& name, const Tally& t) {
  char buf[256];
  snprintf(buf, sizeof buf,
           "%s: %" PRId64 " minutes, %" PRId64 " once, %" PRId64 " in gaps, %" PRId64 " repeated, %" PRId64
           " outside the range, %" PRId64 " wrong",
           name.c_str(), t.minutes, t.once, t.gaps, t.repeated, t.outside, t.bad);
  std::string s = buf;
  for (const std::string& b : t.first_bad) s += "\n  " + b;
  return s;
}

// The compiled zone files below dir, each once (under its first name in
// order), as names relative to dir that fit the set zone name.
std::vector<std::string> zone_names(const std::string& dir) {
  std::vector<std::string> all;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::error_code ec;
    if (!fs::is_regular_file(it->path(), ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    if (std::string(magic, 4) != "TZif") continue;
    const std::string rel = fs::relative(it->path(), dir).string();
    if (rel.size() <= 50) all.push_back(rel);
  }
  std::sort(all.begin(), all.end());
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<std::string> out;
  for (const std::string& n : all) {
    struct stat st;
    if (stat((dir + "/" + n).c_str(), &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second) out.push_back(n);
  }
  return out;
}

class GlibcScan : public ::testing::Test {
 protected:
  void SetUp() override {
    al_disable_log_mesg();  // out-of-range local times are reported under "utc"
  }
};

TEST_F(GlibcScan, SampleOfTheTestZones) {
  use_test_install();
  for (const char* zone : {"Europe/Amsterdam", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu",
                           "Europe/London", "Australia/Sydney", "America/Argentina/Tucuman"}) {
    const Tally t = scan_zone(kZoneDir, zone, false);
    if (getenv("TZ_SCAN_VERBOSE")) printf("%s\n", summary(zone, t).c_str());
    EXPECT_EQ(t.bad, 0) << summary(zone, t);
    EXPECT_GT(t.once, 0) << zone;
    EXPECT_GT(t.gaps, 0) << zone;
    EXPECT_GT(t.repeated, 0) << zone;
  }
}

TEST_F(GlibcScan, EveryZoneEveryMinute) {
  const char* full = getenv("TZ_FULL_SCAN");
  if (!full || !*full) GTEST_SKIP() << "set TZ_FULL_SCAN=1 to scan every zone file on every minute";
  const char* d = getenv("TZ_SCAN_DIR");
  const std::string dir = d && *d ? d : "/usr/share/zoneinfo";
  const char* j = getenv("TZ_SCAN_JOBS");
  const int jobs = std::max(1, j && *j ? atoi(j) : 4);
  // The zone folder as the installation's, so that every name below it can be
  // set.
  testsupport::TempDir inst("tzscan");
  fs::create_directories(inst / "lib");
  fs::create_directory_symlink(dir, inst / "lib/zoneinfo");
  setenv("TSE", inst.path().c_str(), 1);
  std::vector<std::string> names;
  if (const char* z = getenv("TZ_SCAN_ZONES"); z && *z) {
    std::istringstream in(z);
    for (std::string n; in >> n;) names.push_back(n);
  } else {
    names = zone_names(dir);
  }
  ASSERT_FALSE(names.empty());
  std::vector<pid_t> workers;
  for (int w = 0; w < jobs; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int wrong = 0;
      for (size_t i = size_t(w); i < names.size(); i += size_t(jobs)) {
        const Tally t = scan_zone(inst.path() + "/lib/zoneinfo", names[i], true);
        printf("%s\n", summary(names[i], t).c_str());
        fflush(stdout);
        if (t.bad) ++wrong;
      }
      _exit(std::min(wrong, 100));
    }
    workers.push_back(pid);
  }
  int wrong = 0;
  for (const pid_t pid : workers) {
    int status = 0;
    waitpid(pid, &status, 0);
    wrong += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
  }
  printf("%zu zone files, %d with wrong results\n", names.size(), wrong);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
