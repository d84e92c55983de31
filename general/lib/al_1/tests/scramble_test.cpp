// The generator and the scrambled password form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "rnd.h"
#include "scramble.h"

namespace {

// The 31 padded characters behind a scrambled form, shifted back with the
// generator as the form defines it.
std::string unshift(const char* form) {
  rnd_init(unsigned(static_cast<unsigned char>(form[0]) - 33));
  std::string t;
  for (int i = 1; i <= 31; ++i) {
    int v = static_cast<unsigned char>(form[i]) - int(rnd_ri(93));
    t += char(v < 33 ? v + 94 : v);
  }
  return t;
}

// A scrambled form made with a chosen seed from an already escaped text.
std::string form_of(unsigned seed, const std::string& escaped) {
  std::string t = escaped;
  t.resize(31, '\\');
  rnd_init(seed);
  std::string out(1, char(33 + seed));
  for (char c : t) {
    unsigned v = static_cast<unsigned char>(c) + rnd_ri(93);
    out += char(v > 126 ? v - 94 : v);
  }
  return out;
}

std::string pad(const std::string& s) { return s + std::string(31 - s.size(), '\\'); }

TEST(Generator, SeedsReproduceTheDrawsAndTheFormsTablesStayFixed) {
  EXPECT_EQ(rnd_init(0), 0x000FFFFFu);
  // The first draws of two seeds: stored scrambled texts depend on them.
  const unsigned seed0[] = {0x506FEE6Eu, 0xF4C02EECu, 0x4486A9E0u, 0xD73B18BCu};
  for (unsigned want : seed0) EXPECT_EQ(rnd_u(), want);
  rnd_init(1000);  // above 31: the table word of 1000 & 31, exclusive-or 1000
  EXPECT_EQ(rnd_u(), 0xB8C9D880u);
  EXPECT_EQ(rnd_u(), 0x3C485BF7u);

  rnd_init(7);
  unsigned a[50];
  for (unsigned& x : a) x = rnd_u();
  rnd_init(7);
  for (unsigned x : a) EXPECT_EQ(rnd_u(), x);
  rnd_init(7 + 32);  // another starting value although the table word is the same
  EXPECT_NE(rnd_u(), a[0]);
}

TEST(Generator, RangesOfTheDraws) {
  rnd_init(3);
  double sum = 0;
  for (int i = 0; i < 20000; ++i) {
    EXPECT_EQ(rnd_ri(1), 0u);
    EXPECT_LT(rnd_i(), 1u << 23);
    EXPECT_LT(rnd_ri(93), 93u);
    const unsigned big = rnd_ri(134217726u);  // above 2^23: only the top of the range
    EXPECT_GE(big, 134217726u - (1u << 23));
    EXPECT_LT(big, 134217726u);
    const double d = rnd_01d();
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
    const double e = rnd_ned(4.0);
    EXPECT_GE(e, 0.0);
    sum += e;
  }
  EXPECT_NEAR(sum / 20000, 0.25, 0.02);
  EXPECT_EQ(rnd_ri(0), 0u);  // outside the range: no division by zero, no endless loop
  EXPECT_EQ(rnd_ri(134217727u), 0u);
}

TEST(Scrambler, EdgeCases) {
  struct Case {
    std::string plain;
    std::string escaped;  // "" with fails: the scrambling fails
    bool fails;
  } cases[] = {
      {"", "", false},
      {std::string(31, 'a'), std::string(31, 'a'), false},
      {std::string(32, 'a'), "", true},
      {"abc\\", "abc><92}", false},           // a final backslash is escaped
      {"x\\\\", "x\\><92}", false},           // only the last one
      {"a\\b", "a\\b", false},                // one in the middle stays
      {"a\tb", "a><9}b", false},
      {"pass word", "pass><32}word", false},
      {"\xE9", "><-23}", false},
      {"\x7F\x80", "><127}><-128}", false},
      {"ab><65}", "ab><62}<65}", false},     // a '>' before '<' is escaped
      {"><", "><62}<", false},
      {std::string(5, '\xE9'), std::string() + "><-23}><-23}><-23}><-23}><-23}", false},
      {std::string(6, '\xE9'), "", true},     // 36 characters escaped
      {std::string(27, 'a') + "\t", std::string(27, 'a') + "><9}", false},  // the escape ends at 31
      {std::string(28, 'a') + "\t", "", true},                              // it would end at 32
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    char out[40];
    memset(out, 'Z', sizeof out);
    if (c.fails) {
      EXPECT_EQ(tolm_encrypt(c.plain.c_str(), out), -1);
      EXPECT_EQ(out[0], 'Z');  // untouched
      continue;
    }
    ASSERT_EQ(tolm_encrypt(c.plain.c_str(), out), 0);
    ASSERT_EQ(strlen(out), 32u);
    EXPECT_GE(out[0], 33);
    EXPECT_LE(out[0], 33 + 90);
    for (int i = 0; i < 32; ++i) {
      EXPECT_GE(out[i], 33);
      EXPECT_LE(out[i], 126);
    }
    EXPECT_EQ(unshift(out), pad(c.escaped));
    char back[33];
    al_decrypt(out, back);
    EXPECT_EQ(std::string(back), c.plain);
  }
}

TEST(Scrambler, ReadingBack) {
  struct Case {
    std::string form;
    std::string plain;
  } cases[] = {
      // A form kept in a file: its reading must never change.
      {"2z!d|4`IH=ZJ*o:yGy$q/(?lx-gr6)-O", "Pa55 w0rd\\"},
      {"", ""},
      {"!", ""},                                     // a seed character only
      {form_of(5, "abc").substr(0, 4), "abc"},       // reading stops at the text's end
      {form_of(9, "a><}b"), "a><}b"},                // malformed escapes stay as they are
      {form_of(9, "><12"), "><12"},
      {form_of(9, "><x}"), "><x}"},
      {form_of(9, "><-}"), "><-}"},
      {form_of(9, "><321}"), "A"},                   // the low byte of the number
      {form_of(9, "q><1}"), "q\x01"},
      {form_of(90, "ab><65}"), "abA"},               // unescaped '>' '<': an escape
      {form_of(0, "x\\\\\\"), "x"},                  // trailing backslashes are padding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    char plain[33];
    memset(plain, 'Z', sizeof plain);
    al_decrypt(c.form.c_str(), plain);
    EXPECT_EQ(std::string(plain), c.plain);
  }
}

TEST(Scrambler, TheSixtyFourCharacterCombination) {
  char key[33], out[65];
  ASSERT_EQ(tolm_encrypt("k3y", key), 0);
  ASSERT_EQ(tolm_encrypt64("text", key, out), 0);
  ASSERT_EQ(strlen(out), 64u);
  char first[33], second[33];
  al_decrypt(out + 32, second);
  EXPECT_STREQ(second, "text");
  char head[33];
  memcpy(head, out, 32);
  head[32] = '\0';
  al_decrypt(head, first);
  EXPECT_EQ(std::string(first), "k3y" + std::string(out + 32, 4));

  // A scrambling that fails gives -1 and an empty result.
  char long_key[33];
  ASSERT_EQ(tolm_encrypt(std::string(28, 'k').c_str(), long_key), 0);  // 28 + 4 > 31
  memset(out, 'Z', sizeof out);
  EXPECT_EQ(tolm_encrypt64("text", long_key, out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(tolm_encrypt64(std::string(32, 't').c_str(), key, out), -1);
  EXPECT_STREQ(out, "");
}

}  // namespace
