// Choosing the process zone and publishing its names and offsets.
#include <cstring>
#include <memory>

#include "install.h"
#include "tz.h"
#include "tz_state.h"
#include "user.h"

namespace {

char wildabbr[] = "WILDABBR";

char set_name[tz::kMaxName + 1];     // filled by tolm_timezone_set
char loaded_name[tz::kMaxName + 1];  // the name behind the process zone
int load_flag = 0;                   // -1 default zone loaded, 1 named zone loaded

tz::State zone;

// The user's zone: the timezone field of the user environment (its resource
// timezone), which holds the resource's default until init_user has run.
const char* user_zone() { return user_info.timezone; }

// tolm_tzname, tolm_daylight and tolm_timezone from the types of the zone; the
// abbreviations of the latest transitions win.
void set_names() {
  tolm_tzname[0] = wildabbr;
  tolm_tzname[1] = wildabbr;
  tolm_daylight = 0;
  tolm_timezone = 0;
  for (int i = 0; i < zone.typecnt; ++i) {
    const tz::LocalType& tt = zone.ttis[i];
    tolm_tzname[tt.isdst] = &zone.chars[tt.abbr];
    if (tt.isdst) tolm_daylight = 1;
    if (i == 0 || !tt.isdst) tolm_timezone = -tt.utoff;
  }
  for (int i = 0; i < zone.timecnt; ++i) {
    const tz::LocalType& tt = zone.ttis[zone.types[i]];
    tolm_tzname[tt.isdst] = &zone.chars[tt.abbr];
  }
}

}  // namespace

extern "C" {

char* tolm_tzname[2] = {wildabbr, wildabbr};
int32_t tolm_timezone = 0;
int tolm_daylight = 0;

void tolm_timezone_set(const char* name) {
  if (!name) name = "";
  strncpy(set_name, name, tz::kMaxName);
  set_name[tz::kMaxName] = '\0';
}

int tolm_timezone_is_valid(const char* name) {
  if (!name) return 0;
  auto tmp = std::make_unique<tz::State>();
  if (tz::load_file(name, tmp.get())) return 1;
  return name[0] != ':' && tz::parse_rules(name, tmp.get()) ? 1 : 0;
}

void tolm_tzset(void) {
  if (BaseIsTW()) {  // client mode: the run-time library's zone
    tzset();
    return;
  }
  if (set_name[0] == '\0') {
    const char* user = user_zone();
    if (user && *user) tolm_timezone_set(user);
  }
  if (set_name[0] == '\0') {
    if (load_flag == -1) return;
    load_flag = -1;
    if (!tz::load_file("localtime", &zone)) tz::load_gmt(&zone);
    set_names();
    return;
  }
  if (load_flag == 1 && strcmp(loaded_name, set_name) == 0) return;
  strcpy(loaded_name, set_name);
  load_flag = 1;
  if (!tz::load_file(set_name, &zone) && (set_name[0] == ':' || !tz::parse_rules(set_name, &zone)))
    tz::load_gmt(&zone);
  set_names();
}

}  // extern "C"

namespace tz {

State& process_zone() { return zone; }

const State& gmt_zone() {
  static State* gmt = [] {
    static State s;
    load_gmt(&s);
    return &s;
  }();
  return *gmt;
}

}  // namespace tz
