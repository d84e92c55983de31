// Block-cipher text (blockcipher.h) over the Twofish interface of twofish.h.
#include "blockcipher.h"

#include <cstring>

#include "mal.h"
#include "twofish.h"

namespace {

// Every text is processed in whole blocks of this many bytes, and each block yields 32 hexadecimal
// digits.
constexpr int kBlock = 16;
// Decryption runs the same count of decryptions per block, so the two counts must stay equal.
constexpr int kRepeat = 16;  // encryptions of each block
constexpr char kDigits[] = "0123456789ABCDEF";

// Work memory of the default group, wiped and freed at the end of the scope.
struct work_area {
  unsigned char* p = nullptr;
  long size = 0;
  explicit work_area(long n)
      : p(static_cast<unsigned char*>(mal_allocater(n, MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr))), size(n) {}
  ~work_area() {
    if (!p) return;
    // The wipe goes through a volatile pointer so that the stores are not dropped as dead before
    // the memory is freed.
    volatile unsigned char* v = p;
    for (long i = 0; i < size; ++i) v[i] = 0;
    mal_free(p);
  }
};

// Cipher and key, wiped when they go.
struct cipher_state {
  cipherInstance cipher{};
  keyInstance key{};
  ~cipher_state() {
    volatile unsigned char* v = reinterpret_cast<unsigned char*>(&key);
    for (size_t i = 0; i < sizeof key; ++i) v[i] = 0;
  }
};

// Yields 0 to 15, with lowercase letters folded to uppercase, or -1; NUL is excluded because
// strchr would match the terminator and give 16.
int digit_value(char c) {
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  const char* at = c ? strchr(kDigits, c) : nullptr;
  return at ? int(at - kDigits) : -1;
}

}  // namespace

extern "C" {

int BlockCipherEncrypt(const char* plain, char* out, int outsize, const char* key) {
  if (!key || strlen(key) != 64) return -1;
  cipher_state st;
  if (cipherInit(&st.cipher, MODE_ECB, nullptr) != 1) return -2;
  if (makeKey(&st.key, DIR_ENCRYPT, 256, key) != 1) return -3;
  const size_t n = plain ? strlen(plain) : 0;
  // An empty text still gives one all-zero block; for 17 bytes, (17 - 1) / 16 + 1 = 2 blocks,
  // which is 64 digits.
  const long blocks = n == 0 ? 1 : long((n - 1) / kBlock + 1);
  const long digits = blocks * 2 * kBlock;
  // The cap keeps digits and its NUL within int, so the returned int(digits) cannot overflow.
  if (!out || digits > 0x7FFFFFFEL || outsize < digits + 1) return -4;
  work_area area(blocks * kBlock);
  for (long b = 0; b < blocks; ++b) {
    unsigned char block[kBlock] = {};
    const size_t at = size_t(b) * kBlock;
    // Only the bytes left in the text are copied, and the rest of the block stays zero: for 17
    // bytes, block 1 gets 1 byte.
    if (n > at) memcpy(block, plain + at, n - at < size_t(kBlock) ? n - at : size_t(kBlock));
    for (int r = 0; r < kRepeat; ++r) {
      if (blockEncrypt(&st.cipher, &st.key, block, 128, block) != 128) return -5;
    }
    memcpy(area.p + at, block, kBlock);
  }
  for (long i = 0; i < blocks * kBlock; ++i) {
    out[2 * i] = kDigits[area.p[i] >> 4];
    out[2 * i + 1] = kDigits[area.p[i] & 0xF];
  }
  out[digits] = '\0';
  return int(digits);
}

int BlockCipherDecrypt(const char* hex, char* out, int outsize, const char* key) {
  const size_t len = hex ? strlen(hex) : 0;
  // The hex must be whole blocks of 32 digits, and it is parsed before the key is checked.
  if (len == 0 || len % 2 != 0 || (len / 2) % kBlock != 0 || len > 0x7FFFFFFEu) return -1;
  const long bytes = long(len / 2);
  work_area area(bytes + 1);
  for (long i = 0; i < bytes; ++i) {
    const int hi = digit_value(hex[2 * i]), lo = digit_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return -2;
    area.p[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  if (!key || strlen(key) != 64) return -3;
  cipher_state st;
  if (cipherInit(&st.cipher, MODE_ECB, nullptr) != 1) return -4;
  if (makeKey(&st.key, DIR_DECRYPT, 256, key) != 1) return -5;
  if (!out || outsize < bytes + 1) return -6;
  for (long at = 0; at < bytes; at += kBlock) {
    unsigned char* block = area.p + at;
    for (int r = 0; r < kRepeat; ++r) {
      if (blockDecrypt(&st.cipher, &st.key, block, 128, block) != 128) return -7;
    }
    memcpy(out + at, block, kBlock);
  }
  out[bytes] = '\0';
  // Only the last block's zero filling is dropped: for 32 bytes whose last block holds "abc", the
  // result is 16 + 3 = 19.
  return int(bytes - kBlock + long(strnlen(out + bytes - kBlock, kBlock)));
}

}  // extern "C"
