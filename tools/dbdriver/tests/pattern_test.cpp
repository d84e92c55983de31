// The stand-in driver's LIKE patterns: what matches, on texts written by hand
// (four-byte characters included), and the errors of patterns that do not compile.
#include "pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool match(const std::string& re, const std::string& text) { return pattern::Pattern(re).matches(text); }

TEST(Pattern, WhatMatches) {
  const std::string four = "\x9B\x01\x02\x03";  // one four-byte character
  struct Case {
    std::string re, text;
    bool want;
  };
  const Case cases[] = {
      {"b", "abc", true},  // anywhere in the text
      {"^b", "abc", false},
      {"^a", "abc", true},
      {"x*", "abc", true},  // the empty text at the start
      {"$", "abc", true},
      {"c$", "abc", true},
      {"^ab$", "ab  ", false},  // blanks count: a column is padded to its width
      {"^ab *$", "ab  ", true},
      {"^a{2,3}$", "aaaa", false},
      {"^a{2,3}$", "aaa", true},
      {"a{2,3}", "aaaa", true},
      {"^a{2}$", "aa", true},
      {"^a{2}$", "aaa", false},
      {"^a{2,}$", std::string(30, 'a'), true},
      {"^a{2,}$", "a", false},
      {"^a{0}b", "b", true},
      {"^(ab)\\1$", "abab", true},
      {"^(ab)\\1$", "abac", false},
      {"^(a)\\1*$", "aaaa", true},
      {"^(a)(b)\\2\\1$", "abba", true},
      {"^[^a]$", four, true},  // a negated class of single bytes holds every four-byte character
      {"^[ab]$", four, false},
      {"^.$", four, true},  // one character, not four
      {"^..$", four, false},
      {"^x" + four + "y$", "x" + four + "y", true},
      {"^[a-c]$", "b", true},
      {"^x[a-c]", "x", false},  // a class never matches the end of the text
      {"^[z-a]$", "m", false},   // a reversed range holds only its two ends
      {"^[z-a]$", "z", true},
      {"^[z-a]$", "a", true},
      {"^*a$", "*a", true},  // a star after "^" is a character
      {"^a**$", "aaa", true},
      {"^a**$", "", true},
      {"^a\\.b$", "a.b", true},
      {"^a\\.b$", "axb", false},
      {"^a.b$", "axb", true},
      {"^[]a]$", "]", true},
      {"^[a\\]]$", "]", true},
      {"^[-a]$", "-", true},
      {"^[a-]$", "-", true},
      {"^a\\nb$", "a\nb", true},
      {"^ab\nzz", "abc", true},  // a newline ends the pattern
      {"^ab$", std::string("ab\0cd", 5), true},  // the text ends at its NUL
      {"^\\(a\\)$", "(a)", true},
      {"^a*b*c$", "aabbbc", true},
      {"^a*ab$", "aaab", true},  // the longest repetition backs off for the rest
      {"^[0-9]{3},[0-9]{3}$", "100,200", true},
      {"^(a*)b\\1$", "aabaa", true},
      {"^(a*)b\\1$", "aaba", false},
      {"^(.)(.)\\2\\1$", "abba", true},
      // A "*" or "{" that stands for itself is no element to repeat.
      {"^**a.*$", "**ab", true},
      {"^**a.*$", "ab", false},
      {"^**a.*$", "*ab", false},
      {"^{{2}$", "{{2}", true},
      {"^{{2}$", "{{", false},
      {"^{{.*$", "{{x", true},
      {"^*{$", "*{", true},
      {"^{{$", "{{", true},
      {"^(*)*$", "**", true},
      {"^(*)*$", "*", false},
      {"^\\**$", "***", true},  // an escaped star is an element
      {"^\\{{2}$", "{{", true},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(match(c.re, c.text), c.want) << "'" << c.re << "' on '" << c.text << "'";
    } catch (const pattern::Error& e) {
      ADD_FAILURE() << c.re << ": " << e.text;
    }
  }
}

TEST(Pattern, ErrorsOfPatterns) {
  struct Case {
    std::string re;
    int number;
  };
  const Case cases[] = {
      {"", 41},
      {"\nab", 41},
      {"(a(b))", 42},
      {"a)", 42},
      {"(a)\\2", 25},
      {"\\1(a)", 25},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", 43},
      {"a{256}", 11},
      {"a{x}", 16},
      {"a{2", 16},
      {"a{3,2}", 46},
      {"a{1,2,3}", 44},
      {"[ab", 49},
  };
  for (const Case& c : cases) {
    try {
      pattern::Pattern p(c.re);
      ADD_FAILURE() << "'" << c.re << "' compiled";
    } catch (const pattern::Error& e) {
      EXPECT_EQ(e.number, c.number) << c.re << ": " << e.text;
    }
  }
  try {
    pattern::Pattern p("(a(b))");
  } catch (const pattern::Error& e) {
    EXPECT_EQ(e.text, "Regular expression error nr 42 (non-matching ')') in '(a(b))'");
  }
  // A reversed range in a class with a four-byte member keeps its start and compiles.
  pattern::Pattern w("^[z-a\x9B\x01\x02\x03]$");
  EXPECT_TRUE(w.warned());
  EXPECT_TRUE(w.matches("z"));
  EXPECT_FALSE(w.matches("m"));
  EXPECT_TRUE(w.matches("\x9B\x01\x02\x03"));
}

}  // namespace
