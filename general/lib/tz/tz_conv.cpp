// Conversions between time values and broken-down time, and their inverses.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "install.h"
#include "log.h"
#include "tz.h"
#include "tz_state.h"

namespace tz {

namespace {

struct tm result;  // shared by tolm_localtime and tolm_gmtime

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool fits_int(int64_t v) { return v >= INT_MIN && v <= INT_MAX; }
bool fits_time(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Year, month 1-12 and day of the day that lies days after 1970-01-01.
void civil_from_days(int64_t days, int64_t* y, int* m, int* d) {
  const int64_t z = days + 719468;  // days since 0000-03-01
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// Seconds since 1970 of the fields of tm read as UTC.
int64_t fields_as_utc(const struct tm& tm) {
  return days_from_civil(tm.tm_year + int64_t{1900}, tm.tm_mon + 1, tm.tm_mday) * kSecsPerDay +
         tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

}  // namespace

const LocalType& type_at(const State& sp, int64_t t) {
  if (sp.timecnt == 0 || t < sp.ats[0]) {
    // Before the first transition: the first standard type.
    for (int i = 0; i < sp.typecnt; ++i)
      if (!sp.ttis[i].isdst) return sp.ttis[i];
    return sp.ttis[0];
  }
  int i;
  if (sp.ascending) {
    i = static_cast<int>(std::upper_bound(sp.ats + 1, sp.ats + sp.timecnt, t) - sp.ats);
  } else {
    for (i = 1; i < sp.timecnt; ++i)
      if (t < sp.ats[i]) break;
  }
  return sp.ttis[sp.types[i - 1]];
}

void split_time(const State& sp, int64_t t, int32_t offset, struct tm* tm) {
  int32_t corr = 0;
  int hit = 0;  // 1 during an inserted leap second, which reads as second 60
  for (int i = sp.leapcnt - 1; i >= 0; --i) {
    const Leap& lp = sp.lsis[i];
    if (t >= lp.trans) {
      if (t == lp.trans) hit = (i == 0 ? lp.corr > 0 : lp.corr > sp.lsis[i - 1].corr) ? 1 : 0;
      corr = lp.corr;
      break;
    }
  }
  const int64_t v = t + offset - corr;
  const int64_t days = floor_div(v, kSecsPerDay);
  const int rem = static_cast<int>(v - days * kSecsPerDay);
  tm->tm_hour = rem / 3600;
  tm->tm_min = rem % 3600 / 60;
  tm->tm_sec = rem % 60 + hit;
  tm->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  int64_t y;
  int m, d;
  civil_from_days(days, &y, &m, &d);
  tm->tm_year = static_cast<int>(y - 1900);
  tm->tm_mon = m - 1;
  tm->tm_mday = d;
  tm->tm_yday = kDaysBefore[is_leap(y)][m - 1] + d - 1;
}

void local_sub(int64_t t, struct tm* tm) {
  const State& sp = process_zone();
  const LocalType& tt = type_at(sp, t);
  split_time(sp, t, tt.utoff, tm);
  tm->tm_isdst = tt.isdst;
  tolm_tzname[tt.isdst] = const_cast<char*>(&sp.chars[tt.abbr]);
}

void gmt_sub(int64_t t, struct tm* tm) {
  split_time(gmt_zone(), t, 0, tm);
  tm->tm_isdst = 0;
}

namespace {

using Conv = void (*)(int64_t, struct tm*);

// The wanted time as a valid calendar date; seconds outside 0-59 are kept aside
// (sec is then 0, or 59 before 1970).
struct Wanted {
  int64_t year;  // full year
  int mon, mday, hour, min, sec;
  int64_t kept;
};

bool same_time(const struct tm& a, const Wanted& w) {
  return a.tm_year + int64_t{1900} == w.year && a.tm_mon == w.mon && a.tm_mday == w.mday && a.tm_hour == w.hour &&
         a.tm_min == w.min && a.tm_sec == w.sec;
}

bool normalise(const struct tm& in, Wanted* w) {
  int64_t min = in.tm_min, hour = in.tm_hour, mday = in.tm_mday, mon = in.tm_mon, year = in.tm_year;
  hour += floor_div(min, 60);
  min -= floor_div(min, 60) * 60;
  if (!fits_int(hour)) return false;
  mday += floor_div(hour, 24);
  hour -= floor_div(hour, 24) * 24;
  if (!fits_int(mday)) return false;
  year += floor_div(mon, 12);
  mon -= floor_div(mon, 12) * 12;
  if (!fits_int(year)) return false;
  int64_t y = year + 1900;
  // Whole 400-year cycles first (146097 days from any starting point), then
  // single years counted from the wanted month, then months.
  const int64_t cycles = floor_div(mday - 1, 146097);
  mday -= cycles * 146097;
  y += cycles * 400;
  while (mday > 366) {
    const int64_t li = y + (1 < mon);
    mday -= is_leap(li) ? 366 : 365;
    ++y;
  }
  for (;;) {
    const int len = kMonthDays[is_leap(y)][mon];
    if (mday <= len) break;
    mday -= len;
    if (++mon >= 12) {
      mon = 0;
      ++y;
    }
  }
  if (!fits_int(y - 1900)) return false;
  w->year = y;
  w->mon = static_cast<int>(mon);
  w->mday = static_cast<int>(mday);
  w->hour = static_cast<int>(hour);
  w->min = static_cast<int>(min);
  // Seconds of the minute stay with the wanted time, so that a local time a few
  // seconds after a transition at an odd second is found; others (a leap second,
  // seconds to carry) are added to the instant found for the minute.
  if (in.tm_sec >= 0 && in.tm_sec <= 59) {
    w->sec = in.tm_sec;
    w->kept = 0;
  } else if (y < 1970) {
    w->sec = 59;
    w->kept = in.tm_sec - int64_t{59};
  } else {
    w->sec = 0;
    w->kept = in.tm_sec;
  }
  return true;
}

void report_range(const char* fmt, const struct tm* tmp) {
  log_mesg(__FILE__, __LINE__, "utc", 0, fmt, tolm_asctime(tmp));
}

// One attempt of the search for the time value of *tmp; on success *tmp receives
// the normalised fields of the result.
bool attempt(struct tm* tmp, const State& sp, Conv conv, int32_t* result) {
  Wanted w;
  if (!normalise(*tmp, &w)) return false;
  // The instant of the minute may lie outside the 32-bit range by as much as the
  // seconds kept aside bring back into it.
  const int64_t lo = int64_t{INT32_MIN} - std::max<int64_t>(w.kept, 0);
  const int64_t hi = int64_t{INT32_MAX} - std::min<int64_t>(w.kept, 0);
  const auto clamp = [lo, hi](int64_t v) { return std::clamp(v, lo, hi); };
  const auto fits = [lo, hi](int64_t v) { return v >= lo && v <= hi; };

  // Start from the wanted time read as UTC, moved back by the offset in force at
  // that instant: the start (and so the choice among repeated local times) depends
  // only on the wanted time, never on the current time. When the offset at the
  // start differs from the one read (a change lies between the two), the start
  // is moved back by the offset at the start instead, until it stays (in a gap
  // the two offsets take turns): a start just past a change of offset would
  // otherwise fall in the day, month or year before, and the steps below would
  // measure from a time of another offset.
  struct tm g;
  const int64_t naive = clamp(days_from_civil(w.year, w.mon + 1, w.mday) * kSecsPerDay + w.hour * 3600 +
                                   w.min * 60 + w.sec);
  conv(naive, &g);
  int64_t guess = clamp(naive - (fields_as_utc(g) - naive));
  conv(guess, &g);
  for (int moves = 0; moves < 3; ++moves) {
    const int64_t next = clamp(naive - (fields_as_utc(g) - guess));
    if (next == guess) break;
    guess = next;
    conv(guess, &g);
  }
  // An inserted leap second reads as second 60 of the minute before: its
  // fields are those of the second after it, which the steps below measure
  // from instead.
  if (g.tm_sec == 60 && guess < hi) conv(++guess, &g);

  for (int steps = 0; g.tm_year + int64_t{1900} != w.year;) {
    guess += (w.year - (g.tm_year + int64_t{1900})) * 31536000;
    if (++steps > 500 || !fits(guess)) {
      report_range("Bad or out-of-range,tmp=%s", tmp);
      return false;
    }
    conv(guess, &g);
  }
  for (int steps = 0; g.tm_mon != w.mon;) {
    guess += int64_t{w.mon - g.tm_mon} * 2419200;
    if (++steps > 500 || !fits(guess)) {
      report_range("Bad or out-of-range, tmp=%s", tmp);
      return false;
    }
    conv(guess, &g);
  }

  int64_t t = guess + ((int64_t{w.mday - g.tm_mday} * 24 + (w.hour - g.tm_hour)) * 60 + (w.min - g.tm_min)) * 60 +
              w.sec - g.tm_sec;
  int isdst = tmp->tm_isdst;
  bool mismatch = isdst >= 0 && isdst != g.tm_isdst;
  if (!fits(t)) return false;
  struct tm c;
  conv(t, &c);
  bool any_flag = false;
  if (!same_time(c, w)) {
    if (isdst < 0) {
      // Unknown flag: look for the local time among the other offsets, with either
      // flag accepted.
      isdst = !c.tm_isdst;
      any_flag = true;
      mismatch = true;
    } else if (!mismatch) {
      return false;
    }
  }
  if (isdst >= 0 && mismatch) {
    bool found = false;
    for (int i = sp.typecnt - 1; i >= 0 && !found; --i) {
      for (int j = sp.typecnt - 1; j >= 0; --j) {
        if (sp.ttis[j].isdst == sp.ttis[i].isdst) continue;
        const int64_t tt = t + sp.ttis[j].utoff - sp.ttis[i].utoff;
        if (!fits(tt)) continue;
        conv(tt, &c);
        if (same_time(c, w) && (any_flag || c.tm_isdst == isdst)) {
          t = tt;
          found = true;
          break;
        }
      }
    }
    if (!found) return false;
  }
  t += w.kept;
  if (!fits_time(t)) return false;
  conv(t, tmp);
  *result = static_cast<int32_t>(t);
  return true;
}

int32_t search(struct tm* tmp, const State& sp, Conv conv) {
  if (tmp->tm_isdst > 1) tmp->tm_isdst = 1;
  // The search works on a copy: the caller's record may be the shared one, which
  // a report of the search converts a time into (the log's line prefix, a log
  // hook); the record receives the normalised fields only on success.
  struct tm want = *tmp;
  int32_t t;
  if (attempt(&want, sp, conv, &t)) {
    *tmp = want;
    return t;
  }
  if (want.tm_isdst < 0) return -1;
  // The wanted flag may not fit the time: try it as the same wall time under the
  // other flag, moved by the difference of a pair of offsets.
  for (int same = sp.typecnt - 1; same >= 0; --same) {
    if (sp.ttis[same].isdst != want.tm_isdst) continue;
    for (int other = sp.typecnt - 1; other >= 0; --other) {
      if (sp.ttis[other].isdst == want.tm_isdst) continue;
      const int64_t sec = want.tm_sec + int64_t{sp.ttis[other].utoff} - sp.ttis[same].utoff;
      if (!fits_int(sec)) continue;
      struct tm moved = want;
      moved.tm_sec = static_cast<int>(sec);
      moved.tm_isdst = !want.tm_isdst;
      if (attempt(&moved, sp, conv, &t)) {
        *tmp = moved;
        return t;
      }
    }
  }
  return -1;
}

const char kDayAbbr[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char kMonAbbr[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

}  // namespace tz

extern "C" {

// In the client mode the run-time library's functions do the work (into the
// shared record and buffer all the same).

struct tm* tolm_localtime(const int32_t* t) {
  if (!t) return nullptr;
  if (BaseIsTW()) {
    const time_t v = *t;
    return localtime_r(&v, &tz::result);
  }
  tolm_tzset();
  tz::local_sub(*t, &tz::result);
  return &tz::result;
}

struct tm* tolm_gmtime(const int32_t* t) {
  if (!t) return nullptr;
  if (BaseIsTW()) {
    const time_t v = *t;
    return gmtime_r(&v, &tz::result);
  }
  tz::gmt_sub(*t, &tz::result);
  return &tz::result;
}

int32_t tolm_mktime(struct tm* tm) {
  if (!tm) return -1;
  if (BaseIsTW()) {
    const time_t v = mktime(tm);
    return v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : -1;
  }
  tolm_tzset();
  return tz::search(tm, tz::process_zone(), tz::local_sub);
}

int32_t tolm_timegm(struct tm* tm) {
  if (!tm) return -1;
  tm->tm_isdst = 0;
  return tz::search(tm, tz::gmt_zone(), tz::gmt_sub);
}

char* tolm_asctime(const struct tm* tm) {
  // Room for every field at its widest int.
  static char text[128];
  if (!tm) return nullptr;
  if (BaseIsTW()) return asctime_r(tm, text);
  const char* day = tm->tm_wday >= 0 && tm->tm_wday < 7 ? tz::kDayAbbr[tm->tm_wday] : "???";
  const char* mon = tm->tm_mon >= 0 && tm->tm_mon < 12 ? tz::kMonAbbr[tm->tm_mon] : "???";
  snprintf(text, sizeof text, "%.3s %.3s%3d %02d:%02d:%02d %lld\n", day, mon, tm->tm_mday, tm->tm_hour, tm->tm_min,
           tm->tm_sec, tm->tm_year + 1900LL);
  return text;
}

char* tolm_ctime(const int32_t* t) { return tolm_asctime(tolm_localtime(t)); }

}  // extern "C"
