// Domain files: loading per package and mode, and the parser's limits on
// domain texts read from memory.
#include <algorithm>

#include "byteorder.h"
#include "qpd_test.h"

namespace {

using Domain = qpdtest::Dict;

// Parses a domain file held in text into domains (room for n).
void parse(const std::string& text, dd_domain* domains) {
  STREAM* s = sopenFixedByteArray(const_cast<char*>(text.data()), int32_t(text.size()), "r");
  ASSERT_NE(s, nullptr);
  read_doma_geg(s, domains);
  sclose(s);
}

TEST_F(Domain, PackageWithoutAFile) {
  EXPECT_EQ(read_domain_list("zz"), nullptr);
  dd_domain_list* l = read_domain_list("zz");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->count, 0);
  EXPECT_STREQ(l->package, "zz");
  EXPECT_EQ(dddomain_with_read("zzanything"), nullptr);
  EXPECT_EQ(read_domain_list("z"), nullptr);
  EXPECT_EQ(read_domain_list(nullptr), nullptr);
}

TEST_F(Domain, SortedListAndWarnings) {
  dd_domain_list* l = read_domain_list("qd");
  ASSERT_NE(l, nullptr);
  for (int i = 1; i < l->count; ++i) EXPECT_LT(strcmp(l->domains[i - 1].name, l->domains[i].name), 0);
  EXPECT_EQ(l->mode_bits, DD_CURRENT);
  EXPECT_TRUE(reports_.has("WARNING: invalid string len for zero (CLEN): 0")) << reports_.joined();
  EXPECT_EQ(dddomain("qdzero")->length, 0);
  EXPECT_EQ(dddomain("qds3066")->length, 3066);
  EXPECT_EQ(dddomain("qdd")->length, 8);
}

TEST_F(Domain, NewDefinitionsSetTheMarkOnlyForNewFiles) {
  init_dd_mode(3);
  dd_info.new_loaded = 0;
  EXPECT_EQ(read_domain_list("qd"), nullptr);  // no ".pd.new" file
  EXPECT_EQ(dd_info.new_loaded, 0u);
  EXPECT_NE(read_domain_list("qd"), nullptr);  // the empty list
  EXPECT_EQ(dd_info.new_loaded, 0u);
  dd_domain_list* n = read_domain_list("qn");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->mode_bits, DD_NEW);
  EXPECT_EQ(dd_info.new_loaded, 1u);
  dd_info.new_loaded = 0;
  EXPECT_EQ(read_domain_list("qn"), n);  // from the cache, still a new file
  EXPECT_EQ(dd_info.new_loaded, 1u);
  init_dd_mode(1);
  EXPECT_EQ(read_domain_list("qn"), nullptr);  // no current file of qn
}

TEST_F(Domain, DumpOfEnumerateDomains) {
  DEBUG_LEVEL = 0x1000;
  std::string err = testsupport::stderr_of([] { EXPECT_NE(read_domain_list("qd"), nullptr); });
  DEBUG_LEVEL = 0;
  EXPECT_NE(err.find("ENUM qdstate\n\tKeyword: open                , lang 2\n\t1: Open\n\t2: Closed\n\t3: A~B\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("BSET qdflags\n\tKeyword: red                 , lang 2\n\t1: Red\n\t2: Green\n\t4: Blue\n"),
            std::string::npos)
      << err;
}

TEST_F(Domain, ConstantLinesNeverCountAsDomains) {
  // The constant lines begin with "D": they are constants, not domains.
  dd_domain d[3] = {};
  parse("D\n:N    xxone\n:T    e2\n:B    2\nD001aa~A\nD002bb~B\nD\n:N    xxtwo\n:T    l\n", d);
  EXPECT_STREQ(d[0].name, "one");
  ASSERT_NE(d[0].enum_defs, nullptr);
  EXPECT_EQ(d[0].enum_defs->count, 2);
  EXPECT_STREQ(d[0].enum_defs->constants[1].keyword, "bb");
  EXPECT_STREQ(d[1].name, "two");
  EXPECT_EQ(d[2].name[0], 0);
}

TEST_F(Domain, DivisorCaseAndBlocksStayApart) {
  dd_domain d[2] = {};
  // DIV after the constants of a set domain, CO on a string domain after DIV.
  parse("D\n:N    xxset\n:T    p2\n:B    1\n 001k~K\n:DIV  77\nD\n:N    xxstr\n:T    s\n:CL   3\n:DIV  256\n:CO   u\n",
        d);
  ASSERT_NE(d[0].enum_defs, nullptr);
  EXPECT_EQ(d[0].enum_defs->constants[0].value, 1);
  EXPECT_EQ(d[1].value, 256 | 'u');
}

TEST_F(Domain, ConstantLimits) {
  std::string text = "D\n:N    xxbig\n:T    p2\n:B    300\n";
  for (int i = 1; i <= 300; ++i) {
    char line[64];
    snprintf(line, sizeof line, " %03dk%d~D%d\n", i % 1000, i, i);
    text += line;
  }
  text += ":B    2\n 001x~X\n 002y~Y\nD\n:N    xxafter\n:T    e2\n:B    1\n 001";
  text += std::string(15, 'k') + "\x9b\x01\x02\x03" + "~" + std::string(253, 'd') + "\x9b\x01\x02\x03\n";
  dd_domain d[2] = {};
  parse(text, d);
  ASSERT_NE(d[0].enum_defs, nullptr);
  EXPECT_EQ(d[0].enum_defs->count, 255);  // a B above 255 keeps 255, all its lines read
  EXPECT_EQ(d[0].enum_defs->constants[0].value, 1);
  EXPECT_EQ(d[0].enum_defs->constants[31].value, int32_t(0x80000000u));
  EXPECT_EQ(d[0].enum_defs->constants[32].value, 0);  // number 33: outside the set
  EXPECT_STREQ(d[0].enum_defs->constants[254].keyword, "k255");
  EXPECT_STREQ(d[1].name, "after");  // the second B added nothing, the next domain follows
  ASSERT_NE(d[1].enum_defs, nullptr);
  // A four-byte character that does not fit the limit is dropped whole.
  EXPECT_EQ(std::string(d[1].enum_defs->constants[0].keyword), std::string(15, 'k'));
  EXPECT_EQ(std::string(d[1].enum_defs->constants[0].description), std::string(253, 'd'));
}

TEST_F(Domain, LongAttributesGetABlockOfTheirOwn) {
  const std::string t255(255, 't'), dm(31, 'm');
  dd_domain d[2] = {};
  parse("D\n:N    xxlong\n:T    l\n:L    " + t255 + "x\n:IL   " + t255 + "\n:O    " + t255 + "\n:IF   " + t255 +
            "\n:DM   " + dm + "\nD\n:N    xxnext\n:T    l\n:L    small\n",
        d);
  char* a[5];
  extract_dom_attributes(&d[0], a);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::string(a[i]), t255) << i;  // cut at 255
  EXPECT_EQ(std::string(a[4]), dm);
  extract_dom_attributes(&d[1], a);
  EXPECT_STREQ(a[0], "small");
  EXPECT_STREQ(a[4], "");
}

// A line of the longest length (8190 characters) ends at its own line feed;
// a longer one goes on as the next line.
TEST_F(Domain, LinesUpToTheLongestLengthKeepTheDomainsAfterThem) {
  for (const size_t n : {size_t(8189), size_t(8190), size_t(8191)}) {
    SCOPED_TRACE(n);
    // The display mask line has n characters; at 8191 the last is the next line's "D".
    std::string text = "D\n:N    xxone\n:T    s\n:CL   7\n:DM   " + std::string(std::min(n, size_t(8190)) - 6, 'm');
    text += n > 8190 ? "D\n" : "\nD\n";
    text += ":N    xxtwo\n:T    l\n";
    dd_domain d[2] = {};
    parse(text, d);
    EXPECT_STREQ(d[0].name, "one");
    EXPECT_EQ(d[0].length, 7);
    EXPECT_STREQ(d[1].name, "two");
    EXPECT_EQ(d[1].length, 4);
  }
}

// Trailing blanks of keywords and descriptions go, but a four-byte character
// whose last byte is 0x20 stays whole: at the end of the text, and before
// blanks that go.
TEST_F(Domain, TrailingBlanksNeverSplitAFourByteCharacter) {
  const std::string wide = "\x9b\x01\x02\x20";
  dd_domain d[1] = {};
  parse("D\n:N    xxwide\n:T    e2\n:B    3\n 001k" + wide + "~d" + wide + "\n 002m" + wide + "  ~e" + wide +
            "   \n 003n  ~f  \n",
        d);
  ASSERT_NE(d[0].enum_defs, nullptr);
  ASSERT_EQ(d[0].enum_defs->count, 3);
  const dd_enum_const* c = d[0].enum_defs->constants;
  EXPECT_EQ(std::string(c[0].keyword), "k" + wide);
  EXPECT_EQ(std::string(c[0].description), "d" + wide);
  EXPECT_EQ(std::string(c[1].keyword), "m" + wide);
  EXPECT_EQ(std::string(c[1].description), "e" + wide);
  EXPECT_EQ(std::string(c[2].keyword), "n");
  EXPECT_EQ(std::string(c[2].description), "f");
  EXPECT_EQ(d[0].enum_defs->max_desc_len, 5);
}

// A keyword or description longer than its limit is cut before the first
// character that does not fit: what follows a four-byte character that does not
// fit is never taken, so the text is always the start of the file's text.
TEST_F(Domain, LongConstantTextsAreCutAtTheFirstCharacterThatDoesNotFit) {
  const std::string wide = "\x9b\x01\x02\x03";
  dd_domain d[1] = {};
  parse("D\n:N    xxcut\n:T    e2\n:B    3\n 001" + std::string(14, 'k') + wide + "xy~" + std::string(253, 'd') + wide +
            "ee\n 002" + std::string(12, 'k') + wide + "x~d\n 003" + std::string(15, 'k') + "\\~x~" +
            std::string(254, 'd') + "\x9b\x01\n",
        d);
  ASSERT_NE(d[0].enum_defs, nullptr);
  ASSERT_EQ(d[0].enum_defs->count, 3);
  const dd_enum_const* c = d[0].enum_defs->constants;
  EXPECT_EQ(std::string(c[0].keyword), std::string(14, 'k'));
  EXPECT_EQ(std::string(c[0].description), std::string(253, 'd'));
  EXPECT_EQ(std::string(c[1].keyword), std::string(12, 'k') + wide);
  EXPECT_EQ(std::string(c[1].description), "d");
  EXPECT_EQ(std::string(c[2].keyword), std::string(15, 'k') + "~");
  EXPECT_EQ(std::string(c[2].description), std::string(254, 'd'));  // a character cut short by the line's end
}

// Numbers of sub-records beyond their fields are the fields' limits, never
// wrapped values: a string length beyond 16 bits is logged and is the largest,
// which no row holds, instead of a small length the file did not give.
TEST_F(Domain, NumbersBeyondTheirFieldsAreTheirLimits) {
  dd_domain d[4] = {};
  parse("D\n:N    xxlen1\n:T    s\n:CL   65537\nD\n:N    xxlen2\n:T    s\n:CL   32768\n"
        "D\n:N    xxnum\n:T    l\n:DIV  4294967297\n:DIGV 300\n:DIGA -1\n:P    70000\n:RN   256\n"
        "D\n:N    xxneg\n:T    l\n:DIV  -2147483649\n:P    -40000\n:CL   -70000\n",
        d);
  EXPECT_EQ(d[0].length, 32767);
  EXPECT_TRUE(reports_.has("WARNING: invalid string len for len1 (CLEN): 65537")) << reports_.joined();
  EXPECT_EQ(d[1].length, 32767);
  EXPECT_TRUE(reports_.has("WARNING: invalid string len for len2 (CLEN): 32768")) << reports_.joined();
  EXPECT_EQ(d[2].value, INT32_MAX);
  EXPECT_EQ(d[2].digv, 255);
  EXPECT_EQ(d[2].diga, 0);
  EXPECT_EQ(d[2].p, 32767);
  EXPECT_EQ(d[2].rn, 255);
  EXPECT_EQ(d[3].value, INT32_MIN);
  EXPECT_EQ(d[3].p, -32768);
  EXPECT_EQ(d[3].length, -32768);
  EXPECT_TRUE(reports_.has("WARNING: invalid string len for neg (CLEN): -70000")) << reports_.joined();
}

// Set constants with the same number: each clears its bits once, and the text
// names them all.
TEST_F(Domain, SetConstantsWithTheSameNumber) {
  dd_domain d[1] = {};
  parse("D\n:N    xxdup\n:T    p2\n:B    3\n 001a~A\n 001b~B\n 002c~C\n", d);
  ASSERT_NE(d[0].enum_defs, nullptr);
  ASSERT_EQ(d[0].enum_defs->count, 3);
  char out[256];
  EXPECT_EQ(get_enum_descr(&d[0], 1, '2', out), 1);
  EXPECT_STREQ(out, "A/B");
  EXPECT_EQ(get_enum_descr(&d[0], 3, '2', out), 1);
  EXPECT_STREQ(out, "A/B/C");
  EXPECT_EQ(get_enum_descr(&d[0], 4, '2', out), 0);
}

}  // namespace
