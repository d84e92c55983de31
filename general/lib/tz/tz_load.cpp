// Zone loading: compiled zone files (the version 1 data block of the TZif
// format) and POSIX TZ rule strings.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "filelock.h"
#include "hal.h"
#include "install.h"
#include "tz_state.h"

namespace tz {

const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
const int kDaysBefore[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

int64_t days_from_civil(int64_t y, int m, int d) {
  // Count from 0000-03-01 so that the leap day ends the counting year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

namespace {

constexpr size_t kHeaderSize = 44;
constexpr size_t kMaxRead = 7484;
constexpr size_t kMaxPath = 1024;

// Big-endian reader over the bytes read from a zone file. The zone reader runs
// inside the memory-group report and the log's line prefix, so it decodes the
// buffer itself rather than through a byte-array stream, which would allocate
// from the memory groups being reported.
struct Reader {
  const uint8_t* p;
  int32_t be32() {
    const uint32_t v = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    p += 4;
    return static_cast<int32_t>(v);
  }
  int byte() { return *p++; }
};

// Decodes the version 1 data block that follows the 44-byte header. The magic
// and version are not checked; every count and index is.
bool decode(const uint8_t* buf, size_t len, State* out) {
  if (len < kHeaderSize) return false;
  Reader r{buf + 20};
  const int32_t isutcnt = r.be32();
  const int32_t isstdcnt = r.be32();
  const int32_t leapcnt = r.be32();
  const int32_t timecnt = r.be32();
  const int32_t typecnt = r.be32();
  const int32_t charcnt = r.be32();
  if (leapcnt < 0 || leapcnt > kMaxLeaps || timecnt < 0 || timecnt > kMaxTimes || typecnt < 1 ||
      typecnt > kMaxTypes || charcnt < 0 || charcnt > kMaxChars)
    return false;
  if ((isstdcnt != 0 && isstdcnt != typecnt) || (isutcnt != 0 && isutcnt != typecnt)) return false;
  const size_t need = kHeaderSize + static_cast<size_t>(timecnt) * 5 + static_cast<size_t>(typecnt) * 6 +
                      static_cast<size_t>(charcnt) + static_cast<size_t>(leapcnt) * 8 +
                      static_cast<size_t>(isstdcnt) + static_cast<size_t>(isutcnt);
  if (len < need) return false;

  auto sp = std::make_unique<State>();  // built aside: a failed load leaves *out as it was
  sp->leapcnt = leapcnt;
  sp->timecnt = timecnt;
  sp->typecnt = typecnt;
  sp->charcnt = charcnt;
  sp->ascending = true;
  for (int i = 0; i < timecnt; ++i) {
    sp->ats[i] = r.be32();
    if (i > 0 && sp->ats[i] < sp->ats[i - 1]) sp->ascending = false;
  }
  for (int i = 0; i < timecnt; ++i) {
    const int c = r.byte();
    if (c >= typecnt) return false;
    sp->types[i] = static_cast<uint8_t>(c);
  }
  for (int i = 0; i < typecnt; ++i) {
    LocalType& tt = sp->ttis[i];
    tt.utoff = r.be32();
    const int dst = r.byte();
    const int abbr = r.byte();
    // -2^31 is no offset of the format: its negation (the offset west of UTC
    // that tolm_timezone publishes) has no int.
    if (tt.utoff == INT32_MIN) return false;
    if (dst != 0 && dst != 1) return false;
    if (abbr > charcnt) return false;
    tt.isdst = static_cast<uint8_t>(dst);
    tt.abbr = abbr;
    tt.isstd = 0;
    tt.isut = 0;
  }
  memcpy(sp->chars, r.p, static_cast<size_t>(charcnt));
  r.p += charcnt;
  sp->chars[charcnt] = '\0';
  for (int i = 0; i < leapcnt; ++i) {
    sp->lsis[i].trans = r.be32();
    sp->lsis[i].corr = r.be32();
  }
  for (int i = 0; i < isstdcnt; ++i) {
    const int c = r.byte();
    if (c != 0 && c != 1) return false;
    sp->ttis[i].isstd = static_cast<uint8_t>(c);
  }
  for (int i = 0; i < isutcnt; ++i) {
    const int c = r.byte();
    if (c != 0 && c != 1) return false;
    sp->ttis[i].isut = static_cast<uint8_t>(c);
  }
  *out = *sp;
  return true;
}

// Rule strings.

enum class RuleKind { julian, day_of_year, month_week_day };

struct Rule {
  RuleKind kind;
  int day;   // Jn: 1-365; n: 0-365; Mm.w.d: weekday 0-6
  int week;  // 1-5
  int mon;   // 1-12
  int32_t time;  // seconds after local midnight
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number in min..max; NULL when there is none or it is out of range.
const char* get_num(const char* p, int* num, int min, int max) {
  if (!is_digit(*p)) return nullptr;
  int n = 0;
  do {
    n = n * 10 + (*p - '0');
    if (n > max) return nullptr;
    ++p;
  } while (is_digit(*p));
  if (n < min) return nullptr;
  *num = n;
  return p;
}

// hh[:mm[:ss]] with hours 0-167 (a week), minutes 0-59, seconds 0-60.
const char* get_secs(const char* p, int32_t* secs) {
  int n;
  p = get_num(p, &n, 0, 24 * 7 - 1);
  if (!p) return nullptr;
  int32_t v = n * 3600;
  if (*p == ':') {
    p = get_num(p + 1, &n, 0, 59);
    if (!p) return nullptr;
    v += n * 60;
    if (*p == ':') {
      p = get_num(p + 1, &n, 0, 60);
      if (!p) return nullptr;
      v += n;
    }
  }
  *secs = v;
  return p;
}

// [+|-]hh[:mm[:ss]], west of UTC positive.
const char* get_offset(const char* p, int32_t* offset) {
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  p = get_secs(p, offset);
  if (p && neg) *offset = -*offset;
  return p;
}

// An abbreviation: "<...>" (the brackets not part of it) or letters up to a
// digit, sign, comma or the end.
const char* get_name(const char* p, const char** start, size_t* len) {
  if (*p == '<') {
    *start = ++p;
    while (*p && *p != '>') ++p;
    if (*p != '>') return nullptr;
    *len = static_cast<size_t>(p - *start);
    return p + 1;
  }
  *start = p;
  while (*p && !is_digit(*p) && *p != ',' && *p != '-' && *p != '+') ++p;
  *len = static_cast<size_t>(p - *start);
  return p;
}

const char* get_rule(const char* p, Rule* r) {
  if (*p == 'J') {
    r->kind = RuleKind::julian;
    p = get_num(p + 1, &r->day, 1, 365);
  } else if (*p == 'M') {
    r->kind = RuleKind::month_week_day;
    p = get_num(p + 1, &r->mon, 1, 12);
    if (!p || *p++ != '.') return nullptr;
    p = get_num(p, &r->week, 1, 5);
    if (!p || *p++ != '.') return nullptr;
    p = get_num(p, &r->day, 0, 6);
  } else if (is_digit(*p)) {
    r->kind = RuleKind::day_of_year;
    p = get_num(p, &r->day, 0, 365);
  } else {
    return nullptr;
  }
  if (!p) return nullptr;
  r->time = 2 * 3600;
  if (*p == '/') p = get_secs(p + 1, &r->time);
  return p;
}

// UTC time of a rule's transition in year y, given in local time of offset
// (seconds west of UTC).
int64_t trans_time(int64_t y, const Rule& r, int32_t offset) {
  const bool leap = is_leap(y);
  int64_t day;  // days since 1970 of the transition's date
  switch (r.kind) {
    case RuleKind::julian:
      day = days_from_civil(y, 1, 1) + r.day - 1 + (leap && r.day >= 60 ? 1 : 0);
      break;
    case RuleKind::day_of_year:
      day = days_from_civil(y, 1, 1) + r.day;
      break;
    default: {
      const int64_t first = days_from_civil(y, r.mon, 1);
      const int first_wday = static_cast<int>(((first + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
      int d = r.day - first_wday;
      if (d < 0) d += 7;
      for (int i = 1; i < r.week; ++i) {
        if (d + 7 >= kMonthDays[leap][r.mon - 1]) break;
        d += 7;
      }
      day = first + d;
      break;
    }
  }
  return day * kSecsPerDay + r.time + offset;
}

bool parse(const char* name, State* out) {
  const char* stdname;
  size_t stdlen;
  const char* p = get_name(name, &stdname, &stdlen);
  if (!p || stdlen < 3 || *p == '\0') return false;
  int32_t stdoffset;
  p = get_offset(p, &stdoffset);
  if (!p) return false;

  auto owner = std::make_unique<State>();
  State* sp = owner.get();
  // The rules file supplies the leap seconds and, for a rule string without
  // rules, the transitions.
  const bool have_rules_file = load_file("posixrules", sp);
  if (!have_rules_file) sp->leapcnt = 0;

  const char* dstname = nullptr;
  size_t dstlen = 0;
  if (*p != '\0') {
    p = get_name(p, &dstname, &dstlen);
    if (!p || dstlen < 3) return false;
    int32_t dstoffset = stdoffset - 3600;
    if (*p != '\0' && *p != ',') {
      p = get_offset(p, &dstoffset);
      if (!p) return false;
    }
    if (*p == ',') {
      Rule start, end;
      p = get_rule(p + 1, &start);
      if (!p || *p++ != ',') return false;
      p = get_rule(p, &end);
      if (!p || *p != '\0') return false;
      sp->typecnt = 2;
      sp->ttis[0] = {-dstoffset, 1, 0, 0, static_cast<int>(stdlen + 1)};
      sp->ttis[1] = {-stdoffset, 0, 0, 0, 0};
      sp->timecnt = 0;
      for (int64_t y = 1970; y <= 2037; ++y) {
        const int64_t starttime = trans_time(y, start, stdoffset);
        const int64_t endtime = trans_time(y, end, dstoffset);
        const bool end_first = starttime > endtime;
        sp->ats[sp->timecnt] = end_first ? endtime : starttime;
        sp->types[sp->timecnt++] = end_first ? 1 : 0;
        sp->ats[sp->timecnt] = end_first ? starttime : endtime;
        sp->types[sp->timecnt++] = end_first ? 0 : 1;
      }
      sp->ascending = true;
      for (int i = 1; i < sp->timecnt; ++i)
        if (sp->ats[i] < sp->ats[i - 1]) sp->ascending = false;
    } else {
      if (*p != '\0' || !have_rules_file) return false;
      // Take over the rules file's transitions: each is moved from the offsets of
      // the rules file's zone to the given ones, according to the kind of time
      // (UT, standard or wall clock) it is stated in.
      int32_t theirstd = 0, theirdst = 0;
      for (int i = 0; i < sp->timecnt; ++i)
        if (!sp->ttis[sp->types[i]].isdst) {
          theirstd = -sp->ttis[sp->types[i]].utoff;
          break;
        }
      for (int i = 0; i < sp->timecnt; ++i)
        if (sp->ttis[sp->types[i]].isdst) {
          theirdst = -sp->ttis[sp->types[i]].utoff;
          break;
        }
      bool isdst = false;
      for (int i = 0; i < sp->timecnt; ++i) {
        const LocalType& tt = sp->ttis[sp->types[i]];
        if (!tt.isut) {
          if (isdst && !tt.isstd)
            sp->ats[i] += dstoffset - theirdst;
          else
            sp->ats[i] += stdoffset - theirstd;
        }
        if (tt.isdst)
          theirdst = -tt.utoff;
        else
          theirstd = -tt.utoff;
        isdst = tt.isdst;
        sp->types[i] = tt.isdst;
      }
      sp->ascending = true;
      for (int i = 1; i < sp->timecnt; ++i)
        if (sp->ats[i] < sp->ats[i - 1]) sp->ascending = false;
      sp->typecnt = 2;
      sp->ttis[0] = {-stdoffset, 0, 0, 0, 0};
      sp->ttis[1] = {-dstoffset, 1, 0, 0, static_cast<int>(stdlen + 1)};
    }
  } else {
    sp->typecnt = 1;
    sp->timecnt = 0;
    sp->ttis[0] = {-stdoffset, 0, 0, 0, 0};
  }
  // Abbreviations, each followed by a NUL, in the 51 bytes of the character table.
  const size_t charcnt = stdlen + 1 + (dstname ? dstlen + 1 : 0);
  if (charcnt > sizeof sp->chars) return false;
  memcpy(sp->chars, stdname, stdlen);
  sp->chars[stdlen] = '\0';
  if (dstname) {
    memcpy(sp->chars + stdlen + 1, dstname, dstlen);
    sp->chars[stdlen + 1 + dstlen] = '\0';
  }
  sp->charcnt = static_cast<int>(charcnt);
  *out = *sp;
  return true;
}

}  // namespace

bool load_file(const char* name, State* sp) {
  if (!name) return false;
  if (*name == ':') ++name;
  std::string path;
  if (*name == '/') {
    path = name;
  } else {
    const char* tse = get_tse();
    if (!tse || !*tse) return false;
    path = std::string(tse) + "/lib/zoneinfo/" + name;
  }
  if (path.size() > kMaxPath) return false;
  if ((*name == '/' || strchr(name, '.')) && access(path.c_str(), R_OK) != 0) return false;
  // Only a regular file is a zone file (opened as data: a FIFO is refused, not
  // waited for).
  const int fd = HAL_open_data(path.c_str(), O_RDONLY, 0, 0);
  if (fd < 0) return false;
  uint8_t buf[kMaxRead];
  size_t len = 0;
  while (len < sizeof buf) {
    const ssize_t n = read(fd, buf + len, sizeof buf - len);
    if (n < 0) {
      win_close(fd);
      return false;
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  win_close(fd);
  return decode(buf, len, sp);
}

bool parse_rules(const char* name, State* sp) { return name && parse(name, sp); }

void load_gmt(State* sp) {
  if (load_file("GMT", sp)) return;
  sp->leapcnt = 0;
  sp->timecnt = 0;
  sp->typecnt = 1;
  sp->ascending = true;
  sp->ttis[0] = {0, 0, 0, 0, 0};
  memcpy(sp->chars, "GMT", 4);
  sp->charcnt = 4;
}

}  // namespace tz
