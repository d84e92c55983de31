// The scrambled password form (scramble.h).
//
// Position 0 is '!' plus the seed (0 to 90); positions 1 to 31 are the escaped
// text, padded with backslashes, each character shifted by rnd_ri(93) and
// wrapped into 33..126. Escapes are '>', '<', the byte's signed decimal value
// and '}'; they are written for bytes outside 33..126, for a backslash that ends
// the text (so the padding can be taken off) and for a '>' directly followed by
// '<' (else the reader would take what follows for an escape).
#include "scramble.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "rnd.h"

namespace {

constexpr int kChars = 31;   // characters behind the seed
constexpr int kLow = 33, kHigh = 126;
constexpr unsigned kShift = 93;

bool printable(unsigned char c) { return c >= kLow && c <= kHigh; }

// Escapes plain into out (kChars + 1 bytes); false when it does not fit.
bool escape(const char* plain, char* out) {
  int n = 0;
  const size_t len = strlen(plain);
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(plain[i]);
    const bool last = i + 1 == len;
    const bool as_escape = !printable(c) || (c == '\\' && last) || (c == '>' && plain[i + 1] == '<');
    if (as_escape) {
      char e[8];
      const int k = snprintf(e, sizeof e, "%c%c%d%c", '>', '<', int(static_cast<signed char>(c)), '}');
      if (n + k > kChars) return false;
      memcpy(out + n, e, size_t(k));
      n += k;
    } else {
      if (n + 1 > kChars) return false;
      out[n++] = char(c);
    }
  }
  out[n] = '\0';
  return true;
}

}  // namespace

extern "C" {

int tolm_encrypt(const char* plain, char* out) {
  char text[kChars + 1];
  if (!plain || !out || !escape(plain, text)) return -1;
  for (size_t n = strlen(text); n < size_t(kChars); ++n) text[n] = '\\';
  const unsigned seed = unsigned(time(nullptr) % 10) + unsigned(labs(long(getpid())) % 10) * 9;
  rnd_init(seed);
  out[0] = char(kLow + seed);
  for (int i = 0; i < kChars; ++i) {
    const unsigned v = static_cast<unsigned char>(text[i]) + rnd_ri(kShift);
    out[i + 1] = char(v > unsigned(kHigh) ? v - 94 : v);
  }
  out[kChars + 1] = '\0';
  return 0;
}

void al_decrypt(const char* scrambled, char* plain) {
  if (!plain) return;
  plain[0] = '\0';
  if (!scrambled || !scrambled[0]) return;
  rnd_init(unsigned(static_cast<unsigned char>(scrambled[0]) - kLow));
  char text[kChars + 1];
  int n = 0;
  for (const char* p = scrambled + 1; *p && n < kChars; ++p) {
    const int v = int(static_cast<unsigned char>(*p)) - int(rnd_ri(kShift));
    text[n++] = char(v < kLow ? v + 94 : v);
  }
  while (n > 0 && text[n - 1] == '\\') --n;
  text[n] = '\0';
  int out = 0;
  for (int i = 0; i < n;) {
    if (text[i] == '>' && text[i + 1] == '<') {
      char* end = nullptr;
      const long v = strtol(text + i + 2, &end, 10);
      if (end != text + i + 2 && *end == '}') {
        plain[out++] = char(v & 0xFF);
        i = int(end - text) + 1;
        continue;
      }
    }
    plain[out++] = text[i++];
  }
  plain[out] = '\0';
}

int tolm_encrypt64(const char* text, const char* scrambled_key, char* out) {
  if (!out) return -1;
  out[0] = '\0';
  char key[kChars + 1 + 4];
  al_decrypt(scrambled_key, key);
  char s[kChars + 2];
  if (tolm_encrypt(text, s) != 0) return -1;
  const size_t n = strlen(key);
  memcpy(key + n, s, 4);
  key[n + 4] = '\0';
  if (tolm_encrypt(key, out) != 0) {
    out[0] = '\0';
    return -1;
  }
  memcpy(out + kChars + 1, s, kChars + 2);
  return 0;
}

}  // extern "C"
