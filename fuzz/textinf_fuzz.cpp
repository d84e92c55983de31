// The message text files under lib/textinf and the INI files of lib: the
// input is one file, read as the text file of a module by read_text_file
// (lines of 511 characters, into a text table) and by TxtfileScan (lines of
// 255 characters, entry by entry), and as an INI file by ConfigStringGet. Any
// bytes are read without reading or writing out of bounds; every entry has a
// key without blanks and a text that fits its line.
//
// A text table keeps copies of what it read for the life of the process, so
// the reader's source is compiled in here with its memory in a group of the
// run's own, emptied before each input.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "al_fuzz_support.h"
#include "fuzz_group.h"
#include "../general/lib/al_1/msgtext.cpp"

namespace {

const char* t_open;
const char* t_first;
const char* t_event;
const char* t_none;

text_row table[] = {
    {"AL_CANTOPEN", &t_open, "Can't open %s: error %d\n"},
    {"K1", &t_first, "first\\ttext"},
    {"ABC0001", &t_event, "Text $1 value $2(%5.1f)"},
    {"NODEFAULT", &t_none, nullptr},
    {nullptr, nullptr, nullptr},
};

int entries = 0;

int check_entry(const char* key, const char* text, void* limit) {
  const size_t n = strlen(key);
  if (n == 0 || strcspn(key, " \t\n\r\f\v") != n) __builtin_trap();
  if (strlen(text) > *static_cast<size_t*>(limit)) __builtin_trap();
  ++entries;
  return 0;
}

// Stops at the second entry: the scan's result is the callback's.
int stop_second(const char*, const char*, void* seen) {
  return ++*static_cast<int*>(seen) == 2 ? 7 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    const std::string& d = al_fuzz::installation("textinf", {"lib", "lib/textinf"});
    if (!freopen("/dev/null", "w", stdout)) abort();  // TxtfileDump's listing
    return d;
  }();
  if (size > 1 << 14) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  if (!al_fuzz::put_file(dir + "/lib/textinf/fztext02", bytes, size)) abort();
  if (!al_fuzz::put_file(dir + "/lib/fuzz.ini", bytes, size)) abort();
  fuzz_group::fresh();

  init_text_array(table);
  if (read_text_file(table, "fz", '2') != 0) __builtin_trap();
  for (const text_row* r = table; r->key; ++r)
    if (*r->target && strlen(*r->target) > 511) __builtin_trap();

  size_t limit = 255;
  entries = 0;
  if (TxtfileScan("fztext", '2', check_entry, &limit) != 0) __builtin_trap();
  const int all = entries;
  int seen = 0;
  const int r = TxtfileScan("fztext", '2', stop_second, &seen);
  if (r != (all >= 2 ? 7 : 0) || seen != (all >= 2 ? 2 : all)) __builtin_trap();
  TxtfileDump("fztext", '2');

  char small[8], big[5000];
  for (const char* section : {"Events", "filter1", ""})
    for (const char* key : {"Level", "Keyword", "x"}) {
      // -1 only for a key on a line too long to be read, with the default.
      errno = 0;
      const int n = ConfigStringGet("fuzz", section, key, "dflt", small, sizeof small);
      if (n < 0 && (n != -1 || errno != EOVERFLOW || strcmp(small, "dflt") != 0)) __builtin_trap();
      if (n >= 0 && (size_t(n) >= sizeof small || strlen(small) != size_t(n))) __builtin_trap();
      const int m = ConfigStringGet("fuzz.ini", section, key, "dflt", big, sizeof big);
      if ((m < 0) != (n < 0) || (m >= 0 && strlen(big) != size_t(m)) || strncmp(small, big, sizeof small - 1) != 0)
        __builtin_trap();
    }
  return 0;
}
