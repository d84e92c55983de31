// Block-cipher text of the login: a text cut into 16-byte blocks (the last one
// filled with zero bytes), each block encrypted sixteen times in a row with
// Twofish under a 256-bit key, written as uppercase hexadecimal (32 digits per
// block). The key is passed as 64 hexadecimal digits.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The number of digits written (with a NUL behind them), or: -1 key not 64
// characters; -2 cipher set-up failed; -3 key set-up failed; -4 outsize below the
// digits plus the NUL; -5 a block encryption failed.
int BlockCipherEncrypt(const char* plain, char* out, int outsize, const char* key);
// The length of the text (the bytes up to the zero filling of the last block),
// with all bytes and a NUL behind them in out, or: -1 hex empty, of odd length or
// not whole blocks; -2 a character that is not a hexadecimal digit; -3 key not 64
// characters; -4 cipher set-up failed; -5 key set-up failed; -6 outsize below the
// bytes plus the NUL; -7 a block decryption failed.
int BlockCipherDecrypt(const char* hex, char* out, int outsize, const char* key);

#ifdef __cplusplus
}
#endif
