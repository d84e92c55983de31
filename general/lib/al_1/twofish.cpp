// Twofish as published by its authors: the fixed permutations q0 and q1 built
// from their 4-bit tables, the MDS matrix over GF(2^8) mod x^8+x^6+x^5+x^3+1,
// the Reed-Solomon matrix mod x^8+x^6+x^3+x^2+1 for the S-box key words, the
// h function, 40 expanded key words and 16 Feistel rounds with input and output
// whitening. The key-dependent S-boxes are computed whole at key set-up, each
// entry already multiplied into its MDS column.
#include "twofish.h"

#include <array>
#include <cstring>

namespace {

using u8 = uint8_t;
using u32 = uint32_t;

// The 4-bit tables of q0 and q1.
constexpr u8 kT[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}},
};

// Rotates a 4-bit value right by one: 0x1 gives 0x8 and 0x6 gives 0x3.
constexpr u8 ror4(u8 x) { return u8(((x >> 1) | (x << 3)) & 0xF); }

// Splits the byte into nibbles a (high) and b (low) and runs two rounds of mixing, each followed
// by two 4-bit table lookups. The result is rejoined with b4 as the high nibble. which selects q0
// (0) or q1 (1).
constexpr u8 q_of(int which, u8 x) {
  const auto& t = kT[which];
  u8 a = x >> 4, b = x & 0xF;
  u8 a1 = a ^ b, b1 = u8((a ^ ror4(b) ^ (a << 3)) & 0xF);
  u8 a2 = t[0][a1], b2 = t[1][b1];
  u8 a3 = a2 ^ b2, b3 = u8((a2 ^ ror4(b2) ^ (a2 << 3)) & 0xF);
  u8 a4 = t[2][a3], b4 = t[3][b3];
  return u8((b4 << 4) | a4);
}

// Being constexpr, both 256-entry tables are filled at compile time.
constexpr std::array<std::array<u8, 256>, 2> make_q() {
  std::array<std::array<u8, 256>, 2> q{};
  for (int w = 0; w < 2; ++w)
    for (int x = 0; x < 256; ++x) q[size_t(w)][size_t(x)] = q_of(w, u8(x));
  return q;
}
constexpr auto kQ = make_q();
constexpr const auto& q0 = kQ[0];
constexpr const auto& q1 = kQ[1];

// Shift-and-add product that reduces x by poly whenever bit 8 is set. For gf_mul(0x80, 2, 0x169),
// x becomes 0x100 and then 0x100 ^ 0x169 = 0x69, which is the result.
constexpr u8 gf_mul(u8 a, u8 b, unsigned poly) {
  unsigned r = 0, x = a;
  for (; b; b >>= 1) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
  }
  return u8(r);
}

constexpr unsigned kMdsPoly = 0x169;
constexpr unsigned kRsPoly = 0x14D;

constexpr u8 kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B},
    {0x5B, 0xEF, 0xEF, 0x01},
    {0xEF, 0x5B, 0x01, 0xEF},
    {0xEF, 0x01, 0xEF, 0x5B},
};

constexpr u8 kRs[4][8] = {
    {0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03},
};

// Column j of the MDS matrix times y, as a word (row 0 in the low byte).
constexpr u32 mds_column(int j, u8 y) {
  u32 w = 0;
  for (int i = 0; i < 4; ++i) w |= u32(gf_mul(kMds[i][j], y, kMdsPoly)) << (8 * i);
  return w;
}

// kMdsCol[j][y] holds MDS column j times y, so h needs only four lookups and XORs.
constexpr std::array<std::array<u32, 256>, 4> make_mds() {
  std::array<std::array<u32, 256>, 4> m{};
  for (int j = 0; j < 4; ++j)
    for (int y = 0; y < 256; ++y) m[size_t(j)][size_t(y)] = mds_column(j, u8(y));
  return m;
}
constexpr auto kMdsCol = make_mds();

constexpr u8 byte_of(u32 w, int i) { return u8(w >> (8 * i)); }
// n must lie in 1..31, since n = 0 would shift by 32. The callers pass 1, 8 and 9.
constexpr u32 rol(u32 w, int n) { return (w << n) | (w >> (32 - n)); }
constexpr u32 ror(u32 w, int n) { return (w >> n) | (w << (32 - n)); }

// Little-endian: the bytes {1, 2, 3, 4} give 0x04030201.
u32 le_word(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
void put_le(u8* p, u32 w) {
  p[0] = u8(w);
  p[1] = u8(w >> 8);
  p[2] = u8(w >> 16);
  p[3] = u8(w >> 24);
}

// The byte chain of h for byte position j of x under the list l (k words),
// before the MDS matrix.
u8 h_byte(int j, u8 x, const u32* l, int k) {
  // The permutation (0 q0, 1 q1) applied before the xor with l[s], per byte
  // position; the stages run from l[k - 1] down to l[0], then kLast.
  static constexpr int kStage[4][4] = {
      {0, 0, 1, 1},
      {0, 1, 0, 1},
      {1, 1, 0, 0},
      {1, 0, 0, 1},
  };
  const auto q = [](int which, u8 v) { return which ? q1[v] : q0[v]; };
  u8 y = x;
  // k counts 64-bit key units (2, 3 or 4). With k = 2 only the l[1] and l[0] stages run.
  if (k == 4) y = q(kStage[3][j], y) ^ byte_of(l[3], j);
  if (k >= 3) y = q(kStage[2][j], y) ^ byte_of(l[2], j);
  y = q(kStage[1][j], y) ^ byte_of(l[1], j);
  y = q(kStage[0][j], y) ^ byte_of(l[0], j);
  static constexpr int kLast[4] = {1, 0, 1, 0};
  return q(kLast[j], y);
}

// Each byte of x goes through its q chain and then its MDS column, and the four words are XORed.
u32 h(u32 x, const u32* l, int k) {
  u32 w = 0;
  for (int j = 0; j < 4; ++j) w ^= kMdsCol[size_t(j)][h_byte(j, byte_of(x, j), l, k)];
  return w;
}

// Reed-Solomon code of eight key bytes: one S-box key word.
u32 rs_word(const u8* m) {
  u32 w = 0;
  for (int i = 0; i < 4; ++i) {
    u8 s = 0;
    for (int j = 0; j < 8; ++j) s ^= gf_mul(kRs[i][j], m[j], kRsPoly);
    w |= u32(s) << (8 * i);
  }
  return w;
}

// Gives -1 for any non-hex character, NUL included, so key text that is too short fails in
// makeKey.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each key S-box entry already holds the whole h chain and MDS column for its byte, so four
// lookups give h under the S-box key words.
inline u32 g(const keyInstance* key, u32 x) {
  return key->sbox[0][byte_of(x, 0)] ^ key->sbox[1][byte_of(x, 1)] ^ key->sbox[2][byte_of(x, 2)] ^
         key->sbox[3][byte_of(x, 3)];
}

// Whitens the input with K[0..3], runs 16 rounds in pairs (r 0 uses K[8..11] and r 14 uses
// K[36..39]), and writes the halves swapped as c, d, a, b, whitened with K[4..7]. All input is
// read before any output, so in may equal out.
void encrypt_block(const keyInstance* key, const u8* in, u8* out) {
  const u32* K = key->subKeys;
  u32 a = le_word(in) ^ K[0], b = le_word(in + 4) ^ K[1], c = le_word(in + 8) ^ K[2], d = le_word(in + 12) ^ K[3];
  for (int r = 0; r < 16; r += 2) {
    u32 t0 = g(key, a), t1 = g(key, rol(b, 8));
    // The two sums form the pseudo-Hadamard transform mod 2^32: t0 + t1 and t0 + 2*t1.
    c = ror(c ^ (t0 + t1 + K[2 * r + 8]), 1);
    d = rol(d, 1) ^ (t0 + 2 * t1 + K[2 * r + 9]);
    t0 = g(key, c);
    t1 = g(key, rol(d, 8));
    a = ror(a ^ (t0 + t1 + K[2 * r + 10]), 1);
    b = rol(b, 1) ^ (t0 + 2 * t1 + K[2 * r + 11]);
  }
  put_le(out, c ^ K[4]);
  put_le(out + 4, d ^ K[5]);
  put_le(out + 8, a ^ K[6]);
  put_le(out + 12, b ^ K[7]);
}

// Undoes encrypt_block in reverse order. It removes the output whitening first, runs the pairs
// from r 14 down, and swaps each rotation's direction.
void decrypt_block(const keyInstance* key, const u8* in, u8* out) {
  const u32* K = key->subKeys;
  u32 c = le_word(in) ^ K[4], d = le_word(in + 4) ^ K[5], a = le_word(in + 8) ^ K[6], b = le_word(in + 12) ^ K[7];
  for (int r = 14; r >= 0; r -= 2) {
    u32 t0 = g(key, c), t1 = g(key, rol(d, 8));
    a = rol(a, 1) ^ (t0 + t1 + K[2 * r + 10]);
    b = ror(b ^ (t0 + 2 * t1 + K[2 * r + 11]), 1);
    t0 = g(key, a);
    t1 = g(key, rol(b, 8));
    c = rol(c, 1) ^ (t0 + t1 + K[2 * r + 8]);
    d = ror(d ^ (t0 + 2 * t1 + K[2 * r + 9]), 1);
  }
  put_le(out, a ^ K[0]);
  put_le(out + 4, b ^ K[1]);
  put_le(out + 8, c ^ K[2]);
  put_le(out + 12, d ^ K[3]);
}

// Checks the cipher, then the key, the mode and the length. bits must be a non-negative multiple
// of the block size. Zero bits does nothing and returns 0, even with null buffers. On success it
// returns bits.
template <typename Fn>
int run_blocks(cipherInstance* cipher, keyInstance* key, const uint8_t* in, int bits, uint8_t* out, Fn block) {
  if (!cipher) return BAD_CIPHER_INSTANCE;
  if (!key) return BAD_KEY_INSTANCE;
  if (cipher->mode != MODE_ECB) return BAD_CIPHER_MODE;
  if (bits < 0 || bits % TWOFISH_BLOCK_BITS != 0 || (bits > 0 && (!in || !out))) return BAD_INPUT_LEN;
  // i steps 16 bytes up to bits / 8: 256 bits gives the offsets 0 and 16.
  for (int i = 0; i < bits / 8; i += 16) block(key, in + i, out + i);
  return bits;
}

}  // namespace

extern "C" {

// keyLen / 4 hex digits are read: 128 bits takes 32 digits into 16 bytes. All digits are parsed
// before key is written, so bad material leaves key untouched.
int makeKey(keyInstance* key, uint8_t direction, int keyLen, const char* keyMaterial) {
  if (!key) return BAD_KEY_INSTANCE;
  if (direction != DIR_ENCRYPT && direction != DIR_DECRYPT) return BAD_KEY_DIR;
  if ((keyLen != 128 && keyLen != 192 && keyLen != 256) || !keyMaterial) return BAD_KEY_MAT;
  const int bytes = keyLen / 8;
  u8 m[32];
  for (int i = 0; i < bytes; ++i) {
    const int hi = hex_value(keyMaterial[2 * i]);
    // The low digit is read only after a valid high digit, so a NUL stops reading there.
    const int lo = hi < 0 ? -1 : hex_value(keyMaterial[2 * i + 1]);
    if (lo < 0) return BAD_KEY_MAT;
    m[i] = u8(hi << 4 | lo);
  }
  key->direction = direction;
  key->keyLen = keyLen;
  memcpy(key->keyMaterial, keyMaterial, size_t(bytes * 2));
  key->keyMaterial[bytes * 2] = '\0';

  // k is 2, 3 or 4 for 128, 192 or 256 bits.
  const int k = bytes / 8;
  u32 even[4], odd[4], sboxKeys[4];
  for (int i = 0; i < k; ++i) {
    even[i] = le_word(m + 8 * i);
    odd[i] = le_word(m + 8 * i + 4);
    // Even words come from bytes 0-3, 8-11 and so on, and odd words from bytes 4-7, 12-15 and so
    // on. With k = 2, the first eight bytes give sboxKeys[1].
    sboxKeys[k - 1 - i] = rs_word(m + 8 * i);  // the S-box list runs backwards
  }
  constexpr u32 rho = 0x01010101u;
  // Every byte of 2i * rho equals 2i: for i = 1, A comes from 0x02020202 and B from 0x03030303
  // rotated by 8. The subkeys are A + B and (A + 2B) rotated left by 9, 40 in all.
  for (int i = 0; i < 20; ++i) {
    const u32 a = h(2 * i * rho, even, k);
    const u32 b = rol(h((2 * i + 1) * rho, odd, k), 8);
    key->subKeys[2 * i] = a + b;
    key->subKeys[2 * i + 1] = rol(a + 2 * b, 9);
  }
  // Fills the four 256-entry key S-boxes once, so g needs only lookups afterwards.
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 256; ++x) key->sbox[j][x] = kMdsCol[size_t(j)][h_byte(j, u8(x), sboxKeys, k)];
  // Clears the parsed key bytes from the stack.
  memset(m, 0, sizeof m);
  return 1;
}

// Only ECB is accepted, and the third argument is ignored.
int cipherInit(cipherInstance* cipher, uint8_t mode, const char*) {
  if (!cipher) return BAD_CIPHER_INSTANCE;
  if (mode != MODE_ECB) return BAD_CIPHER_MODE;
  cipher->mode = mode;
  return 1;
}

int blockEncrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen, uint8_t* outBuffer) {
  return run_blocks(cipher, key, input, inputLen, outBuffer, encrypt_block);
}

int blockDecrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen, uint8_t* outBuffer) {
  return run_blocks(cipher, key, input, inputLen, outBuffer, decrypt_block);
}

}  // extern "C"
