// The user environment's files: the input holds up to three files separated
// by lines "%%": the user file of user "fuzz" (lib/user/u/ufuzz), the mapping
// file of the operating-system user "fuzzos" (lib/user/c/cfuzzos) and the
// date/currency file (lib/datecurr); a missing part is a missing file. They
// are read as the user environment reads them (the mapping, read_user_info,
// the unixuser check, the date/currency file and its lookups): any bytes are
// read without reading or writing out of bounds, and every text of user_info
// stays inside its field.
//
// The user environment and the resource registry keep what they read for the
// life of the process, so both sources are compiled in here with their memory
// in a group of the run's own, and every input starts from the record as the
// program starts with it. The clock stands still (time below), so that the
// working-hours check gives every run of an input the same result.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "al_fuzz_support.h"
#include "resource_fuzz_support.h"
#include "../general/lib/al_1/user.cpp"

// 2024-03-15 12:00:00 UTC for every reader of the clock in this program.
extern "C" time_t time(time_t* t) noexcept {
  const time_t noon = 1710504000;
  if (t) *t = noon;
  return noon;
}

namespace {

const tdb_user_info pristine = user_info;

template <size_t N>
bool ends_inside(const char (&field)[N]) {
  return strnlen(field, N) < N;
}

void fresh_user() {
  resource_fuzz::fresh_registry();
  user_info = pristine;
  DEBUG_LEVEL = 0;
  log_errorhook = log_mailcmd = nullptr;
  snprintf(os_user, sizeof os_user, "fuzzos");
  env_user[0] = tolmuser[0] = env_pacc[0] = env_compnr[0] = hostname_res[0] = 0;
  snprintf(tty_name, sizeof tty_name, "CON:");
  enable_all_logs = 0;
  hide_format_errors = 0;
  compress_iobuf_size = hide_combo_errors = no_ipc_msg_window = 0;
  unicode_l2d = 1;
  mode = 2;
  chosen = false;
}

// The lookups of every tag, by the default codes and by the given code.
void lookups(size_t room) {
  std::vector<char> a(room), b(room);
  for (int n : {0, 1, 2, 999}) {
    get_default_currency_code(a.data(), n);
    get_default_date_code(a.data(), n);
    get_default_time_code(a.data(), n);
    get_default_utc_code(a.data(), n);
    for (int idx = 0; idx < 4; ++idx) {
      get_currency_format(nullptr, idx, a.data(), b.data(), n);
      get_date_format(nullptr, idx, a.data(), b.data(), n);
      get_time_format(nullptr, idx, nullptr, b.data(), n);
      get_utc_format(nullptr, idx, a.data(), nullptr, n);
    }
  }
  get_time_format(nullptr, 0, nullptr, nullptr, 1);
  for (const char* code : {"EUR", "D1", "T1", "U1", ""}) {
    get_currency_format(code, 1, a.data(), b.data(), 0);
    get_date_format(code, 2, a.data(), b.data(), 0);
    get_utc_format(code, 0, nullptr, nullptr, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir =
      al_fuzz::installation("user_files", {"lib", "lib/user", "lib/user/u", "lib/user/c"});
  if (size > 1 << 14) return 0;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parts = al_fuzz::parts(in, 3);
  al_fuzz::place(dir + "/lib/user/u/ufuzz", &parts[0]);
  al_fuzz::place(dir + "/lib/user/c/cfuzzos", parts.size() > 1 ? &parts[1] : nullptr);
  al_fuzz::place(dir + "/lib/datecurr", parts.size() > 2 ? &parts[2] : nullptr);

  fresh_user();
  al_add_resources(user_table);
  if (map_user() == 0 && (!ends_inside(tolmuser) || !tolmuser[0])) __builtin_trap();
  const int r = read_user_info("fuzz");
  if (r < 0 || r > 4) __builtin_trap();
  check_unixuser();
  read_datecurr();
  lookups(size + 1);
  for (int c : {-1, 0, 7, 999, 1000}) compnr_change_allowed(c);
  get_vrc_path("AB");
  get_vrc_path("");

  const tdb_user_info& u = user_info;
  if (!ends_inside(u.locale) || !ends_inside(u.startmenu) || !ends_inside(u.dateformat) ||
      !ends_inside(u.date_long) || !ends_inside(u.date_short_sep) || !ends_inside(u.date_long_sep) ||
      !ends_inside(u.user) || !ends_inside(u.passwd) || !ends_inside(u.company) || !ends_inside(u.tty) ||
      !ends_inside(u.std_program) || !ends_inside(u.pacc) || !ends_inside(u.shell) || !ends_inside(u.timeam) ||
      !ends_inside(u.timepm) || !ends_inside(u.timezone) || !ends_inside(hostname_res))
    __builtin_trap();
  if (u.vrc_path) {
    int n = 0;
    while (u.vrc_path[n]) ++n;
    if (n > u.n_vrc_path) __builtin_trap();
  }
  return 0;
}
