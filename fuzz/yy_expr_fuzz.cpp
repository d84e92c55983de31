// Expression texts (character sets, dictionary domains and role conditions
// carry them): any bytes compile, and the compiled block evaluates through every
// entry point with names resolved by hooks. A block copied to another address
// evaluates to the same result, and evaluating leaves the block as it was.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mal.h"
#include "yy.h"

namespace {

unsigned last_size = 0;
void* alloc_block(unsigned size) {
  last_size = size;
  return mal_allocater(size, MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr);
}

void quiet(const char*) {}

// Names resolve by their first letter: a long, a double, a string or nothing.
void getid(yy_value* result, yy_value* ident) {
  char c = ident->str[0];
  result->l = 0;
  result->d = 0;
  if (c >= 'a' && c <= 'h') {
    result->type = YY_LONG;
    result->l = int32_t(uint32_t(strlen(ident->str)) + uint32_t(ident->sub[0]));  // wraps, never overflows
  } else if (c >= 'i' && c <= 'p') {
    result->type = YY_DOUBLE;
    result->d = 0.5 * ident->nsub - 3.25;
  } else if (c >= 'q' && c <= 'w') {
    size_t n = strlen(ident->str) + 1;
    char* end = _yy_strbuf + _yy_strbuf_size;
    if (_yy_tmptr < end && n <= size_t(end - _yy_tmptr)) {
      memcpy(_yy_tmptr, ident->str, n);
      result->type = YY_STRING;
      result->str = _yy_tmptr;
      _yy_tmptr += n;
    } else {
      result->type = YY_NONE;
    }
  } else {
    result->type = YY_NONE;
  }
}
void setid(yy_value*, yy_value*) {}
void fminmax(yy_value* result, yy_value*) {
  result->l = 0;
  result->type = YY_DOUBLE;
  result->d = -1.0;
}

char out[2][1 << 18];

// Back references make the matcher try every combination of the repeated
// elements before them; such inputs are kept small.
bool too_costly(const std::string& text) {
  bool backref = false;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\\' && text[i + 1] >= '1' && text[i + 1] <= '9') backref = true;
  if (!backref) return false;
  long reps = std::count(text.begin(), text.end(), '*') + std::count(text.begin(), text.end(), '{');
  return reps > 3 || text.size() > 48;
}

// Results that depend on the clock may differ between two evaluations.
bool reads_clock(std::string text) {
  for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
  return text.find("time") != std::string::npos || text.find("utc") != std::string::npos ||
         text.find("date") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(strlen(text.c_str()));
  if (too_costly(text)) return 0;
  static bool ready = [] {
    yy_set_message_func(quiet);
    yy_set_setid_getid(setid, getid, fminmax, fminmax);
    return true;
  }();
  (void)ready;

  yy_expr* e = yy_expr_compile(text.c_str(), alloc_block);
  if (!e) __builtin_trap();
  yy_expr* copy = e;
  std::vector<char> moved, pristine;
  if (e != YY_EXPR_ZERO && e != YY_EXPR_ONE) {
    if (yy_expr_compare(e, e) != 0) __builtin_trap();
    moved.assign(reinterpret_cast<char*>(e), reinterpret_cast<char*>(e) + last_size);
    copy = reinterpret_cast<yy_expr*>(moved.data());
    pristine = moved;
  }
  const bool compare = !reads_clock(text);
  yy_expr* both[2] = {e, copy};
  for (int round = 0; round < 4; ++round) {
    int type[2];
    for (int k = 0; k < 2; ++k) {
      switch (round) {
        case 0: type[k] = yy_l_express(both[k], 1, 7); break;
        case 1: {
          // A bound string is the caller's, and strip() works on it in place:
          // each evaluation gets a writable copy of its own.
          char bound[] = "abc  ";
          type[k] = yy_b_express(both[k], 3, bound);
          break;
        }
        case 2: type[k] = int(yy_d_express(both[k], 2, 1.5) == 0.0); break;
        default: type[k] = yy_s_express(both[k], out[k], 9); break;
      }
    }
    if (compare && type[0] != type[1]) __builtin_trap();
    if (compare && round == 3 && type[0] && strcmp(out[0], out[1]) != 0) __builtin_trap();
  }
  // Evaluating never changes the compiled block.
  if (!moved.empty() && memcmp(e, pristine.data(), pristine.size()) != 0) __builtin_trap();
  yy_free_express(e);
  return 0;
}
