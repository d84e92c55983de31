// Scanner of the query language: keywords, names, host variables, numbers,
// strings and operators, one token per call, on a private copy of the text.
#include <string.h>

#include <string>

#include "hash.h"
#include "mal.h"
#include "qp_int.h"

namespace {

// Keyword records: word and code, linked into the keyword hash table in this order.
qp_token keywords[] = {
    {273, "select", nullptr}, {275, "delete", nullptr}, {274, "update", nullptr}, {276, "from", nullptr},
    {321, "count", nullptr}, {324, "avg", nullptr}, {322, "max", nullptr}, {323, "min", nullptr},
    {325, "sum", nullptr}, {310, "date", nullptr}, {308, "date.num", nullptr}, {309, "date.to.num", nullptr},
    {277, "where", nullptr}, {281, "order", nullptr}, {278, "group", nullptr}, {279, "by", nullptr},
    {280, "having", nullptr}, {263, "or", nullptr}, {264, "and", nullptr}, {265, "not", nullptr},
    {282, "asc", nullptr}, {283, "desc", nullptr}, {286, "between", nullptr}, {287, "inrange", nullptr},
    {290, "exists", nullptr}, {289, "in", nullptr}, {288, "like", nullptr}, {299, "referred", nullptr},
    {300, "refers", nullptr}, {301, "to", nullptr}, {302, "path", nullptr}, {303, "unref", nullptr},
    {304, "skip", nullptr}, {305, "clear", nullptr}, {306, "setunref", nullptr}, {307, "clearunref", nullptr},
    {326, "for", nullptr}, {274, "update", nullptr}, {327, "using", nullptr}, {332, "as", nullptr},
    {333, "prepared", nullptr}, {334, "set", nullptr}, {335, "with", nullptr}, {336, "rows", nullptr},
    {337, "retry", nullptr}, {338, "repeat", nullptr}, {339, "last", nullptr}, {340, "row", nullptr},
    {311, "empty", nullptr}, {318, "timestamp", nullptr}, {319, "current_date", nullptr},
    {320, "current_timestamp", nullptr}, {342, "hint", nullptr}, {343, "use", nullptr}, {344, "index", nullptr},
    {345, "on", nullptr}, {346, "array", nullptr}, {347, "fetching", nullptr}, {351, "size", nullptr},
    {348, "all", nullptr}, {349, "first", nullptr}, {350, "buffer", nullptr}, {352, "ordered", nullptr},
    {353, "no", nullptr}, {354, "hints", nullptr}, {0, "dummy", nullptr},
};

// Fixed tokens.
qp_token fixed[] = {
    {268, "+", nullptr}, {267, "-", nullptr}, {271, "*", nullptr}, {270, "/", nullptr}, {269, "\\", nullptr},
    {266, "&", nullptr}, {284, "=", nullptr}, {285, "<>", nullptr}, {293, ">=", nullptr}, {291, ">", nullptr},
    {297, "<=", nullptr}, {295, "<", nullptr}, {294, "#>=", nullptr}, {292, "#>", nullptr}, {298, "#<=", nullptr},
    {296, "#<", nullptr}, {262, "(", nullptr}, {261, ")", nullptr}, {260, "{", nullptr}, {259, "}", nullptr},
    {328, "[", nullptr}, {329, "]", nullptr}, {330, ",", nullptr}, {331, ";", nullptr},
    {341, "END-OF-LINE", nullptr}, {0, "END-OF-FILE", nullptr},
};

// Linear search by exact text that returns null when nothing matches, so every text qpc_scan
// passes in must be spelled as in this table.
qp_token* fixed_token(const char* text) {
  for (auto& t : fixed)
    if (strcmp(t.text, text) == 0) return &t;
  return nullptr;
}

// The last fixed record, with code 0, is returned at end of input and when no text is loaded, and
// it stands as the current token between parses.
qp_token* const end_token = &fixed[sizeof fixed / sizeof fixed[0] - 1];

// Built by the first qpc_parse and kept from then on; make_token skips the lookup while it is
// still null.
hash_tbl* kw_table;
// Allocation id for the scanned copy and for records made by new_token; it is reserved once and
// reset after each parse.
int32_t token_mal;
// Read position in the private copy, null outside qpc_parse, so a call to qpc_scan then returns
// only the end token.
char* cursor;
// Starts at 1 for each parse and is set to 0 when the parse ends.
int lineno;
// The record of the last code returned, kept for qpc_current_token.
qp_token* current;

// These tests cover ASCII only, so a byte above 127 is neither a letter nor a digit and falls to
// the one-character default token.
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// Only A to Z are folded: 'A' (65) becomes 'a' (97), and every other byte stays as it is.
int lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Collects one token's text; a text above the limit is remembered as too long.
struct token_text {
  // One byte more than the limit, for the terminator that str writes.
  char buf[QP_TOKEN_MAX + 1];
  int len = 0;
  bool too_long = false;
  // Characters past QP_TOKEN_MAX are dropped, so buf never overflows. With a limit of 3, "abcd"
  // keeps "abc" and sets too_long.
  void add(char c) {
    if (len < QP_TOKEN_MAX)
      buf[len++] = c;
    else
      too_long = true;
  }
  // Terminates in place on each call; the pointer is only good while this token_text lives.
  const char* str() {
    buf[len] = 0;
    return buf;
  }
};

// A token whose text exceeded the limit: reported and skipped.
bool refuse_long(const token_text& t) {
  // Returning true makes the caller scan on, and the characters of the refused token stay
  // consumed.
  if (!t.too_long) return false;
  sql_error("Token too long (max. %d characters)", int(QP_TOKEN_MAX));
  return true;
}

// A new token record with its text behind it in the same block.
qp_token* new_token(const char* text, int code) {
  size_t n = strlen(text);
  // One block holds the record followed by its text, so both are freed together when token_mal is
  // reset.
  auto* t = static_cast<qp_token*>(mal_allocater(long(sizeof(qp_token) + n + 1), 0x24, token_mal, nullptr));
  char* s = reinterpret_cast<char*>(t + 1);
  memcpy(s, text, n + 1);
  t->text = s;
  t->code = code;
  return t;
}

// Stores the record as current so the parser can fetch its text after it gets the code.
int ret(qp_token* t) {
  current = t;
  return t->code;
}

}  // namespace

extern "C" {

// A keyword record with a nonzero code wins over any code asked for, and it is shared and static.
// Every other text gets a fresh record under token_mal.
qp_token* make_token(const char* text, int last, int code) {
  if (kw_table) {
    auto* k = static_cast<qp_token*>(hash_psearch(kw_table, text));
    // The closing "dummy" entry has code 0, so it is linked into the table but never returned.
    if (k && k->code != 0) return k;
  }
  // When no code is given, a leading ':' picks the host-variable code, a last character of '*' (as
  // in "t.*") picks its own code, and any other text gets the plain name code.
  if (code == 0) code = text[0] == ':' ? 312 : last == '*' ? 317 : 313;
  return new_token(text, code);
}

int qpc_lineno(void) { return lineno; }

qp_token* qpc_current_token(void) { return current; }

// Skips blanks, newlines and '|' comments, then reads one token and returns its code, with the
// record left in current. After a reported error it goes on scanning, except at an unterminated
// string, where it returns the end token.
int qpc_scan(void) {
  if (!cursor) return ret(end_token);
  for (;;) {
    int c = static_cast<unsigned char>(*cursor);
    if (c == ' ' || c == '\t' || c == '\r') {
      ++cursor;
      continue;
    }
    if (c == '\n') {
      ++cursor;
      // A '^' right after a newline is skipped, and then the line is not counted.
      if (*cursor == '^')
        ++cursor;
      else
        ++lineno;
      continue;
    }
    // The newline is left in place, so the branch above still counts the line.
    if (c == '|') {
      while (*cursor && *cursor != '\n') ++cursor;
      continue;
    }
    // The cursor stays on the terminating zero, so later calls also return the end token.
    if (c == 0) return ret(end_token);

    token_text t;
    bool hostvar = false;
    // The ':' is kept in the text, and the next character is then scanned as a name or a number. A
    // ':' before anything else is reported and dropped.
    if (c == ':') {
      int n = static_cast<unsigned char>(cursor[1]);
      if (!is_letter(n) && !is_digit(n) && n != '.') {
        sql_error("Host variable expected after ':'");
        ++cursor;
        continue;
      }
      hostvar = true;
      t.add(':');
      ++cursor;
      c = n;
    }
    if (is_letter(c)) {
      // Names take letters, digits, '$' and '.', folded to lower case, so "T1.Col" scans as
      // "t1.col".
      while (is_letter(c) || is_digit(c) || c == '$' || c == '.') {
        t.add(char(lower(c)));
        ++cursor;
        // A ".*" ends the name with the '*' included, and that last character later selects the
        // code in make_token.
        if (c == '.' && *cursor == '*') {
          t.add('*');
          ++cursor;
          break;
        }
        c = static_cast<unsigned char>(*cursor);
      }
      if (refuse_long(t)) continue;
      // A host variable keeps its ':', so its text can never match a keyword.
      return ret(make_token(t.str(), t.buf[t.len - 1], 0));
    }
    // Digits are read from the cursor, which sits on c here, after any ':'.
    if (is_digit(c) || c == '.') {
      bool digits = false, real = false;
      while (is_digit(*cursor)) {
        t.add(*cursor++);
        digits = true;
      }
      *cursor = char(lower(static_cast<unsigned char>(*cursor)));
      if (*cursor == '.') {
        t.add(*cursor++);
        real = true;
        while (is_digit(*cursor)) {
          t.add(*cursor++);
          digits = true;
        }
      }
      // Only "." or ":." get here.
      if (!digits) {
        // A lone '.' is a name of its own.
        if (hostvar) {
          sql_error("Host variable expected after ':'");
          continue;
        }
        return ret(make_token(".", '.', 313));
      }
      *cursor = char(lower(static_cast<unsigned char>(*cursor)));
      // The exponent takes an optional sign and one or two digits. "1e-12" passes, "1e123" is
      // refused as too large, and "1e+" as having no digits.
      if (*cursor == 'e') {
        t.add(*cursor++);
        if (*cursor == '+' || *cursor == '-') t.add(*cursor++);
        if (!is_digit(*cursor)) {
          sql_error("Digit(s) expected in exponent");
          continue;
        }
        t.add(*cursor++);
        if (is_digit(*cursor)) t.add(*cursor++);
        if (is_digit(*cursor)) {
          sql_error("Exponent too large");
          continue;
        }
        real = true;
      }
      if (refuse_long(t)) continue;
      // A fraction or an exponent makes a real. For a host variable the ':' is dropped, so ":1.5"
      // gives the real "1.5".
      if (real) {
        const char* s = t.str();
        if (hostvar) ++s;
        return ret(make_token(s, 0, 315));
      }
      // An integer keeps its ':' when it has one, as in ":12", and then takes the host-variable
      // code.
      return ret(make_token(t.str(), 0, hostvar ? 312 : 316));
    }
    // A doubled quote inside stands for one, so 'it''s' yields it's.
    if (c == '\'' || c == '"') {
      int q = c;
      ++cursor;
      for (;;) {
        int d = static_cast<unsigned char>(*cursor);
        if (d == 0) {
          sql_error("Expected %c at end of string", q);
          return ret(end_token);
        }
        if (d == q) {
          if (cursor[1] == q) {
            t.add(char(q));
            cursor += 2;
            continue;
          }
          ++cursor;
          break;
        }
        if (d == 0x9B) {
          // A four-byte internal character, copied whole; it cannot hide the end.
          if (!cursor[1] || !cursor[2] || !cursor[3]) {
            // Moves to the terminating zero, so the next call ends as well.
            cursor += strnlen(cursor, 4);
            sql_error("Expected %c at end of string", q);
            return ret(end_token);
          }
          for (int i = 0; i < 4; ++i) t.add(*cursor++);
          continue;
        }
        t.add(char(d));
        ++cursor;
      }
      if (refuse_long(t)) continue;
      // A string holds its text, whatever word it spells.
      return ret(new_token(t.str(), 314));
    }
    // The cursor now points past c, and n is a look-ahead for two-character operators.
    ++cursor;
    int n = static_cast<unsigned char>(*cursor);
    switch (c) {
      case '<':
        if (n == '=' || n == '>') {
          ++cursor;
          return ret(fixed_token(n == '=' ? "<=" : "<>"));
        }
        return ret(fixed_token("<"));
      case '>':
        if (n == '=') {
          ++cursor;
          return ret(fixed_token(">="));
        }
        return ret(fixed_token(">"));
      // "!=" returns the same fixed record as "<>".
      case '!':
        if (n == '=') {
          ++cursor;
          return ret(fixed_token("<>"));
        }
        sql_error("Syntax error: '%c' not expected", n);
        continue;
      // "#<", "#>", "#<=" and "#>=" are built as text and looked up; a '#' before anything else is
      // dropped with no token.
      case '#':
        if (n == '<' || n == '>') {
          ++cursor;
          bool eq = *cursor == '=';
          if (eq) ++cursor;
          char op[4] = {'#', char(n), char(eq ? '=' : 0), 0};
          return ret(fixed_token(op));
        }
        if (n == 0) return ret(end_token);
        continue;
      case '+': case '-': case '*': case '/': case '\\': case '&': case '=': case '(': case ')': case '{':
      case '}': case '[': case ']': case ',': case ';': {
        char op[2] = {char(c), 0};
        return ret(fixed_token(op));
      }
      // Any other character, such as '?' or a byte above 127, becomes a one-character token with
      // the name code.
      default: {
        char one[2] = {char(c), 0};
        return ret(make_token(one, c, 313));
      }
    }
  }
}

// Builds the keyword table and operators once, then runs the parser over a private copy of text.
// Afterwards it clears the scanner state and frees every record made during the parse. A null text
// parses as empty.
void qpc_parse(const char* text) {
  if (!kw_table) {
    kw_table = creat_hash_tbl(&keywords[0], &keywords[0].link, &keywords[0].text, 59, HASH_KEYPTR, nullptr);
    for (auto& k : keywords) hash_link(kw_table, &k);
    qp_define_oper();
  }
  if (!token_mal) token_mal = mal_reserve_id(0, 10240);
  // A private copy: the scanner writes folded characters back into the text.
  const char* src = text ? text : "";
  size_t n = strlen(src);
  cursor = static_cast<char*>(mal_allocater(long(n + 4), 0x24, token_mal, nullptr));
  memcpy(cursor, src, n + 1);
  lineno = 1;
  // Starting and ending on the end token keeps qpc_current_token from returning a record freed by
  // the reset below.
  current = end_token;
  qp_yy_parse();
  lineno = 0;
  cursor = nullptr;
  current = end_token;
  // Frees the copy and all new_token records at once; the keyword and fixed records are static.
  // Token text kept past this call is gone.
  mal_reset_id(token_mal);
}

}  // extern "C"
