// Case mapping of internal text. Single bytes follow ISO 8859-1; four-byte
// characters keep their case until the character sets are loaded.
#include "zss.h"

namespace {
unsigned char upper1(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  return c;
}
unsigned char lower1(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  return c;
}
template <unsigned char (*Map)(unsigned char)>
void map_case(zssmbs s, int n) {
  for (int i = 0; i < n && s[i]; ++i) {
    if (s[i] == 0x9B) {
      // Skip the three further bytes of a four-byte character, stopping at a NUL.
      int k = 1;
      while (k < 4 && i + k < n && s[i + k]) ++k;
      i += k - 1;
      continue;
    }
    s[i] = Map(s[i]);
  }
}
}  // namespace

extern "C" void ZSSstr_toupper(zssmbs s, int n) { map_case<upper1>(s, n); }
extern "C" void ZSSstr_tolower(zssmbs s, int n) { map_case<lower1>(s, n); }
