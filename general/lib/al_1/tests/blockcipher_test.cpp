// Twofish and the block-cipher text: the published answers, agreement with
// nettle's Twofish on random keys and texts, and the text form's edge cases.
#include <gtest/gtest.h>
#include <nettle/twofish.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "blockcipher.h"
#include "twofish.h"

namespace {

// Sixty-four hex digits, the key text for 256 bits.
const std::string kZeroKey(64, '0');

// Writes two uppercase hex digits per byte, high nibble first: 0x3A becomes "3A".
std::string hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) (s += d[p[i] >> 4]) += d[p[i] & 15];
  return s;
}

// Encrypts one 16-byte block in ECB mode with a key given as hex text of the given bit length. It
// uses EXPECT, not ASSERT, because it returns a value.
std::string encrypt_one(const std::string& key, const uint8_t* in, int bits = 256) {
  keyInstance k;
  cipherInstance c;
  EXPECT_EQ(cipherInit(&c, MODE_ECB, nullptr), 1);
  EXPECT_EQ(makeKey(&k, DIR_ENCRYPT, bits, key.c_str()), 1);
  uint8_t out[16];
  // Lengths are in bits: 128 is one block, and success returns the number of bits processed.
  EXPECT_EQ(blockEncrypt(&c, &k, in, 128, out), 128);
  return hex(out, 16);
}

// Fixed cipher texts for two 256-bit keys and one 128-bit key (32 hex digits), then a chained run.
TEST(Twofish, PublishedAnswers) {
  const uint8_t zero[16] = {};
  EXPECT_EQ(encrypt_one(kZeroKey, zero), "57FF739D4DC92C1BD7FC01700CC8216F");
  EXPECT_EQ(encrypt_one("0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF", zero),
            "37527BE0052334B89F0CFCCAE87CFA20");
  EXPECT_EQ(encrypt_one(std::string(32, '0'), zero, 128), "9F589F5CF6122C32B6BFEC2F2AE8C35A");
  // The table of 49 chained encryptions: each key is the last plain text
  // followed by the first half of the key before it, each plain text the last
  // cipher text.
  uint8_t key[32] = {}, pt[16] = {}, ct[16];
  // Each round, the key's first half moves to its second half and the last plain text becomes the
  // first half. The last cipher text becomes the next plain text. memmove runs before the memcpy
  // into key so the old first half is saved before it is overwritten.
  for (int i = 1; i <= 49; ++i) {
    const std::string c = encrypt_one(hex(key, 32), pt);
    // Parses each hex pair of the result back into a byte.
    for (int j = 0; j < 16; ++j) ct[j] = uint8_t(std::stoi(c.substr(size_t(2 * j), 2), nullptr, 16));
    memmove(key + 16, key, 16);
    memcpy(key, pt, 16);
    memcpy(pt, ct, 16);
  }
  EXPECT_EQ(hex(ct, 16), "37FE26FF1CF66175F5DDF4C33B97A205");
}

TEST(Twofish, AgreesWithNettleOnRandomKeysAndBlocks) {
  // The fixed seed makes a failing key and block reproducible.
  std::mt19937 rng(2024);
  keyInstance k;
  cipherInstance c;
  ASSERT_EQ(cipherInit(&c, MODE_ECB, nullptr), 1);
  for (int bits : {128, 192, 256}) {
    for (int t = 0; t < 100; ++t) {
      uint8_t key[32], in[48], mine[48], theirs[48], back[48];
      for (auto& b : key) b = uint8_t(rng());
      for (auto& b : in) b = uint8_t(rng());
      std::string material = hex(key, size_t(bits / 8));
      // Odd rounds lowercase the key text, so makeKey must accept hex digits of either case.
      if (t % 2) for (char& ch : material) ch = char(tolower(ch));  // either case
      ASSERT_EQ(makeKey(&k, DIR_ENCRYPT, bits, material.c_str()), 1);
      // Three blocks go in one call (3 × 128 bits). ECB treats each block on its own, so the
      // result must match nettle over the same 48 bytes.
      ASSERT_EQ(blockEncrypt(&c, &k, in, 3 * 128, mine), 3 * 128);
      ASSERT_EQ(blockDecrypt(&c, &k, mine, 3 * 128, back), 3 * 128);
      struct twofish_ctx n;
      // nettle takes the raw key bytes: bits / 8 gives 16, 24 or 32.
      twofish_set_key(&n, size_t(bits / 8), key);
      twofish_encrypt(&n, sizeof in, theirs, in);
      ASSERT_EQ(hex(mine, 48), hex(theirs, 48)) << bits << " bits, key " << material;
      // Decrypting the cipher text must give back the input.
      ASSERT_EQ(memcmp(back, in, sizeof in), 0);
    }
  }
}

TEST(Twofish, InterfaceCodes) {
  keyInstance k;
  cipherInstance c;
  uint8_t b[16] = {};
  // A direction value of 2 is refused with BAD_KEY_DIR.
  EXPECT_EQ(makeKey(&k, 2, 256, kZeroKey.c_str()), BAD_KEY_DIR);
  // A key length of 255 bits is refused as bad key material.
  EXPECT_EQ(makeKey(&k, DIR_ENCRYPT, 255, kZeroKey.c_str()), BAD_KEY_MAT);
  // A 'g' in the key text is not a hex digit.
  EXPECT_EQ(makeKey(&k, DIR_ENCRYPT, 256, (std::string(63, '0') + "g").c_str()), BAD_KEY_MAT);
  // Forty digits are fewer than the 64 a 256-bit key needs.
  EXPECT_EQ(makeKey(&k, DIR_ENCRYPT, 256, std::string(40, '0').c_str()), BAD_KEY_MAT);  // too short
  EXPECT_EQ(makeKey(nullptr, DIR_ENCRYPT, 256, kZeroKey.c_str()), BAD_KEY_INSTANCE);
  EXPECT_EQ(cipherInit(&c, 2, nullptr), BAD_CIPHER_MODE);
  EXPECT_EQ(cipherInit(nullptr, MODE_ECB, nullptr), BAD_CIPHER_INSTANCE);
  ASSERT_EQ(cipherInit(&c, MODE_ECB, nullptr), 1);
  ASSERT_EQ(makeKey(&k, DIR_DECRYPT, 256, kZeroKey.c_str()), 1);
  // 100 bits is not a whole number of 128-bit blocks.
  EXPECT_EQ(blockEncrypt(&c, &k, b, 100, b), BAD_INPUT_LEN);
  EXPECT_EQ(blockDecrypt(&c, nullptr, b, 128, b), BAD_KEY_INSTANCE);
  EXPECT_EQ(blockEncrypt(nullptr, &k, b, 128, b), BAD_CIPHER_INSTANCE);
}

// The text form with nettle as the cipher: blocks, zero filling, sixteen
// encryptions each, uppercase hex.
std::string reference_text(const std::string& plain, const uint8_t key[32]) {
  struct twofish_ctx n;
  twofish_set_key(&n, 32, key);
  // Rounds up to whole blocks, with at least one: 0 bytes give 1 block, 16 give 1, and 17 give 2.
  const size_t blocks = plain.empty() ? 1 : (plain.size() - 1) / 16 + 1;
  std::vector<uint8_t> area(blocks * 16, 0);
  // The zero filling pads the last block. Each block is then encrypted 16 times in place.
  memcpy(area.data(), plain.data(), plain.size());
  for (size_t b = 0; b < blocks; ++b)
    for (int r = 0; r < 16; ++r) twofish_encrypt(&n, 16, &area[b * 16], &area[b * 16]);
  return hex(area.data(), area.size());
}

TEST(BlockCipher, KnownTextsAndNettle) {
  char out[256];
  // The empty text still yields one block, which is 32 digits.
  EXPECT_EQ(BlockCipherEncrypt("", out, sizeof out, kZeroKey.c_str()), 32);
  EXPECT_STREQ(out, "3B816CFF943585A33B04742DA6CC1FA1");
  EXPECT_EQ(BlockCipherEncrypt("abc", out, sizeof out, kZeroKey.c_str()), 32);
  EXPECT_STREQ(out, "7A2D24DD83BA56A021D5B6E0467876AF");

  std::mt19937 rng(99);
  for (int t = 0; t < 40; ++t) {
    uint8_t key[32];
    for (auto& b : key) b = uint8_t(rng());
    std::string plain;
    // Characters run from 1 to 255 so no zero byte cuts the C string short. At most 69 bytes make
    // 5 blocks, or 160 digits, which fits in out.
    for (size_t i = 0, n = rng() % 70; i < n; ++i) plain += char(1 + rng() % 255);
    ASSERT_GE(BlockCipherEncrypt(plain.c_str(), out, sizeof out, hex(key, 32).c_str()), 32);
    EXPECT_EQ(std::string(out), reference_text(plain, key));
    char back[128];
    // Decryption returns the plain text's length and restores it exactly.
    EXPECT_EQ(BlockCipherDecrypt(out, back, sizeof back, hex(key, 32).c_str()), int(plain.size()));
    EXPECT_EQ(std::string(back), plain);
  }
}

TEST(BlockCipher, EdgeCases) {
  const char* key = kZeroKey.c_str();
  char out[200], back[200];
  // 16 bytes fill exactly one block (32 digits). 17 bytes need a second block (64 digits).
  EXPECT_EQ(BlockCipherEncrypt(std::string(16, 'x').c_str(), out, sizeof out, key), 32);
  EXPECT_EQ(BlockCipherEncrypt(std::string(17, 'x').c_str(), out, sizeof out, key), 64);
  std::string lower = out;
  for (char& c : lower) c = char(tolower(c));
  // Decryption accepts lowercase hex.
  EXPECT_EQ(BlockCipherDecrypt(lower.c_str(), back, sizeof back, key), 17);
  EXPECT_EQ(std::string(back), std::string(17, 'x'));

  // An encrypt value of 0 means the encryption step is skipped. In the rows, hex text of 30, 33,
  // 48 or no digits gives -1, and a 'G' gives -2. A 63-digit key gives -1 on encryption and -3 on
  // decryption; a 63-digit key plus a non-hex character gives -3 and -5. Encryption needs 33 bytes
  // (32 digits and a NUL), so 32 gives -4. Decrypting "abc" needs 17 bytes (the whole block and a
  // NUL), so 16 gives -6.
  struct Case {
    const char* what;
    int encrypt, decrypt;  // results
    std::string text, hex, key;
    int outsize;
  } cases[] = {
      {"63-character key", -1, -3, "abc", std::string(32, 'A'), std::string(63, '0'), 100},
      {"key with a non-hex character", -3, -5, "abc", std::string(32, 'A'), std::string(63, '0') + "x", 100},
      {"30 digits", 0, -1, "", std::string(30, 'A'), kZeroKey, 100},
      {"33 digits", 0, -1, "", std::string(33, 'A'), kZeroKey, 100},
      {"48 digits", 0, -1, "", std::string(48, 'A'), kZeroKey, 100},
      {"no digits", 0, -1, "", "", kZeroKey, 100},
      {"a G", 0, -2, "", std::string(31, 'A') + "G", kZeroKey, 100},
      {"room for digits and NUL", 32, 3, "abc", "7A2D24DD83BA56A021D5B6E0467876AF", kZeroKey, 33},
      {"one too few", -4, 3, "abc", "7A2D24DD83BA56A021D5B6E0467876AF", kZeroKey, 32},
      {"room for bytes and NUL", -4, 3, "abc", "7A2D24DD83BA56A021D5B6E0467876AF", kZeroKey, 17},
      {"one byte too few", -4, -6, "abc", "7A2D24DD83BA56A021D5B6E0467876AF", kZeroKey, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.encrypt != 0) {
      EXPECT_EQ(BlockCipherEncrypt(c.text.c_str(), out, c.outsize, c.key.c_str()), c.encrypt);
    }
    EXPECT_EQ(BlockCipherDecrypt(c.hex.c_str(), back, c.outsize, c.key.c_str()), c.decrypt);
  }
}

// No text is the empty text: one block of zero bytes, nothing read from it.
TEST(BlockCipher, NoTextIsTheEmptyText) {
  char none[40], empty[40];
  // A null text encrypts exactly like the empty text.
  ASSERT_EQ(BlockCipherEncrypt(nullptr, none, sizeof none, kZeroKey.c_str()), 32);
  ASSERT_EQ(BlockCipherEncrypt("", empty, sizeof empty, kZeroKey.c_str()), 32);
  EXPECT_STREQ(none, empty);
}

TEST(BlockCipher, TheLengthCountsTheLastBlockUpToItsFirstZeroByte) {
  keyInstance k;
  cipherInstance c;
  ASSERT_EQ(cipherInit(&c, MODE_ECB, nullptr), 1);
  ASSERT_EQ(makeKey(&k, DIR_ENCRYPT, 256, kZeroKey.c_str()), 1);
  // Two blocks: 16 bytes with a zero in the middle, then "ab", a zero, "cd".
  uint8_t plain[32] = "0123456\0" "89ABCDEF";
  // The second block starts with "ab", a zero and "cd"; the rest is zero.
  memcpy(plain + 16, "ab\0cd", 5);
  for (int b = 0; b < 2; ++b)
    for (int r = 0; r < 16; ++r) ASSERT_EQ(blockEncrypt(&c, &k, plain + 16 * b, 128, plain + 16 * b), 128);
  char out[40];
  // 18 is the first block counted whole (16 bytes) plus "ab", which comes before the first zero of
  // the last block.
  EXPECT_EQ(BlockCipherDecrypt(hex(plain, 32).c_str(), out, sizeof out, kZeroKey.c_str()), 18);
  // All 21 plain bytes are written out, including the bytes after each zero.
  EXPECT_EQ(memcmp(out, "0123456\0" "89ABCDEF" "ab\0cd", 21), 0);
  // A NUL follows the two decrypted blocks at offset 32.
  EXPECT_EQ(out[32], '\0');
}

}  // namespace
