// Expression compiler: cuts internal text into tokens once (keywords, numbers,
// strings, identifiers and compiled patterns) and builds the compiled block.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <string_view>

#include "mal.h"
#include "numbers.h"
#include "user.h"
#include "yy.h"
#include "yy_internal.h"
#include "zss.h"

int expr_err = 0;

namespace {

struct Keyword {
  const char* name;
  int code;
};

// Sorted by name in byte order; searched by binary search.
constexpr Keyword kKeywords[] = {
    {"abs", YY_TK_ABS},     {"acos", YY_TK_ACOS},   {"and", YY_TK_AND},     {"asc", YY_TK_ASC},
    {"asin", YY_TK_ASIN},   {"atan", YY_TK_ATAN},   {"chr", YY_TK_CHR},     {"cos", YY_TK_COS},
    {"cosh", YY_TK_COSH},   {"date", YY_TK_DATE},   {"edit", YY_TK_EDIT},   {"exp", YY_TK_EXP},
    {"false", YY_TK_FALSE}, {"fmax", YY_TK_FMAX},   {"fmin", YY_TK_FMIN},   {"in", YY_TK_IN},
    {"int", YY_TK_INT},     {"len", YY_TK_LEN},     {"log", YY_TK_LOG},     {"log10", YY_TK_LOG10},
    {"max", YY_TK_MAX},     {"min", YY_TK_MIN},     {"not", YY_TK_NOT},     {"or", YY_TK_OR},
    {"pi", YY_TK_PI},       {"pos", YY_TK_POS},     {"pow", YY_TK_POW},     {"round", YY_TK_ROUND},
    {"rpos", YY_TK_RPOS},   {"sin", YY_TK_SIN},     {"sinh", YY_TK_SINH},   {"sqrt", YY_TK_SQRT},
    {"str", YY_TK_STR},     {"strip", YY_TK_STRIP}, {"tan", YY_TK_TAN},     {"tanh", YY_TK_TANH},
    {"time", YY_TK_TIME},   {"true", YY_TK_TRUE},   {"utc", YY_TK_UTC},     {"val", YY_TK_VAL},
};
static_assert(std::size(kKeywords) == 40);
static_assert(std::is_sorted(std::begin(kKeywords), std::end(kKeywords), [](const Keyword& a, const Keyword& b) {
  return std::string_view(a.name) < std::string_view(b.name);
}));

int keyword_code(const char* name) {
  const Keyword* end = std::end(kKeywords);
  const Keyword* k = std::lower_bound(std::begin(kKeywords), end, name, [](const Keyword& kw, const char* n) {
    return strcmp(kw.name, n) < 0;
  });
  return k != end && strcmp(k->name, name) == 0 ? k->code : 0;
}

constexpr int kMaxTextBytes = 32767;  // bytes of the text that are tokenized
constexpr zsswc kFourByte = 0x9B000000;

bool is_digit(zsswc c) { return c >= '0' && c <= '9'; }

bool ident_start(zsswc c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 192 && c <= 255 && c != 215 && c != 247) ||
         c >= kFourByte;
}

bool ident_part(zsswc c) { return ident_start(c) || is_digit(c) || c == '.' || c == '$'; }

// Freeable, zero-filled block of the default group.
void* work_block(long size) { return mal_allocater(size, MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr); }

// One compilation: the decoded text and the two work areas.
class Compiler {
 public:
  // The string area has string_size usable bytes and room behind them, so that
  // every text has a place of its own also after the patterns used them up.
  Compiler(zsswc* wide, int nwide, yy_token* tokens, long token_slots, char* strings, long string_size,
           long string_room)
      : w_(wide), nw_(nwide), tok_(tokens), tok_usable_(token_slots - 1), str_(strings),
        str_usable_(string_size - 1), str_room_(string_room - 1) {}

  void run();
  long tokens_used() const { return ntok_; }
  long string_used() const { return used_; }
  bool string_overflow() const { return used_ > str_usable_; }
  bool token_overflow() const { return ntok_ > tok_usable_; }

 private:
  void add(int code) {
    if (ntok_ < tok_usable_ + 1) tok_[ntok_].code = code;
    ++ntok_;
  }
  int last_code() const { return ntok_ > 0 && ntok_ <= tok_usable_ ? tok_[ntok_ - 1].code : 0; }
  // Appends bytes to the string area, NUL-terminated; false when they do not fit.
  bool put_text(const std::string& s, long* off);
  // A string or identifier token holding work_; a text without a place would
  // be a newline token, which no expression accepts.
  void text_token(int code) {
    long off = 0;
    if (!put_text(work_, &off)) {
      add('\n');
      return;
    }
    add(code);
    if (ntok_ <= tok_usable_) tok_[ntok_ - 1].value.off = off;
  }
  void number();
  void identifier();
  bool string_constant();  // false: unterminated, the expression ends
  void operator_token();

  zsswc* w_;
  int nw_;
  int i_ = 0;
  yy_token* tok_;
  long tok_usable_;
  long ntok_ = 0;
  char* str_;
  long str_usable_;
  long str_room_;
  long used_ = 0;
  std::string work_;  // re-encoded text of the token being read
};

bool Compiler::put_text(const std::string& s, long* off) {
  long need = static_cast<long>(s.size()) + 1;
  if (used_ + need > str_room_) return false;  // the room holds every text: never
  memcpy(str_ + used_, s.c_str(), static_cast<size_t>(need));
  *off = used_;
  used_ += need;
  return true;
}

// Encodes the characters [from, to) of the text into work_.
static void encode(std::string& out, const zsswc* from, const zsswc* to) {
  out.clear();
  for (const zsswc* p = from; p < to; ++p) {
    unsigned char b[4];
    int n = ZSSwc2mbs(b, *p);
    out.append(reinterpret_cast<char*>(b), static_cast<size_t>(n));
  }
}

// The lower-cased text of a name [from, to): ASCII letters fold as ASCII
// whatever the site's case table says (the keywords and the names of the
// system's tables are ASCII), every other character through the table. A
// single byte that the table would turn into a lead byte or a NUL stays.
static void fold_name(std::string& out, const zsswc* from, const zsswc* to) {
  out.clear();
  for (const zsswc* p = from; p < to; ++p) {
    unsigned char b[4];
    const int n = ZSSwc2mbs(b, *p);
    if (*p < 128) {
      if (b[0] >= 'A' && b[0] <= 'Z') b[0] = static_cast<unsigned char>(b[0] - 'A' + 'a');
    } else {
      unsigned char folded[5] = {};
      memcpy(folded, b, static_cast<size_t>(n));
      ZSSstr_tolower(folded, n);
      if (n == 4 || (folded[0] != 0 && folded[0] != 0x9B)) memcpy(b, folded, static_cast<size_t>(n));
    }
    out.append(reinterpret_cast<char*>(b), static_cast<size_t>(n));
  }
}

// A literal whose integer part (leading zeros aside) or fraction has more than
// 300 digits would overflow or underflow the text converter's sums although
// its value may lie in range: it is written as its first 20 significant digits
// behind "0." and the power of ten they need. Any other literal is read as it
// stands.
static std::string short_mantissa(const std::string& t) {
  const size_t e = t.find_first_of("eE");
  const std::string mantissa = t.substr(0, e);
  const size_t dot = mantissa.find('.');
  std::string int_part = mantissa.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? "" : mantissa.substr(dot + 1);
  const size_t lead = int_part.find_first_not_of('0');
  int_part = lead == std::string::npos ? "" : int_part.substr(lead);
  if (int_part.size() <= 300 && fraction.size() <= 300) return t;
  std::string digits = int_part + fraction;
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  // The exponent has at most five digits here.
  const long power = static_cast<long>(int_part.size()) - static_cast<long>(first) +
                     (e == std::string::npos ? 0 : strtol(t.c_str() + e + 1, nullptr, 10));
  return "0." + digits.substr(first, 20) + "e" + std::to_string(power);
}

// The value of a number literal (digits, a fraction, an exponent). An exponent
// of more than five digits (leading zeros aside) is beyond every double, so it
// is read as 99999: the text converter would cut it to 32 bits. A value
// beyond the range of a double saturates, to infinity or (when its digits are
// not all 0) to 0, with a message.
static double literal_value(const std::string& text) {
  std::string t = text;
  const size_t e = t.find_first_of("eE");
  if (e != std::string::npos) {
    size_t d = e + 1;
    if (d < t.size() && (t[d] == '+' || t[d] == '-')) ++d;
    size_t first = d;
    while (first < t.size() && t[first] == '0') ++first;
    if (t.size() - first > 5) t.replace(d, std::string::npos, "99999");
  }
  const bool digits = t.find_first_of("123456789") < e;
  const double v = tolm_atof(short_mantissa(t).c_str());
  if (std::isinf(v) || (v == 0.0 && digits))
    yy_message("Number '%s' out of range in expression: value %s assumed", text.c_str(), v == 0.0 ? "0" : "infinity");
  return v;
}

void Compiler::number() {
  int start = i_;
  int j = i_;
  while (j < nw_ && is_digit(w_[j])) ++j;
  int int_end = j;
  bool fraction = false;
  if (j + 1 < nw_ && w_[j] == '.' && is_digit(w_[j + 1])) {
    fraction = true;
    j += 2;
    while (j < nw_ && is_digit(w_[j])) ++j;
    if (j < nw_ && (w_[j] == 'e' || w_[j] == 'E')) {
      int k = j + 1;
      if (k < nw_ && (w_[k] == '+' || w_[k] == '-')) ++k;
      if (k < nw_ && is_digit(w_[k])) {
        while (k < nw_ && is_digit(w_[k])) ++k;
        j = k;
      } else {
        // An exponent letter without digits drops the fraction too.
        fraction = false;
        j = int_end;
      }
    }
  }
  if (j == start) {
    // ".5e": nothing is left of the number; the "." stands as a character.
    add(w_[i_]);
    ++i_;
    return;
  }
  encode(work_, w_ + start, w_ + j);
  i_ = j;
  if (!fraction) {
    double v = literal_value(work_);
    if (v > 2147483647.0) {
      add(YY_TK_DOUBLE);
      if (ntok_ <= tok_usable_) tok_[ntok_ - 1].value.d = v;
    } else {
      add(YY_TK_LONG);
      if (ntok_ <= tok_usable_) tok_[ntok_ - 1].value.l = yy::text_to_long(work_.c_str());
    }
    return;
  }
  add(YY_TK_DOUBLE);
  if (ntok_ <= tok_usable_) tok_[ntok_ - 1].value.d = literal_value(work_);
}

void Compiler::identifier() {
  int start = i_;
  while (i_ < nw_ && ident_part(w_[i_])) ++i_;
  fold_name(work_, w_ + start, w_ + i_);
  // Keywords are ASCII: a name with another character is never one, whatever
  // the table folded it into.
  const bool ascii = std::all_of(w_ + start, w_ + i_, [](zsswc c) { return c < 128; });
  if (int code = ascii ? keyword_code(work_.c_str()) : 0) {
    add(code);
    return;
  }
  text_token(YY_TK_IDENT);
}

bool Compiler::string_constant() {
  work_.clear();
  int j = i_ + 1;
  for (;;) {
    if (j >= nw_) return false;  // unterminated
    zsswc c = w_[j];
    if (c == '"') {
      if (j + 1 >= nw_ || w_[j + 1] != '"') break;
      ++j;  // two quotes stand for one
    }
    unsigned char b[4];
    work_.append(reinterpret_cast<char*>(b), static_cast<size_t>(ZSSwc2mbs(b, c)));
    ++j;
  }
  i_ = j + 1;

  int prev = last_code();
  if (ntok_ > 0 && (prev == YY_TK_IN || prev == YY_TK_PATTERN) && used_ <= str_usable_) {
    char* at = str_ + used_;
    char* reached;
    char* end = yy::compile_pattern(work_.c_str(), at, str_ + str_usable_, 0, &reached);
    if (end) {
      add(YY_TK_PATTERN);
      if (ntok_ <= tok_usable_) tok_[ntok_ - 1].value.off = used_;
      used_ = (end - str_) + 1;
      return true;
    }
    // A refused pattern leaves nothing behind: the area after the used part is
    // zero, so that an empty pattern later finds no earlier one there.
    memset(at, 0, static_cast<size_t>(reached - at));
  }
  text_token(YY_TK_STRING);
  return true;
}

void Compiler::operator_token() {
  zsswc c = w_[i_];
  zsswc next = i_ + 1 < nw_ ? w_[i_ + 1] : 0;
  int code = 0;
  int len = 1;
  switch (c) {
    case '$':
      if (next == '$') code = YY_TK_DOLLARS, len = 2;
      break;
    case ':':
      if (next == '=') code = YY_TK_ASSIGN, len = 2;
      else code = YY_TK_COLON;
      break;
    case '<':
      if (next == '=') code = YY_TK_LE, len = 2;
      else if (next == '>') code = YY_TK_NE, len = 2;
      else code = YY_TK_LT;
      break;
    case '>':
      if (next == '=') code = YY_TK_GE, len = 2;
      else if (next == '<') code = YY_TK_NE, len = 2;
      else code = YY_TK_GT;
      break;
    case '=':
      if (next == '<') code = YY_TK_LE, len = 2;
      else if (next == '>') code = YY_TK_GE, len = 2;
      else code = YY_TK_EQ;
      break;
    case ',': code = YY_TK_COMMA; break;
    case '(': code = YY_TK_LPAREN; break;
    case ')': code = YY_TK_RPAREN; break;
    case '[': code = YY_TK_LBRACKET; break;
    case ']': code = YY_TK_RBRACKET; break;
    case ';': code = YY_TK_SEMICOLON; break;
    case '?': code = YY_TK_QUESTION; break;
    case '-': code = YY_TK_MINUS; break;
    case '+': code = YY_TK_PLUS; break;
    case '&': code = YY_TK_AMP; break;
    case '\\': code = YY_TK_BACKSLASH; break;
    case '/': code = YY_TK_SLASH; break;
    case '*': code = YY_TK_STAR; break;
    case '^': code = YY_TK_CARET; break;
    default: break;
  }
  // Any other character is a token with its own value; a character from 256 up
  // cannot reach here (four-byte characters start identifiers).
  add(code ? code : static_cast<int>(c));
  i_ += len;
}

void Compiler::run() {
  for (;;) {
    while (i_ < nw_ && (w_[i_] == ' ' || w_[i_] == '\t')) ++i_;
    if (i_ >= nw_) break;
    zsswc c = w_[i_];
    if (is_digit(c) || (c == '.' && i_ + 1 < nw_ && is_digit(w_[i_ + 1]))) {
      number();
    } else if (ident_start(c)) {
      identifier();
    } else if (c == '"') {
      if (!string_constant()) break;
    } else {
      operator_token();
    }
  }
  add(YY_TK_END);
}

}  // namespace

extern "C" {

yy_expr* yy_expr_compile(const char* text, void* (*alloc)(unsigned size)) {
  expr_err = 0;
  if (!text) text = "";
  const long text_len = static_cast<long>(strlen(text));
  const long n = text_len + 2;
  // Only the first 32767 bytes are read, so the work areas need not be larger.
  const long n_work = std::min<long>(text_len, kMaxTextBytes) + 2;
  auto* tokens = static_cast<yy_token*>(work_block(n_work * static_cast<long>(sizeof(yy_token))));
  // Patterns may use the first 8 bytes per byte of text; the texts of strings
  // and names, each at most its own bytes and a NUL, fit in 2 more.
  char* strings = static_cast<char*>(work_block(10 * n_work));
  auto* wide = static_cast<zsswc*>(work_block((n_work - 1) * static_cast<long>(sizeof(zsswc))));

  if (DEBUG_LEVEL & 8) fprintf(stderr, "YY: before compile: expr_len = %d expr = '%s'\n", static_cast<int>(n), text);
  yy_reset_binary_length();

  yy_expr* result = YY_EXPR_ZERO;
  long trace_tokens = n - 1;
  if (*text) {
    int nwide = ZSSmbs_n2wcs_n(wide, reinterpret_cast<const unsigned char*>(text), kMaxTextBytes,
                               static_cast<int>(n_work - 1));
    Compiler c(wide, nwide, tokens, n_work, strings, 8 * n_work, 10 * n_work);
    c.run();
    long ntok = c.tokens_used();
    long nstr = c.string_used();
    if (c.string_overflow()) {
      yy_message("Overflow of expression compilation save buffer");
      expr_err = -1;
    }
    if (c.token_overflow()) {
      yy_message("Overflow of expression compilation token buffer");
      expr_err = -1;
      ntok = n_work - 1;
      tokens[ntok - 1].code = YY_TK_END;
    }
    if (ntok == 2 && tokens[0].code == YY_TK_LONG && (tokens[0].value.l == 0 || tokens[0].value.l == 1)) {
      result = tokens[0].value.l == 0 ? YY_EXPR_ZERO : YY_EXPR_ONE;
    } else {
      const long tok_bytes = ntok * static_cast<long>(sizeof(yy_token));
      const long size = tok_bytes + nstr + 2;
      auto* block = static_cast<char*>(alloc(static_cast<unsigned>(size)));
      memcpy(block, tokens, static_cast<size_t>(tok_bytes));
      block[tok_bytes] = 0;  // the spare byte
      const long str_at = tok_bytes + 1;
      memcpy(block + str_at, strings, static_cast<size_t>(nstr));
      block[str_at + nstr] = 0;
      auto* t = reinterpret_cast<yy_token*>(block);
      for (long k = 0; k < ntok; ++k) {
        if (t[k].code == YY_TK_STRING || t[k].code == YY_TK_IDENT || t[k].code == YY_TK_PATTERN)
          t[k].value.off = str_at + t[k].value.off - k * static_cast<long>(sizeof(yy_token));
      }
      result = reinterpret_cast<yy_expr*>(block);
      trace_tokens = ntok;
    }
  }
  if (*text && (DEBUG_LEVEL & 8)) fprintf(stderr, "YY: after  compile: nr of tokens %d\n", static_cast<int>(trace_tokens));
  mal_free(wide);
  mal_free(strings);
  mal_free(tokens);
  return result;
}

void yy_free_express(yy_expr* e) {
  yy_reset_binary_length();
  if (e && e != YY_EXPR_ZERO && e != YY_EXPR_ONE) mal_free(e);
}

int yy_expr_compare(yy_expr* a, yy_expr* b) {
  // Fixed handles and NULL hold no tokens: equal only to themselves.
  auto no_block = [](yy_expr* e) { return !e || e == YY_EXPR_ZERO || e == YY_EXPR_ONE; };
  if (no_block(a) || no_block(b)) return a == b ? 0 : 1;
  const yy_token* ta = reinterpret_cast<const yy_token*>(a);
  const yy_token* tb = reinterpret_cast<const yy_token*>(b);
  long i = 0;
  for (; tb[i].code != YY_TK_END; ++i) {
    if (ta[i].code != tb[i].code) return 1;
    switch (tb[i].code) {
      case YY_TK_STRING:
      case YY_TK_IDENT:
        if (strcmp(yy::token_text(&ta[i]), yy::token_text(&tb[i])) != 0) return 1;
        break;
      case YY_TK_PATTERN: {
        // The whole compiled pattern: it holds zero bytes of its own.
        const char* pa = yy::token_text(&ta[i]);
        const char* pb = yy::token_text(&tb[i]);
        size_t la = yy::pattern_size(pa);
        if (la != yy::pattern_size(pb) || memcmp(pa, pb, la) != 0) return 1;
        break;
      }
      case YY_TK_LONG:
        if (ta[i].value.l != tb[i].value.l) return 1;
        break;
      case YY_TK_DOUBLE:
        if (ta[i].value.d != tb[i].value.d) return 1;
        break;
      default:
        break;
    }
  }
  return ta[i].code != YY_TK_END ? 1 : 0;
}

}  // extern "C"
