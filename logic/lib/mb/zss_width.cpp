// Display width of internal text: one column per character until the width
// tables of the character sets are loaded.
#include "zss.h"

extern "C" int ZSSmbs_width_n(const unsigned char* s, int n) {
  int cols = 0;
  for (int i = 0; i < n && s[i];) {
    if (s[i] == 0x9B) {
      int k = 1;
      while (k < 4 && s[i + k]) ++k;
      if (k == 4 && i + 3 < n) ++cols;
      i += k;
    } else {
      ++cols;
      ++i;
    }
  }
  return cols;
}
