// Helpers shared by the foundation's tests.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace test_support {

// What fn writes to standard error.
template <typename Fn>
std::string stderr_of(Fn fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

// Writes text into root/rel (bytes as given); returns the full path.
inline std::string write_file(const std::string& root, const std::string& rel, const std::string& text) {
  std::string path = root + "/" + rel;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace test_support
