// Zone state shared by the files of the time-zone module (not a public interface).
#pragma once
#include <stdint.h>
#include <time.h>

namespace tz {

constexpr int kMaxLeaps = 50;
constexpr int kMaxTimes = 370;
constexpr int kMaxTypes = 256;
constexpr int kMaxChars = 50;  // abbreviation characters of a file, a NUL is added
constexpr int kMaxName = 50;   // set and loaded zone names
constexpr int kSecsPerDay = 86400;

struct LocalType {
  int32_t utoff;  // seconds east of UTC
  uint8_t isdst;
  uint8_t isstd;  // transition times given in standard time
  uint8_t isut;   // transition times given in UT
  int abbr;       // index into chars
};

struct Leap {
  int64_t trans;  // time at which the correction takes effect
  int32_t corr;   // total correction from then on
};

struct State {
  int leapcnt = 0;
  int timecnt = 0;
  int typecnt = 0;
  int charcnt = 0;
  bool ascending = true;  // transition times in ascending order (binary search)
  int64_t ats[kMaxTimes];
  uint8_t types[kMaxTimes];
  LocalType ttis[kMaxTypes];
  char chars[kMaxChars + 1];
  Leap lsis[kMaxLeaps];
};

// Loads a compiled zone file by name (see tz_load.cpp); false leaves sp untouched.
bool load_file(const char* name, State* sp);
// Parses a POSIX TZ rule string; false leaves sp untouched.
bool parse_rules(const char* name, State* sp);
// UTC: the zone file "GMT", else UTC with the abbreviation "GMT".
void load_gmt(State* sp);

// The process zone (made current by tolm_tzset) and the GMT zone (loaded on first use).
State& process_zone();
const State& gmt_zone();

// The local-time type in force at t.
const LocalType& type_at(const State& sp, int64_t t);
// Splits t, moved by offset and corrected by the zone's leap seconds, into tm
// (the nine standard fields; the daylight-saving flag is left to the caller).
void split_time(const State& sp, int64_t t, int32_t offset, struct tm* tm);
// Conversions without tolm_tzset: the process zone (tolm_tzname updated) or UTC.
void local_sub(int64_t t, struct tm* tm);
void gmt_sub(int64_t t, struct tm* tm);

// Calendar helpers.
inline bool is_leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar (month 1-12).
int64_t days_from_civil(int64_t y, int m, int d);

extern const int kMonthDays[2][12];
extern const int kDaysBefore[2][13];

}  // namespace tz
