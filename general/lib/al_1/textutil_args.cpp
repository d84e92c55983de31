// Argument vectors: the command-line parser and the field splitters.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mal.h"
#include "textutil.h"

namespace {

constexpr int kZeroFreeableDefault = MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO;
constexpr size_t kMaxBlock = 0x7FFF0000u;  // the allocator refuses blocks of 2 GiB and more

char** new_vector_block(size_t slots, size_t chars) {
  if (slots > kMaxBlock / sizeof(char*) || chars > kMaxBlock - slots * sizeof(char*)) {
    errno = ENOMEM;
    return nullptr;
  }
  return static_cast<char**>(
      mal_allocater(static_cast<long>(slots * sizeof(char*) + chars), kZeroFreeableDefault, 0, nullptr));
}

// ---- command line ----

// Collects arguments; without storage it only counts them and their bytes.
struct ArgSink {
  char** argv = nullptr;
  char* chars = nullptr;
  int argc = 0;
  size_t nchars = 0;
  void start() {
    if (argv) argv[argc] = chars + nchars;
    ++argc;
  }
  void put(char c) {
    if (chars) chars[nchars] = c;
    ++nchars;
  }
  void end() { put('\0'); }
};

bool blank(char c) { return c == ' ' || c == '\t'; }
bool quote(char c) { return c == '"' || c == '\''; }

void parse_line(const char* p, ArgSink& out) {
  // The program name: a quoted name up to the closing quote, else up to a blank.
  out.start();
  if (*p == '"') {
    for (++p; *p && *p != '"'; ++p) out.put(*p);
    if (*p == '"') ++p;
  } else {
    for (; *p && !blank(*p); ++p) out.put(*p);
  }
  out.end();
  for (;;) {
    while (blank(*p)) ++p;
    if (!*p) break;
    out.start();
    char q = 0;  // the quote character whose text we are in
    while (*p && (q || !blank(*p))) {
      if (*p == '\\') {
        size_t n = 0;
        while (p[n] == '\\') ++n;
        if (!quote(p[n])) {
          for (; n; --n) out.put(*p++);
          continue;
        }
        for (size_t k = 0; k < n / 2; ++k) out.put('\\');
        p += n;
        if (n % 2) {  // an escaped quote is literal
          out.put(*p++);
          continue;
        }
      }
      if (quote(*p)) {
        if (!q) {
          q = *p++;
        } else if (*p != q) {
          out.put(*p++);
        } else if (p[1] == q) {  // doubled: the character itself
          out.put(q);
          p += 2;
        } else {
          q = 0;
          ++p;
        }
        continue;
      }
      out.put(*p++);
    }
    out.end();
  }
}

// ---- field splitting ----

struct Splitter {
  const char* seps;
  const char* skips;
  bool quotes;

  bool sep(char c) const { return c && seps && strchr(seps, c); }
  bool skip(char c) const { return c && skips && strchr(skips, c); }

  // The documented field count: separators + 1; with collapse only the runs of
  // separators that stand between other characters count.
  int count(const char* t, bool collapse) const {
    int n = 1;
    bool inq = false, prev_sep = true, pending = false;
    for (; *t; ++t) {
      if (quotes && *t == '"') inq = !inq;
      if (!inq && sep(*t) && !(quotes && *t == '"')) {
        if (!collapse)
          ++n;
        else if (!prev_sep)
          pending = true;
        prev_sep = true;
      } else {
        if (pending) ++n;
        pending = prev_sep = false;
      }
    }
    return n;
  }

  // Splits t into argv; without write only counts (t is then only read).
  int split(char* t, char** argv, bool write) const {
    int n = 0;
    size_t r = 0;
    auto skip_run = [&] {
      while (skip(t[r])) ++r;
    };
    skip_run();
    if (!t[r]) {
      if (write) argv[0] = nullptr;
      return 0;
    }
    for (;;) {
      size_t start = r, w = r, keep = r;
      bool inq = false;
      char term = 0;  // 0 end of text, 'S' separator only, 'B' separator and skip character
      while (char c = t[r]) {
        if (quotes && c == '"') {
          inq = !inq;
          ++r;
          continue;
        }
        if (!inq && sep(c)) {
          term = skip(c) ? 'B' : 'S';
          ++r;
          break;
        }
        if (write) t[w] = c;
        ++w;
        ++r;
        if (inq || !skip(c)) keep = w;
      }
      if (write) {
        t[keep] = '\0';
        argv[n] = t + start;
      }
      ++n;
      if (!term) break;
      skip_run();
      if (term == 'B') {
        if (!t[r]) break;  // separators and skip characters at the end give no field
        if (sep(t[r]) && !skip(t[r])) {  // part of the same boundary
          ++r;
          skip_run();
        }
      }
    }
    if (write) argv[n] = nullptr;
    return n;
  }

  // Fields needed: the documented count, or more where the split yields more.
  int needed(const char* t, bool collapse) const {
    return std::max(count(t, collapse), split(const_cast<char*>(t), nullptr, false));
  }
};

char** make_list(const char* str, const Splitter& sp, bool collapse) {
  if (!str || !*str) {
    errno = EINVAL;
    return nullptr;
  }
  size_t slots = static_cast<size_t>(sp.needed(str, collapse)) + 1;
  size_t len = strlen(str);
  char** argv = new_vector_block(slots, len + 1);
  if (!argv) return nullptr;
  char* text = reinterpret_cast<char*>(argv + slots);
  memcpy(text, str, len + 1);
  sp.split(text, argv, true);
  return argv;
}

}  // namespace

extern "C" char** al_parse_commandline(const char* line, int* argc) {
  if (!line) {
    errno = EINVAL;
    return nullptr;
  }
  ArgSink counted;
  parse_line(line, counted);
  size_t slots = static_cast<size_t>(counted.argc) + 1;
  char** argv = new_vector_block(slots, counted.nchars);
  if (!argv) return nullptr;
  ArgSink fill;
  fill.argv = argv;
  fill.chars = reinterpret_cast<char*>(argv + slots);
  parse_line(line, fill);
  argv[fill.argc] = nullptr;
  if (argc) *argc = fill.argc;
  return argv;
}

extern "C" void reparse_commandline(int* argc, char*** argv) {
  if (!argc || !argv || !*argv || *argc < 0) return;
  char** old = *argv;
  int n = 0;
  size_t chars = 0;
  for (; n < *argc && old[n]; ++n) chars += strlen(old[n]) + 1;
  size_t slots = static_cast<size_t>(n) + 1;
  char** copy = new_vector_block(slots, chars);
  if (!copy) return;
  char* text = reinterpret_cast<char*>(copy + slots);
  for (int i = 0; i < n; ++i) {
    size_t len = strlen(old[i]) + 1;
    memcpy(text, old[i], len);
    copy[i] = text;
    text += len;
  }
  copy[n] = nullptr;
  *argc = n;
  *argv = copy;
}

extern "C" char** make_arglist(const char* str, const char* seps, const char* skipchars, int collapse) {
  return make_list(str, Splitter{seps, skipchars, false}, collapse != 0);
}

extern "C" char** fill_arglist(char** argv, int maxargs, char* buf, int bufsize, char* str, const char* seps,
                               const char* skipchars, int collapse) {
  if (!argv || !str || !*str) {
    errno = EINVAL;
    return nullptr;
  }
  Splitter sp{seps, skipchars, false};
  if (sp.needed(str, collapse != 0) > maxargs) {
    errno = EINVAL;
    return nullptr;
  }
  char* text = str;
  if (buf) {
    size_t len = strlen(str);
    if (bufsize < 0 || static_cast<size_t>(bufsize) < len + 1) {
      errno = EINVAL;
      return nullptr;
    }
    memcpy(buf, str, len + 1);
    text = buf;
  }
  sp.split(text, argv, true);
  return argv;
}

extern "C" char** modify_arglist(char** argv, int maxargs, char* str, const char* seps, const char* skipchars,
                                 int collapse) {
  return fill_arglist(argv, maxargs, nullptr, 0, str, seps, skipchars, collapse);
}

extern "C" char** split_string(const char* str) { return make_list(str, Splitter{" ", " ", true}, true); }

extern "C" void destroy_arglist(char** argv) { mal_free(argv); }
