// The definition files of the logical file names: the input's first line is a
// logical name, the rest up to three files separated by lines "%%": the
// package definition file of the user's package combination (lib/fd6.2.b61),
// lib/isamdef6.2 and lib/auditdef6.2 (a missing part is a missing file; the
// package p2 has the first file too). Every candidate of that name and of one
// name of each file type is drawn, and the table and audit names are looked
// up: any bytes are read without reading or writing out of bounds, every
// candidate fits its 255 characters and the candidates of a name come to an
// end.
//
// The definition tables are kept for the life of the process, so the reader's
// source is compiled in here with its memory in a group of the run's own, and
// every input starts with no table loaded.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "al_fuzz_support.h"
#include "fuzz_group.h"
#include "install.h"
#include "../general/lib/al_1/fname.cpp"

namespace {

// At most 127 candidates for each alternative of the name.
void draw_all(const char* name) {
  size_t alternatives = 1;
  for (const char* p = name; *p; ++p) alternatives += *p == ';';
  explode_state st;
  st.options = 0;
  char out[EXPAND_FNAME_MAX];
  size_t n = 0;
  while (_explode_fname("fuzz", name, out, 0, &st)) {
    if (strlen(out) > 255 || strcmp(out, st.last) != 0) __builtin_trap();
    if (++n > alternatives * 127) __builtin_trap();
  }
}

const char* const kNames[] = {
    "F_OBJ:otdsls4401m000",        "F_OBJ:rtdsls4401m000x",  "F_FORM:ftdsls4401m0002",
    "F_MENU:mtdsls0001m00",        "F_TRDD:tdsls400",        "F_SRC:rtdsls4401m000",
    "F_AUD:ttdsls400",             "F_TABL:ttdsls400",       "{package=p2}F_OBJ:otdpur1000",
    "{cnum=12}{nofdlog}F_TABL:tdsls400;F_AUD:tdpur401", "h1!F_AUD:tdsls400", "{package=p3}F_SRC:rx;F_OBJ:x",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    const std::string& d = al_fuzz::installation("filedev", {"lib"});
    if (strcmp(get_release(), "6.2") != 0) fuzz_support::refuse("filedev", "the release is not 6.2");
    return d;
  }();
  if (size > 1 << 14) return 0;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  std::string name = in.substr(0, nl == std::string::npos ? in.size() : nl);
  name.resize(strnlen(name.c_str(), name.size()));
  const std::string files = nl == std::string::npos ? std::string() : in.substr(nl + 1);
  const std::vector<std::string> parts = al_fuzz::parts(files, 3);
  al_fuzz::place(dir + "/lib/fd6.2.b61", &parts[0]);
  al_fuzz::place(dir + "/lib/fd6.2.p2", &parts[0]);
  al_fuzz::place(dir + "/lib/isamdef6.2", parts.size() > 1 ? &parts[1] : nullptr);
  al_fuzz::place(dir + "/lib/auditdef6.2", parts.size() > 2 ? &parts[2] : nullptr);

  fuzz_group::fresh();
  filedev_head = isamdef_table = auditdef_table = tname_table = def_table{};
  snprintf(user_info.pacc, sizeof user_info.pacc, "b61");
  snprintf(user_info.user, sizeof user_info.user, "alice");
  user_info.compnr = 12;
  user_info.language = '2';

  draw_all(name.c_str());
  for (const char* n : kNames) draw_all(n);
  char out[EXPAND_FNAME_MAX];
  for (const char* t : {"tdsls400", "ttdsls400", "", "t"}) {
    if (explode_tname(t, out) && strlen(out) > 255) __builtin_trap();
    if (explode_aname(t, out, 5) && strlen(out) > 255) __builtin_trap();
  }
  return 0;
}
