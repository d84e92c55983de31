// Patterns (the query processor compiles the patterns of its string
// comparisons directly): any bytes compile into a bounded buffer or are refused
// with an error, and a compiled pattern matches any text.
// Input: one byte giving the buffer's room (times 4), the pattern, and after
// the first NUL the text (without a NUL the pattern is matched against itself).
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>

#include "yy.h"
#include "yy_internal.h"

namespace {

void quiet(const char*) {}

// Back references make the matcher try every combination of the repeated
// elements before them: such patterns are matched against short texts only.
bool has_backref(const std::string& re) {
  for (size_t i = 0; i + 1 < re.size(); ++i)
    if (re[i] == '\\' && re[i + 1] >= '1' && re[i + 1] <= '9') return true;
  return false;
}
long repeats(const std::string& re) { return std::count(re.begin(), re.end(), '*') + std::count(re.begin(), re.end(), '{'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1024) return 0;
  static bool ready = (yy_set_message_func(quiet), true);
  (void)ready;
  const size_t room = size_t(data[0]) * 4;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nul = rest.find('\0');
  std::string re = rest.substr(0, nul);
  std::string text = nul == std::string::npos ? re : rest.substr(nul + 1);
  text.resize(strlen(text.c_str()));
  const bool backref = has_backref(re);
  if (backref && text.size() > 24) text.resize(24);

  // Exactly room bytes, so that a write behind bufend is caught.
  std::unique_ptr<char[]> buf(new char[room + 1]());
  char* end = yy_expr_compile_low_level(re.c_str(), buf.get(), buf.get() + room, 0);
  static char big[1 << 16];
  memset(big, 0, sizeof big);
  expr_err = 0;
  char* big_end = yy_expr_compile_low_level(re.c_str(), big, big + sizeof big, 0);
  if (end) {
    if (end <= buf.get() || end > buf.get() + room) __builtin_trap();
    size_t n = size_t(end - buf.get());
    if (yy::pattern_size(buf.get()) != n) __builtin_trap();
    // The room given does not change what is written.
    if (!big_end || size_t(big_end - big) != n || memcmp(big, buf.get(), n) != 0) __builtin_trap();
  } else if (big_end && size_t(big_end - big) <= room) {
    __builtin_trap();
  }
  if (!big_end || (backref && repeats(re) > 4)) return 0;

  std::unique_ptr<char[]> t(new char[text.size() + 1]);
  memcpy(t.get(), text.c_str(), text.size() + 1);
  if (yy_expr_step(t.get(), big)) {
    if (loc1 < t.get() || loc2 < loc1 || loc2 > t.get() + text.size()) __builtin_trap();
  }
  return 0;
}
