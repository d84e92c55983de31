// Messages read by the driver's request reader from bytes in hand.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "dbv.h"

namespace dbvtest {

// The reader over a string of bytes; the end of them is the end of data.
class StringReader : public dbv::Reader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  uint8_t u8() override {
    if (at_ >= s_.size()) throw dbv::Bad{"end of data"};
    return uint8_t(s_[at_++]);
  }
  size_t left() const { return s_.size() - at_; }

 private:
  std::string s_;
  size_t at_ = 0;
};

// The message of body (the bytes after the frame's code, view id and session);
// *left: the bytes the message did not take.
inline dbv::Message message_of(const std::string& body, size_t* left = nullptr) {
  StringReader r(body);
  dbv::Message m = dbv::read_message(r);
  if (left) *left = r.left();
  return m;
}

}  // namespace dbvtest
