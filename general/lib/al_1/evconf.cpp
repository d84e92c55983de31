// Event output configuration: the filters of lib/evconf.ini and the check of an
// event against them. The reader and the check describe their work on standard
// output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ev.h"
#include "install.h"
#include "msgtext.h"
#include "user.h"
#include "zss.h"

namespace {

// A filter keeps at most this many event ranges; add_range refuses the rest without a message, so
// the "include" line for them is not printed either.
constexpr int kMaxRanges = 256;
// In practice read_dests adds at most eight destinations, because a duplicate code is refused and
// there are only eight codes.
constexpr int kMaxDests = 256;
// Size of the buffer for one configuration value, the NUL included; a longer value fails to read
// rather than being cut.
constexpr int kValue = 4096;
constexpr int kMaxFilterName = 79;

// Inclusive bounds of event ids, both in the same category.
struct range {
  uint32_t from, to;
};
struct dest {
  int code;
  std::string name;
};
// A filter takes an event when its level is at most the event's level and takes() accepts the id;
// negated 1 with no ranges takes every event.
struct filter {
  std::string name;
  int level = 2;
  int negated = 1;
  std::vector<range> ranges;
  std::vector<dest> dests;
  // Bit n is set for destination code n (0 to 7), so duplicates are found by code rather than by
  // the spelling of the name.
  uint32_t codes = 0;  // bit set of the destination codes present
  // The non-empty values of record1 to record9, in key order.
  std::vector<std::string> records;
};

struct dest_name {
  const char* name;
  int code;
};
// Code 0 ("null") makes a filter a sink only when it is the filter's one destination (see
// only_null).
constexpr dest_name dest_names[] = {{"default", 1}, {"defscreen", 2}, {"deflog", 3}, {"log", 4},
                                    {"screen", 5},  {"file", 6},      {"command", 7}, {"null", 0}};

const char* const level_names[] = {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

// Index 0 is always the defaults filter; EvCnfCheck looks at it only when no other filter matched.
std::vector<filter> filters;          // the defaults filter first
// Points into filters, so it is cleared before filters is cleared, resized or grown; a vector that
// reallocates would leave these pointers dangling.
std::vector<const filter*> matched;   // of the last check
// Capped at 2 by EvCnfInitDefaults; also the fallback of parse_level for text it cannot read.
int default_level = 2;
int default_dest = 1;
ev_screen_hook screen_hook = nullptr;

bool same_name(const std::string& a, const std::string& b) {
  return iso_stricmp(reinterpret_cast<const unsigned char*>(a.c_str()),
                     reinterpret_cast<const unsigned char*>(b.c_str())) == 0;
}

// The value of key in section into value ("" when missing). false, with value
// "", when the key is on a line too long to be read or the file cannot be read
// to its end (reported by the reader): that is not a missing key.
bool config_value(const char* section, const char* key, std::string& value) {
  // Static and shared by every call; the text is copied into value before returning, so the next
  // call may overwrite it.
  static char buf[kValue];
  // The default is "", so a missing key reads as an empty value with ok true; only a negative
  // result counts as a failure.
  const bool ok = ConfigStringGet("evconf", section, key, "", buf, sizeof buf) >= 0;
  value = buf;
  return ok;
}

// The read failure is dropped here, so the caller gets "" and treats it as a missing key.
std::string config(const char* section, const char* key) {
  std::string value;
  config_value(section, key, value);
  return value;
}

// A value of a filter; one that cannot be read is described, and the filter
// is skipped rather than taken with the value missing (an empty event list
// would take every event).
bool filter_value(const char* section, const char* key, std::string& value) {
  if (config_value(section, key, value)) return true;
  printf("[%s]: %s cannot be read (filter skipped)\n", section, key);
  return false;
}

// Splits a list at tabs, blanks, ',', ';' and '.'; a leading '!' sets negated.
std::vector<std::string> split(const std::string& text, bool* negated) {
  // Leading separators are skipped before the '!' test: " !ed, vi" gives negated true and the
  // tokens "ed" and "vi".
  size_t i = 0;
  while (i < text.size() && strchr("\t ,;.", text[i])) ++i;
  *negated = i < text.size() && text[i] == '!';
  if (*negated) ++i;
  std::vector<std::string> out;
  std::string cur;
  for (; i < text.size(); ++i) {
    if (strchr("\t ,;.", text[i])) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += text[i];
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// A level text: a number (held to 0-4) or the beginning of a level name;
// anything else the default level.
int parse_level(const std::string& text) {
  // A whole-number text is clamped: "7" gives 4, "-1" gives 0; "12x" is not a number and falls to
  // the name test.
  if (text.empty()) return default_level;
  char* end = nullptr;
  const long v = strtol(text.c_str(), &end, 10);
  if (end && *end == '\0' && end != text.c_str()) return v < 0 ? 0 : v > 4 ? 4 : static_cast<int>(v);
  std::string up;
  for (char c : text) up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  // Names are tried in order, so a prefix takes the first that fits: "W" gives 2, "E" gives 3, and
  // "INFORMATION" matches none, because it is longer than "INFO".
  for (int l = 0; l < 5; ++l)
    if (strncmp(level_names[l], up.c_str(), up.size()) == 0) return l;
  return default_level;
}

const char* level_name(int level) { return level >= 0 && level <= 4 ? level_names[level] : "?"; }

// A list lets name through: a plain list must hold it, a '!' list must not.
bool lets_through(const std::string& list, const std::string& name) {
  bool negated = false;
  const auto tokens = split(list, &negated);
  if (tokens.empty()) return true;
  bool listed = false;
  for (const auto& t : tokens)
    if (same_name(t, name)) listed = true;
  return negated ? !listed : listed;
}

// Three characters from '@' to 'Z' (bytes above 0x7F included in the check:
// a plain char is signed here).
bool category_chars(const char* s) {
  // Reads exactly three bytes; each caller first checks that the text is at least that long.
  for (int i = 0; i < 3; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 64 || c > 'Z') return false;
  }
  return true;
}

// For example, "ABC" gives 1 x 1024 + 2 x 32 + 3 = 1091.
uint32_t category_of(const char* s) {
  return static_cast<uint32_t>((s[0] - 64) * 1024 + (s[1] - 64) * 32 + (s[2] - 64));
}

// A seven-character event "ABC0123" into its id.
bool event_token(const std::string& t, uint32_t* id) {
  // For example, "ABC0123" gives 1091 x 10000 + 123 = 10910123; any non-digit among the last four
  // characters refuses the token.
  if (t.size() != 7 || !category_chars(t.c_str())) return false;
  uint32_t n = 0;
  for (int i = 3; i < 7; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    n = n * 10 + static_cast<uint32_t>(t[i] - '0');
  }
  *id = category_of(t.c_str()) * 10000 + n;
  return true;
}

// At most kMaxRanges ranges; the ones past them are skipped.
bool add_range(filter& f, uint32_t from, uint32_t to) {
  if (f.ranges.size() >= kMaxRanges) return false;
  f.ranges.push_back({from, to});
  return true;
}

// A token of three characters with no dash names a whole category; any other token must be one
// seven-character event or two joined by a dash.
void read_events(filter& f, const std::string& section, const std::string& list) {
  bool negated = false;
  const auto tokens = split(list, &negated);
  // An empty list excludes nothing, so the filter takes every event.
  f.negated = negated || tokens.empty();
  const char* inex = negated ? "ex" : "in";
  const char* sec = section.c_str();
  for (const auto& t : tokens) {
    const size_t dash = t.find('-');
    // For example, "ABC" adds the range 10910000 to 10919999.
    if (dash == std::string::npos && t.size() == 3) {
      if (!category_chars(t.c_str())) {
        printf("[%s]: Invalid category '%s' skipped.\n", sec, t.c_str());
        continue;
      }
      const uint32_t c = category_of(t.c_str());
      if (add_range(f, c * 10000, c * 10000 + 9999)) printf("%sclude category '%s'\n", inex, t.c_str());
      continue;
    }
    uint32_t from = 0, to = 0;
    const std::string first = t.substr(0, dash);
    if (!event_token(first, &from)) {
      printf("[%s]: Invalid event id '%s' skipped.\n", sec, t.c_str());
      continue;
    }
    to = from;
    if (dash != std::string::npos) {
      const std::string second = t.substr(dash + 1);
      if (!event_token(second, &to)) {
        printf("Invalid (to-)event id '%s' skipped.\n", second.c_str());
        continue;
      }
      // Both ends must lie in one category: "ABC0001-ABD0005" is refused.
      if (to / 10000 != from / 10000) {
        printf("[%s]: 2nd category is %-3.3s, must also be %-3.3s\n", sec, second.c_str(), first.c_str());
        continue;
      }
      // Equal ends are allowed and give a single event.
      if (to < from) {
        printf("[%s]: 2nd number (%d) must be higher than 1th (%d)\n", sec, static_cast<int>(to % 10000),
               static_cast<int>(from % 10000));
        continue;
      }
    }
    if (add_range(f, from, to)) printf("%sclude event(s) '%s'\n", inex, t.c_str());
  }
}

void add_dest(filter& f, int code, const std::string& name) {
  if (f.dests.size() >= kMaxDests) return;
  f.dests.push_back({code, name});
  f.codes |= 1u << code;
}

void read_dests(filter& f, const std::string& section, const std::string& list) {
  bool negated = false;
  const char* sec = section.c_str();
  for (const auto& t : split(list, &negated)) {
    const dest_name* d = nullptr;
    for (const auto& n : dest_names)
      if (same_name(t, n.name)) d = &n;
    if (!d) {
      printf("[%s]: Invalid destination '%s' (skipped)\n", sec, t.c_str());
      continue;
    }
    // A second "default", in any case, is skipped here.
    if (f.codes & (1u << d->code)) {
      printf("[%s]: Duplicate destination '%s' (skipped)\n", sec, t.c_str());
      continue;
    }
    // "null" is refused once another destination is present; a destination listed after "null" is
    // still added, and then the filter is no longer a sink.
    if (d->code == 0 && !f.dests.empty()) {
      printf("[%s]: Destination 'null' ignored\n", sec);
      continue;
    }
    add_dest(f, d->code, d->name);
  }
  // An empty list, or one with only invalid names, falls back to "default" (code 1).
  if (f.dests.empty()) add_dest(f, 1, "default");
}

bool only_null(const filter& f) { return f.dests.size() == 1 && f.dests[0].code == 0; }

// A key that cannot be read is reported and skipped; the other keys are still read.
void read_records(filter& f, const char* section) {
  for (int i = 1; i <= 9; ++i) {
    const std::string key = "record" + std::to_string(i);
    std::string r;
    if (!config_value(section, key.c_str(), r)) {
      printf("[%s]: %s cannot be read (skipped)\n", section, key.c_str());
      continue;
    }
    if (!r.empty()) f.records.push_back(r);
  }
}

// Inclusive bounds. For example, with the range of category ABC and negated set, ABC0005 is
// refused and every other id is taken.
bool takes(const filter& f, uint32_t id) {
  bool listed = false;
  for (const auto& r : f.ranges)
    if (id >= r.from && id <= r.to) listed = true;
  return f.negated ? !listed : listed;
}

// Uses the current default_level, so EvCnfInitDefaults sets that level before calling this.
// Negated with no ranges, it takes every event.
filter make_defaults() {
  filter f;
  f.name = "DEFAULT";
  f.level = default_level;
  f.negated = 1;
  add_dest(f, 1, "default");
  read_records(f, "defaults");
  return f;
}

}  // namespace

extern "C" {

void EvCnfInitDefaults(void) {
  // Reset first: parse_level falls back to default_level, so an unreadable or invalid level yields
  // 2 and not the value of an earlier call.
  default_level = 2;
  const int l = parse_level(config("defaults", "level"));
  // "ERROR" or "FATAL" is lowered to 2; "DEBUG" and "INFO" stay as they are.
  default_level = l > 2 ? 2 : l;
  filters.clear();
  matched.clear();
  filters.push_back(make_defaults());
}

void EvCnfInitFinal(void) {
  // Keeps only the defaults filter, building it first when EvCnfInitDefaults was never called.
  if (filters.empty()) filters.push_back(make_defaults());
  filters.resize(1);
  matched.clear();
  std::string prog = BasePrognameGet();
  while (!prog.empty() && ((prog.back() >= '0' && prog.back() <= '9') || prog.back() == '.')) prog.pop_back();
  const std::string user = user_info.user;
  // Each value of filter01 to filter99 names the section that holds that filter.
  for (int i = 1; i <= 99; ++i) {
    char key[16];
    snprintf(key, sizeof key, "filter%02d", i);
    // Read whole, so that a name too long is refused rather than cut to the
    // name of another section.
    char name[kValue];
    if (ConfigStringGet("evconf", "OUTPUT", key, "", name, sizeof name) < 0) {
      printf("[OUTPUT]: %s cannot be read (skipped)\n", key);
      continue;
    }
    // An empty or missing key is passed over without a message.
    if (!*name) continue;
    if (strlen(name) > kMaxFilterName) {
      printf("[OUTPUT]: filter name '%s' is longer than %d characters (skipped)\n", name, kMaxFilterName);
      continue;
    }
    // The search starts at index 1, so a filter named "DEFAULT" is not treated as a duplicate of
    // the defaults filter.
    bool dup = false;
    for (size_t k = 1; k < filters.size(); ++k)
      if (same_name(filters[k].name, name)) dup = true;
    if (dup) {
      printf("[OUTPUT]-section contains duplicate filter '%s'\n", name);
      continue;
    }
    std::string progs, users, ltext, events, dests;
    // prog and user are tested before the other keys are read, so a filter that does not apply
    // reads nothing more.
    if (!filter_value(name, "prog", progs)) continue;
    if (!lets_through(progs, prog)) {
      printf("[%s] is not applicable for '%s'\n", name, prog.c_str());
      continue;
    }
    if (!filter_value(name, "user", users)) continue;
    if (!lets_through(users, user)) {
      printf("[%s] is not applicable for '%s'\n", name, user.c_str());
      continue;
    }
    if (!filter_value(name, "level", ltext) || !filter_value(name, "event", events) ||
        !filter_value(name, "dest", dests))
      continue;
    printf("%s: Now scanning filter [%s]:\n", "EvCnfInitFinal", name);
    filter f;
    f.name = name;
    f.level = parse_level(ltext);
    printf("Found level %s:\n", ltext.c_str());
    printf("level %s translated to %s\n", ltext.c_str(), level_name(f.level));
    read_events(f, name, events);
    read_dests(f, name, dests);
    // A sink filter writes nothing, so its records are not read.
    if (!only_null(f)) read_records(f, name);
    filters.push_back(std::move(f));
  }
  fflush(stdout);
}

int EvCnfCheck(int level, uint32_t id) {
  // This happens when neither init has run; the filter then has level 2.
  if (filters.empty()) filters.push_back(make_defaults());
  char idtext[16];
  EvFmtEvId(idtext, id);
  printf("Current event %s, level %s:\n", idtext, level_name(level));
  matched.clear();
  // Filters are tried in file order. A sink that matches ends the check with 0 and discards
  // matches already found.
  for (size_t i = 1; i < filters.size(); ++i) {
    const filter& f = filters[i];
    if (f.level > level || !takes(f, id)) continue;
    if (only_null(f)) {
      printf("EvCnfCheck: [%s] to NULL!!!\n", f.name.c_str());
      matched.clear();
      fflush(stdout);
      return 0;
    }
    matched.push_back(&f);
    printf("EvCnfCheck: [%s] included\n", f.name.c_str());
  }
  // For example, an INFO event (1) that no filter takes is refused when the default level is 2,
  // and 0 is returned.
  if (matched.empty() && filters[0].level <= level) {
    matched.push_back(&filters[0]);
    printf("EvCnfCheck: [DEFAULT] included\n");
  }
  printf("EvCnfCheck: found %d filter(s)\n", static_cast<int>(matched.size()));
  fflush(stdout);
  return static_cast<int>(matched.size());
}

// Works on the matched list of the last EvCnfCheck. One trailing newline is dropped and one added;
// a NULL text prints an empty line.
void EvCnfLog(const char* text) {
  std::string t = text ? text : "";
  if (!t.empty() && t.back() == '\n') t.pop_back();
  for (const filter* f : matched) {
    printf("EvCnfCheck: Send message to filter [%s]:\n", f->name.c_str());
    for (const auto& d : f->dests) printf("destination <%s>:\n", d.name.c_str());
  }
  printf("%s\n", t.c_str());
  fflush(stdout);
}

void EvDefaultDestSet(int d) {
  if (d >= 1 && d <= 3) default_dest = d;
}

void EvScreenHookSet(ev_screen_hook hook) { screen_hook = hook; }

}  // extern "C"
