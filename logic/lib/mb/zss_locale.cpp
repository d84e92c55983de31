// Locales: start-up of the text library, the locale file and the font lists, the
// selection of the current locale, the built-in ISO 8859-1 default that start-up
// installs before any file is read, and questions about characters, sets and
// fonts of the current locale.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hash.h"
#include "install.h"
#include "mal.h"
#include "resource.h"
#include "shm.h"
#include "shmdir.h"
#include "stream.h"
#include "textutil.h"
#include "user.h"
#include "zss.h"
#include "zss_int.h"

extern "C" {
// Holds the library's current locale state (the locale record, the current set and the ISO flag)
// and sets it up. ZSSinitialize reads the compiled set data and the locale file once; ZSSsetlocale
// then picks a record by name and installs its set, Unicode maps, font list, C locale and LANG,
// and derives single-byte bounds. A built-in ISO 8859-1 default is swapped in by
// ZSSset_default_locale and out by ZSSreset_default_locale, which saves and restores the set
// table, and every failed selection ends by reinstalling it through fail_selection. Locale records
// live in a hash table that is either found in the shared-memory region or read from the file line
// by line through parse_locale_line. The character, set and font queries read this state, so they
// answer for whichever selection was made last.
zss_locale locale;
zss_charset* curset;
int is_iso88591;
// 1 for little-endian and 2 for big-endian, taken from the compiler so it holds before start-up;
// ZSSinitialize measures it again at run time.
int zss_byteorder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 2;  // also before start-up
int zss_old_bidi;
}

namespace zss_int {
bool default_installed = false;
bool initialised = false;
bool warnings_enabled = false;
int shared_flags = 0;

int font_width(int font) {
  // Font n is entry n-1 of the list. Numbers outside 1..nfonts, or no list at all (after a reset),
  // get width 1: font 3 of a two-font list gives 1.
  if (font >= 1 && font <= locale.nfonts && locale.fonts) return locale.fonts[font - 1].width;
  return 1;  // font 0, the built-in range, has no entry in the font list
}
}  // namespace zss_int

namespace {

using namespace zss_int;

// The bit of DEBUG_LEVEL that turns on trace output to stderr.
constexpr uint32_t kTraceBit = 0x100000;
// At most this many fields are split from the text after the colon of a locale line.
constexpr int kMaxFields = 50;

char default_locale_name[] = "ISO-8859-1";
char default_nls_name[] = "NULL";
char default_set_name[] = "ISO88591";
char default_set_descr[] = "default charset";
char default_font_name[] = "iso8859-1";

// Width 1 and 0 in the last field, where install_fonts writes 1 or -1.
zss_setinfo default_font = {default_font_name, 1, 0};

// External 1-255 are internal 1-255, one byte, font 0, no operation.
zss_range default_range = {1, 255, 1, 255, 1, 255, 1, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr};
// The one-entry index is given to default_set twice, so both binary searches find default_range
// for any code 1-255.
zss_range* default_index[1] = {&default_range};

// Set number 0, with the single identity range.
zss_charset default_set = {0, default_set_name, default_set_descr, 1, &default_range, default_index,
                           default_index, 1, 1, 0};

// Holds only default_set while the default is installed, and zss.sets points at it for that time.
zss_settable default_table;
zss_settable* saved_table = nullptr;  // current before the default replaced it

// Locale records keyed by name: either built in process memory, or a table taken from the
// shared-memory region.
hash_tbl* locale_table = nullptr;
// Set by ZSSdontreadunicode; after that, selections clear the Unicode maps instead of reading
// them.
bool dont_read_unicode = false;
bool silent_saved_null = false;  // ZSSsilent(1) found no handler installed

// Minimum, maximum, forms minimum and forms maximum; fill_internal_bounds uses index i % 4, so the
// multi-byte and single-byte groups get the same values.
constexpr int kDefaultBounds[4] = {1, 247, 32, 122};

// The default range maps external codes to the same internal codes, so the internal and external
// bounds are equal in both groups.
zss_locale default_locale() {
  zss_locale l{};
  l.set = 0;
  l.name = default_locale_name;
  l.nlsname = default_nls_name;
  l.setname = default_set_name;
  l.fonts = &default_font;
  l.nfonts = 1;
  l.int_factor = l.ext_factor = 1;
  l.zss_min = l.zss_1b_min = 1;
  l.zss_max = l.zss_1b_max = 247;
  l.zss_fmin = l.zss_1b_fmin = 32;
  l.zss_fmax = l.zss_1b_fmax = 122;
  l.flags = 0;
  l.ext_min = l.ext_1b_min = 1;
  l.ext_max = l.ext_1b_max = 247;
  l.ext_fmin = l.ext_1b_fmin = 32;
  l.ext_fmax = l.ext_1b_fmax = 122;
  return l;
}

// Only reports with an odd severity are written, and they end the process with status 1;
// severity-2 reports are dropped.
void silent_handler(int severity, char* message) {
  if (!(severity & 1)) return;
  fputs(message, stderr);
  exit(1);
}

// Allocation function of the locale hash table. Sizes above 0x7FFFFFFF are refused because
// ZSSmalloc is passed an unsigned size, and the memory is zeroed.
void* table_alloc(size_t n) {
  if (n > 0x7FFFFFFFu) return nullptr;
  void* p = ZSSmalloc(static_cast<unsigned>(n));
  if (p) memset(p, 0, n);
  return p;
}

// One line of at most kLineMax bytes without its line end; *too_long when the
// line was longer (the rest of it is read and dropped). NULL at the end.
char* read_line(STREAM* s, char* buf, bool* too_long) {
  *too_long = false;
  // Room for kLineMax+1 characters and the NUL, so a length over kLineMax shows that the line did
  // not fit.
  char piece[kLineMax + 2];
  if (sgets(piece, sizeof piece, s) == nullptr) return nullptr;
  size_t len = strlen(piece);
  if (len > static_cast<size_t>(kLineMax)) {
    *too_long = true;
    char rest[sizeof piece];
    while (len == sizeof piece - 1 && sgets(rest, sizeof rest, s) != nullptr) len = strlen(rest);
    // Cut to kLineMax so that the caller's buffer of kLineMax+1 bytes holds it.
    piece[kLineMax] = 0;
  }
  memcpy(buf, piece, strlen(piece) + 1);
  return buf;
}

// Newline is not skipped, so a line that holds only its line end is not seen as empty here.
char* skip_blanks(char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  return p;
}

// Converts each external bound the line gave through the locale's own set. The error locale names
// this record while the conversions run, and reports go through silent_handler unless warnings are
// enabled. Bounds that were not given (0) or that map to no storable value then take
// kDefaultBounds on both sides. For example, a line with only six fields leaves all four
// single-byte bounds at 1, 247, 32 and 122.
void fill_internal_bounds(zss_locale* rec) {
  ZSSsilent(1);
  const char* previous = zss.default_error_locale;
  zss_set_default_error_locale_name(rec->name);
  uint16_t* ext[8] = {&rec->ext_min,    &rec->ext_max,    &rec->ext_fmin,    &rec->ext_fmax,
                      &rec->ext_1b_min, &rec->ext_1b_max, &rec->ext_1b_fmin, &rec->ext_1b_fmax};
  int* zss[8] = {&rec->zss_min,    &rec->zss_max,    &rec->zss_fmin,    &rec->zss_fmax,
                 &rec->zss_1b_min, &rec->zss_1b_max, &rec->zss_1b_fmin, &rec->zss_1b_fmax};
  // A code whose internal value internal text cannot hold (155 of a set that
  // maps it so) is no character: its bound takes the default too.
  for (int i = 0; i < 8; ++i)
    if (*ext[i] != 0) {
      const zsswc wc = ZSSextwc2zsswc_id(*ext[i], rec->set);
      *zss[i] = storable(wc) ? static_cast<int>(wc) : 0;
    }
  zss_set_default_error_locale_name(previous);  // later reports do not name this locale
  ZSSsilent(0);
  for (int i = 0; i < 8; ++i) {
    if (*zss[i] != 0) continue;
    *zss[i] = kDefaultBounds[i % 4];
    *ext[i] = static_cast<uint16_t>(kDefaultBounds[i % 4]);
  }
}

// Trace dump of a record, its bounds printed in four groups: external multi-byte, external
// single-byte, internal multi-byte, internal single-byte.
void dump_locale(const zss_locale* r) {
  fprintf(stderr, "ZSS locale         : %s\n", r->name);
  fprintf(stderr, "ZSS characterset   : %s\n", r->setname);
  fprintf(stderr, "NLS locale         : %s\n", r->nlsname);
  fprintf(stderr, "Internal Factor    : %d\n", r->int_factor);
  fprintf(stderr, "Database Factor    : %d\n", r->ext_factor);
  const unsigned groups[4][4] = {
      {r->ext_min, r->ext_max, r->ext_fmin, r->ext_fmax},
      {r->ext_1b_min, r->ext_1b_max, r->ext_1b_fmin, r->ext_1b_fmax},
      {static_cast<unsigned>(r->zss_min), static_cast<unsigned>(r->zss_max), static_cast<unsigned>(r->zss_fmin),
       static_cast<unsigned>(r->zss_fmax)},
      {static_cast<unsigned>(r->zss_1b_min), static_cast<unsigned>(r->zss_1b_max),
       static_cast<unsigned>(r->zss_1b_fmin), static_cast<unsigned>(r->zss_1b_fmax)},
  };
  const char* titles[4] = {"Multi byte strings (external):\n", "Single byte strings (external):\n",
                           "Multi byte strings (zss):\n", "Single byte strings (zss):\n"};
  for (int g = 0; g < 4; ++g) {
    fputs(titles[g], stderr);
    fprintf(stderr, " Database min.     : 0x%x\n", groups[g][0]);
    fprintf(stderr, " Database max.     : 0x%x\n", groups[g][1]);
    fprintf(stderr, " Forms min.        : 0x%x\n", groups[g][2]);
    fprintf(stderr, " Forms max.        : 0x%x\n", groups[g][3]);
  }
  fprintf(stderr, " BIDI              : %d\n", r->flags & ZSS_LOC_BIDI);
  fputs("-------------------------------------\n", stderr);
}

// next goes on to the following line; fatal stops the reading and makes ZSSread_locales return -1.
enum class LineResult { next, fatal };

// One line of the locale file.
LineResult parse_locale_line(char* line, const char* file) {
  // The line format is name ':' fields, the fields split at ',', ':' or ';' with blanks trimmed.
  // Field 0 is the set, 1 the NLS name, 2-5 the external multi-byte bounds, 6-9 the single-byte
  // bounds, 10 the bidi flag, and 11-12 the internal and external factors.
  const bool trace = (DEBUG_LEVEL & kTraceBit) != 0;
  char* p = skip_blanks(line);
  // Blank lines and lines starting with '#' or '!' are comments; a line without a colon is skipped
  // without a report.
  if (*p == 0 || *p == '#' || *p == '!') return LineResult::next;
  char* colon = strchr(p, ':');
  if (colon == nullptr) return LineResult::next;
  *colon = 0;
  const char* name = p;
  if (trace) fprintf(stderr, "%s ... ", name);
  // The first definition of a name wins, including one already in a table that an earlier read
  // filled.
  if (hash_psearch(locale_table, name) != nullptr) {
    if (trace) fputs("already loaded.\n", stderr);
    return LineResult::next;
  }
  char* argv[kMaxFields + 1];
  char fieldbuf[kLineMax + 1];
  char* rest = colon + 1;
  char** fields = *rest ? fill_arglist(argv, kMaxFields, fieldbuf, sizeof fieldbuf, rest, ",:;", " \t", 0) : nullptr;
  int nfields = 0;
  if (fields != nullptr)
    while (fields[nfields]) ++nfields;
  // Fewer than two fields means no set or no NLS name: the line is reported at severity 2 and
  // skipped.
  if (nfields < 2) {
    zss_error("ZSSread_locales", 2, 27, file, name);
    return LineResult::next;
  }
  int set = zss_find_set(fields[0]);
  if (set < 0) {
    zss_error("ZSSread_locales", 2, 25, fields[0], name);
    return LineResult::next;
  }
  zss_charset* cs = zss.sets->sets[set];
  // A set without ranges is reported but the locale is still stored; ZSSsetlocale refuses it when
  // it is selected.
  if (cs->nranges <= 0) zss_error("ZSSread_locales", 2, 50, fields[0], name);
  if (trace) fprintf(stderr, "set %d (%s) ...", set, fields[0]);

  zss_locale tmp{};
  tmp.set = set;
  tmp.int_factor = tmp.ext_factor = 1;
  // The value is taken modulo 65536, so "70000" becomes 4464.
  auto bound = [](const char* f) { return static_cast<uint16_t>(atoi(f) & 0xFFFF); };
  if (nfields >= 6) {
    tmp.ext_min = bound(fields[2]);
    tmp.ext_max = bound(fields[3]);
    tmp.ext_fmin = bound(fields[4]);
    tmp.ext_fmax = bound(fields[5]);
  }
  if (nfields >= 10) {
    tmp.ext_1b_min = bound(fields[6]);
    tmp.ext_1b_max = bound(fields[7]);
    tmp.ext_1b_fmin = bound(fields[8]);
    tmp.ext_1b_fmax = bound(fields[9]);
  }
  if (nfields >= 11 && fields[10][0] == '1') tmp.flags |= ZSS_LOC_BIDI;
  if (nfields >= 13) {
    tmp.int_factor = atoi(fields[11]);
    tmp.ext_factor = atoi(fields[12]);
    // Factors outside 1-4 end the whole reading, unlike the other line errors, which only skip the
    // line.
    if (tmp.int_factor < 1 || tmp.int_factor > 4) {
      zss_error("ZSSread_locales", 1, 48, tmp.int_factor);
      return LineResult::fatal;
    }
    if (tmp.ext_factor < 1 || tmp.ext_factor > 4) {
      zss_error("ZSSread_locales", 1, 49, tmp.ext_factor);
      return LineResult::fatal;
    }
  }
  // No room for the record ends the reading: a table without this locale
  // would be taken as the whole file.
  auto* rec = static_cast<zss_locale*>(ZSSmalloc(sizeof(zss_locale)));
  if (rec == nullptr) return LineResult::fatal;
  *rec = tmp;
  rec->name = ZSSstrsave(name);
  rec->nlsname = ZSSstrsave(fields[1][0] ? fields[1] : "NULL");
  rec->setname = ZSSstrsave(fields[0]);
  if (!rec->name || !rec->nlsname || !rec->setname) return LineResult::fatal;
  // A bidi locale marks its set with flag bit 1.
  if (rec->flags & ZSS_LOC_BIDI) cs->flags |= 1;
  // Needs rec->set and rec->name already filled in.
  fill_internal_bounds(rec);
  hash_link(locale_table, rec);
  if (trace) {
    fputs("stored.\n", stderr);
    dump_locale(rec);
  }
  return LineResult::next;
}

// The font lists that read_fonts made: each a block of group A with the
// entries followed by their names, kept for the process, so that the fonts
// ZSSsetinfo gave stay good whatever is selected later. A selection that reads
// a list equal to one made before takes that one: a process that selects
// locales again and again holds one block per distinct list.
struct font_block {
  // Points just past the block header, or is NULL when the list is empty.
  zss_setinfo* fonts;
  int count;
  font_block* next;
};
// Newest block first.
font_block* font_blocks = nullptr;

struct font_line {
  std::string name;
  int width;
};

// Same count, and the same names and widths in the same order.
bool same_fonts(const font_block* b, const std::vector<font_line>& read) {
  if (b->count != static_cast<int>(read.size())) return false;
  for (size_t i = 0; i < read.size(); ++i)
    if (read[i].name != b->fonts[i].name || read[i].width != b->fonts[i].width) return false;
  return true;
}

// The fonts read as the current font list.
void install_fonts(const std::vector<font_line>& read) {
  font_block* b = font_blocks;
  while (b && !same_fonts(b, read)) b = b->next;
  if (!b) {
    // One allocation holds the header, the entries and then the names, each with its NUL; two
    // fonts "a" and "bc" take sizeof(font_block) + 2*sizeof(zss_setinfo) + 2 + 3 bytes.
    size_t bytes = sizeof(font_block) + read.size() * sizeof(zss_setinfo);
    for (const font_line& f : read) bytes += f.name.size() + 1;
    b = static_cast<font_block*>(mal_allocater(static_cast<long>(bytes), MAL_GROUP_A | MAL_ZERO, 0, nullptr));
    b->fonts = read.empty() ? nullptr : reinterpret_cast<zss_setinfo*>(b + 1);
    b->count = static_cast<int>(read.size());
    char* names = reinterpret_cast<char*>(reinterpret_cast<zss_setinfo*>(b + 1) + read.size());
    for (size_t i = 0; i < read.size(); ++i) {
      const std::string& name = read[i].name;
      memcpy(names, name.c_str(), name.size() + 1);
      b->fonts[i] = {names, read[i].width,
                     (name.find("8859-6") != std::string::npos || name.find("8859-8") != std::string::npos) ? 1 : -1};
      names += name.size() + 1;
    }
    b->next = font_blocks;
    font_blocks = b;
  }
  // The locale record copied by ZSSsetlocale now points at the kept block, not at any file buffer.
  locale.fonts = b->fonts;
  locale.nfonts = b->count;
}

// Reads the font list of the current locale.
int read_fonts() {
  // The font file is lib/locale/ followed by the locale name.
  char file[300];
  snprintf(file, sizeof file, "lib/locale/%s", locale.name);
  STREAM* s = open_data(file, "rt");
  if (s == nullptr) {
    zss_error("read_fonts", 1, 33, file);
    return -1;
  }
  auto skipped = [](const char* l) { return l[0] == 0 || l[0] == '#' || l[0] == '!' || l[0] == '\n'; };
  char line[kLineMax + 1];
  char name[kLineMax + 1];
  bool too_long = false;
  int count = 0, lineno = 0;
  bool bad = false;
  // The first pass checks and counts every entry and reports each bad line by its number; nothing
  // is installed unless all lines pass.
  while (read_line(s, line, &too_long)) {
    ++lineno;
    if (skipped(line)) continue;
    int width = 0;
    if (too_long || sscanf(line, "%255s %d", name, &width) != 2 || width <= 0) {
      zss_error("read_fonts", 1, 34, lineno, file);
      bad = true;
    }
    ++count;
  }
  if (bad) {
    sclose(s);
    return -1;
  }
  // Rewinds for the second pass, which stores the entries.
  if (sseek(s, 0, 0) != 0) {
    zss_error("read_fonts", 1, 35);
    sclose(s);
    return -1;
  }
  std::vector<font_line> fonts;
  // Stops at the count from the first pass, or earlier if the file has since got shorter.
  while (static_cast<int>(fonts.size()) < count && read_line(s, line, &too_long)) {
    if (skipped(line)) continue;
    int width = 0;
    if (too_long || sscanf(line, "%255s %d", name, &width) != 2 || width <= 0) {
      zss_error("read_fonts", 1, 34, static_cast<int>(fonts.size()) + 1, file);  // the file changed between the passes
      sclose(s);
      return -1;
    }
    fonts.push_back({name, width});
  }
  sclose(s);
  install_fonts(fonts);
  return 0;
}

// Reads lib/unicode/<set>.U2N as table 1 and <set>.N2U as table 2; a map that cannot be read is
// reported at severity 2 and the selection goes on.
void read_unicode_maps(const char* set_name) {
  if (dont_read_unicode) {
    pNat2Uni = pUni2Nat = nullptr;
    return;
  }
  static const struct {
    const char* suffix;
    int which;
  } maps[] = {{".U2N", 1}, {".N2U", 2}};
  for (const auto& m : maps) {
    char path[ZSS_PATHSIZE];
    snprintf(path, sizeof path, "lib/unicode/%s%s", set_name, m.suffix);
    if (UNIread_mapping_table(path, 0, 0, m.which) != 0) zss_error("ZSSsetlocale", 2, 24, path);
  }
}

// The built-in default again after a failed selection, so that the process can
// still convert the text of its reports.
int fail_selection() {
  // The reset comes first because ZSSset_default_locale does nothing while the default is already
  // installed.
  ZSSreset_default_locale();
  ZSSset_default_locale();
  return -1;
}

}  // namespace

// ---- The built-in default ---------------------------------------------------------

extern "C" int ZSSset_default_locale(void) {
  // Returns 1 only when it installs the default; a second call returns 0 and leaves saved_table
  // alone.
  if (default_installed) return 0;
  default_installed = true;
  default_table.sets[0] = &default_set;
  default_table.nsets = 1;
  // zss.sets goes back to this value on the reset.
  saved_table = zss.sets;
  zss.sets = &default_table;
  locale = default_locale();
  curset = &default_set;
  is_iso88591 = 1;
  al_setres_by_name("locale", default_locale_name, 0);
  init_iso_defaults();
  ZSSbidi_init();  // text classified before the first selection finds a table
  return 1;
}

extern "C" int ZSSreset_default_locale(void) {
  // Returns -1 when the default is not installed, and then changes nothing.
  if (!default_installed) return -1;
  locale.fonts = nullptr;
  locale.nfonts = 0;
  // With curset NULL and the flag cleared, iso_mode stays true until the next selection.
  curset = nullptr;
  is_iso88591 = 0;
  default_installed = false;
  zss.sets = saved_table;
  saved_table = nullptr;
  return 0;
}

// ---- Start-up and selection ---------------------------------------------------------

extern "C" void GetZssOFilename(char* dst) {
  // dst must hold 64 bytes.
  if (BaseIsTW())
    strcpy(dst, "lib/zss_tw");
  else
    snprintf(dst, 64, "lib/zss_c%s", get_release());
}

extern "C" void GetZssLocFilename(char* dst) {
  snprintf(dst, 64, BaseIsTW() ? "lib/zss_loc%s" : "lib/zss_locale%s", get_release());
}

extern "C" int ZSSinitialize(zss_error_handler handler) {
  zss_set_error_handler(handler);
  // The handler is replaced on every call, even once start-up is done.
  if (initialised) return 0;
  // When a shared-memory region is linked, tshellptrs[4] is used as the base or as the contents,
  // depending on the region type.
  if (shm_linked() > 0 && tshellptrs != nullptr) {
    if (shmGetShmType() == 1)
      sds_set_base(tshellptrs[4]);
    else
      shmSetShmContents(&tshellptrs[4]);
  } else if (DEBUG_LEVEL & kTraceBit) {
    fputs("ZSSinitialize: no shared memory available\n", stderr);
    fputs("\tCharactersets and locales will be loaded in process memory\n", stderr);
  }
  // Puts the saved set table back in place of default_table before the compiled data is read.
  ZSSreset_default_locale();
  zss_old_bidi = getvar("OLD_BIDI") != nullptr;
  char file[64];
  GetZssOFilename(file);
  // initialised stays false after a failure, so the next call tries start-up again.
  if (ZSSread_compiled_data(file, 0, 0) != 0) {
    zss_error("ZSSsetlocale", 1, 24, file);
    return fail_selection();
  }
  // No locale file is read when BaseIsTW holds.
  if (!BaseIsTW() && ZSSread_locales(0, 0) != 0) return fail_selection();
  const uint16_t one = 1;
  zss_byteorder = *reinterpret_cast<const unsigned char*>(&one) == 1 ? 1 : 2;
  initialised = true;
  return 0;
}

extern "C" int ZSSsetlocale(const char* name, zss_error_handler handler) {
  if (ZSSinitialize(handler) != 0) return fail_selection();
  ZSSreset_default_locale();
  // A NULL name selects the built-in default, with its bidi table.
  if (name == nullptr) {
    ZSSset_default_locale();
    ZSSbidi_init();
    return 0;
  }
  init_iso(name);
  // Set from the name alone, whether or not a record is found.
  is_iso88591 = strcmp(name, "ISO88591") == 0 || strcmp(name, "ISO-8859-1") == 0;
  zss_locale* rec = ZSSfind_locale(name);
  // An unknown name gets the default set; that set has one range, so it passes the check below and
  // returns 0 at the default_installed test.
  if (rec == nullptr) {
    ZSSset_default_locale();
    ZSSbidi_init();
  } else {
    locale = *rec;
    curset = set_by_number(rec->set);
  }
  if (curset == nullptr || curset->nranges <= 0) {
    zss_error("ZSSsetlocale", 1, 50, locale.setname ? locale.setname : "", locale.name ? locale.name : "");
    return fail_selection();
  }
  read_unicode_maps(curset->name);
  // With the default in place, the fonts, the C locale and LANG are left as they were.
  if (default_installed) return 0;
  if (!BaseIsTW() && !BaseIsTwPrint() && read_fonts() != 0) return fail_selection();
  // Single-byte until some range takes more than one external byte.
  locale.flags |= ZSS_LOC_SINGLEBYTE;
  for (int i = 0; i < curset->nranges; ++i) {
    const zss_range& r = curset->ranges[i];
    // A range may not name a font beyond the list, so that ZSSsetinfo and font_width find an entry
    // for it.
    if (!BaseIsTW() && !BaseIsTwPrint() && r.font > locale.nfonts) {
      zss_error("ZSSsetlocale", 1, 36, r.font, locale.setname, locale.name);
      return fail_selection();
    }
    if (r.ext_bytes > 1) locale.flags &= ~ZSS_LOC_SINGLEBYTE;
  }
  // NLS name "NULL" means setlocale with "", which takes the locale from the environment.
  const bool empty_nls = strcmp(locale.nlsname, "NULL") == 0;
  if (setlocale(LC_ALL, empty_nls ? "" : locale.nlsname) == nullptr) {
    zss_error("ZSSsetlocale", 1, 26, locale.nlsname);
    return fail_selection();
  }
  // Numbers stay in C format whatever the NLS locale is.
  setlocale(LC_NUMERIC, "C");
  if (!empty_nls) {
    // An empty name is not exported: every child process would inherit LANG=NULL.
    // The environment keeps the text itself: the one given before is freed
    // once the environment holds the new one, and the same text is not given
    // again.
    static char* given = nullptr;
    char text[300];
    snprintf(text, sizeof text, "LANG=%s", locale.nlsname);
    const char* now = getenv("LANG");
    // Exports again when nothing was given yet, the text differs, or LANG no longer points into
    // the given copy; now == given + 5 means the value after "LANG=" is still that copy.
    if (!given || strcmp(given, text) != 0 || !now || now != given + 5) {
      char* copy = mal_strsave(text, MAL_GROUP_A | MAL_FREEABLE, 0);
      // putenv keeps the pointer, so the old copy is freed only once the new one is in place; a
      // copy that putenv refused is freed.
      if (copy && putenv(copy) == 0) {
        if (given) mal_free(given);
        given = copy;
      } else if (copy) {
        mal_free(copy);
      }
    }
  }
  // Picks the codes of lowest and highest iso_weight among 1-255, skipping 0x9B, starting from 1
  // and 247. Equal weights keep the code found earlier, and the scan goes downward from 255.
  if (locale.flags & ZSS_LOC_SINGLEBYTE) {
    int lowest = 1, highest = 247;
    for (int c = 255; c >= 1; --c) {
      if (c == LEAD) continue;  // no character: 0x9B starts a four-byte one
      if (iso_weight(c) < iso_weight(lowest))
        lowest = c;
      else if (iso_weight(c) > iso_weight(highest))
        highest = c;
    }
    locale.zss_min = locale.zss_1b_min = lowest;
    locale.zss_max = locale.zss_1b_max = highest;
    // The external bounds are the internal ones converted through the current set.
    locale.ext_min = locale.ext_1b_min = static_cast<uint16_t>(ZSSzsswc2extwc(static_cast<zsswc>(lowest)));
    locale.ext_max = locale.ext_1b_max = static_cast<uint16_t>(ZSSzsswc2extwc(static_cast<zsswc>(highest)));
  }
  if (DEBUG_LEVEL & kTraceBit) fprintf(stderr, "Current locale = %s\n", locale.name);
  ZSSbidi_init();
  return 0;
}

extern "C" int ZSSread_locales(int load_shared, int verbose) {
  // When false, the region is neither searched nor written.
  bool attached = region_attached("ZSSread_locales");
  const bool trace = (DEBUG_LEVEL & kTraceBit) != 0;
  char file[64];
  GetZssLocFilename(file);
  STREAM* s = open_data(file, "rt");
  if (s == nullptr) {
    zss_error("ZSSread_locales", 2, 23, file);
    return -1;
  }
  struct stat st {};
  if (attached) {
    // The file status is taken only for region type 1, and failing to take it ends the call;
    // otherwise st stays zeroed.
    if (shmGetShmType() == 1 && stream_fstat(s, &st) != 0) {
      sclose(s);
      return -1;
    }
    if (void* found = shared_find(file, &st)) {
      if (shared_locales_ok(static_cast<hash_tbl*>(found))) {
        shared_flags |= ZSS_SHARED_LOCALES;
        locale_table = static_cast<hash_tbl*>(found);
        if (trace) fputs("Found locales in shared memory\n", stderr);
        if (verbose) fputs("ZSS: locales already loaded\n", stderr);
        sclose(s);
        return 0;
      }
      shm_region_damaged("ZSSread_locales");  // the file is read, as without the region
      attached = false;
      // A table taken from the region before is dropped, so the read builds a process table rather
      // than adding to the shared one.
      if (shm_holds(locale_table, sizeof(hash_tbl))) locale_table = nullptr;  // taken before: not added to
    }
  }
  // Loading into the region needs an attached region that may be read.
  if (load_shared && !attached) {
    if (verbose) fputs("ZSS: no shared memory\n", stderr);
    sclose(s);
    return -1;
  }
  if (verbose) fputs("ZSS: loading locales...\n", stderr);
  if (load_shared) {
    // From here on, ZSSmalloc takes its memory from the region.
    ZSSset_alloc(shm_alloc);
    if (trace) fputs("Loading locales in shared memory\n", stderr);
    if (shmGetShmType() == 1 && stream_fstat(s, &st) != 0) {
      sclose(s);
      return -1;
    }
  }
  // An existing table is reused, so a second read adds only names it does not yet hold.
  if (locale_table == nullptr) {
    zss_locale sample{};
    locale_table = creat_hash_tbl(&sample, &sample.next, &sample.name, kLocaleBuckets, HASH_KEYPTR | HASH_ALLOCFN,
                                  table_alloc);
    if (locale_table == nullptr) {
      sclose(s);
      return -1;
    }
  }
  char line[kLineMax + 1];
  bool too_long = false;
  while (read_line(s, line, &too_long)) {
    if (too_long) {
      // A longer line would be split into wrong fields: it is refused whole.
      char* p = skip_blanks(line);
      if (*p == 0 || *p == '#' || *p == '!') continue;
      if (char* colon = strchr(p, ':')) *colon = 0;
      zss_error("ZSSread_locales", 2, 27, file, p);
      continue;
    }
    if (parse_locale_line(line, file) == LineResult::fatal) {
      sclose(s);
      return -1;
    }
  }
  sclose(s);
  // The locales were read, but -1 is returned when the region has no room to record the table.
  if (load_shared && !shared_register(file, &st, locale_table)) return -1;
  return 0;
}

extern "C" zss_locale* ZSSfind_locale(const char* name) {
  // NULL before any locale file has been read.
  if (locale_table == nullptr || name == nullptr) return nullptr;
  return static_cast<zss_locale*>(hash_psearch(locale_table, name));
}

extern "C" int ZSSenumerate_locales(int (*fn)(zss_locale* rec, void* arg), void* arg) {
  // Returns 1 when no table exists; otherwise returns what loop_hash_ext returns.
  if (locale_table == nullptr) return 1;
  return loop_hash_ext(locale_table, reinterpret_cast<int (*)(void*, void*)>(fn), arg);
}

extern "C" void ZSSloop_locales(void (*fn)(zss_locale* rec)) {
  if (locale_table != nullptr) loop_hash(locale_table, reinterpret_cast<void (*)(void*)>(fn));
}

extern "C" int ZSSenablewarnings(int on) {
  // Returns its argument unchanged; while warnings are on, ZSSsilent does nothing.
  warnings_enabled = on != 0;
  return on;
}

extern "C" void ZSSdontreadunicode(void) {
  dont_read_unicode = true;
  pNat2Uni = pUni2Nat = nullptr;
}

// Calls are not counted: the first off call restores the saved handler even after several on
// calls.
extern "C" void ZSSsilent(int on) {
  if (warnings_enabled) return;
  if (on) {
    // Already silent: the handler saved by the first call stays the one restored.
    if (zss.handler == silent_handler) return;
    // Records whether there was no handler, so that off can put back NULL instead of restoring.
    silent_saved_null = zss.handler == nullptr;
    zss_save_error_handler();
    zss_set_error_handler(silent_handler);
  } else if (silent_saved_null) {
    // Nothing was installed before: restore that, not the silent handler.
    silent_saved_null = false;
    if (zss.handler == silent_handler) zss_set_error_handler(nullptr);
  } else {
    zss_restore_error_handler();
  }
}

extern "C" int ZSSis_shared(void) { return shared_flags; }
// Bits are only added here, never cleared.
extern "C" void ZSSset_shared(int bits) { shared_flags |= bits; }

extern "C" int ZSSload_in_shared_memory(int verbose) {
  char file[64];
  GetZssOFilename(file);
  if (ZSSread_compiled_data(file, 0, verbose) != 0) {
    zss_error("ZSSload_in_shared_memory", 1, 24, file);
    return -1;
  }
  // The first two reads fill process memory, and the result of the locale read is ignored.
  ZSSread_locales(0, verbose);
  hash_tbl* const own = locale_table;
  // Cleared so that the shared read builds a new table instead of filling the process one.
  locale_table = nullptr;
  // Both tables must go in whole; the process keeps its own when either does not.
  const int sets = ZSSread_compiled_data(file, 1, verbose);
  if (ZSSread_locales(1, verbose) != 0) {
    locale_table = own;
    return -1;
  }
  // Gives -1 also when only the set data failed to go into the region, even though the locales
  // went in.
  return sets != 0 ? -1 : 0;
}

// ---- Characters, sets and fonts of the current locale ---------------------------------

extern "C" int ZSSzsswc_charinfo(zss_charinfo* info, zsswc wc) {
  // Codes up to 155 stand for themselves: font 1, one byte, with the same intrinsic and external
  // value.
  if (wc <= 155) {
    *info = {1, 1, wc, static_cast<uint16_t>(wc)};
    return 0;
  }
  // The second field is 1 when the intrinsic value is under 256, else 2; for example, intrinsic
  // 0x1234 gives 2.
  if (zss_range* r = find_out(curset, wc)) {
    uint32_t intr = calc_zss_intrinsic(wc, r);
    *info = {static_cast<uint16_t>(r->font), static_cast<uint16_t>(intr < 256 ? 1 : 2), intr,
             static_cast<uint16_t>(calc_out(wc, r))};
    return 0;
  }
  // Special characters are shown as a space (32).
  if (is_special(wc)) {
    *info = {1, 1, 32, 32};
    return 0;
  }
  zss_error("ZSSzsswc_charinfo", 2, 30, wc);
  return -1;
}

extern "C" int ZSSzssmb_charinfo(zss_charinfo* info, const unsigned char* p) {
  // Only the first character of the text is looked at.
  return ZSSzsswc_charinfo(info, ZSSmbs2wc(p));
}

namespace {
int ext_charinfo(zss_charinfo* info, unsigned code, const char* function) {
  // The range lookup uses the low 16 bits of the code, while the external field keeps the code as
  // given.
  if (zss_range* r = find_in(curset, code & 0xFFFF)) {
    uint32_t intr = calc_ext_intrinsic(code & 0xFFFF, r);
    *info = {static_cast<uint16_t>(r->font), static_cast<uint16_t>(intr < 256 ? 1 : 2), intr,
             static_cast<uint16_t>(code)};
    return 0;
  }
  zss_error(function, 2, 30, code);
  *info = {1, 1, 32, 32};
  return -1;
}
}  // namespace

extern "C" int ZSSextmb_charinfo(zss_charinfo* info, const char* ext) {
  // In ISO mode the first byte is its own value, font 1.
  if (iso_mode()) {
    unsigned char b = static_cast<unsigned char>(ext[0]);
    *info = {1, 1, b, b};
    return 0;
  }
  unsigned short code[2] = {0, 0};
  // Converts only the first external character, to a 16-bit code.
  ZSSextmbs2extwcs_n(code, ext, 1);
  return ext_charinfo(info, code[0], "ZSSextmb_charinfo");
}

extern "C" int ZSSextwc_charinfo(zss_charinfo* info, unsigned ext) {
  if (iso_mode()) {
    *info = {1, 1, ext, static_cast<uint16_t>(ext)};
    return 0;
  }
  int rc = ext_charinfo(info, ext, "ZSSextwc_charinfo");
  // After a failed lookup the external field holds the given code instead of the space.
  if (rc != 0) info->external = static_cast<uint16_t>(ext);
  return rc;
}

extern "C" zss_setinfo* ZSSsetinfo(int font) {
  // The entry lives in a font block kept for the process, so the pointer stays usable after later
  // selections.
  if (font >= 1 && font <= locale.nfonts && locale.fonts) return &locale.fonts[font - 1];
  zss_error("ZSSsetinfo", 2, 37, font);
  return nullptr;
}

extern "C" int ZSSchval2zsswc(unsigned code, int font) {
  if (iso_mode() && code < 256) return static_cast<int>(code);
  // Line-drawing characters and control features pass unchanged in any mode.
  if (code >= 128 && code <= 154) return static_cast<int>(code);
  if (zss_range* r = zss_find_i_range(code, font)) return static_cast<int>(calc_zss_from_intrinsic(code, r));
  zss_error("ZSSichval2zsswc", 2, 31, code, font);
  return -1;
}

extern "C" int ZSSchval2zssmb(unsigned code, int font, zssmbs dst) {
  int wc = ZSSchval2zsswc(code, font);
  // -1 means no character, and the error was already reported.
  if (wc == -1) return -1;
  return ZSSwc2mbs(dst, static_cast<zsswc>(wc));
}

extern "C" int ZSSisvalidwc(zsswc wc) {
  // Line-drawing characters and control features are always valid; other codes need a range of the
  // current set, or must be special.
  if (wc >= 128 && wc <= 154) return 1;
  if (find_out(curset, wc) != nullptr) return 1;
  return is_special(wc) ? 1 : 0;
}

extern "C" int ZSSenum_charset(zss_enum_fn fn) { return ZSSenum_charset_n(locale.set, fn); }

// Returns 1 when there is no set or it has no ranges; stops at the first fn result of 0 and
// returns it, and otherwise returns the last result. fn gets each range's external bounds and
// their converted internal values.
extern "C" int ZSSenum_charset_n(int set, zss_enum_fn fn) {
  const zss_charset* cs = set_by_number(set);
  int last = 1;
  if (cs == nullptr) return last;
  for (int i = 0; i < cs->nranges; ++i) {
    const zss_range& r = cs->ranges[i];
    last = fn(r.ext_min & 0xFFFF, r.ext_max & 0xFFFF, calc_in(r.ext_min, &r), calc_in(r.ext_max, &r));
    if (last == 0) break;
  }
  return last;
}

// 0 before any set table exists.
extern "C" int ZSSget_nsets(void) { return zss.sets ? zss.sets->nsets : 0; }

extern "C" zss_charset* ZSSget_setinfo(int set) { return set_by_number(set); }

extern "C" int ZSSget_charinfo(zsswc wc) { return zss_find_zss(wc, nullptr, nullptr); }
