// Formatting of broken-down times in the C locale.
#include <cstdio>
#include <cstdlib>

#include "install.h"
#include "tz.h"
#include "tz_state.h"

namespace {

const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kDayAbbr[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char* const kMonAbbr[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// How far a format yields two-digit years.
enum Warn { kNone, kSome, kThis, kAll };

struct Out {
  char* p;
  char* lim;
};

void add(const char* s, Out& o) {
  while (o.p < o.lim && *s) *o.p++ = *s++;
}

void num(long long n, const char* f, Out& o) {
  char buf[32];
  snprintf(buf, sizeof buf, f, n);
  add(buf, o);
}

// ISO 8601 week (1-53) and week-numbering year of t.
int iso_week(const struct tm* t, long long* iso_year) {
  long long y = t->tm_year + 1900LL;
  const long long yday = t->tm_yday;
  const int wday = t->tm_wday;
  const int iso = wday == 0 ? 7 : wday;
  long long w = (yday + 1 - iso + 10) / 7;
  const auto weeks = [](long long year, int jan1) {  // jan1: weekday of 1 January, 0 Sunday
    // A year has 53 ISO weeks when 1 January is a Thursday, or a Wednesday in a leap year.
    return jan1 == 4 || (tz::is_leap(year) && jan1 == 3) ? 53 : 52;
  };
  // Weekday of 1 January, found by stepping back yday days and reducing to 0-6 even when wday -
  // yday is negative.
  const int jan1 = static_cast<int>(((wday - yday) % 7 + 7) % 7);
  if (w < 1) {
    --y;
    const int len = tz::is_leap(y) ? 366 : 365;
    // Weekday of 1 January of the previous year. For 2021, ((5 - 366) % 7 + 7) % 7 = 3, a
    // Wednesday.
    w = weeks(y, ((jan1 - len) % 7 + 7) % 7);
  } else if (w > weeks(y, jan1)) {
    ++y;
    w = 1;
  }
  *iso_year = y;
  return static_cast<int>(w);
}

// Expands format into o and recurses for composite conversions. warn keeps the highest Warn level
// met so far.
void fmt(const char* format, const struct tm* t, Out& o, int* warn) {
  const bool wday_ok = t->tm_wday >= 0 && t->tm_wday < 7;
  const bool mon_ok = t->tm_mon >= 0 && t->tm_mon < 12;
  // Hours 0 and 12 both show as 12.
  const int hour12 = t->tm_hour % 12 != 0 ? t->tm_hour % 12 : 12;
  for (; *format; ++format) {
    if (*format == '%') {
    // E and O modifiers jump back here, so each acts like the plain conversion that follows it.
    modified:
      switch (*++format) {
        case '\0':  // a '%' at the end is copied
          // Stepping back makes the copy below write the '%' itself; the loop's increment then
          // reaches the terminating NUL.
          --format;
          break;
        case 'A':
          add(wday_ok ? kDays[t->tm_wday] : "?", o);
          continue;
        case 'a':
          add(wday_ok ? kDayAbbr[t->tm_wday] : "?", o);
          continue;
        case 'B':
          add(mon_ok ? kMonths[t->tm_mon] : "?", o);
          continue;
        case 'b':
        case 'h':
          add(mon_ok ? kMonAbbr[t->tm_mon] : "?", o);
          continue;
        case 'C':
          num((t->tm_year + 1900LL) / 100, "%02lld", o);
          continue;
        case 'c': {
          // %c starts from kSome and raises the caller's level only when that is higher. Its %y
          // still sets kAll.
          int w2 = kSome;
          fmt("%D %X", t, o, &w2);
          if (w2 > *warn) *warn = w2;
          continue;
        }
        case 'D':
          fmt("%m/%d/%y", t, o, warn);
          continue;
        case 'd':
          num(t->tm_mday, "%02lld", o);
          continue;
        case 'E':
        case 'O':
          goto modified;
        case 'e':
          num(t->tm_mday, "%2lld", o);
          continue;
        case 'F':
          fmt("%Y-%m-%d", t, o, warn);
          continue;
        case 'H':
          num(t->tm_hour, "%02lld", o);
          continue;
        case 'I':
          num(hour12, "%02lld", o);
          continue;
        case 'j':
          num(t->tm_yday + 1LL, "%03lld", o);
          continue;
        case 'k':
          num(t->tm_hour, "%2lld", o);
          continue;
        case 'l':
          num(hour12, "%2lld", o);
          continue;
        case 'M':
          num(t->tm_min, "%02lld", o);
          continue;
        case 'm':
          num(t->tm_mon + 1LL, "%02lld", o);
          continue;
        case 'n':
          add("\n", o);
          continue;
        case 'p':
          add(t->tm_hour >= 12 ? "PM" : "AM", o);
          continue;
        case 'R':
          fmt("%H:%M", t, o, warn);
          continue;
        case 'r':
          fmt("%I:%M:%S %p", t, o, warn);
          continue;
        case 'S':
          num(t->tm_sec, "%02lld", o);
          continue;
        case 's': {
          // tolm_mktime takes a non-const tm, so it works on a copy and t stays untouched.
          struct tm copy = *t;
          num(tolm_mktime(&copy), "%lld", o);
          continue;
        }
        case 'T':
          fmt("%H:%M:%S", t, o, warn);
          continue;
        case 't':
          add("\t", o);
          continue;
        case 'U':
          // Weeks counted from the first Sunday. For yday 0 with wday 6 the result is (0 + 7 - 6)
          // / 7 = 0.
          num((t->tm_yday + 7LL - t->tm_wday) / 7, "%02lld", o);
          continue;
        case 'u':
          num(t->tm_wday == 0 ? 7 : t->tm_wday, "%lld", o);
          continue;
        case 'G':
        case 'g':
        case 'V': {
          long long year;
          const int week = iso_week(t, &year);
          if (*format == 'V') {
            num(week, "%02lld", o);
          } else if (*format == 'g') {
            *warn = kAll;
            num((year % 100 + 100) % 100, "%02lld", o);
          } else {
            num(year, "%lld", o);
          }
          continue;
        }
        case 'v':
          fmt("%e-%b-%Y", t, o, warn);
          continue;
        case 'W':
          // Weeks counted from the first Monday. Sunday counts as day 6 of its week.
          num((t->tm_yday + 7LL - (t->tm_wday != 0 ? t->tm_wday - 1 : 6)) / 7, "%02lld", o);
          continue;
        case 'w':
          num(t->tm_wday, "%lld", o);
          continue;
        case 'X':
          fmt("%H:%M:%S", t, o, warn);
          continue;
        case 'x': {
          int w2 = kSome;
          fmt("%m/%d/%y", t, o, &w2);
          // A two-digit year inside %x is reported as depending on the current locale, not all
          // locales.
          if (w2 == kAll) w2 = kThis;
          if (w2 > *warn) *warn = w2;
          continue;
        }
        case 'y':
          *warn = kAll;
          num(((t->tm_year + 1900LL) % 100 + 100) % 100, "%02lld", o);
          continue;
        case 'Y':
          num(t->tm_year + 1900LL, "%lld", o);
          continue;
        case 'Z':
          // An isdst flag other than 0 or 1 prints "?".
          add(t->tm_isdst == 0 || t->tm_isdst == 1 ? tolm_tzname[t->tm_isdst] : "?", o);
          continue;
        case 'z': {
          // Only the standard-time offset is known by the flag alone; other
          // flags give nothing.
          if (t->tm_isdst != 0) continue;
          // tolm_timezone counts seconds west, so it is negated to east. For -19800: 19800 / 60 =
          // 330 minutes, giving 5 * 100 + 30, printed as "+0530".
          long long diff = -static_cast<long long>(tolm_timezone);
          add(diff < 0 ? "-" : "+", o);
          if (diff < 0) diff = -diff;
          diff /= 60;
          num(diff / 60 * 100 + diff % 60, "%04lld", o);
          continue;
        }
        case '+':
          fmt("%a %b %e %H:%M:%S %Z %Y", t, o, warn);
          continue;
        default:  // '%%' and unknown conversions: the character itself
          break;
      }
    }
    // Checked before each literal character is copied, so the output never runs past lim.
    if (o.p == o.lim) break;
    *o.p++ = *format;
  }
}

}  // namespace

// In client mode this defers to the C library's strftime. Otherwise tolm_tzset runs first so that
// %Z and %z see the current zone. A null format means "%c".
extern "C" size_t tolm_strftime(char* buf, size_t size, const char* format, const struct tm* tm) {
  if (BaseIsTW()) return buf && tm ? strftime(buf, size, format ? format : "%c", tm) : 0;
  tolm_tzset();
  if (!buf || !tm) return 0;
  int warn = kNone;
  Out o{buf, buf + size};
  fmt(format ? format : "%c", tm, o, &warn);
  // The two-digit-year report goes to stderr only when the environment variable is set. It never
  // changes the result.
  if (warn != kNone && getenv("CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS")) {
    fputs("\n", stderr);
    if (format)
      fprintf(stderr, "strftime format \"%s\" ", format);
    else
      fputs("NULL strftime format ", stderr);
    fputs("yields only two digits of years in ", stderr);
    fputs(warn == kSome ? "some locales" : warn == kThis ? "the current locale" : "all locales", stderr);
    fputs("\n", stderr);
  }
  // A full buffer, including size 0, leaves no room for the NUL, so 0 is returned and the buffer
  // is not terminated.
  if (o.p == o.lim) return 0;
  *o.p = '\0';
  return static_cast<size_t>(o.p - buf);
}
