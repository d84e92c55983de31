// Company-number mapping: the file's lines, inheritance by key prefix, conflicts
// and the SEND_COMPNR body.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "byteorder.h"
#include "dbc_compnr.h"
#include "log.h"
#include "tdb.h"
#include "testsupport.h"

namespace {

compnr_spec* parse(std::string text) {
  STREAM* s = sopenFixedByteArray(&text[0], int32_t(text.size()), "r");
  compnr_spec* l = compnr_parse(s);
  sclose(s);
  return l;
}

const CompnrData* find(compnr_spec* l, const char* key) {
  for (; l; l = l->next)
    if (strcmp(l->key, key) == 0) return &l->data;
  return nullptr;
}

TEST(Compnr, PrefixKeysInheritPairs) {
  compnr_spec* l = parse("# mapping\ntc:100:1,2\ntccom:200:1\ntc :300:7\n\ntccom012:400:9\nttaad:100\n");
  ASSERT_NE(l, nullptr);
  const CompnrData* tc = find(l, "tc");
  const CompnrData* tccom = find(l, "tccom");
  ASSERT_TRUE(tc && tccom);
  EXPECT_EQ(compnrLogicToPhysic(tccom, 1), 200);
  EXPECT_EQ(compnrLogicToPhysic(tccom, 2), 100);
  EXPECT_EQ(compnrLogicToPhysic(tc, 1), 100);
  EXPECT_EQ(compnrLogicToPhysic(tc, 7), 7);  // "tc " is another key
  // An 8-character key takes the pairs of its 5-character prefix (and through it the 2).
  const CompnrData* eight = find(l, "tccom012");
  EXPECT_EQ(compnrLogicToPhysic(eight, 9), 400);
  EXPECT_EQ(compnrLogicToPhysic(eight, 1), 200);
  EXPECT_EQ(compnrLogicToPhysic(eight, 2), 100);
  EXPECT_EQ(compnrIsPhysic(tc, 1), 0);
  EXPECT_EQ(compnrIsPhysic(tc, 100), 1);
  int16_t* logicals = nullptr;
  ASSERT_EQ(compnrGetLogicCompnrs(tc, 100, &logicals), 2);
  EXPECT_EQ(logicals[0], 1);
  EXPECT_EQ(logicals[1], 2);
  // A key without logical numbers is made and holds no pair.
  const CompnrData* none = find(l, "ttaad");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->pairs, nullptr);
}

TEST(Compnr, EqualPairsGetNoPhysicalEntry) {
  compnr_spec* l = parse("tccom:100:100\ntccom:100:100\n");
  const CompnrData* m = find(l, "tccom");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->pairs->count, 1);
  EXPECT_EQ(compnrIsPhysic(m, 100), 1);
  int16_t* list = nullptr;
  EXPECT_EQ(compnrGetLogicCompnrs(m, 100, &list), 0);
  EXPECT_EQ(m->phys, nullptr);
}

TEST(Compnr, ConflictsDropTheWholeFile) {
  const std::vector<std::string> files = {
      "tc:100:1\ntc:200:1\n",  // one logical number, two physical numbers
      "tc:100:1\ntc:1:5\n",    // a logical number used as a physical one
      "tc:100:1\ntc:5:100\n",  // a physical number used as a logical one
  };
  for (const std::string& f : files) {
    tdb_errno = 0;
    EXPECT_EQ(parse(f), nullptr) << f;
    EXPECT_EQ(tdb_errno, 401) << f;
  }
}

// The conflict report names the whole line, every number of it (the report
// to standard error, in a child process of its own).
TEST(Compnr, ConflictReportShowsTheLineAsRead) {
  testsupport::OutputCapture err;
  testsupport::Child child;
  ASSERT_TRUE(child.fork_run([] {
    log_set_dest(2);
    return parse("tc:100:1,2\ntc:200:3,2,4\n") == nullptr ? 0 : 1;
  }));
  EXPECT_EQ(child.wait(), 0);
  const std::string text = err.text();
  EXPECT_NE(text.find("\ntc:200:3,2,4 (phys = 200, log = 002):"), std::string::npos) << text;
}

// The tail of a line over 254 bytes is not read as a line of its own.
TEST(Compnr, OverlongLineTailIsDropped) {
  // 254 bytes, then a tail that would be a valid line when read alone.
  const std::string line = "tc:100:1" + std::string(246, ' ') + "xx:5:6\ntz:100:3\n";
  compnr_spec* l = parse(line);
  EXPECT_EQ(find(l, "xx"), nullptr);
  ASSERT_NE(find(l, "tz"), nullptr);
}

}  // namespace
