/* Grammar of the activity-log templates, and its lexer.
 *
 * Each setting is applied as soon as its rule is reduced. Every token that
 * carries a text is reduced before the next token is read, so the lexer keeps
 * one token buffer. The state after LOG has only the empty reduction of rawmark,
 * which the parser takes without reading a lookahead: raw-word mode is on before
 * the log name is read, and off again before the token behind it.
 */

%code top {
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mal.h"
#include "numbers.h"
#include "tlat.h"

void tlat_error(const char* msg);

// The parser stack: 200 entries, doubled up to 10000; grown stacks are freeable
// memory of the default group.
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
#define YYMALLOC(n) mal_allocater(long(n), MAL_DEFAULT | MAL_FREEABLE, 0, nullptr)
#define YYFREE(p) mal_free(p)
}

%code {
namespace {

// Parser state of one tlat_handle_template call.
const char* input = "";  // the template
size_t pos = 0;          // read position
constexpr size_t kTokenMax = 2051;
char token[kTokenMax + 1];      // text of the last token
char logname_text[kTokenMax + 1];  // a quoted log name without its quotes
bool raw_words = false;
char op = '=';
int selection = 0;  // a class, or -5 for all

enum { PRESET_NONE, PRESET_OFF, PRESET_DEFAULT };

bool selected(int sel, int cls) { return sel == -5 || sel == cls; }

void state_op(int cls, int value) {
  int cur = tlat_get_state(cls);
  switch (op) {
    case '+': tlat_set_state(cls, cur | value); break;
    case '-': tlat_set_state(cls, cur & ~value); break;
    default: tlat_set_state(cls, value); break;
  }
}

// '+' only lowers or enables a threshold, '-' only raises or removes one.
void threshold_op(int cls, int us) {
  int cur = tlat_get_threshold(cls);
  switch (op) {
    case '+':
      if (us >= 0 && (us < cur || cur < 0)) tlat_set_threshold(cls, us);
      break;
    case '-':
      if (us < 0 || us > cur) tlat_set_threshold(cls, us);
      break;
    default: tlat_set_threshold(cls, us); break;
  }
}

struct preset_entry {
  int cls;
  int state;
  double secs;  // -1: no threshold
};
constexpr preset_entry kOff[] = {{0, 0, -1}, {1, 0, -1}, {2, 0, -1}, {3, 0, -1}, {4, 0, -1}};
constexpr preset_entry kDefault[] = {{1, 1, -1}, {3, 0, -1}, {4, 9, 1.0}};

// The threshold of a class in the default preset, in seconds (-1: none).
double default_secs(int cls) {
  for (const preset_entry& e : kDefault)
    if (e.cls == cls) return e.secs;
  return -1;
}

void apply_preset(int which) {
  if (which == PRESET_NONE) return;
  if (op == '=')
    for (int c = 0; c < TLAT_CLASSES; ++c) {
      tlat_set_state(c, 0);
      tlat_set_threshold(c, -1);
    }
  auto apply = [](const preset_entry& e) {
    state_op(e.cls, e.state);
    threshold_op(e.cls, tlat_secs_to_time(e.secs));
  };
  if (which == PRESET_OFF)
    for (const preset_entry& e : kOff) apply(e);
  else
    for (const preset_entry& e : kDefault) apply(e);
}

}  // namespace
}

%define api.prefix {tlat_}
%expect 0

%union {
  const char* text;
  long num;
  double secs;
  struct {
    double secs;
    int from_default;
  } thr;
}

%token END 0 "end of text"
%token ALL LOG OFF DEFAULT THRESHOLD TYPE STATE
%token <num> CLASS
%token <text> INTEGER REAL NAME STRING WORD

%type <num> number preset
%type <secs> real
%type <thr> thresholdvalue
%type <text> logname

%%

template: list END
        ;

list: %empty
    | list logspec
    | list operator setting
    | list STRING {
        std::string s($2 + 1, strlen($2) - 2);
        tlat_proc_text(s.c_str());
      }
    ;

operator: %empty { op = '='; }
        | '+' { op = '+'; }
        | '-' { op = '-'; }
        | '=' { op = '='; }
        ;

setting: preset { apply_preset(int($1)); }
       | classspec
       ;

classspec: selector attributes
         ;

// A number that names no class selects nothing: it is judged whole, not by
// its low 32 bits (4294967300 is no 4).
selector: TYPE number { selection = ($2 >= 0 && $2 < TLAT_CLASSES) || $2 == -5 ? int($2) : TLAT_CLASSES; }
        | ALL { selection = -5; }
        | CLASS { selection = int($1); }
        ;

attributes: attribute
          | attributes attribute
          ;

attribute: stateattr
         | thresholdattr
         ;

stateattr: stateword number {
             for (int c = 0; c < TLAT_CLASSES; ++c)
               if (selected(selection, c)) state_op(c, int($2));
           }
         ;

stateword: STATE
         | %empty
         ;

thresholdattr: THRESHOLD thresholdvalue {
                 for (int c = 0; c < TLAT_CLASSES; ++c)
                   if (selected(selection, c))
                     threshold_op(c, tlat_secs_to_time($2.from_default ? default_secs(c) : $2.secs));
               }
             ;

preset: OFF { $$ = PRESET_OFF; }
      | DEFAULT { $$ = PRESET_DEFAULT; }
      | presetname { $$ = PRESET_NONE; }
      ;

thresholdvalue: OFF { $$.secs = -1; $$.from_default = 0; }
              | DEFAULT { $$.secs = -1; $$.from_default = 1; }
              | real { $$.secs = $1; $$.from_default = 0; }
              | number { $$.secs = double($1); $$.from_default = 0; }
              ;

rawmark: %empty { raw_words = true; }
       ;

logspec: LOG rawmark logname {
           raw_words = false;
           tlat_file_name($3);
         }
       ;

logname: WORD { $$ = $1; }
       | STRING {
           size_t n = strlen($1) - 2;
           memcpy(logname_text, $1 + 1, n);
           logname_text[n] = 0;
           $$ = logname_text;
         }
       ;

number: INTEGER { $$ = strtol($1, nullptr, 0); }
      ;

real: REAL { $$ = tolm_atof($1); }
    ;

presetname: NAME
          ;

%%

namespace {

// Separator character: the first of TLATSEP, else a blank; read once.
char separator() {
  static int sep = -1;
  if (sep < 0) {
    const char* e = getenv("TLATSEP");
    sep = e != nullptr && e[0] ? static_cast<unsigned char>(e[0]) : ' ';
  }
  return static_cast<char>(sep);
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

struct keyword {
  const char* word;
  int token;
  int cls;
};
const keyword kKeywords[] = {
    {"all", ALL, 0},       {"proc", CLASS, 0},   {"sess", CLASS, 1},   {"retry", CLASS, 2},
    {"trans", CLASS, 3},   {"sql", CLASS, 4},    {"log", LOG, 0},      {"logfile", LOG, 0},
    {"off", OFF, 0},       {"default", DEFAULT, 0}, {"th", THRESHOLD, 0}, {"threshold", THRESHOLD, 0},
    {"t", TYPE, 0},        {"type", TYPE, 0},    {"s", STATE, 0},      {"state", STATE, 0},
};

// Matchers: the length of the token of their kind at p (0: none). A scan stops
// one character beyond the longest token allowed.
constexpr size_t kScan = kTokenMax + 1;

size_t match_keyword(const char* p, const keyword** which) {
  size_t best = 0;
  for (const keyword& k : kKeywords) {
    size_t n = strlen(k.word);
    if (n > best && strncmp(p, k.word, n) == 0) {
      best = n;
      *which = &k;
    }
  }
  return best;
}

size_t match_hex(const char* p) {
  if (p[0] != '0' || (p[1] != 'x' && p[1] != 'X') || !is_hex(p[2])) return 0;
  size_t n = 2;
  while (n < kScan && is_hex(p[n])) ++n;
  return n;
}

size_t digits_at(const char* p, size_t n) {
  size_t d = n;
  while (d < kScan && is_digit(p[d])) ++d;
  return d - n;
}

size_t match_integer(const char* p) {
  size_t n = (p[0] == '+' || p[0] == '-') ? 1 : 0;
  size_t d = digits_at(p, n);
  return d ? n + d : 0;
}

size_t match_real(const char* p) {
  size_t n = (p[0] == '+' || p[0] == '-') ? 1 : 0;
  size_t before = digits_at(p, n);
  n += before;
  if (p[n] == '.') {
    size_t after = digits_at(p, n + 1);
    if (before == 0 && after == 0) return 0;
    return n + 1 + after;
  }
  return before ? n : 0;
}

size_t match_name(const char* p) {
  if (!is_letter(p[0])) return 0;
  size_t n = 1;
  while (n < kScan && (is_letter(p[n]) || is_digit(p[n]))) ++n;
  return n;
}

size_t match_string(const char* p) {
  if (p[0] != '\'' && p[0] != '"') return 0;
  for (size_t n = 1; n < kScan && p[n]; ++n)
    if (p[n] == p[0] && p[n - 1] != '\\') return n + 1;
  return 0;
}

size_t match_word(const char* p) {
  size_t n = 0;
  while (n < kScan && p[n] && !is_space(p[n])) ++n;
  return n;
}

}  // namespace

int tlat_lex(void) {
  const char sep = separator();
  while (input[pos] && (is_space(input[pos]) || input[pos] == sep)) ++pos;
  const char* p = input + pos;
  if (*p == 0) return END;
  // The longest match wins; on equal length the earlier kind.
  const keyword* kw = nullptr;
  size_t best = match_keyword(p, &kw);
  int tok = best ? kw->token : 0;
  auto consider = [&](size_t n, int t) {
    if (n > best) {
      best = n;
      tok = t;
    }
  };
  consider(match_hex(p), INTEGER);
  consider(match_integer(p), INTEGER);
  consider(match_real(p), REAL);
  consider(match_name(p), NAME);
  consider(match_string(p), STRING);
  if (raw_words) consider(match_word(p), WORD);
  if (best == 0) {  // a single character stands for itself
    ++pos;
    return static_cast<unsigned char>(*p);
  }
  if (best > kTokenMax) return TLAT_UNDEF;  // does not fit the token buffer: a syntax error
  memcpy(token, p, best);
  token[best] = 0;
  pos += best;
  if (tok == CLASS)
    tlat_lval.num = kw->cls;
  else
    tlat_lval.text = token;
  return tok;
}

void tlat_error(const char*) {}  // the result says it; no message

int tlat_handle_template(const char* text) {
  input = text != nullptr ? text : "";
  pos = 0;
  raw_words = false;
  op = '=';
  selection = 0;
  int rc = tlat_parse();
  input = "";
  raw_words = false;
  return rc;
}
