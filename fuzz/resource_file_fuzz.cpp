// Resource files and run-time update commands: the first line of the input is
// a command string (al_updreses_by_comstring), the rest the text of a resource
// file. The file is loaded into a table of every kind of resource, once by
// path ("@...") with that table alone and once relative to the installation
// with undefined names inserted (al_loadres); then the commands run. Any bytes
// are read without reading or writing out of bounds, every stored value fits
// its target and reads back.
//
// The resource registry keeps its tables, undefined rows and values for the
// life of the process, so its source is compiled in here with its memory in a
// group of the run's own, and every input starts from an empty registry.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "al_fuzz_support.h"
#include "resource_fuzz_support.h"

namespace {

char v_char;
int16_t v_short, v_hex;
int32_t v_int, v_long, v_octal, v_env_int, v_changed, v_bad;
float v_float;
double v_double;
char v_array[8], v_noesc[4], v_conv[16];
char* v_strptr;
char* v_export;
unsigned char v_byte;
size_t conv_calls;

void conv_text(res_def* row, const char* text) {
  ++conv_calls;
  if (strlen(text) > kMaxValue) __builtin_trap();  // values are cut to the line limit
  snprintf(static_cast<char*>(row->target), row->maxlen, "%s", text);
}

int refuse_change() { return -1; }

constexpr uint32_t kEnvRt = RES_ENV | RES_RUNTIME;

// Every kind, the modifiers, a conversion, exports, a change callback that
// fails, a row of no valid kind and a reserved row.
const res_def kTable[] = {
    {"ch", &v_char, RES_CHAR, 0, "x", nullptr, nullptr, nullptr},
    {"sh", &v_short, RES_SHORT | kEnvRt, 0, "7", nullptr, "FUZZ_SH", nullptr},
    {"in", &v_int, RES_INT, 0, "-3", nullptr, nullptr, nullptr},
    {"lo", &v_long, RES_LONG | kEnvRt, 0, nullptr, nullptr, nullptr, nullptr},
    {"fl", &v_float, RES_FLOAT | kEnvRt, 0, "0.5", nullptr, "FUZZ_FL", nullptr},
    {"do", &v_double, RES_DOUBLE, 0, "1.5", nullptr, nullptr, nullptr},
    {"ar", v_array, RES_ARRAY | kEnvRt, sizeof v_array, "abc", nullptr, "FUZZ_AR", nullptr},
    {"sp", &v_strptr, RES_STRPTR | kEnvRt, 0, "s", nullptr, "FUZZ_SP", nullptr},
    {"by", &v_byte, RES_BYTE | kEnvRt, 0, "5", nullptr, "FUZZ_BY", nullptr},
    {"oc", &v_octal, RES_INT | RES_OCTAL | kEnvRt, 0, "0", nullptr, "FUZZ_OC", nullptr},
    {"hx", &v_hex, RES_SHORT | RES_HEX | kEnvRt, 0, "ff", nullptr, nullptr, nullptr},
    {"ne", v_noesc, RES_ARRAY | RES_NOESC | kEnvRt, sizeof v_noesc, "", nullptr, "FUZZ_NE", nullptr},
    {"cv", v_conv, RES_ARRAY | RES_CONV | kEnvRt, sizeof v_conv, "c", conv_text, "FUZZ_CV", nullptr},
    {"ex", &v_export, RES_STRPTR | RES_EXPORT | kEnvRt, 0, "e", nullptr, "FUZZ_RES_EXPORT", nullptr},
    {"ec", &v_changed, RES_INT | RES_EXPORT_CHANGED | kEnvRt, 0, "1", nullptr, "FUZZ_RES_EXPORT_CHANGED", nullptr},
    {"en", &v_env_int, RES_INT | kEnvRt, 0, "0", nullptr, "FUZZ_SET", refuse_change},
    {"bad", &v_bad, 0x3 | kEnvRt, 0, nullptr, nullptr, "FUZZ_BAD", nullptr},
    {"rs", nullptr, RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};
constexpr size_t kRows = sizeof kTable / sizeof kTable[0];
res_def table[kRows];

// An empty registry, the table as written above, every target zero.
void fresh_registry() {
  unsetenv("FUZZ_RES_EXPORT");  // the environment holds blocks of the group
  unsetenv("FUZZ_RES_EXPORT_CHANGED");
  resource_fuzz::fresh_registry();
  memcpy(table, kTable, sizeof table);
  v_char = 0;
  v_short = v_hex = 0;
  v_int = v_long = v_octal = v_env_int = v_changed = v_bad = 0;
  v_float = 0;
  v_double = 0;
  memset(v_array, 0, sizeof v_array);
  memset(v_noesc, 0, sizeof v_noesc);
  memset(v_conv, 0, sizeof v_conv);
  v_strptr = v_export = nullptr;
  v_byte = 0;
  conv_calls = 0;
}

// Every value reads back as text, whole into room enough and cut into less.
void read_back(const char* name) {
  char big[kMaxValue + 512], small[5];
  const int r = al_getres_by_name(name, big);
  if (r == 1) {
    if (strlen(big) > kMaxValue + 400) __builtin_trap();
    const int s = al_getres_by_name_n(name, small, sizeof small);
    if (s == 1 ? strcmp(small, big) != 0 : strncmp(small, big, sizeof small - 1) != 0) __builtin_trap();
  } else if (r != -1) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = [] {
    const std::string& dir = al_fuzz::installation("resource_file", {"lib"});
    setenv("FUZZ_NE", "zz", 1);  // an environment value overrides the file's
    return dir + "/lib/fuzzres";
  }();
  if (size > 1 << 14) return 0;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  std::string cmd = in.substr(0, nl == std::string::npos ? in.size() : nl);
  cmd.resize(strnlen(cmd.c_str(), cmd.size()));
  const std::string text = nl == std::string::npos ? std::string() : in.substr(nl + 1);
  if (!al_fuzz::put_file(file, text.data(), text.size())) abort();
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  lines = lines + 1 + text.size() / kMaxValue;  // a longer line counts as several

  fresh_registry();
  al_add_resources(table);
  const int only = al_load_specified_res(("@" + file).c_str(), table);
  const int all = al_loadres("lib/fuzzres");
  if (only < 0 || all < 0 || size_t(only) > lines || size_t(all) > lines) __builtin_trap();
  al_updreses_by_comstring(cmd.c_str(), nullptr);
  al_updreses_by_comstring(cmd.c_str(), table);

  for (size_t i = 0; i + 1 < kRows; ++i) read_back(table[i].name);
  for (uint32_t i = 0; i < resource_fuzz::undefined_count(); ++i) read_back(resource_fuzz::undefined_name(i));
  if (!resource_fuzz::undefined_ended()) __builtin_trap();
  if (strnlen(v_array, sizeof v_array) == sizeof v_array || strnlen(v_noesc, sizeof v_noesc) == sizeof v_noesc ||
      strnlen(v_conv, sizeof v_conv) == sizeof v_conv)
    __builtin_trap();
  if (v_strptr && strlen(v_strptr) > kMaxValue) __builtin_trap();
  return 0;
}
