// The current locale and the built-in ISO 8859-1 default that start-up installs
// before any locale file is read.
#include "resource.h"
#include "zss.h"

extern "C" {
zss_locale locale;
zss_charset* curset;
int is_iso88591;
}

namespace {
char default_locale_name[] = "ISO-8859-1";
char default_nls_name[] = "NULL";
char default_set_name[] = "ISO88591";
char default_set_descr[] = "default charset";
char default_font_name[] = "iso8859-1";

zss_setinfo default_font = {default_font_name, 1, 0};

// External 1-255 are internal 1-255, one byte, font 0, no operation.
zss_range default_range = {1, 255, 1, 255, 1, 255, 1, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr};
zss_range* default_index[1] = {&default_range};

zss_charset default_set = {0, default_set_name, default_set_descr, 1, &default_range, default_index,
                           default_index, 1, 1, 0};

zss_settable default_table;

bool default_installed = false;
zss_settable* saved_table = nullptr;  // current before the default replaced it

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
}  // namespace

extern "C" int ZSSset_default_locale(void) {
  if (default_installed) return 0;
  default_installed = true;
  default_table.sets[0] = &default_set;
  default_table.nsets = 1;
  saved_table = zss.sets;
  zss.sets = &default_table;
  locale = default_locale();
  curset = &default_set;
  is_iso88591 = 1;
  al_setres_by_name("locale", default_locale_name, 0);
  return 1;
}
