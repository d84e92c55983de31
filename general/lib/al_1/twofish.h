// Twofish block cipher (128-bit blocks; keys of 128, 192 or 256 bits; 16
// rounds) behind the interface the cipher was published with: a key instance
// made from hexadecimal key material, a cipher instance for the mode, and block
// calls that take lengths in bits. Only the electronic-codebook mode is offered.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  DIR_ENCRYPT = 0,
  DIR_DECRYPT = 1,
  MODE_ECB = 1,
  TWOFISH_BLOCK_BITS = 128,
};

// Results: 1 (TRUE) for success, else one of these.
enum {
  BAD_KEY_DIR = -1,       // direction neither DIR_ENCRYPT nor DIR_DECRYPT
  BAD_KEY_MAT = -2,       // key length not 128, 192 or 256, or a key character that is not a hex digit
  BAD_KEY_INSTANCE = -3,  // no key instance
  BAD_CIPHER_MODE = -4,   // mode other than MODE_ECB
  BAD_INPUT_LEN = -6,     // input length not a whole number of blocks
  BAD_CIPHER_INSTANCE = -7,
};

typedef struct keyInstance {
  uint8_t direction;
  int32_t keyLen;            // bits
  char keyMaterial[68];      // the key as given, hexadecimal
  uint32_t subKeys[40];      // whitening and round keys
  uint32_t sbox[4][256];     // key-dependent S-boxes with the MDS matrix folded in
} keyInstance;

typedef struct cipherInstance {
  uint8_t mode;
} cipherInstance;

// Sets up key from keyLen / 4 hexadecimal digits (either case), the key bytes
// in order.
int makeKey(keyInstance* key, uint8_t direction, int keyLen, const char* keyMaterial);
// Sets up cipher for mode; the initialisation vector is not used in MODE_ECB.
int cipherInit(cipherInstance* cipher, uint8_t mode, const char* IV);
// Encrypts or decrypts inputLen bits (whole blocks) from input into outBuffer:
// the number of bits processed, or a negative code.
int blockEncrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen, uint8_t* outBuffer);
int blockDecrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int inputLen, uint8_t* outBuffer);

#ifdef __cplusplus
}
#endif
