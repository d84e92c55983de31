// The script reader: the symbol and layout-section tables, the loading of the
// report script and its scan into labelled sections. The tokenizer only finds
// labels and the few statement words that matter to the layouts; the sections
// themselves are copied unchanged into the generated program.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "fname.h"
#include "lanmor.h"
#include "lm_run.h"
#include "mal.h"
#include "textutil.h"

extern "C" {
script_info script;
}

namespace {

constexpr int kWordMax = sizeof lm_generation::word;
constexpr int32_t kScriptMax = INT32_MAX - 8;  // the largest script a run holds
constexpr uint32_t kBuckets = 512;

// The hash tables live in the generation's memory, as their records do.
void* table_alloc(size_t n) { return lm_alloc(long(n)); }

// Character classes of the scanner: ASCII only, bytes from 0x80 are other characters.
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c); }

// A record with a copy of its name stored right behind it.
template <typename T>
T* new_named(const char* name) {
  size_t n = strlen(name);
  T* rec = static_cast<T*>(lm_alloc(long(sizeof(T) + n + 1)));
  rec->name = reinterpret_cast<char*>(rec + 1);
  memcpy(rec->name, name, n + 1);
  return rec;
}

// A number of at least 1: digits only, not all zeros.
bool is_number(const char* s) {
  if (!*s) return false;
  bool nonzero = false;
  for (; *s; s++) {
    if (!is_digit(static_cast<unsigned char>(*s))) return false;
    if (*s != '0') nonzero = true;
  }
  return nonzero;
}

bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

}  // namespace

extern "C" {

void lm_init_hashtab(void) {
  layout_entry le{};
  script.layouts = creat_hash_tbl(&le, &le.link, &le.name, kBuckets, HASH_KEYPTR | HASH_ALLOCFN, table_alloc);
  symbol sy{};
  lm.symtab = creat_hash_tbl(&sy, &sy.link, &sy.name, kBuckets, HASH_KEYPTR | HASH_ALLOCFN, table_alloc);
}

symbol* addsymbol(const char* name, uint32_t kind, uint32_t value) {
  symbol* s = new_named<symbol>(name);
  s->kind = kind;
  s->value = value;
  hash_link(lm.symtab, s);
  return s;
}

symbol* lookflags(const char* name, uint32_t kindmask) {
  for (auto* s = static_cast<symbol*>(hash_search(lm.symtab, name)); s;
       s = static_cast<symbol*>(hash_next(lm.symtab, s)))
    if (s->kind & kindmask) return s;
  return nullptr;
}

layout_entry* add_layout(const char* name, uint32_t kind) {
  layout_entry* e = new_named<layout_entry>(name);
  e->kind = kind;
  hash_link(script.layouts, e);
  return e;
}

layout_entry* look_layout(const char* name, uint32_t kindmask) {
  for (auto* e = static_cast<layout_entry*>(hash_psearch(script.layouts, name)); e;
       e = static_cast<layout_entry*>(hash_pnext(script.layouts, e)))
    if (e->kind & kindmask) return e;
  return nullptr;
}

void load_script(void) {
  // The name is the report code's package, module and report. A character that
  // the name syntax gives a meaning there (a folder, a backslash as one,
  // alternatives, a host) would make it name another file than the report's
  // script in its folder: such a name is refused before any look-up.
  for (const char* p = script.name; *p; p++)
    if (strchr("/\\;!", *p)) {
      fprintf(stderr, "Can't open script '%s': its name holds '%c'\n", script.name, *p);
      aborted();
    }
  char name[512];
  snprintf(name, sizeof name, "{nofdlog}F_SRC:%s", script.name);
  // The open takes the first candidate that opens as a file: a folder, a FIFO,
  // a socket or a device of the script's name is passed over (and names the
  // reason when no candidate opens), and nothing waits for a FIFO's writer.
  STREAM* s = tolm_sopen(name, "r");
  get_last_exploded_fname(name, sizeof name);
  int32_t size = s ? sseek(s, 0, SEEK_END) : -1;
  if (size < 0 || sseek(s, 0, SEEK_SET) != 0) {
    perror(script.name);
    fprintf(stderr, "Can't open script '%s'\n", name);
    aborted();
  }
  // A device (or a socket) is no script: its size, read as the position at its
  // end, says nothing of what it holds (0 for /dev/zero, which never ends).
  if (struct stat sb; stream_fstat(s, &sb) == 0 && !S_ISREG(sb.st_mode)) {
    fprintf(stderr, "Can't open script '%s': it is no regular file\n", name);
    aborted();
  }
  // The script with its end mark is one block of the generation's memory
  // group, which holds less than 2^31 bytes with its rounding to 8: a larger
  // one is refused before anything is allocated.
  if (size > kScriptMax) {
    fprintf(stderr, "Can't read script '%s': its %ld bytes are more than a run can hold\n", name, long(size));
    aborted();
  }
  script.size = uint32_t(size);
  char purpose[sizeof name + 64];
  snprintf(purpose, sizeof purpose, "%ld bytes for script '%s'", long(size) + 1, name);
  lm_allocating(purpose);
  script.buffer = static_cast<char*>(lm_alloc(long(size) + 1));
  lm_allocating(nullptr);
  script.cursor = script.buffer;
  script.line = 1;
  if (sread_blok(script.buffer, size, s) != size) {
    perror(script.name);
    fprintf(stderr, "Can't read script '%s'\n", name);
    aborted();
  }
  sclose(s);
  script.buffer[size] = 0;
  // The scanner ends at a NUL byte: what follows it would be dropped unread.
  if (const void* nul = memchr(script.buffer, 0, size_t(size))) {
    const char* at = static_cast<const char*>(nul);
    for (const char* p = script.buffer; p < at; p++)
      if (*p == '\n') script.line++;
    s_err("NUL byte at byte %ld of the script; what follows it would not be read", long(at - script.buffer) + 1);
    script.line = 1;
  }
}

void read_to_char(int c) {
  for (;;) {
    char ch = *script.cursor;
    if (!ch) return;
    if (ch == '\r') {
      script.cursor++;
      continue;
    }
    if (ch == '\n') {
      char* p = script.cursor + 1;
      while (*p == '\r') p++;
      if (*p != '^') return;  // next_token reads the newline and counts the line
      script.line++;
      script.cursor = p + 1;
      continue;
    }
    script.cursor++;
    if (ch == c) return;
  }
}

// Leaves the cursor on the character that ended the word and returns it.
int nextw(void) {
  lm_generation& sc = lm_current();
  int n = 1;  // the first letter is in place
  for (;;) {
    unsigned char ch = static_cast<unsigned char>(*script.cursor);
    if (ch == '\r') {
      script.cursor++;
      continue;
    }
    if (!(is_letter(ch) || is_digit(ch) || ch == '.' || ch == '_')) break;
    if (n < kWordMax - 1) sc.word[n++] = lower(ch);
    script.cursor++;
  }
  if (*script.cursor == '$') {
    if (n < kWordMax - 1) sc.word[n++] = '$';
    script.cursor++;
    while (*script.cursor == '\r') script.cursor++;
  }
  sc.word[n] = 0;
  return static_cast<unsigned char>(*script.cursor);
}

int next_token(void) {
  lm_generation& sc = lm_current();
  for (;;) {
    unsigned char c = static_cast<unsigned char>(*script.cursor);
    if (!c) return TOK_END;
    if (c == '\r' || c == ' ' || c == '\t') {
      script.cursor++;
      continue;
    }
    if (c == '\n') {
      script.line++;
      sc.tokens_on_line = 0;
      script.cursor++;
      continue;
    }
    if (c == '"') {
      script.cursor++;
      read_to_char('"');
      sc.tokens_on_line++;
      continue;
    }
    if (c == '|') {
      script.cursor++;
      read_to_char('\n');
      continue;
    }
    if (c == ',' || c == ':') {
      script.cursor++;
      sc.tokens_on_line++;
      return c;
    }
    if (!is_letter(c)) {
      script.cursor++;
      sc.tokens_on_line++;
      continue;
    }
    sc.word[0] = lower(c);
    sc.word_start = script.cursor++;
    sc.tokens_on_line++;
    int term = nextw();
    if (term == ':' && sc.tokens_on_line == 1 && !sc.select) {
      if (strcmp(sc.word, "default") == 0) {
        script.cursor++;  // "default:" is no label; its ':' goes with it
        continue;
      }
      *script.cursor++ = 0;
      return TOK_LABEL;
    }
    const char* w = sc.word;
    if (strcmp(w, "select") == 0)
      sc.select = true;
    else if (strcmp(w, "endselect") == 0 || strcmp(w, "selectdo") == 0 || strcmp(w, "selecterror") == 0 ||
             strcmp(w, "selecteos") == 0 || strcmp(w, "selectempty") == 0)
      sc.select = false;
    if (strcmp(w, "to.page") == 0) return TOK_TO_PAGE;
    if (strcmp(w, "page") == 0) return TOK_PAGE;
    if (strcmp(w, "skip.to") == 0) return TOK_SKIP_TO;
    if (strcmp(w, "skip") == 0) return TOK_SKIP;
    return TOK_WORD;
  }
}

int section_code(const char* label) {
  const char* dot = strrchr(label, '.');
  if (!dot) {
    if (strcmp(label, "declaration") == 0) return SEC_DECLARATION;
    if (strcmp(label, "functions") == 0) return SEC_FUNCTIONS;
    return 0;
  }
  if (is_number(dot + 1)) {
    size_t n = size_t(dot - label);
    auto is = [&](const char* w) { return strlen(w) == n && strncmp(label, w, n) == 0; };
    if (starts_with(label, "before") || starts_with(label, "after") || is("detail") || is("header") || is("footer"))
      return SEC_LAYOUT;
    return 0;
  }
  static const struct {
    const char* label;
    int code;
  } fixed[] = {{"before.program", SEC_BEFORE_PROGRAM}, {"after.program", SEC_AFTER_PROGRAM},
               {"before.layout", SEC_BEFORE_LAYOUT},   {"after.layout", SEC_AFTER_LAYOUT},
               {"after.receive.data", SEC_AFTER_RECEIVE}, {"before.print", SEC_BEFORE_PRINT}};
  for (const auto& f : fixed)
    if (strcmp(label, f.label) == 0) return f.code;
  if (starts_with(label, "field")) return SEC_FIELD;
  return 0;
}

void set_section(section** slot, section* sec, const char* label) {
  if (*slot)
    s_err("Section '%s' already defined", label);
  else
    *slot = sec;
}

uint32_t count_remaining_lines(void) {
  uint32_t n = 0;
  char* p = script.cursor;
  for (; *p; p++)
    if (*p == '\n') n++;
  if (p > script.cursor && p[-1] == '\n')
    p[-1] = 0;
  else if (p == script.cursor && p > script.buffer && p[-1] == '\n')
    p[-1] = 0;
  return n;
}

void function_not_allowed(const char* word, const char* layout) {
  s_err("FUNCTION '%s' not allowed in section '%s'", word, layout);
}

void scan_script(void) {
  lm_generation& sc = lm_current();
  sc.word_start = nullptr;
  sc.tokens_on_line = 0;
  sc.select = false;
  bool in_section = false;
  layout_entry* layout = nullptr;
  symbol* field = nullptr;
  section* prev = nullptr;
  for (int tok; (tok = next_token()) != TOK_END;) {
    if (tok == TOK_LABEL) {
      auto* sec = static_cast<section*>(lm_alloc(sizeof(section)));
      sec->label = sc.word_start;
      str_tolower(sec->label);
      sec->text = script.cursor;
      sec->first_line = script.line;
      if (prev) {
        prev->lines = script.line - prev->first_line + (sc.word_start[-1] != '\n' ? 1 : 0);
        sc.word_start[-1] = 0;
      }
      prev = sec;
      in_section = false;
      const char* label = sec->label;
      switch (section_code(label)) {
        case SEC_LAYOUT:
          if (layout_entry* e = look_layout(label, 1)) {
            s_err("Section '%s' already defined", label);
            layout = e;
          } else {
            layout = add_layout(label, 1);
          }
          field = nullptr;
          break;
        case SEC_DECLARATION:
        case SEC_BEFORE_PROGRAM:
        case SEC_AFTER_PROGRAM:
        case SEC_AFTER_RECEIVE: {
          int code = section_code(label);
          section** slot = code == SEC_DECLARATION      ? &script.declaration
                           : code == SEC_BEFORE_PROGRAM ? &script.before_program
                           : code == SEC_AFTER_PROGRAM  ? &script.after_program
                                                        : &script.after_receive_data;
          set_section(slot, sec, label);
          layout = nullptr;
          field = nullptr;
          in_section = true;
          break;
        }
        case SEC_FUNCTIONS:
          sec->lines = count_remaining_lines();
          set_section(&script.functions, sec, label);
          return;  // the rest of the script is the functions section
        case SEC_BEFORE_LAYOUT:
        case SEC_AFTER_LAYOUT:
          if (!layout) {
            s_err("No current layout");
          } else {
            set_section(section_code(label) == SEC_BEFORE_LAYOUT ? &layout->before_layout : &layout->after_layout,
                        sec, label);
            in_section = true;
          }
          field = nullptr;
          break;
        case SEC_BEFORE_PRINT:
          if (!field) {
            s_err("No current field");
          } else {
            set_section(&field->before_print, sec, label);
            lm.flags |= LMF_BEFP;
            in_section = true;
          }
          layout = nullptr;
          break;
        case SEC_FIELD:
          layout = nullptr;
          field = lookflags(label + 6, SYM_FIELD);
          if (!field)
            s_err("Field '%s' not a report input field.", label + 6);
          else if (field->before_print)
            s_err("Section '%s' already defined", label);
          break;
        default:
          s_err("label '%s' not expected within section", label);
          break;
      }
      continue;
    }
    if (!in_section) {
      s_err("No statements expected outside section");
      continue;
    }
    if (tok >= TOK_PAGE && tok <= TOK_SKIP && layout) {
      if (layout->name[0] == 'f' || layout->name[0] == 'h') function_not_allowed(sc.word, layout->name);
      lm.flags |= 0x200 | 0x400 | 0x800 | 0x1000;
    }
  }
  if (prev) prev->lines = script.line - prev->first_line + 1;
}

void compile_script(void) {
  load_script();
  scan_script();
}

}  // extern "C"
