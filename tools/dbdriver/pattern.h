// The stand-in driver's matcher of LIKE patterns: the system's ed-style regular
// expressions over internal text (a character is one byte, or four bytes
// starting with 0x9B), written for this driver alone.
//
// Elements: "^" first anchors at the start; "." any character; "[...]" and
// "[^...]" classes of single characters and ranges; "*" after an element (not
// at the start, after "^", "(" or ")") repeats it, longest first; "{m}",
// "{m,}", "{m,n}" count it (0 to 255); "(" ... ")" groups 1 to 9, not nested;
// "\1" to "\9" the text a closed group matched; "$" last is the end of the
// text; "\n" a newline, "\" and another character that character; a newline
// ends the pattern. A match may start anywhere in the text, unless anchored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pattern {

// A pattern that does not compile: the number and text of its error.
struct Error {
  int number;
  std::string text;
};

class Pattern {
 public:
  // Compiles re (up to its NUL or first newline). Throws Error.
  explicit Pattern(const std::string& re);
  // Whether the pattern matches text (up to its first NUL).
  bool matches(const std::string& text) const;
  // A range in a class with a four-byte member whose start is above its end
  // (kept as its start character; the pattern still compiles).
  bool warned() const { return warned_; }

 private:
  enum Kind { kChar, kAny, kClass, kEnd, kOpen, kClose, kBackref };
  struct Elem {
    Kind kind = kChar;
    uint32_t ch = 0;                                   // kChar
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // kClass members
    bool negated = false, four_byte = false;          // kClass
    int group = 0;                                     // kOpen, kClose, kBackref
    bool repeated = false;
    int min = 1, max = 1;
  };
  struct State;
  bool advance(State& s, size_t pos, size_t e) const;
  bool one(const Elem& el, State& s, size_t pos, size_t* next) const;

  std::vector<Elem> elems_;
  bool anchored_ = false, warned_ = false;
};

}  // namespace pattern
