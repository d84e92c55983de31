// Day numbers, calendar dates, weeks, and local/UTC conversions of day numbers.
#include "dates.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "fatal.h"
#include "install.h"
#include "log.h"
#include "tz.h"

namespace {

constexpr int32_t kMaxDay = 3652059;  // 9999-12-31

const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
const int kDaysBefore[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// Week settings: the shift of the day-of-week numbers given out (ISO weekday
// shifted back by it) and the ISO weekday on which a week begins.
int first_dow_shift = 6;
int week_start_day = 1;

int mod7(long long v) { return static_cast<int>((v % 7 + 7) % 7); }

bool leap_year(long long y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Days in the years 1 to y.
long long days_before_year(long long y) { return 365 * y + y / 4 - y / 100 + y / 400; }

// Day of January (4 to 10) of the Sunday that ends ISO week 1 of y; -1 for y < 1.
int week_one_end(long long y) {
  if (y < 1) return -1;
  const int v = 7 - mod7(days_before_year(y - 1));  // 1 January's weekday, Monday 0
  return v < 4 ? v + 7 : v;
}

int weeks_in_year(long long y) {
  const int r = (leap_year(y) ? 366 : 365) - week_one_end(y);
  return r % 7 > 3 ? r / 7 + 2 : r / 7 + 1;
}

// The day-of-week number given out for an ISO weekday.
int shifted(int iso) { return mod7(iso - 1 - first_dow_shift) + 1; }

// Year and day of year of day number n, for any n >= 1 (no upper limit).
void year_and_yday(long long n, long long* year, int* yday) {
  long long y = (n - 1) / 365 + 1;
  if (n > 365) {
    while (n <= days_before_year(y - 1)) --y;
    n -= days_before_year(y - 1);
  }
  *year = y;
  *yday = static_cast<int>(n);
}

// Week and week-numbering year of day number n by the week settings (step 5 and
// 6 of num_to_week).
void week_and_year(long long n, int* week, int* year) {
  long long y;
  int d;
  year_and_yday(n, &y, &d);
  const int iso = mod7(d - week_one_end(y) + 13) + 1;
  if (week_start_day != 1) {
    // The week is numbered by the Monday it contains.
    const int a = iso < week_start_day ? 1 - iso : 8 - iso;
    year_and_yday(n + a, &y, &d);
  }
  int w = (d - week_one_end(y) + 13) / 7;
  if (w == 53) {
    const int dec31 = mod7(days_before_year(y) - 1);  // weekday of 31 December, Monday 0
    if (dec31 <= 2) {
      w = 1;
      ++y;
    }
  } else if (w == 0) {
    --y;
    w = weeks_in_year(y);
  }
  *week = w;
  *year = static_cast<int>(y);
}

// "%02d01%02d" of the day that ends week 1 (4 to 10) and the year modulo 100.
void week_one_text(char* out, int e, long long y) {
  const int yy = static_cast<int>(y % 100);
  const char text[7] = {static_cast<char>('0' + e / 10), static_cast<char>('0' + e % 10), '0', '1',
                        static_cast<char>('0' + yy / 10), static_cast<char>('0' + yy % 10), '\0'};
  memcpy(out, text, sizeof text);
}

// Two characters of text as a number, each character minus '0'.
int two_digits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// A clock that cannot be read is fatal: after the report the process ends as
// an unhandled exception would (emergency handlers, stack trace, status -1).
[[noreturn]] void clock_failed() {
  log_mesg(__FILE__, __LINE__, "al_getdate", 0, "Fatal error getting current time (error %d)", errno);
  al_fatal_exception(0xC0000025u);  // noncontinuable exception
}

}  // namespace

extern "C" {

int32_t date_to_num(int year, int month, int day) {
  if (month < 1 || month > 12) return -1;
  const bool leap = leap_year(year);
  if (day < 1 || day > kMonthDays[leap][month - 1]) return -1;
  const long long n = days_before_year(year - 1LL) + kDaysBefore[leap][month - 1] + day;
  // The year is not checked; a count that leaves the 32-bit range is invalid.
  if (n < INT32_MIN || n > INT32_MAX) return -1;
  return static_cast<int32_t>(n);
}

int num_to_date(int32_t n, int* year, int* month, int* day) {
  if (n < 1 || n > kMaxDay) return -1;
  long long y;
  int d;
  year_and_yday(n, &y, &d);
  const bool leap = leap_year(y);
  int m = d / 31;
  while (d > kDaysBefore[leap][m]) ++m;
  *year = static_cast<int>(y);
  *month = m;
  *day = d - kDaysBefore[leap][m - 1];
  return 0;
}

struct tm* al_getdate(void) {
  const time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) clock_failed();
  const int32_t t = static_cast<int32_t>(now);
  struct tm* tm = tolm_localtime(&t);
  tm->tm_mon += 1;
  return tm;
}

struct tm* al_getdate_utc(void) {
  const time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) clock_failed();
  const int32_t t = static_cast<int32_t>(now);
  struct tm* tm = tolm_gmtime(&t);
  tm->tm_mon += 1;
  return tm;
}

int32_t date_num(void) {
  const struct tm* tm = al_getdate();
  return date_to_num(tm->tm_year + 1900, tm->tm_mon, tm->tm_mday);
}

int32_t date_num_utc(void) {
  const struct tm* tm = al_getdate_utc();
  return date_to_num(tm->tm_year + 1900, tm->tm_mon, tm->tm_mday);
}

int32_t str_to_date(const char* text, const char* pattern) {
  if (!text || !*text || strcmp(text, "0") == 0) return 0;
  if (!pattern) return -1;
  const size_t len = strlen(text);
  size_t pos = 0;
  // A pair that is there but is not two digits makes the text no date.
  bool bad = false;
  const auto take = [&](int* v) {
    if (len - pos < 2) return false;
    if (!isdigit(static_cast<unsigned char>(text[pos])) || !isdigit(static_cast<unsigned char>(text[pos + 1])))
      bad = true;
    *v = two_digits(text + pos);
    pos += 2;
    return true;
  };
  // Fields that are missing (in the text or the pattern) are today's, read once.
  const struct tm* today = nullptr;
  const auto now = [&] {
    if (!today) today = al_getdate();
    return today;
  };
  bool have_day = false, have_month = false, have_year = false;
  int day = 0, month = 0, year = 0;
  for (const char* p = pattern; *p;) {
    const char c = *p;
    size_t width = 2;
    if (c == 'D') {
      if (!take(&day)) day = now()->tm_mday;
      have_day = true;
    } else if (c == 'M') {
      if (!take(&month)) month = now()->tm_mon;  // al_getdate counts months 1-12
      have_month = true;
    } else if (c == 'Y') {
      if (strncmp(p, "YYYY", 4) == 0) width = 4;
      int high, low;
      if (!take(&high)) {
        year = now()->tm_year + 1900;
      } else if (len == 6) {
        year = high + 1900;
      } else if (!take(&low)) {
        // The year's second pair is missing: the year is, as a missing field
        // is, the current one.
        year = now()->tm_year + 1900;
      } else {
        year = high * 100 + low;
      }
      have_year = true;
    } else {
      ++p;
      continue;
    }
    // Advance by the field's width, never beyond the end of the pattern.
    for (size_t i = 0; i < width && *p; ++i) ++p;
  }
  if (bad) return -1;
  if (!have_day) day = now()->tm_mday;
  if (!have_month) month = now()->tm_mon;
  if (!have_year) year = now()->tm_year + 1900;
  return date_to_num(year, month, day);
}

int format_date(int32_t n, const char* pattern, char* out) {
  const size_t len = strlen(pattern);
  memset(out, ' ', len);
  out[len] = '\0';
  int year = 0, month = 0, day = 0;
  const bool valid = num_to_date(n, &year, &month, &day) == 0;
  char field[16];
  const auto put = [&](size_t i, const char* fmt, int v, size_t width) {
    if (valid) {
      snprintf(field, sizeof field, fmt, v);
      memcpy(out + i, field, width);
    }
  };
  for (size_t i = 0; i < len;) {
    if (strncmp(pattern + i, "DD", 2) == 0) {
      put(i, "%02d", day, 2);
      i += 2;
    } else if (strncmp(pattern + i, "MM", 2) == 0) {
      put(i, "%02d", month, 2);
      i += 2;
    } else if (strncmp(pattern + i, "YYYY", 4) == 0) {
      put(i, "%04d", year, 4);
      i += 4;
    } else if (strncmp(pattern + i, "YY", 2) == 0) {
      put(i, "%02d", year % 100, 2);
      i += 2;
    } else {
      out[i] = pattern[i];
      ++i;
    }
  }
  return static_cast<int>(len);
}

int num_to_week(int32_t n, char* text, int* dow, int* yday, int* week, int* year) {
  int y, m, d;
  if (num_to_date(n, &y, &m, &d) != 0) return -1;
  const int e = week_one_end(y);
  if (text) week_one_text(text, e, y);
  const int doy = kDaysBefore[leap_year(y)][m - 1] + d;
  const int iso = mod7(doy - e + 13) + 1;
  *yday = doy;
  *dow = shifted(iso);
  if (!year) {
    int a = 0;
    if (week_start_day != 1) a = iso < week_start_day ? 1 - iso : 8 - iso;
    *week = (doy - e + 13 + a) / 7;
    return 0;
  }
  week_and_year(n, week, year);
  return 0;
}

int32_t week_to_num(int week, int year, int dow) {
  if (week < 1 || year < 1 || dow < 1 || dow > 7) return -1;
  const int iso = mod7(dow + first_dow_shift - 1) + 1;
  long long w = week;
  if (week_start_day != 1 && iso >= week_start_day) --w;
  long long n = days_before_year(year - 1LL) + week_one_end(year) + iso - 7 + 7 * w - 7;
  if (n > kMaxDay) n = kMaxDay;
  if (n < 1) return -1;  // before 0001-01-01
  return static_cast<int32_t>(n);
}

int gregdate(const char* text, char* out, int* dow, int* yday, int* week) {
  int dd = 0, mm = 0, yy = 0;
  if (text) sscanf(text, "%2d%2d%2d", &dd, &mm, &yy);
  if (mm < 1 || mm > 12 || dd < 1 || dd > kMonthDays[leap_year(yy)][mm - 1]) {
    *dow = *yday = *week = 0;
    if (out) out[0] = '\0';
    return 0;
  }
  const int year = yy >= 80 ? yy + 1900 : yy + 2000;
  const int e = week_one_end(year);
  if (out) week_one_text(out, e, year);
  const int doy = kDaysBefore[leap_year(year)][mm - 1] + dd;
  *yday = doy;
  *week = (doy - e + 13) / 7;
  *dow = shifted(mod7(doy - e + 13) + 1);
  return *dow;
}

int w_to_dat(int week, int year, int dow, char* out) {
  return format_date(week_to_num(week, year, dow), "DDMMYY", out);
}

// Day number and seconds of the day as a broken-down time with an unknown
// daylight flag; false when the day number is out of range.
static bool broken_down(struct tm* tm, int32_t day, int32_t secs) {
  int y, m, d;
  if (num_to_date(day, &y, &m, &d) != 0) return false;
  *tm = {};
  tm->tm_mday = d;
  tm->tm_mon = m - 1;
  tm->tm_year = y - 1900;
  tm->tm_hour = secs / 3600;
  tm->tm_min = secs % 3600 / 60;
  tm->tm_sec = secs % 60;
  tm->tm_isdst = -1;
  return true;
}

int al_local_to_utc(int32_t* utc_day, int32_t* utc_time, int32_t local_day, int32_t local_time) {
  struct tm tm;
  if (!broken_down(&tm, local_day, local_time)) return 1;
  const int32_t t = tolm_mktime(&tm);
  if (t == -1) return 1;
  const struct tm* g = tolm_gmtime(&t);
  if (!g) return 1;
  *utc_day = date_to_num(g->tm_year + 1900, g->tm_mon + 1, g->tm_mday);
  *utc_time = g->tm_hour * 3600 + g->tm_min * 60 + g->tm_sec;
  return 0;
}

int al_utc_to_local(int32_t* local_day, int32_t* local_time, int32_t utc_day, int32_t utc_time) {
  struct tm tm;
  if (!broken_down(&tm, utc_day, utc_time)) return 1;
  int32_t t;
  if (BaseIsTW()) {
    // Client mode: the run-time library reads the UTC fields as local time; its
    // zone offset (seconds west, set by a first conversion) moves them back.
    static bool zone_known = false;
    if (!zone_known) {
      const int32_t now = static_cast<int32_t>(time(nullptr));
      tolm_localtime(&now);
      zone_known = true;
    }
    t = tolm_mktime(&tm);
    if (t == -1) return 1;
    long long v = t;
    if (tm.tm_isdst == 0) {
      v -= timezone;
    } else if (tm.tm_isdst > 0) {
      v -= timezone - 3600;
    } else {
      log_mesg(__FILE__, __LINE__, "time", 0, "Daylight Saving Time unknown");
      v -= timezone;
    }
    if (v < INT32_MIN || v > INT32_MAX) return 1;
    t = static_cast<int32_t>(v);
  } else {
    t = tolm_timegm(&tm);
    if (t == -1) return 1;
  }
  const struct tm* l = tolm_localtime(&t);
  if (!l) return 1;
  *local_day = date_to_num(l->tm_year + 1900, l->tm_mon + 1, l->tm_mday);
  *local_time = l->tm_hour * 3600 + l->tm_min * 60 + l->tm_sec;
  return 0;
}

int al_pack_utc(int year, int month, int day, int hour, int minute, int second, int32_t* out) {
  if (year < 1970 || year > 2038 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 61)
    return -1;
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const int32_t t = tolm_timegm(&tm);
  if (t == -1) return -1;
  *out = t;
  return 0;
}

int al_unpack_utc(int32_t t, int* year, int* month, int* day, int* hour, int* minute, int* second) {
  if (t < 0) return -1;
  const struct tm* g = tolm_gmtime(&t);
  if (!g) return -1;
  *year = g->tm_year + 1900;
  *month = g->tm_mon + 1;
  *day = g->tm_mday;
  *hour = g->tm_hour;
  *minute = g->tm_min;
  *second = g->tm_sec;
  return 0;
}

void set_first_day_of_week(int shift) {
  if (shift < 0 || shift > 6) return;
  first_dow_shift = shift;
  week_start_day = shift + 1 > 7 ? shift - 6 : shift + 1;
}

}  // extern "C"
