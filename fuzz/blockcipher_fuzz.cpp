// Block-cipher text read back from any input (it comes from a peer): the first
// byte gives the room of the output, the rest is the hex text. Nothing is
// written beyond the room; a text that encrypts reads back unchanged.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "blockcipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 2048) return 0;
  static const std::string key = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  const std::string text(reinterpret_cast<const char*>(data) + 1, strnlen(reinterpret_cast<const char*>(data) + 1, size - 1));
  const int room = data[0] * 8;
  std::vector<char> out(size_t(room) + 1, '\x7F');
  const int n = BlockCipherDecrypt(text.c_str(), out.data(), room, key.c_str());
  if (out[size_t(room)] != '\x7F') abort();
  if (n >= 0 && (n >= room || out[text.size() / 2] != '\0')) abort();
  std::vector<char> hex(text.size() * 2 + 64);
  const int digits = BlockCipherEncrypt(text.c_str(), hex.data(), int(hex.size()), key.c_str());
  if (digits < 32 || digits % 32 != 0) abort();
  std::vector<char> back(size_t(digits / 2) + 1);
  if (BlockCipherDecrypt(hex.data(), back.data(), int(back.size()), key.c_str()) != int(text.size())) abort();
  if (text != back.data()) abort();
  return 0;
}
