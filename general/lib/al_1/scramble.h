// Password scrambler: passwords kept in files or passed between processes are
// held in a printable form of exactly 32 characters (a seed character and 31
// characters shifted by draws of the generator of rnd.h). The form is a
// scrambling, not an encryption: anyone with this code reads it back.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Scrambles plain into out (33 bytes: 32 characters and a NUL): 0, or -1 with
// out untouched when the escaped text would be longer than 31 characters (bytes
// outside 33..126 take 4 to 7 characters each).
int tolm_encrypt(const char* plain, char* out);
// Reads a scrambled form back into plain (32 bytes are enough: at most 31
// characters and a NUL). Reading stops at the text's end; an empty text gives an
// empty one. A malformed escape is copied as it stands.
void al_decrypt(const char* scrambled, char* plain);
// The 64-character combination of text with a scrambled key: the scrambled key
// text with the first four characters of text's scrambled form behind it,
// scrambled again, followed by that form. out holds 65 bytes. 0, or -1 with out
// empty when either scrambling fails.
int tolm_encrypt64(const char* text, const char* scrambled_key, char* out);

#ifdef __cplusplus
}
#endif
