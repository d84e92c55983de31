// The expression engine at its interface: each input draws one built-in
// function or construct of the language, its operands (texts of one-byte and
// four-byte characters, characters cut at every end, escape sequences, NULs,
// bytes above 0x7F; longs at the edges of 32 bits; number literals with long
// digit strings and exponents), its keyword spelled in any case, with the
// site's case table ISO 8859-1 or a Turkish one (which pairs I with a dotless
// i), and compares the result with a model of a few lines over decoded
// characters: strip, pos, rpos, len, asc, chr, "&" and the string comparisons
// with min and max; the folding of names and keywords; number literals against
// strtod; long arithmetic wrapping in 32 bits; nesting up to the parser's stack
// of 200 states and the subscripts of a name; the binary result length; the
// string area of an evaluation running full.
//
// Input: byte 0 the function, byte 1 the case table (bit 0) and the spelling of
// keywords, bytes 2-5 four choices, byte 6 where the text splits into a first
// and a second text, then the text: a byte below the number of pieces in the
// table below is one of them, any other byte itself. With YY_IFACE_SHOW set in
// the environment each number literal is written to standard error.
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "mal.h"
#include "yy.h"
#include "yy_internal.h"
#include "zss.h"

namespace {

// A model and the engine disagree: the run stops with the line of the check.
void fail(int line) {
  fprintf(stderr, "yy_iface: check at line %d fails\n", line);
  abort();
}
#define check(ok) ((ok) ? (void)0 : fail(__LINE__))

using Bytes = std::string;

void* alloc_block(unsigned size) { return mal_allocater(size, MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr); }

std::vector<std::string> messages;
void record(const char* text) { messages.emplace_back(text); }
void quiet_zss(int, char*) {}
bool said(const char* part) {
  for (const std::string& m : messages)
    if (m.find(part) != std::string::npos) return true;
  return false;
}

// ---- What the hooks give ------------------------------------------------------------

// Names a and b are the two texts, m and n two longs; every call is recorded.
struct Call {
  std::string name;
  int nsub;
  int32_t sub[5];
};
struct Names {
  Bytes a, b;  // as C strings: up to their first NUL
  int32_t m = 0, n = 0;
  std::vector<Call> calls;
} names;

void getid(yy_value* r, yy_value* ident) {
  names.calls.push_back({ident->str, ident->nsub, {}});
  memcpy(names.calls.back().sub, ident->sub, sizeof ident->sub);
  const std::string id = ident->str;
  r->l = 0;
  r->d = 0;
  if (id == "a" || id == "b") {
    const Bytes& s = id == "a" ? names.a : names.b;
    char* end = _yy_strbuf + _yy_strbuf_size;
    if (_yy_tmptr < end && s.size() + 1 <= size_t(end - _yy_tmptr)) {
      memcpy(_yy_tmptr, s.c_str(), s.size() + 1);
      r->type = YY_STRING;
      r->str = _yy_tmptr;
      _yy_tmptr += s.size() + 1;
      return;
    }
    r->type = YY_NONE;
  } else if (id == "m" || id == "n") {
    r->type = YY_LONG;
    r->l = id == "m" ? names.m : names.n;
  } else {
    r->type = YY_LONG;
    r->l = 7;
  }
}

// ---- Texts ----------------------------------------------------------------------------

const std::string kPieces[] = {
    "a", "Z", " ", "  ", "\xE9", "\xC4", "\xFD", "I", "i", "AB", "B", "\"",          // letters, blanks, a quote
    std::string("\x9B\x01" "AB"), std::string("\x9B\x01\x01\x20"),                     // four-byte characters
    std::string("\x9B\x30\x21\xE0"), std::string("\x9B\x01\x01\x40"), "\x9B\x20\x20\x20",
    "\x9B", "\x9B\x01", "\x9B\x01" "A",                                                // cut characters
    "\x1B" "dx", "\x1B", std::string(1, '\0'), "$", ".", "1", "_", "\t", "\xFF", "\x80",  // escapes, a NUL
    "x", "\xDD", "(", ")", ",", ";", "e", "E", "-", "+", "0", "9", "in", "IN", "\x9B\x01\x02\xFC", "\x9B\x9C\x9D\x41",
    " \x9B", "\x20\x20\x9B\x01", "\xC0", "\xD7",
};
constexpr int kPieceCount = sizeof kPieces / sizeof kPieces[0];

// The characters of a C string as the string functions take them: a four-byte
// character whole, a lead byte that the text cuts with the rest of the text,
// any other byte alone. The starts of the units, and the end.
std::vector<size_t> unit_starts(const Bytes& s) {
  std::vector<size_t> at;
  for (size_t i = 0; i < s.size();) {
    at.push_back(i);
    const unsigned char c = static_cast<unsigned char>(s[i]);
    i += c != 0x9B ? 1 : i + 3 < s.size() ? 4 : s.size() - i;
  }
  return at;
}

Bytes model_strip(const Bytes& s) {
  std::vector<size_t> at = unit_starts(s);
  size_t end = s.size();
  for (size_t k = at.size(); k-- > 0;) {
    if (end - at[k] != 1 || s[at[k]] != ' ') break;
    end = at[k];
  }
  return s.substr(0, end);
}

// 1-based position of the first (last) occurrence of t in s that begins and
// ends between units; 0 when there is none.
int32_t model_pos(const Bytes& s, const Bytes& t, bool last) {
  if (s.empty() || t.empty()) return 0;
  std::vector<size_t> at = unit_starts(s);
  std::vector<bool> boundary(s.size() + 1, false);
  for (size_t i : at) boundary[i] = true;
  boundary[s.size()] = true;
  int32_t found = 0;
  for (size_t i : at) {
    if (i + t.size() > s.size() || !boundary[i + t.size()] || s.compare(i, t.size(), t) != 0) continue;
    found = static_cast<int32_t>(i + 1);
    if (!last) break;
  }
  return found;
}

// The text as a string constant of the language, when it can be one: its
// characters up to the NUL, each quote doubled; none when a character is cut.
bool literal(const Bytes& s, std::string* out) {
  out->assign("\"");
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x9B) {
      if (i + 3 >= s.size()) return false;
      out->append(s, i, 4);
      i += 4;
      continue;
    }
    out->push_back(static_cast<char>(c));
    if (c == '"') out->push_back('"');
    ++i;
  }
  out->push_back('"');
  return true;
}

// A C string on the heap, of exactly its size.
struct CStr {
  std::unique_ptr<char[]> p;
  explicit CStr(const Bytes& s) : p(new char[s.size() + 1]) { memcpy(p.get(), s.c_str(), s.size() + 1); }
  char* get() const { return p.get(); }
};

// ---- Spelling ---------------------------------------------------------------------------

unsigned spelling = 0;
// A keyword or one of the two names, each letter in upper or lower case.
std::string spell(const char* word) {
  std::string w = word;
  for (char& c : w) {
    if (c >= 'a' && c <= 'z' && (spelling & 1)) c = static_cast<char>(c - 'a' + 'A');
    spelling = spelling >> 1 | (spelling & 1) << 15;
  }
  return w;
}

constexpr const char* kKeywords[] = {
    "abs", "acos", "and", "asc", "asin", "atan", "chr", "cos", "cosh", "date", "edit", "exp", "false", "fmax",
    "fmin", "in", "int", "len", "log", "log10", "max", "min", "not", "or", "pi", "pos", "pow", "round",
    "rpos", "sin", "sinh", "sqrt", "str", "strip", "tan", "tanh", "time", "true", "utc", "val"};

// ---- Evaluation ---------------------------------------------------------------------------

char out[1 << 18];

struct Result {
  int type;
  std::string text;  // yy_s_express's text
};

// Compiles the text and evaluates it to text with "$$" bound to the string s
// (a writable copy of its own) or unbound.
Result eval_string(const std::string& expr, const Bytes* dollars) {
  messages.clear();
  names.calls.clear();
  yy_expr* e = yy_expr_compile(expr.c_str(), alloc_block);
  Result r;
  if (dollars) {
    CStr d(*dollars);
    r.type = yy_s_express(e, out, YY_STRING, d.get());
  } else {
    r.type = yy_s_express(e, out, 0);
  }
  if (r.type) r.text = out;
  yy_free_express(e);
  return r;
}

bool is(const Result& r, const Bytes& s) { return r.type == YY_STRING && r.text == s; }
bool is(const Result& r, int32_t l) { return r.type == YY_LONG && r.text == std::to_string(l); }

// ---- The functions and their models ---------------------------------------------------------

struct Input {
  Bytes a, b;  // the two texts, each up to its first NUL
  unsigned char c[4];
};

void strip_fn(const Input& in) {
  const std::string f = spell("strip");
  check(is(eval_string(f + "($$)", &in.a), model_strip(in.a)));
  check(is(eval_string(f + "(" + spell("a") + ")", nullptr), model_strip(in.a)));
  std::string lit;
  if (literal(in.a, &lit)) check(is(eval_string(f + "(" + lit + ")", nullptr), model_strip(in.a)));
}

void pos_fn(const Input& in, bool last) {
  const std::string f = spell(last ? "rpos" : "pos");
  const int32_t want = model_pos(in.a, in.b, last);
  check(is(eval_string(f + "(a, " + spell("b") + ")", nullptr), want));
  std::string lit;
  if (literal(in.b, &lit)) check(is(eval_string(f + "($$, " + lit + ")", &in.a), want));
  check(is(eval_string(f + "(a, a)", nullptr), in.a.empty() ? 0 : 1));
}

void len_asc(const Input& in) {
  check(is(eval_string(spell("len") + "($$)", &in.a), static_cast<int32_t>(in.a.size())));
  uint32_t sum = 0;
  for (char c : in.a) sum += static_cast<unsigned char>(c);
  check(is(eval_string(spell("asc") + "(a)", nullptr), static_cast<int32_t>(sum)));
}

void chr_fn(const Input& in) {
  static const int32_t kValues[] = {0, 1, 32, 65, 127, 128, 155, 255, 256, 321, -1, -255, INT_MAX, INT_MIN};
  const int32_t v = kValues[in.c[0] % (sizeof kValues / sizeof kValues[0])];
  names.m = v;
  const Bytes want = (v & 0xFF) ? Bytes(1, static_cast<char>(v & 0xFF)) : Bytes();
  check(is(eval_string(spell("chr") + "(m)", nullptr), want));
  // A double is truncated toward zero.
  if (v > 0) {
    char d[64];
    snprintf(d, sizeof d, "%d.75", v);
    check(is(eval_string(spell("chr") + "(" + d + ")", nullptr), want));
  }
}

// Concatenation, the comparisons (bytes unsigned, as strcmp), min and max.
void strings(const Input& in) {
  check(is(eval_string("a & " + spell("b"), nullptr), in.a + in.b));
  check(is(eval_string("$$ & b & $$", &in.a), in.a + in.b + in.a));
  const int c = in.a < in.b ? -1 : in.a > in.b ? 1 : 0;  // std::string compares as unsigned char
  static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
  const bool want[] = {c == 0, c != 0, c < 0, c <= 0, c > 0, c >= 0};
  for (int k = 0; k < 6; ++k) check(is(eval_string(std::string("a ") + kOps[k] + " b", nullptr), want[k] ? 1 : 0));
  check(is(eval_string(spell("min") + "(a, b)", nullptr), c > 0 ? in.b : in.a));
  check(is(eval_string(spell("max") + "(a, b)", nullptr), c < 0 ? in.b : in.a));
}

// A name: ASCII letters fold as ASCII, other letters by the site's table; a
// name that folds to a keyword and has only ASCII characters is the keyword.
void name_fn(const Input& in) {
  // The name: the characters of the text that may stand in a name, led by one
  // that may start one.
  std::vector<zsswc> w;
  const Bytes& s = in.a;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    zsswc wc = c;
    size_t n = 1;
    if (c == 0x9B) {
      if (i + 3 >= s.size()) break;
      wc = zsswc(c) << 24 | zsswc(static_cast<unsigned char>(s[i + 1])) << 16 |
           zsswc(static_cast<unsigned char>(s[i + 2])) << 8 | static_cast<unsigned char>(s[i + 3]);
      n = 4;
    }
    i += n;
    const bool start = (wc >= 'a' && wc <= 'z') || (wc >= 'A' && wc <= 'Z') || wc == '_' ||
                       (wc >= 192 && wc <= 255 && wc != 215 && wc != 247) || wc >= 0x9B000000u;
    const bool part = start || (wc >= '0' && wc <= '9') || wc == '.' || wc == '$';
    if (w.empty() ? start : part) w.push_back(wc);
  }
  if (w.empty()) w.push_back('q');
  std::string text, folded;
  bool ascii = true;
  for (zsswc wc : w) {
    unsigned char b[4];
    int n = ZSSwc2mbs(b, wc);
    text.append(reinterpret_cast<char*>(b), static_cast<size_t>(n));
    if (wc < 128) {
      folded.push_back(static_cast<char>(wc >= 'A' && wc <= 'Z' ? wc - 'A' + 'a' : wc));
    } else if (wc < 256) {
      ascii = false;
      const int t = iso_tolower(static_cast<int>(wc));
      folded.push_back(static_cast<char>(t == 0 || t == 0x9B ? wc : static_cast<zsswc>(t)));
    } else {
      ascii = false;
      zsswc t = ZSSwc_tolower(wc);
      if (t < 256 || (t & 0xFF0000) == 0 || (t & 0xFF00) == 0 || (t & 0xFF) == 0 || (t >> 24) != 0x9B) t = wc;
      ZSSwc2mbs(b, t);
      folded.append(reinterpret_cast<char*>(b), 4);
    }
  }
  bool keyword = false;
  for (const char* k : kKeywords) keyword |= ascii && folded == k;
  // Subscripts: up to four before the ";" part.
  const int k = in.c[0] % 7;
  const bool semi = in.c[1] & 1;
  std::string expr = text;
  int32_t sub[5] = {};
  if (k > 0 || semi) {
    expr += "(";
    for (int i = 0; i < k; ++i) {
      sub[std::min(i, 4)] = 10 + i;
      expr += (i ? ", " : "") + std::to_string(10 + i);
    }
    if (semi) expr += "; 99";
    expr += ")";
  }
  Result r = eval_string(expr, nullptr);
  if (keyword) {
    check(names.calls.empty());
    return;
  }
  const bool ok = (k > 0 || semi) ? k >= 1 && k <= 4 : true;
  if (!ok) {
    check(is(r, 0) && said("Syntax error"));
    return;
  }
  check(names.calls.size() == 1 && names.calls[0].name == folded);
  if (folded == "a" || folded == "b")
    check(is(r, folded == "a" ? in.a : in.b));
  else
    check(is(r, folded == "m" || folded == "n" ? 0 : 7));
  if (k > 0) {
    check(names.calls[0].nsub == k);
    for (int i = 0; i < k; ++i) check(names.calls[0].sub[i] == sub[i]);
    check(names.calls[0].sub[k] == (semi ? 99 : -1));
  } else {
    check(names.calls[0].nsub == 0);
  }
}

// A number literal: an integer part, a fraction, an exponent, each with long
// digit strings; against strtod. A value beyond the doubles saturates with a
// message.
void number_fn(const Input& in) {
  static const int kCounts[] = {0, 1, 2, 9, 10, 18, 19, 40, 308, 309, 400, 700};
  const Bytes& src = in.a.empty() ? Bytes("1") : in.a;
  size_t at = 0;
  auto digits = [&](int n, bool lead_zeros) {
    std::string d;
    for (int i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(src[at++ % src.size()]);
      d.push_back(lead_zeros && i < n - 1 ? '0' : static_cast<char>('0' + c % 10));
    }
    return d;
  };
  std::string lit = digits(kCounts[in.c[0] % 12], in.c[0] & 0x80);
  const bool fraction = in.c[1] & 1;
  if (fraction) {
    lit += "." + digits(std::max(1, kCounts[(in.c[1] >> 1) % 12]), in.c[1] & 0x80);
    static const int kExp[] = {-1, 1, 2, 3, 4, 5, 6, 10, 11, 20};
    const int ne = kExp[in.c[2] % 10];
    if (ne > 0) {
      lit += (in.c[2] & 0x40) ? "E" : "e";
      if (in.c[2] & 0x80) lit += (in.c[2] & 0x20) ? "-" : "+";
      lit += digits(ne, in.c[3] & 0x80);
    }
  }
  if (lit.empty()) lit = "0";
  if (lit[0] == '.') lit = "0" + lit;  // a leading "." makes the same number
  const double want = strtod(lit.c_str(), nullptr);
  if (getenv("YY_IFACE_SHOW")) fprintf(stderr, "literal %s\n", lit.c_str());
  const bool nonzero = lit.find_first_of("123456789") < lit.find_first_of("eE");
  messages.clear();
  yy_expr* e = yy_expr_compile(lit.c_str(), alloc_block);
  check(expr_err == 0);
  const bool range_message = said("out of range");
  const double got = yy_d_express(e, 0);
  int32_t got_long = yy_l_express(e, 0);
  yy_free_express(e);
  if (!fraction && want <= 2147483647.0) {  // a long
    check(!range_message && got == want && got_long == static_cast<int32_t>(want));
    return;
  }
  // Saturated to infinity or 0 exactly when the message says so.
  check(range_message == (std::isinf(got) || (got == 0.0 && nonzero)));
  if (std::isinf(want)) {
    check(std::isinf(got) && got > 0);
  } else if (want >= 1.7e308) {
    check(std::isinf(got) || fabs(got - want) <= want * 1e-12);
  } else if (want < 1e-290) {
    check(!std::isinf(got) && got < 1e-280);
  } else {
    check(fabs(got - want) <= want * 1e-12);
  }
}

// Long arithmetic wraps in 32 bits; with yy_d_express it is done in doubles.
void arithmetic(const Input& in) {
  static const int32_t kEdges[] = {0, 1, -1, 2, -2, 3, 7, 46341, -46341, 65536, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
  constexpr int kN = sizeof kEdges / sizeof kEdges[0];
  const int32_t x = kEdges[in.c[0] % kN], y = kEdges[in.c[1] % kN];
  names.m = y;
  auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  struct Op {
    const char* text;
    int32_t want;
    double dwant;
  } ops[] = {
      {"$$ + m", wrap(int64_t{x} + y), double(x) + y},
      {"$$ - m", wrap(int64_t{x} - y), double(x) - y},
      {"$$ * m", wrap(int64_t{x} * y), double(x) * y},
      {"$$ \\ m", y == 0 || y == -1 ? 0 : x % y, y == 0 || y == -1 ? 0.0 : double(x % y)},
      {"-$$", wrap(-int64_t{x}), double(wrap(-int64_t{x}))},
      {"abs($$)", x < 0 ? wrap(-int64_t{x}) : x, double(x < 0 ? wrap(-int64_t{x}) : x)},
  };
  const Op& op = ops[in.c[2] % 6];
  messages.clear();
  yy_expr* e = yy_expr_compile(op.text, alloc_block);
  check(yy_l_express(e, YY_LONG, x) == op.want);
  check(yy_d_express(e, YY_LONG, x) == op.dwant);
  yy_free_express(e);
  // A quotient is a double; 0 for a zero divisor; to a long truncated (the
  // smallest long when out of range).
  e = yy_expr_compile("$$ / m", alloc_block);
  const double q = y == 0 ? 0.0 : double(x) / y;
  check(yy_d_express(e, YY_LONG, x) == q);
  check(yy_l_express(e, YY_LONG, x) == (q > -2147483649.0 && q < 2147483648.0 ? static_cast<int32_t>(q) : INT_MIN));
  yy_free_express(e);
  check(messages.empty());
}

// Nesting: openers around a long, each with the states it takes on the
// parser's stack; within 199 states the value is right, beyond them a syntax
// error and 0.
void nesting(const Input& in) {
  struct Opener {
    const char* open;
    const char* close;
    int states;
  };
  static const Opener kOpeners[] = {{"(", ")", 1}, {"-", "", 1}, {"+", "", 1}, {"not ", "", 1}, {"abs(", ")", 2}, {"int(", ")", 2}};
  const int depth = 150 + in.c[0] % 110;
  const bool only_parens = in.c[1] & 1;
  std::vector<int> kinds;
  const Bytes& src = in.a.empty() ? Bytes("x") : in.a;
  for (int i = 0; i < depth; ++i)
    kinds.push_back(only_parens ? 0 : static_cast<unsigned char>(src[static_cast<size_t>(i) % src.size()]) % 6);
  static const int32_t kInner[] = {0, 1, 5, INT_MIN, INT_MAX};
  const int32_t inner = kInner[in.c[2] % 5];
  std::string expr, tail;
  int states = 1;  // state 0
  for (int k : kinds) {
    expr += kOpeners[k].open;
    tail = kOpeners[k].close + tail;
    states += kOpeners[k].states;
  }
  expr += "$$" + tail;
  // The long's state, and the ")" shifted behind it.
  states += 1 + (kOpeners[kinds.back()].close[0] ? 1 : 0);
  int32_t want = inner;
  for (size_t i = kinds.size(); i-- > 0;) {
    switch (kinds[i]) {
      case 1: want = static_cast<int32_t>(0u - static_cast<uint32_t>(want)); break;
      case 3: want = want == 0 ? 1 : 0; break;
      case 4: want = want < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(want)) : want; break;
      default: break;
    }
  }
  messages.clear();
  yy_expr* e = yy_expr_compile(expr.c_str(), alloc_block);
  const int32_t got = yy_l_express(e, YY_LONG, inner);
  yy_free_express(e);
  if (states <= 199) {
    check(got == want && messages.empty());
  } else {
    check(got == 0 && said("Syntax error"));
  }
  if (only_parens) check((states <= 199) == (depth <= 196));
}

// The binary result length: exactly that many bytes, the string's own and
// zeros; none or a negative one (refused with a message) writes the string
// and its NUL.
void binary_length(const Input& in) {
  const bool concat = in.c[1] & 1;
  const Bytes value = concat ? in.a + in.b : in.a;
  const int len = static_cast<int>(value.size());
  static const int kChoices[] = {-1, INT_MIN, 0, 1, 2, 3, 4, 5, 8};
  int n = kChoices[in.c[0] % 9];
  if (in.c[0] % 9 >= 3) n = n - 4 + len;  // about the value's length: the limit, one more, past it
  messages.clear();
  yy_expr* e = yy_expr_compile(concat ? "$$ & b" : "$$", alloc_block);
  yy_set_binary_length(n);
  check((n < 0) == said("negative length"));
  const size_t size = n > 0 ? static_cast<size_t>(n) : value.size() + 1;
  std::vector<char> dst(size + 16, '\x55');
  CStr d(in.a);
  check(yy_s_express(e, dst.data(), YY_STRING, d.get()) == YY_STRING);
  yy_free_express(e);
  Bytes want = n > 0 ? value.substr(0, static_cast<size_t>(n)) : value;
  want.resize(size, '\0');
  check(memcmp(dst.data(), want.data(), size) == 0);
  for (size_t i = size; i < dst.size(); ++i) check(dst[i] == '\x55');
  yy_reset_binary_length();
}

// The string area of an evaluation: $$ & $$ & ... ; the concatenation that
// finds no room gives the long 0 with a message, every later "&" a type error.
void string_area(const Input& in) {
  const int k = 2 + in.c[0] % 60;
  Bytes s = in.a;
  for (int i = 0; i < in.c[1] % 8; ++i) s += s.empty() ? "ab" : s;
  if (s.size() > 9000) s.resize(9000);
  std::string expr = "$$";
  for (int i = 1; i < k; ++i) expr += " & $$";
  size_t used = 0;
  bool full = false;
  for (int j = 2; j <= k && !full; ++j) {
    const size_t need = static_cast<size_t>(j) * s.size() + 1;
    if (need > static_cast<size_t>(yy::kStrbufBytes - 1) - used)
      full = true;
    else
      used += need;
  }
  Result r = eval_string(expr, &s);
  if (!full) {
    Bytes want;
    for (int i = 0; i < k; ++i) want += s;
    check(is(r, want) && messages.empty());
  } else {
    check(is(r, 0) && said("Overflow of expression evaluation string buffer"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    // A site of its own: the test installation's character sets and locales,
    // and a Turkish case table.
    const std::string inst =
        fuzz_support::test_installation("yy_iface", {"lib/zss_c6.2", "lib/zss_locale6.2", "lib/locale"});
    const std::string dir = fuzz_support::temp_dir("yy_iface");
    mkdir((dir + "/lib").c_str(), 0700);
    mkdir((dir + "/lib/nlsinf").c_str(), 0700);
    for (const char* f : {"lib/zss_c6.2", "lib/zss_locale6.2", "lib/locale"})
      if (symlink((inst + "/" + f).c_str(), (dir + "/" + f).c_str()) != 0)
        fuzz_support::refuse("yy_iface", "the site cannot be made");
    FILE* f = fopen((dir + "/lib/nlsinf/tr").c_str(), "w");
    if (!f) fuzz_support::refuse("yy_iface", "the case table cannot be written");
    fputs("(shift)\n\xFD I\ni \xDD\n(end)\n", f);
    fclose(f);
    setenv("TSE", dir.c_str(), 1);
    ZSSset_default_locale();
    ZSSdontreadunicode();
    zss_set_error_handler(quiet_zss);
    yy_set_message_func(record);
    yy_set_setid_getid(nullptr, getid, nullptr, nullptr);
    return true;
  }();
  (void)ready;
  if (size < 7 || size > 600) return 0;
  static int current = -1;
  const int site = data[1] & 1;
  if (site != current) {
    if (ZSSsetlocale(site ? "tr" : "ISO-8859-1", nullptr) != 0) fuzz_support::refuse("yy_iface", "a locale cannot be selected");
    if (site && iso_tolower('I') != 0xFD) fuzz_support::refuse("yy_iface", "the Turkish case table is not in use");
    current = site;
  }
  spelling = data[1] >> 1;
  Input in;
  memcpy(in.c, data + 2, 4);
  Bytes text;
  size_t split = std::string::npos;
  for (size_t i = 7; i < size; ++i) {
    if (i - 7 == data[6] % (size - 6)) split = text.size();
    if (data[i] < kPieceCount)
      text += kPieces[data[i]];
    else
      text.push_back(static_cast<char>(data[i]));
  }
  if (split == std::string::npos) split = text.size();
  in.a = text.substr(0, split);
  in.b = text.substr(split);
  in.a.resize(strlen(in.a.c_str()));
  in.b.resize(strlen(in.b.c_str()));
  names.a = in.a;
  names.b = in.b;
  names.m = names.n = 0;
  switch (data[0] % 13) {
    case 0: strip_fn(in); break;
    case 1: pos_fn(in, false); break;
    case 2: pos_fn(in, true); break;
    case 3: len_asc(in); break;
    case 4: chr_fn(in); break;
    case 5: strings(in); break;
    case 6: name_fn(in); break;
    case 7: number_fn(in); break;
    case 8: arithmetic(in); break;
    case 9: nesting(in); break;
    case 10: binary_length(in); break;
    case 11: string_area(in); break;
    default: strip_fn(in); break;
  }
  return 0;
}
