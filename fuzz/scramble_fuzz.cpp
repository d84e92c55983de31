// The password descrambler on any text (a scrambled form comes from files and
// server names), and the scrambler's round trip: what scrambles reads back
// unchanged.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "scramble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  const std::string in(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  char plain[32];
  al_decrypt(in.c_str(), plain);
  if (strnlen(plain, sizeof plain) >= sizeof plain) abort();
  char form[33], back[32];
  if (tolm_encrypt(in.c_str(), form) == 0) {
    if (strlen(form) != 32) abort();
    for (int i = 0; i < 32; ++i)
      if (form[i] < 33 || form[i] > 126) abort();
    al_decrypt(form, back);
    if (in != back) abort();
    char out64[65];
    if (tolm_encrypt64(in.c_str(), form, out64) == 0 ? strlen(out64) != 64 : out64[0] != '\0') abort();
  }
  return 0;
}
