#include "zss.h"

namespace {
bool default_installed = false;
}

// The built-in default locale: nothing to install yet beyond the mark.
extern "C" int ZSSset_default_locale(void) {
  if (default_installed) return 0;
  default_installed = true;
  return 1;
}
