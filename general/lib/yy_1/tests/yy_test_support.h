// Helpers shared by the expression engine's tests: an allocator of freeable
// blocks, the messages the engine gave, and views of compiled blocks.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "testsupport.h"
#include "mal.h"
#include "yy.h"
#include "yy_internal.h"

namespace yy_test {

inline void* alloc_block(unsigned size) {
  return mal_allocater(size, MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr);
}

// Every message of the engine, in order.
inline std::vector<std::string>& messages() {
  static std::vector<std::string> m;
  return m;
}
inline void record_message(const char* text) { messages().emplace_back(text); }

// Installs the recorder and empties the record.
inline void capture_messages() {
  yy_set_message_func(record_message);
  messages().clear();
}

inline yy_expr* compile(const std::string& text) { return yy_expr_compile(text.c_str(), alloc_block); }

inline const yy_token* tokens(yy_expr* e) { return reinterpret_cast<const yy_token*>(e); }

inline bool is_handle(yy_expr* e) { return e == YY_EXPR_ZERO || e == YY_EXPR_ONE; }

// A compiled pattern as bytes, up to and including its end opcode.
inline std::vector<unsigned char> pattern_bytes(const char* pattern) {
  auto* p = reinterpret_cast<const unsigned char*>(pattern);
  return std::vector<unsigned char>(p, p + yy::pattern_size(pattern));
}

}  // namespace yy_test
