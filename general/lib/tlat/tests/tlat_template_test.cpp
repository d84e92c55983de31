// Templates: results, states and thresholds, the lexer's choices, the log
// name, text records, and the normalised text written back.
#include <array>

#include "mal.h"
#include "numbers.h"
#include "tlat_testing.h"

using namespace tlattest;
using testsupport::TempDir;

namespace {

struct settings {
  std::array<int, 5> state;
  std::array<int, 5> threshold;  // microseconds
};

// Reads the getters for classes 0 to 4 in order, so every table row must give all five states and
// all five thresholds.
settings current() {
  settings s{};
  for (int c = 0; c < 5; ++c) {
    s.state[c] = tlat_get_state(c);
    s.threshold[c] = tlat_get_threshold(c);
  }
  return s;
}

// Renders each class as "state/threshold " (for example, "sql 9 th 0.25" ends in "9/250000 "), so
// comparing two strings prints every class whenever any one differs.
std::string show(const settings& s) {
  std::string out;
  for (int c = 0; c < 5; ++c) out += std::to_string(s.state[c]) + "/" + std::to_string(s.threshold[c]) + " ";
  return out;
}

// One table row: before is applied to freshly reset settings and must succeed; text must then
// return result and leave exactly the settings in after.
struct template_case {
  const char* before;  // applied first (from the start values)
  const char* text;
  int result;
  settings after;
};

constexpr int N = -1;  // no threshold
// One second in microseconds, so "th 1" expects kS and "th 0.25" expects 250000.
constexpr int kS = 1000000;

// The rows show sql at index 4, sess at 1, retry at 2, trans at 3 and proc at 0. Numbers read in C
// style: "010" is 8, "0x10" is 16, and "09" gives 0. A "+" prefix adds bits (1 with 2 gives 3) and
// "-" removes them (3 without 1 gives 2). A failing text keeps what its earlier tokens set, for
// example "sql 1 ," leaves sql at 1.
const template_case kCases[] = {
    {"", "", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
    {"", "sql 9 th 0.25", 0, {{0, 0, 0, 0, 9}, {0, 0, 0, 0, 250000}}},
    {"sess 1", "+sess 2", 0, {{0, 3, 0, 0, 0}, {0, 0, 0, 0, 0}}},
    {"sess 3", "-sess 1", 0, {{0, 2, 0, 0, 0}, {0, 0, 0, 0, 0}}},
    {"", "t 3 s 1", 0, {{0, 0, 0, 1, 0}, {0, 0, 0, 0, 0}}},
    {"sql 9 th 1 sess 1", "off", 0, {{0, 0, 0, 0, 0}, {N, N, N, N, N}}},
    {"sql 9 th 1 sess 1", "= off", 0, {{0, 0, 0, 0, 0}, {N, N, N, N, N}}},
    {"sql 9 th 1", "+off", 0, {{0, 0, 0, 0, 9}, {0, 0, 0, 0, kS}}},
    {"sql 9 th 1", "-off", 0, {{0, 0, 0, 0, 9}, {N, N, N, N, N}}},
    {"proc 1 trans 4 th 3", "default", 0, {{0, 1, 0, 0, 9}, {N, N, N, N, kS}}},
    {"sql 2 th 3", "+default", 0, {{0, 1, 0, 0, 11}, {0, 0, 0, 0, kS}}},
    {"", "sql 010", 0, {{0, 0, 0, 0, 8}, {0, 0, 0, 0, 0}}},
    {"", "sql 0x10", 0, {{0, 0, 0, 0, 16}, {0, 0, 0, 0, 0}}},
    {"sql 5", "sql 09", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
    {"sql th 5", "sql th default", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, kS}}},
    {"sess th 2", "sess th default", 0, {{0, 0, 0, 0, 0}, {0, N, 0, 0, 0}}},
    {"sql th 1", "-sql th 2", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 2 * kS}}},
    {"sql th off", "-sql th 2", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 2 * kS}}},
    {"sql th 3", "-sql th 2", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 3 * kS}}},
    {"sql th 3", "-sql th off", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, N}}},
    {"sql th 3", "+sql th 2", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 2 * kS}}},
    {"sql th 1", "+sql th 2", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, kS}}},
    {"sql th off", "+sql th 2", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 2 * kS}}},
    {"sql th 3", "+sql th off", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 3 * kS}}},
    {"sql 1", "foo", 0, {{0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}}},
    {"sql 1", "= foo", 0, {{0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}}},
    {"", "sql1", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
    {"", "s1", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
    {"", "sql 1 ,", 1, {{0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}}},
    {"", "sql 1 @ sess 1", 1, {{0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}}},
    {"", "sql", 1, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
    {"", "sql 1 th", 1, {{0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}}},
    {"", "sql 1 'unclosed", 1, {{0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}}},
    {"", "all 1", 0, {{1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}}},
    {"", "t -5 3", 0, {{3, 3, 3, 3, 3}, {0, 0, 0, 0, 0}}},
    {"", "t 7 1 type 2 state 4", 0, {{0, 0, 4, 0, 0}, {0, 0, 0, 0, 0}}},
    {"", "proc 1 retry 2", 0, {{1, 0, 2, 0, 0}, {0, 0, 0, 0, 0}}},
    {"", "sess 1 th off sql 9 th 1.5", 0, {{0, 1, 0, 0, 9}, {0, N, 0, 0, 1500000}}},
    {"", "sql th .5 trans th 1.", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, kS, 500000}}},
    {"", "sql state 3 threshold 2", 0, {{0, 0, 0, 0, 3}, {0, 0, 0, 0, 2 * kS}}},
    {"", "sql 1 2", 0, {{0, 0, 0, 0, 2}, {0, 0, 0, 0, 0}}},
    {"", "all th 1 sql th off", 0, {{0, 0, 0, 0, 0}, {kS, kS, kS, kS, N}}},
    {"", "sql th -2", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, N}}},
    {"", "sql +5 th 0x2", 0, {{0, 0, 0, 0, 5}, {0, 0, 0, 0, 2 * kS}}},
    {"", "sql th 99999999999", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, INT32_MAX}}},
    {"sql 7", "-sql 2 +sess 1", 0, {{0, 1, 0, 0, 5}, {0, 0, 0, 0, 0}}},
    {"", "sess\t1\nsql  2", 0, {{0, 1, 0, 0, 2}, {0, 0, 0, 0, 0}}},
    {"", "sql 1 th 1,5", 1, {{0, 0, 0, 0, 1}, {0, 0, 0, 0, kS}}},
    // A class number outside 0 to 4 (or -5) selects nothing, also one that is
    // 4 or -5 in its low 32 bits.
    {"", "t 4294967300 1", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
    {"", "t 0x100000004 th 2", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
    {"", "t 4294967291 1", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
    {"", "t 99999999999999999999 1 t -99999999999999999999 1", 0, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
    {"", "t 4 1 t 0 2", 0, {{2, 0, 0, 0, 1}, {0, 0, 0, 0, 0}}},
};

}  // namespace

TEST(TlatTemplate, ResultsStatesAndThresholds) {
  // Each row starts from zeroed settings, so no row depends on an earlier one.
  for (const template_case& c : kCases) {
    fresh_settings();
    // ASSERT ends the test here, because the expectations after a failed before text would mean
    // nothing.
    ASSERT_EQ(tlat_handle_template(c.before), 0) << c.before;
    EXPECT_EQ(tlat_handle_template(c.text), c.result) << "'" << c.text << "'";
    EXPECT_EQ(show(current()), show(c.after)) << "'" << c.before << "' then '" << c.text << "'";
  }
}

// Checks the token length limits: a 2051-character word or number is accepted and a longer one
// fails, and a quoted string may hold 2049 characters but not 2050.
TEST(TlatTemplate, TokensUpToTheBufferSize) {
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());  // for the text record
  std::string name(2051, 'a');
  EXPECT_EQ(tlat_handle_template(name.c_str()), 0);
  // The overlong word fails the call, but "sql 3" before it has already been applied, as the next
  // check shows.
  EXPECT_EQ(tlat_handle_template(("sql 3 " + name + "b").c_str()), 1);  // never cut
  EXPECT_EQ(tlat_get_state(4), 3);
  std::string digits = "sql " + std::string(2051, '0') + "7";
  EXPECT_EQ(tlat_handle_template(digits.c_str()), 1);
  // 2051 digits in all: the leading zeros make the number octal, and 07 is still 7.
  EXPECT_EQ(tlat_handle_template(("sql " + std::string(2050, '0') + "7").c_str()), 0);
  EXPECT_EQ(tlat_get_state(4), 7);
  std::string str = "'" + std::string(2049, 'x') + "'";
  EXPECT_EQ(tlat_handle_template(str.c_str()), 0);
  EXPECT_EQ(tlat_handle_template(("'" + std::string(2050, 'x') + "'").c_str()), 1);
}

TEST(TlatTemplate, SeparatorFromTheEnvironment) {
  // The separator characters are taken from TLATSEP; with ",x" the comma splits "sql,9,th,1" just
  // as blanks do.
  setenv("TLATSEP", ",x", 1);
  EXPECT_EQ(tlat_handle_template("sql,9,th,1"), 0);
  EXPECT_EQ(tlat_get_state(4), 9);
  EXPECT_EQ(tlat_get_threshold(4), 1000000);
  setenv("TLATSEP", ";", 1);  // read once per process
  // The ";" set above has no effect, so this fails while the comma still separates in the next
  // call.
  EXPECT_EQ(tlat_handle_template("sess;1"), 1);
  EXPECT_EQ(tlat_handle_template("sess , 2 ,"), 0);
  EXPECT_EQ(tlat_get_state(1), 2);
}

// fresh_settings resets only states and thresholds, not tlatlog, so the rows run in order. Each
// failing row expects the name left by the successful row before it.
TEST(TlatTemplate, LogNames) {
  struct {
    const char* text;
    int result;
    const char* path;  // resource tlatlog after the call
  } cases[] = {
      {"logfile ./a.log sql 9", 0, "./a.log"},
      {"logfile 'actlog'", 0, "actlog"},
      {"logfile ./actlog", 0, "./actlog"},
      {"log \"with blank\"", 0, "with blank"},
      {"log /tmp/x.log sql 1", 0, "/tmp/x.log"},
      {"logfile actlog", 1, "/tmp/x.log"},  // a plain name is a name, not a word
      {"logfile 12", 1, "/tmp/x.log"},
      {"logfile", 1, "/tmp/x.log"},
      {"logfile   ", 1, "/tmp/x.log"},
  };
  TempDir d("tlat");
  for (const auto& c : cases) {
    fresh_settings();
    EXPECT_EQ(tlat_handle_template(c.text), c.result) << c.text;
    EXPECT_STREQ(tlat_info.tlatlog, c.path) << c.text;
  }
  // The raw-word mode ends with the name: the token after it is read as usual.
  fresh_settings();
  EXPECT_EQ(tlat_handle_template("logfile ./a.log sql 9"), 0);
  EXPECT_EQ(tlat_get_state(4), 9);
}

namespace {
// Records every callback call, in order, for the tests below; each test clears it before its own
// template call.
std::vector<std::string> hook_calls;
void on_state() { hook_calls.push_back("state"); }
void on_logfile() { hook_calls.push_back("logfile"); }
void on_text(const char* t) { hook_calls.push_back(std::string("text ") + t); }
}  // namespace

// Each quoted string in a template goes to the text callback and is written as one text record;
// other tokens such as "sql 1" write no text record here.
TEST(TlatTemplate, StringsWriteTextRecords) {
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());
  tlat_proc_callback_text = on_text;
  tlat_proc_callback_logfile_change = on_logfile;
  hook_calls.clear();
  EXPECT_EQ(tlat_handle_template("'hello world' sql 1 \"it\\\"s\""), 0);
  // The logfile callback comes first, and the escaped quote reaches the callback with its
  // backslash still in it.
  EXPECT_EQ(hook_calls, (std::vector<std::string>{"logfile", "text hello world", "text it\\\"s"}));
  auto recs = split(d.read("act.log"));
  ASSERT_EQ(recs.size(), 2u);
  // Past its first 12 bytes, the body holds two zero bytes, the text, and three zero bytes: 2 + 11
  // + 3 = 16 for "hello world".
  EXPECT_EQ(recs[0].body.substr(12), std::string("\0\0hello world\0\0\0", 16));
  EXPECT_EQ(recs[1].body.substr(12), std::string("\0\0it\\\"s\0\0\0", 10));
}

// The normalised text lists classes 1 to 4 with a non-zero state and reads back
// to the same settings.
TEST(TlatTemplate, NormalisedText) {
  // Judging by the expected strings, the normalised text starts with "all 0", prints states in
  // octal with a leading 0 (9 becomes 011, 64 becomes 0100), prints thresholds in seconds, and
  // omits proc and every class whose state is 0.
  struct {
    const char* text;
    const char* normalised;
  } cases[] = {
      {"sess 1 th off sql 9 th 1.5", "all 0 sess 01 th off sql 011 th 1.5"},
      {"sql 9 th 0.25", "all 0 sql 011 th 0.25"},
      {"sql 9 th 10", "all 0 sql 011 th 10"},
      {"trans 1", "all 0 trans 01 th 0"},
      {"retry 8 th 100 proc 1", "all 0 retry 010 th 100"},
      {"off", "all 0"},
      {"all 64 th .000001", "all 0 sess 0100 th 0.000001 retry 0100 th 0.000001 trans 0100 th 0.000001 sql 0100 th 0.000001"},
      {"sql 1 ,", "all 0 sql 01 th 0"},
  };
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());
  for (const auto& c : cases) {
    fresh_settings();
    // The text is stored as the template, and tlat_template_changed then applies it and replaces
    // tlat_info.tlat with the normalised text.
    tlat_info.tlat = mal_strsave(c.text, MAL_DEFAULT | MAL_FREEABLE, 0);
    tlat_template_changed();
    EXPECT_STREQ(tlat_info.tlat, c.normalised) << c.text;
    settings was = current();
    fresh_settings();
    EXPECT_EQ(tlat_handle_template(tlat_info.tlat), 0);
    settings back = current();
    // Only classes 1 to 4 with a non-zero state are compared, since these are the only classes the
    // normalised text lists.
    for (int cls = 1; cls < 5; ++cls)
      if (was.state[cls] != 0) {
        EXPECT_EQ(back.state[cls], was.state[cls]) << c.text;
        EXPECT_EQ(back.threshold[cls], was.threshold[cls]) << c.text;
      }
  }
}

// Every threshold reads back from the normalised text as it was: the seconds
// "%f" prints are the microseconds, also where their double lies just below.
TEST(TlatTemplate, NormalisedThresholdsReadBackExactly) {
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());
  // 249 and 251 lie close to a printed rounding step, and 2147483647 is the largest int threshold.
  for (int us : {249, 251, 983, 1000249, 2147483647}) {
    fresh_settings();
    tlat_set_state(4, 1);
    tlat_set_threshold(4, us);
    // An empty text changes no setting, so the normalised text written back comes only from the
    // state and threshold set just above.
    tlat_info.tlat = mal_strsave("", MAL_DEFAULT | MAL_FREEABLE, 0);
    tlat_template_changed();
    fresh_settings();
    EXPECT_EQ(tlat_handle_template(tlat_info.tlat), 0);
    EXPECT_EQ(tlat_get_threshold(4), us) << tlat_info.tlat;
  }
  int wrong = 0;
  // Runs every microsecond value below 0.3 s through "%f" and back, counting each one that fails
  // to return exactly.
  for (int us = 0; us < 300000; ++us) {
    char text[32];
    snprintf(text, sizeof text, "%f", tlat_time_to_secs(us));
    if (tlat_secs_to_time(tolm_atof(text)) != us) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  // 1.9 microseconds becomes 1 and 0.9999999 s becomes 999999, so the conversion truncates rather
  // than rounds.
  EXPECT_EQ(tlat_secs_to_time(0.0000019), 1);  // a fraction of a microsecond is cut off
  EXPECT_EQ(tlat_secs_to_time(0.9999999), 999999);
}

TEST(TlatTemplate, StateRecordOnlyWhenSomethingChanged) {
  TempDir d("tlat");
  tlat_file_name((d / "act.log").c_str());
  tlat_proc_callback_state_change = on_state;
  hook_calls.clear();
  // The repeat of the same text and the empty text leave the settings unchanged, so only the first
  // and the fourth text write a state record.
  const char* texts[] = {"sql 9 th 0.25", "sql 9 th 0.25", "", "sql 1"};
  for (const char* t : texts) {
    tlat_info.tlat = mal_strsave(t, MAL_DEFAULT | MAL_FREEABLE, 0);
    EXPECT_EQ(tlat_template_changed(), 0);
  }
  // A text that fails still writes a record, because "sql 2" is applied before the "@" stops it.
  tlat_info.tlat = mal_strsave("sql 2 @", MAL_DEFAULT | MAL_FREEABLE, 0);
  EXPECT_EQ(tlat_template_changed(), 1);
  EXPECT_EQ(tlat_get_state(0), 1);  // set with the first enabled class
  // Three calls: the two changes from the loop and the failing text.
  EXPECT_EQ(hook_calls.size(), 3u);
  auto recs = split(d.read("act.log"));
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(to_hex(recs[0].head + recs[0].body),
            to_hex(header(0, 18) + from_hex("0003 0000") + std::string("sql 9 th 0.25\0", 14)));
  EXPECT_EQ(recs[1].body.substr(4), std::string("sql 1\0", 6));
  EXPECT_EQ(recs[2].body.substr(4), std::string("sql 2 @\0", 8));
}
