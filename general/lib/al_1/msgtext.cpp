// The foundation library's message texts, the text tables and the reader of the
// message text files under lib/textinf, and configuration strings of INI files.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <string>

#include "fname.h"
#include "install.h"
#include "log.h"
#include "mal.h"
#include "msgtext.h"
#include "stream.h"

#define DEF_CANTOPEN "Can't open %s: error %d\n"
#define DEF_UNEXEOL "Unexpected end of line at line %d in file %s\n"
#define DEF_BADSETNO "Bad character set number at line %d of %s\n"
#define DEF_DISCARD "%s sequences: \"%s\" discarded\n"
#define DEF_IDENTICAL "Identical key: '%s'"
#define DEF_OVERLAP "Overlapping key: '%s'"
#define DEF_UNEXPEOF "Unexpected end of file at line %d in file %s"
#define DEF_EMPTYSTR "Empty string at line %d in file %s"
#define DEF_UNKENT "Unknown entry at line %d in file %s (%s)"
#define DEF_RESNOTFND "Resource '%s' not found\n"
#define DEF_BADRESTYPE "Bad resource type for '%s'\n"
#define DEF_VRCN "resource n_vrc_path should be defined before vrc_path\n"
#define DEF_MAXVRC "Too many or changed vrc_path entries, maximum %d according to n_vrc_path\n"
#define DEF_MAXRES "Can't add more resources. Limit is %d arrays\n"

// The texts hold their defaults from the start, so reports made before start-up
// have them too.
extern "C" {
const char* AL_CANTOPEN = DEF_CANTOPEN;
const char* AL_UNEXEOL = DEF_UNEXEOL;
const char* AL_BADSETNO = DEF_BADSETNO;
const char* AL_DISCARD = DEF_DISCARD;
const char* AL_IDENTICAL = DEF_IDENTICAL;
const char* AL_OVERLAP = DEF_OVERLAP;
const char* AL_UNEXPEOF = DEF_UNEXPEOF;
const char* AL_EMPTYSTR = DEF_EMPTYSTR;
const char* AL_UNKENT = DEF_UNKENT;
const char* AL_RESNOTFND = DEF_RESNOTFND;
const char* AL_BADRESTYPE = DEF_BADRESTYPE;
const char* AL_VRCN = DEF_VRCN;
const char* AL_MAXVRC = DEF_MAXVRC;
const char* AL_MAXRES = DEF_MAXRES;
}

namespace {

text_row al_texts[] = {
    {"AL_CANTOPEN", &AL_CANTOPEN, DEF_CANTOPEN},
    {"AL_UNEXEOL", &AL_UNEXEOL, DEF_UNEXEOL},
    {"AL_BADSETNO", &AL_BADSETNO, DEF_BADSETNO},
    {"AL_DISCARD", &AL_DISCARD, DEF_DISCARD},
    {"AL_IDENTICAL", &AL_IDENTICAL, DEF_IDENTICAL},
    {"AL_OVERLAP", &AL_OVERLAP, DEF_OVERLAP},
    {"AL_UNEXPEOF", &AL_UNEXPEOF, DEF_UNEXPEOF},
    {"AL_EMPTYSTR", &AL_EMPTYSTR, DEF_EMPTYSTR},
    {"AL_UNKENT", &AL_UNKENT, DEF_UNKENT},
    {"AL_RESNOTFND", &AL_RESNOTFND, DEF_RESNOTFND},
    {"AL_BADRESTYPE", &AL_BADRESTYPE, DEF_BADRESTYPE},
    {"AL_VRCN", &AL_VRCN, DEF_VRCN},
    {"AL_MAXVRC", &AL_MAXVRC, DEF_MAXVRC},
    {"AL_MAXRES", &AL_MAXRES, DEF_MAXRES},
    {nullptr, nullptr, nullptr},
};

constexpr const char* kTextFileSrc = "general/lib/al_1/AL_NWTXT";
constexpr const char* kScanSrc = "general/lib/al_1/al_txtfl";

enum class LineKind { comment, entry, eof_error, char_error };

// Splits one text-file line in place: KEY, white space, "text". On an entry,
// key and raw point into line (the text still holds its escapes).
LineKind parse_text_line(char* line, char** key, char** raw) {
  unsigned char* p = reinterpret_cast<unsigned char*>(line);
  while (*p && isspace(*p)) ++p;
  if (*p == 0 || *p == '#') return LineKind::comment;
  *key = reinterpret_cast<char*>(p);
  while (*p && !isspace(*p)) ++p;
  if (*p == 0) return LineKind::eof_error;
  *p++ = 0;
  while (*p && isspace(*p)) ++p;
  if (*p == 0) return LineKind::eof_error;
  if (*p != '"') return LineKind::char_error;
  unsigned char* text = ++p;
  for (;;) {
    if (*p == 0) return LineKind::eof_error;
    if (*p == '"') break;
    if (*p == '\\') {
      // An escape is a pair, so an escaped backslash does not hide the closing quote.
      if (p[1] == 0) return LineKind::eof_error;
      p += 2;
    } else if (*p == 0x9B) {
      // A four-byte character is taken whole: its bytes never end the text.
      if (p[1] == 0 || p[2] == 0 || p[3] == 0) return LineKind::eof_error;
      p += 4;
    } else {
      ++p;
    }
  }
  *p = 0;
  *raw = reinterpret_cast<char*>(text);
  return LineKind::entry;
}

// Reads the entries of an open text file, lines of at most linemax characters,
// and passes each to fn(key, converted text); a non-zero result of fn ends the
// scan and is returned. Syntax errors are reported and the line skipped; a
// read error is reported and gives -1.
template <typename Fn>
int scan_text_file(STREAM* s, const char* fname, int linemax, const char* srcfile, const char* charmsg, Fn fn) {
  char line[512];
  char text[512];
  int lineno = 0;
  int cut = 0;
  while (sgets_line(line, linemax + 1, s, &cut) != nullptr) {
    ++lineno;
    if (s->flags & SF_ERR) {  // the line read before the error may be a part
      --lineno;
      break;
    }
    if (cut) {
      log_mesg(srcfile, __LINE__, "hashtext", 0, STREAM_LINE_TOO_LONG, lineno, fname, linemax);
      continue;
    }
    char* key = nullptr;
    char* raw = nullptr;
    switch (parse_text_line(line, &key, &raw)) {
      case LineKind::comment: continue;
      case LineKind::eof_error:
        log_mesg(srcfile, __LINE__, "hashtext", 0, "Unexpected eof at %d of %s\n", lineno, fname);
        continue;
      case LineKind::char_error:
        log_mesg(srcfile, __LINE__, "hashtext", 0, charmsg, lineno, fname);
        continue;
      case LineKind::entry: break;
    }
    make_string(raw, text);
    if (int r = fn(key, text, lineno)) return r;
  }
  if (s->flags & SF_ERR) {
    // A file that cannot be read to its end is no success.
    const int e = errno;
    log_mesg(srcfile, __LINE__, "hashtext", 0, "Cannot read %s at line %d: error %d\n", fname, lineno + 1, e);
    return -1;
  }
  return 0;
}

// The physical name of the stream just opened, kept for messages.
void remember_name(char* buf, size_t size) {
  const char* n = get_last_exploded_fname_ptr();
  snprintf(buf, size, "%s", n ? n : "");
}

// The module and the language of a text file become part of its name: both
// must be plain (a language 0 ends the name there).
bool text_file_parts(const char* module, int language) {
  const char lang[2] = {static_cast<char>(language), 0};
  if ((module && *module && !plain_name_part(module)) || (language != 0 && !plain_name_part(lang))) {
    errno = EINVAL;
    return false;
  }
  return true;
}


// The arguments a printf format takes, one letter per conversion ('i' an int,
// 'l' a long, 'L' a long long, 'z' a size, 'f' a double, 'F' a long double,
// 's' a string, 'p' a pointer); false for a conversion that takes its argument
// in another way ('*', a numbered argument, %n) or is not one.
bool format_arguments(const char* f, std::string& args) {
  args.clear();
  for (const char* p = f; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && strchr("-+ #0'", *p)) ++p;
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.') {
      ++p;
      while (isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    std::string len;
    while (*p && strchr("hlLqjzt", *p)) len += *p++;
    if (*p == 0) return false;
    if (strchr("diouxXc", *p)) {
      if (len.empty() || len == "h" || len == "hh")
        args += 'i';
      else if (len == "l")
        args += 'l';
      else if (len == "ll" || len == "q" || len == "j")
        args += 'L';
      else if (len == "z" || len == "t")
        args += 'z';
      else
        return false;
    } else if (strchr("eEfFgGaA", *p)) {
      if (len.empty() || len == "l")
        args += 'f';
      else if (len == "L")
        args += 'F';
      else
        return false;
    } else if (*p == 's' && len.empty()) {
      args += 's';
    } else if (*p == 'p' && len.empty()) {
      args += 'p';
    } else {
      return false;
    }
  }
  return true;
}

// A text read over a row's default that is a printf format must take the same
// arguments as the default: the callers pass the default's arguments.
bool same_arguments(const char* deftext, const char* text) {
  std::string want, got;
  return deftext == nullptr || (format_arguments(deftext, want) && format_arguments(text, got) && want == got);
}

// Reads the module's text file over table; with formats set, a text that does
// not take the arguments of its row's default is reported and not used.
int read_text_table(text_row* table, const char* module, int language, bool formats) {
  const char* lang = getvar("AL_TEXT_LANG");
  if (lang != nullptr && *lang) language = static_cast<unsigned char>(*lang);
  if (!text_file_parts(module, language)) return -1;
  STREAM* s = open_tse_file("lib/textinf/%2.2stext0%c", module ? module : "", language);
  if (s == nullptr) return -1;
  char fname[1024];
  remember_name(fname, sizeof fname);
  const int r = scan_text_file(s, fname, 511, kTextFileSrc, "Unexpected char at %d of %s\n",
                 [&](const char* key, const char* text, int lineno) {
                   if (table == nullptr) return 0;
                   for (text_row* r = table; r->key != nullptr; ++r) {
                     if (strcmp(r->key, key) != 0 || r->target == nullptr) continue;
                     if (formats && !same_arguments(r->deftext, text)) {
                       log_mesg(kTextFileSrc, __LINE__, "hashtext", 0,
                                "Text of %s at %d of %s does not take the arguments of its default (ignored)\n", key,
                                lineno, fname);
                       break;
                     }
                     if (*r->target == nullptr || strcmp(*r->target, text) != 0) {
                       const char* copy = mal_strsave(text, MAL_GROUP_A, 0);
                       if (copy) *r->target = copy;
                     }
                     break;
                   }
                   return 0;
                 });
  sclose(s);
  return r < 0 ? -1 : 0;
}

}  // namespace

extern "C" void init_text_array(text_row* table) {
  if (table == nullptr) return;
  for (text_row* r = table; r->key != nullptr; ++r) {
    if (r->target == nullptr) continue;
    if (r->deftext == nullptr) {
      *r->target = nullptr;
      continue;
    }
    size_t n = strlen(r->deftext);
    char small[512];
    char* conv = n < sizeof small ? small : static_cast<char*>(mal_allocater(static_cast<long>(n + 1), MAL_DEFAULT | MAL_FREEABLE, 0, nullptr));
    if (conv == nullptr) {
      *r->target = r->deftext;
      continue;
    }
    make_string(r->deftext, conv);
    const char* copy = nullptr;
    if (strcmp(conv, r->deftext) != 0) copy = mal_strsave(conv, MAL_GROUP_A, 0);
    *r->target = copy ? copy : r->deftext;
    if (conv != small) mal_free(conv);
  }
}

extern "C" void init_default_al_text(void) {
  static bool done = false;
  if (done) return;
  done = true;
  init_text_array(al_texts);
}

extern "C" void init_al_messages(int language) {
  static int last_language = -1;
  if (language == last_language) return;
  last_language = language;
  init_text_array(al_texts);
  // The library's texts are formats of its reports.
  read_text_table(al_texts, "al", language, true);
}

extern "C" int read_text_file(text_row* table, const char* module, int language) {
  return read_text_table(table, module, language, false);
}

extern "C" void dump_text(const text_row* table) {
  if (table == nullptr) return;
  static char buf[8192];
  for (const text_row* r = table; r->key != nullptr && r->deftext != nullptr; ++r) {
    to_ascii(r->deftext, buf, 110);
    buf[sizeof buf - 1] = 0;  // a form that fills the buffer is not terminated
    printf("%-15s \"%s\"\n", r->key, buf);
  }
}

extern "C" int TxtfileScan(const char* module, int language, txtfile_scan_fn callback, void* ctx) {
  if (callback == nullptr || !text_file_parts(module, language)) return -1;
  STREAM* s = open_tse_file("lib/textinf/%s0%c", module ? module : "", language);
  if (s == nullptr) return -1;
  char fname[1024];
  remember_name(fname, sizeof fname);
  int r = scan_text_file(s, fname, 255, kScanSrc, "Unexpected char at %d of %s, \" expected.\n",
                         [&](const char* key, const char* text, int) { return callback(key, text, ctx); });
  sclose(s);
  return r;
}

extern "C" void TxtfileDump(const char* module, int language) {
  printf("Contents of textfile %s0%c\n\n", module ? module : "", language);
  TxtfileScan(
      module, language,
      [](const char* key, const char* text, void*) {
        static char buf[8192];
        to_ascii(text, buf, 110);
        printf("%-15s \"%s\"\n", key, buf);
        return 0;
      },
      nullptr);
}

namespace {

constexpr int kIniLine = 4096;

// Cuts leading and trailing white space; returns the first kept character.
char* trim(char* s) {
  while (*s && isspace(static_cast<unsigned char>(*s))) ++s;
  size_t n = strlen(s);
  while (n > 0 && isspace(static_cast<unsigned char>(s[n - 1]))) s[--n] = 0;
  return s;
}

int copy_out(char* buf, int size, const char* text) {
  size_t n = strlen(text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(buf, text, n);
  buf[n] = 0;
  return static_cast<int>(n);
}

// A value in a pair of the same quotes (double or single) without them; any
// other value as it is.
char* unquote(char* v) {
  size_t n = strlen(v);
  if (n >= 2 && (v[0] == '"' || v[0] == '\'') && v[n - 1] == v[0]) {
    v[n - 1] = 0;
    return v + 1;
  }
  return v;
}

// Whether the beginning of a line cut by the line buffer sets key: its name
// and '=' are in what was read.
bool cut_line_sets(char* line, const char* key) {
  char* t = trim(line);
  if (*t == 0 || *t == ';' || *t == '[') return false;
  char* eq = strchr(t, '=');
  if (eq == nullptr) return false;
  *eq = 0;
  return strcasecmp(trim(t), key) == 0;
}

// Looks key up in section of an INI file: lines "[section]" and "key = value",
// ';' starts a comment line. A line too long for the line buffer is reported
// and ignored whole. 1 when found, 0 when not (also when no readable file is
// there), -1 (reported) when the file cannot be opened or read to its end, -2
// when the key's first line in the section is too long (its value is not given
// cut).
int ini_lookup(const char* path, const char* section, const char* key, char* buf, int size) {
  STREAM* s = tolm_sopen(path, "rt");
  if (s == nullptr) {
    // A file that is not there (or a folder at its name) has no key; one that
    // is there but does not open (reported by the stream layer) is no answer.
    const int e = errno;
    return e == 0 || e == ENOENT || e == ENOTDIR || e == EISDIR || e == ENAMETOOLONG ? 0 : -1;
  }
  char line[kIniLine];
  bool in_section = false;
  bool found = false;
  int lineno = 0;
  int cut = 0;
  while (!found && sgets_line(line, sizeof line, s, &cut) != nullptr) {
    ++lineno;
    if (s->flags & SF_ERR) {  // the line read before the error may be a part
      --lineno;
      break;
    }
    if (cut) {
      log_mesg(__FILE__, __LINE__, "ConfigStringGet", 0, STREAM_LINE_TOO_LONG, lineno, path, kIniLine - 1);
      if (in_section && cut_line_sets(line, key)) {
        sclose(s);
        return -2;
      }
      continue;
    }
    char* t = trim(line);
    if (*t == 0 || *t == ';') continue;
    if (*t == '[') {
      char* end = strchr(t, ']');
      if (end == nullptr) continue;
      *end = 0;
      in_section = strcasecmp(trim(t + 1), section) == 0;
      continue;
    }
    if (!in_section) continue;
    char* eq = strchr(t, '=');
    if (eq == nullptr) continue;
    *eq = 0;
    if (strcasecmp(trim(t), key) != 0) continue;
    copy_out(buf, size, unquote(trim(eq + 1)));
    found = true;
  }
  if (!found && (s->flags & SF_ERR)) {
    const int e = errno;
    log_mesg(__FILE__, __LINE__, "ConfigStringGet", 0, "Cannot read %s at line %d: error %d\n", path, lineno + 1, e);
    sclose(s);
    errno = e;
    return -1;
  }
  sclose(s);
  return found ? 1 : 0;
}

}  // namespace

extern "C" int ConfigStringGet(const char* name, const char* section, const char* key, const char* def, char* buf,
                               int size) {
  if (def == nullptr) def = "";
  if (buf == nullptr || size <= 0) {
    errno = EINVAL;
    return -1;
  }
  if (name == nullptr || section == nullptr || key == nullptr) {
    copy_out(buf, size, def);
    errno = EINVAL;
    return -1;
  }
  size_t n = strlen(name);
  bool has_ext = n >= 4 && strcasecmp(name + n - 4, ".ini") == 0;
  char path[120];
  int len = snprintf(path, sizeof path, "%s/lib/%s%s", get_tse(), name, has_ext ? "" : ".ini");
  if (len < 0 || len >= static_cast<int>(sizeof path)) {
    // A path that does not fit is not read under a shortened name.
    copy_out(buf, size, def);
    errno = ENAMETOOLONG;
    return -1;
  }
  const int found = ini_lookup(path, section, key, buf, size);
  if (found > 0) return static_cast<int>(strlen(buf));
  const int e = found == -2 ? EOVERFLOW : errno;
  const int copied = copy_out(buf, size, def);
  if (found < 0) {
    errno = e;
    return -1;
  }
  return copied;
}
