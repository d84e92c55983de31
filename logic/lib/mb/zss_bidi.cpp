// Right-to-left text: which characters run right to left, reversal of internal
// text for display that keeps escape sequences, control features and
// left-to-right runs readable, mirroring of paired brackets, and this system's
// own early form of the bidirectional algorithm (eleven character types, levels
// up to 15, an embedding stack that starts at level 1).
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "install.h"
#include "mal.h"
#include "user.h"
#include "zss.h"
#include "zss_int.h"

extern "C" {
int32_t unicode_l2d = 1;
}

namespace {

using namespace zss_int;

constexpr uint32_t kTraceBit = 0x100000;
constexpr int kMaxFeatures = 256;

enum Type { L = 0, R, EN, ES, ET, AN, CS, B, S, WS, ON };
const char* const kTypeNames[] = {"L ", "R ", "En", "Es", "Et", "An", "Cs", "B ", "Ss", "Ws", "On"};

struct TypeRow {
  zsswc from, to;
  int type;
};

constexpr TypeRow kBuiltinTypes[25] = {
    {0x09, 0x09, S},          {0x20, 0x20, WS},         {0x23, 0x25, ET},         {0x26, 0x26, L},
    {0x2B, 0x2B, ET},         {0x2C, 0x2C, CS},         {0x2D, 0x2D, ET},         {0x2E, 0x2F, ES},
    {0x30, 0x39, EN},         {0x3A, 0x3A, CS},         {0x40, 0x5A, L},          {0x61, 0x7A, L},
    {0x80, 0x9F, S},          {0xA0, 0xA0, WS},         {0xA2, 0xA5, ET},         {0xB0, 0xB1, EN},
    {0xB9, 0xB9, EN},         {0xC0, 0xD6, L},          {0xD8, 0xF6, L},          {0xF8, 0xFF, L},
    {0x9B212121, 0x9B217E7E, L}, {0x9B2321A1, 0x9B2321DF, L}, {0x9B25A1A1, 0x9B25FEFE, L},
    {0x9B27A140, 0x9B27F9D5, L}, {0x9B3021E0, 0x9B3021FA, R},
};

std::vector<TypeRow> type_table(std::begin(kBuiltinTypes), std::end(kBuiltinTypes));

const char kBuiltinMirror[] = "():{}:[]:<>";
const char* mirror_table = kBuiltinMirror;
char* mirror_copy = nullptr;  // a table set by ZSSset_mirror_characters

int builtin_type(zsswc wc) {
  for (const TypeRow& r : kBuiltinTypes)
    if (wc >= r.from && wc <= r.to) return r.type;
  return ON;
}

bool trace() { return (DEBUG_LEVEL & kTraceBit) != 0; }

void trace_table(const char* name) {
  fprintf(stderr, "Bidicategory for %s\n", name);
  for (const TypeRow& r : type_table) fprintf(stderr, "From: %08x to: %08x cat=%2s\n", r.from, r.to, kTypeNames[r.type]);
}

inline bool is_rtl_char(zsswc wc) { return zss_old_bidi ? old_ZSSisBIDI_wc(wc) : ZSSisBIDI_wc(wc); }

std::vector<zsswc> decode(const unsigned char* s, int n) {
  std::vector<zsswc> w;
  for (int i = 0; i < n && s[i];) {
    if (s[i] != LEAD) {
      w.push_back(s[i++]);
      continue;
    }
    if (!whole4(s + i, n - i)) break;
    w.push_back(decode4(s + i));
    i += 4;
  }
  return w;
}

void encode(zssmbs dst, const std::vector<zsswc>& w) {
  int out = 0;
  for (zsswc c : w) out += ZSSwc2mbs(dst + out, c);
  dst[out] = 0;
}

zsswc mirror_bracket(zsswc c) {
  switch (c) {
    case '(': return ')';
    case ')': return '(';
    case '<': return '>';
    case '>': return '<';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    default: return c;
  }
}

// ---- The bidirectional algorithm -----------------------------------------------------

struct Work {
  std::vector<zsswc> chars;
  std::vector<int> levels;
  std::vector<int> types;
  std::vector<int> base;  // base level of the paragraph of each character
  std::vector<char> in_sequence;  // the character belongs to an escape sequence
  int count() const { return static_cast<int>(chars.size()); }
};

void trace_work(const Work& w, const char* phase) {
  if (!trace()) return;
  fprintf(stderr, "%s\n", phase);
  for (int i = 0; i < w.count(); ++i)
    fprintf(stderr, "%08x %s %2d\n", w.chars[i], kTypeNames[w.types[i]], w.levels[i]);
}

struct Entry {
  int level;
  bool override_dir;
};

void explicit_levels(Work& w) {
  const int n = w.count();
  std::vector<Entry> stack;
  stack.push_back({1, false});
  int paragraph_base = 1;
  int state = 0, count = 0;
  auto push = [&](bool ltr) {
    int top = stack.back().level;
    int next = ltr ? (top % 2 == 0 ? top + 2 : top + 1) : (top % 2 == 1 ? top + 2 : top + 1);
    if (next >= 16 || stack.size() >= 32)
      stack.push_back(stack.back());
    else
      stack.push_back({next, false});
  };
  for (int i = 0; i < n; ++i) {
    const zsswc c = w.chars[i];
    if (esc_seq(esc_input(c), &state, &count) != 0) {
      w.in_sequence[i] = 1;
      w.levels[i] = 0;
      w.types[i] = S;
      w.base[i] = paragraph_base;
      continue;
    }
    if (is_cf(c)) {
      w.levels[i] = 0;
      w.base[i] = paragraph_base;
      continue;
    }
    if (w.types[i] == B) {
      int level = 0;
      for (int k = i + 1; k < n && w.types[k] != B; ++k) {
        if (w.types[k] == R) {
          level = 1;
          break;
        }
        if (w.types[k] == L) break;
      }
      w.levels[i] = level;
      paragraph_base = level;
      w.base[i] = level;
      stack.clear();
      stack.push_back({level, false});
      push(level == 1);
      continue;
    }
    const Entry& top = stack.back();
    w.levels[i] = top.level;
    w.base[i] = paragraph_base;
    if (top.override_dir) w.types[i] = top.level % 2 ? R : L;
  }
}

bool in_n(int t) { return t == WS || t == CS || t == ES || t == L || t == R || t == ON; }

void weak_types(Work& w) {
  const int n = w.count();
  auto& t = w.types;
  if (n >= 3) {
    for (int i = 1; i < n - 1; ++i) {
      if ((t[i] == ES || t[i] == CS) && t[i - 1] == EN && t[i + 1] == EN)
        t[i] = EN;
      else if (t[i] == CS && t[i - 1] == AN && t[i + 1] == AN)
        t[i] = AN;
    }
  }
  trace_work(w, "resolve_weak_type: after change_seperators");
  for (int i = 0; i < n;) {
    if (t[i] != ET) {
      ++i;
      continue;
    }
    int j = i;
    while (j < n && t[j] == ET) ++j;
    if (i > 0 && j < n) {
      const int before = t[i - 1], after = t[j];
      int to = ET;
      if ((in_n(before) && after == EN) || (before == EN && in_n(after)))
        to = ON;
      else if (before == EN || after == EN)
        to = EN;
      for (int k = i; k < j; ++k) t[k] = to;
    }
    i = j;
  }
  trace_work(w, "resolve_weak_type: after change_terminators");
  for (int i = 0; i < n; ++i)
    if (t[i] == ES || t[i] == ET || t[i] == CS) t[i] = ON;
  trace_work(w, "resolve_weak_type: after change_euro_numbers");
}

void neutrals(Work& w) {
  const int n = w.count();
  auto& t = w.types;
  enum { NONE = -1 };
  for (int i = 0; i < n;) {
    if (t[i] != WS && t[i] != ON) {
      ++i;
      continue;
    }
    int j = i;
    while (j < n && (t[j] == WS || t[j] == ON)) ++j;
    const int embedding = w.levels[i] % 2 ? R : L;
    int last_strong = embedding;
    for (int k = i - 1; k >= 0; --k)
      if (t[k] == L || t[k] == R) {
        last_strong = t[k];
        break;
      }
    auto counts = [&](int k) -> int {
      if (k < 0 || k >= n) return embedding;
      switch (t[k]) {
        case L: return L;
        case R: return R;
        case AN: return R;
        case EN: return last_strong;
        case B:
        case S: return NONE;
        default: return NONE;
      }
    };
    const int left = counts(i - 1), right = counts(j);
    const int to = left == right ? left : embedding;
    if (to != NONE)
      for (int k = i; k < j; ++k) t[k] = to;
    i = j;
  }
}

void implicit_levels(Work& w) {
  const int n = w.count();
  auto& t = w.types;
  auto& lv = w.levels;
  for (int i = 0; i < n; ++i) {
    if (lv[i] % 2) {
      if ((t[i] == L || t[i] == EN || t[i] == AN) && lv[i] < 15) ++lv[i];
      continue;
    }
    if (t[i] == R) {
      if (lv[i] < 15) ++lv[i];
    } else if (t[i] == AN) {
      if (lv[i] < 14) lv[i] += 2;
    } else if (t[i] == EN) {
      int j = i;
      while (j < n && t[j] == EN && lv[j] % 2 == 0) ++j;
      const bool after_l = i > 0 && t[i - 1] == L;
      if (!after_l || j == n)
        for (int k = i; k < j; ++k)
          if (lv[k] < 14) lv[k] += 2;
      i = j - 1;
    }
  }
}

void reorder(Work& w) {
  const int n = w.count();
  auto& t = w.types;
  auto& lv = w.levels;
  // Trailing white space and segment separators of each paragraph, and of the
  // text, take the paragraph's base level; a separator that of the next paragraph.
  // Escape sequences among them keep level 0: a run lifted with them would
  // reverse their bytes.
  for (int i = 0; i <= n; ++i) {
    if (i < n && t[i] != B) continue;
    for (int k = i - 1; k >= 0 && (t[k] == WS || t[k] == S); --k)
      if (!w.in_sequence[k]) lv[k] = w.base[k];
    if (i < n) lv[i] = w.base[i];
  }
  if (n == 0) return;
  int highest = *std::max_element(lv.begin(), lv.end());
  int lowest = *std::min_element(lv.begin(), lv.end());
  int lowest_odd = lowest | 1;
  for (int level = highest; level >= lowest_odd; --level) {
    for (int i = 0; i < n;) {
      if (lv[i] < level) {
        ++i;
        continue;
      }
      int j = i;
      while (j < n && lv[j] >= level) ++j;
      std::reverse(w.chars.begin() + i, w.chars.begin() + j);
      std::reverse(lv.begin() + i, lv.begin() + j);
      std::reverse(t.begin() + i, t.begin() + j);
      for (int k = i; k < j; ++k) {
        w.chars[k] = mirror_bracket(w.chars[k]);
        --lv[k];
      }
      i = j;
    }
  }
}

}  // namespace

namespace zss_int {
int bidi_type(zsswc wc) {
  auto it = std::upper_bound(type_table.begin(), type_table.end(), wc,
                             [](zsswc v, const TypeRow& r) { return v < r.from; });
  if (it == type_table.begin()) return ON;
  --it;
  return wc <= it->to ? it->type : ON;
}
}  // namespace zss_int

// ---- Tests ------------------------------------------------------------------------------

extern "C" int ZSSbidi_locale(void) { return locale.flags & ZSS_LOC_BIDI; }

extern "C" int ZSSisASCII(const unsigned char* s, int n) {
  for (int i = 0; i < n && s[i]; ++i)
    if (s[i] >= 128) return 0;
  return 1;
}

extern "C" int ZSSisBIDI_wc(zsswc wc) {
  if (zss_old_bidi) return old_ZSSisBIDI_wc(wc);
  if (wc <= 154) return 0;
  zss_charset* cs = nullptr;
  if (zss_find_zss(wc, &cs, nullptr) < 0 || cs == nullptr) return 0;
  return (cs->flags & 1) ? 1 : 0;
}

extern "C" int ZSSisBIDI_wcs(const zsswc* s, int n) {
  for (int i = 0; i < n && s[i]; ++i)
    if (is_rtl_char(s[i])) return 1;
  return 0;
}

extern "C" int ZSSisBIDI(const unsigned char* s, int n) {
  for (int i = 0; i < n && s[i];) {
    if (s[i] != LEAD) {
      if (is_rtl_char(s[i])) return 1;
      ++i;
      continue;
    }
    if (!whole4(s + i, n - i)) break;
    if (is_rtl_char(decode4(s + i))) return 1;
    i += 4;
  }
  return 0;
}

extern "C" int old_ZSSisBIDI_wc(zsswc wc) { return wc >= 224 && wc <= 250; }

extern "C" int old_ZSSisBIDI_wcs(const zsswc* s, int n) {
  for (int i = 0; i < n && s[i]; ++i)
    if (old_ZSSisBIDI_wc(s[i])) return 1;
  return 0;
}

// Under the older rule no four-byte character runs right to left; one that the
// text does not hold whole ends the look.
extern "C" int old_ZSSisBIDI(const unsigned char* s, int n) {
  for (int i = 0; i < n && s[i];) {
    if (s[i] == LEAD) {
      if (!whole4(s + i, n - i)) break;
      i += 4;
      continue;
    }
    if (old_ZSSisBIDI_wc(s[i])) return 1;
    ++i;
  }
  return 0;
}

// ---- Reordering ---------------------------------------------------------------------------

extern "C" void ZSSreverse_zssmbs(zssmbs dst, const unsigned char* src, int n) {
  enum Kind { BYTE, WIDE, ESC, FEATURE };
  struct Unit {
    int start, len;
    Kind kind;
  };
  std::vector<Unit> units;
  std::vector<unsigned char> features;  // control features in source order
  bool special = false;
  int state = 0, count = 0;
  for (int i = 0; i < n && src[i];) {
    const MbChar ch = char_at(src + i, n - i);
    if (ch.len == 0) break;
    const int r = esc_seq(esc_input(ch.wc), &state, &count);
    if (r == 2 && !units.empty() && units.back().kind == ESC && units.back().start + units.back().len == i) {
      units.back().len += ch.len;  // a four-byte character of a sequence stays inside it
      special = true;
    } else if (r != 0) {
      units.push_back({i, ch.len, ESC});
      special = true;
    } else if (ch.len == 4) {
      units.push_back({i, 4, WIDE});
    } else if (is_cf(ch.wc)) {
      // Beyond 256 the text is warned about, once (at the 257th); every feature
      // keeps its place in the order all the same.
      if (static_cast<int>(features.size()) == kMaxFeatures) zss_error("ZSSreverse_zssmbs", 2, 45, kMaxFeatures);
      features.push_back(src[i]);
      units.push_back({i, 1, FEATURE});
      special = true;
    } else {
      units.push_back({i, 1, BYTE});
    }
    i += ch.len;
  }
  // Escape sequences and control features keep their order: each place of one
  // takes the next one of the source, so that a sequence that switches an
  // attribute on still stands before the characters it was before, and the one
  // that switches it off after them.
  std::vector<const Unit*> sequences;
  for (const Unit& unit : units)
    if (unit.kind == ESC) sequences.push_back(&unit);
  int out = 0;
  size_t next_feature = 0, next_sequence = 0;
  for (auto it = units.rbegin(); it != units.rend(); ++it) {
    if (special && it->kind == FEATURE) {
      dst[out++] = features[next_feature++];
      continue;
    }
    const Unit& from = it->kind == ESC ? *sequences[next_sequence++] : *it;
    memcpy(dst + out, src + from.start, static_cast<size_t>(from.len));
    out += from.len;
  }
  dst[out] = 0;
}

namespace {
// The field reversal; map, when given, receives the source index of each
// output position (in the index type of the caller).
template <typename Index>
void field_reverse(zsswc* dst, const zsswc* src, int n, Index* map) {
  int len = 0;
  while (len < n && src[len]) ++len;
  int lead = 0;
  while (lead < len && src[lead] == ' ') ++lead;
  int trail = 0;
  while (trail < len - lead && src[len - 1 - trail] == ' ') ++trail;
  const int stop = len - trail;

  int out = 0;
  auto put = [&](int from) {
    dst[out] = src[from];
    if (map) map[out] = static_cast<Index>(from);
    ++out;
  };
  for (int i = 0; i < lead; ++i) put(i);

  // Pending left-to-right run as indexes into src.
  std::vector<int> run;
  auto flush = [&] {
    size_t body = run.size();
    while (body > 0 && src[run[body - 1]] == ' ') --body;
    for (size_t k = body; k-- > 0;) put(run[k]);
    for (size_t k = body; k < run.size(); ++k) put(run[k]);
    run.clear();
  };
  int state = 0, count = 0;
  for (int i = lead; i < stop; ++i) {
    const zsswc c = src[i];
    const bool in_seq = esc_seq(esc_input(c), &state, &count) != 0;
    const bool ltr = !in_seq && !is_cf(c) && !is_ldc(c) && !is_rtl_char(c);
    if (ltr) {
      if (c == ' ' && run.empty())
        put(i);
      else
        run.push_back(i);
      continue;
    }
    flush();
    put(i);
  }
  flush();
  for (int i = stop; i < len; ++i) put(i);
  dst[out] = 0;
}
}  // namespace

namespace zss_int {
void field_reverse_indexed(zsswc* dst, const zsswc* src, int n, int* map) { field_reverse(dst, src, n, map); }
}  // namespace zss_int

extern "C" void ZSSfield_reverse_zsswcs(zsswc* dst, const zsswc* src, int n, unsigned short* map) {
  field_reverse(dst, src, n, map);
}

extern "C" void ZSSfield_reverse_zssmbs(zssmbs dst, const unsigned char* src, int n) {
  std::vector<zsswc> w = decode(src, n);
  std::vector<zsswc> out(w.size() + 1, 0);
  w.push_back(0);
  ZSSfield_reverse_zsswcs(out.data(), w.data(), static_cast<int>(w.size()) - 1, nullptr);
  out.pop_back();
  encode(dst, out);
}

extern "C" void ZSSbidi_reverse_zssmbs(zssmbs dst, const unsigned char* src, int n) {
  Work w;
  w.chars = decode(src, n);
  const size_t count = w.chars.size();
  w.levels.assign(count, 0);
  w.types.resize(count);
  w.base.assign(count, 1);
  w.in_sequence.assign(count, 0);
  for (size_t i = 0; i < count; ++i) w.types[i] = bidi_type(w.chars[i]);
  explicit_levels(w);
  trace_work(w, "after resolve_explicit_levels");
  weak_types(w);
  trace_work(w, "after resolve_weak_type");
  neutrals(w);
  trace_work(w, "after resolve_neutrals");
  implicit_levels(w);
  trace_work(w, "after resolve_implicit_levels");
  reorder(w);
  trace_work(w, "after reorder_resolved_levels");
  encode(dst, w.chars);
  if (trace()) {
    fputs("\nbefore ZSSbidi_reverse_zssmbs\n", stderr);
    fprintf(stderr, "Input : %.*s\n", n, reinterpret_cast<const char*>(src));
    fprintf(stderr, "Output: %s\n", reinterpret_cast<const char*>(dst));
    fputs("after ZSSbidi_reverse_zssmbs\n", stderr);
  }
}

// ---- Mirroring ---------------------------------------------------------------------------

extern "C" int ZSSmirror(char* s, int n) {
  const char* table = mirror_table;
  if (table == nullptr || table[0] == 0) return 0;
  const size_t tlen = strlen(table);
  int looked = 0;
  int state = 0, count = 0;
  for (int i = 0; i < n && s[i]; ++i, ++looked) {
    // The bytes after 0x9B are the set and code bytes of a four-byte character
    // (also of one cut short by n or a NUL), never brackets: they are looked
    // at and kept, so the character stays itself.
    if (static_cast<unsigned char>(s[i]) == LEAD) {
      for (int k = 1; k < 4 && i + 1 < n && s[i + 1]; ++k, ++i, ++looked) {
      }
      esc_seq(esc_input(0x9B000000u), &state, &count);
      continue;
    }
    // An escape sequence keeps its bytes: its parameters are values, not text.
    if (esc_seq(static_cast<unsigned char>(s[i]), &state, &count) != 0) continue;
    // ':' separates the pairs of the table; it is never a character to mirror.
    if (s[i] == ':') continue;
    const char* hit = static_cast<const char*>(memchr(table, s[i], tlen));
    if (hit == nullptr) continue;
    size_t k = static_cast<size_t>(hit - table);
    if (k + 1 < tlen && table[k + 1] != ':')
      s[i] = table[k + 1];
    else if (k > 0)
      s[i] = table[k - 1];
  }
  return looked;
}

extern "C" void ZSSset_mirror_characters(const char* table) {
  if (mirror_copy != nullptr) {
    mal_free(mirror_copy);
    mirror_copy = nullptr;
  }
  if (table == nullptr || table[0] == 0) {
    mirror_table = kBuiltinMirror;
  } else if (strcmp(table, "empty") == 0) {
    mirror_table = nullptr;
  } else {
    mirror_copy = mal_strsave(table, 0x12, 0);
    mirror_table = mirror_copy;
  }
}

extern "C" void ZSSbidi_init(void) {
  if (BaseIsTW() || BaseIsTwPrint()) return;
  type_table.assign(std::begin(kBuiltinTypes), std::end(kBuiltinTypes));
  if (trace()) trace_table("Default");
  if (!(locale.flags & ZSS_LOC_BIDI) || locale.int_factor == 4) return;
  // Types from the fonts of the locale: a right-to-left font gives R, the
  // built-in font L, a left-to-right font the built-in type. The rows hold the
  // internal characters of the external codes 1-255; codes without a character
  // are left out.
  struct Cell {
    zsswc wc;
    int type;
  };
  std::vector<Cell> cells;
  for (unsigned code = 1; code <= 255; ++code) {
    zss_range* r = find_in(curset, code);
    if (r == nullptr) continue;
    zsswc wc = calc_in(code, r);
    int font = r->font;
    int dir = font >= 1 && font <= locale.nfonts && locale.fonts ? locale.fonts[font - 1].direction : 0;
    int type = dir == 1 ? R : dir == 0 ? L : builtin_type(wc);
    cells.push_back({wc, type});
  }
  std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.wc < b.wc; });
  std::vector<TypeRow> rows;
  for (size_t i = 0; i < cells.size();) {
    size_t j = i + 1;
    while (j < cells.size() && cells[j].type == cells[i].type && cells[j].wc == cells[j - 1].wc + 1) ++j;
    if (cells[i].type != ON) rows.push_back({cells[i].wc, cells[j - 1].wc, cells[i].type});
    i = j;
  }
  type_table = rows;
  if (trace()) trace_table("Constructed table for BIDI");
}
