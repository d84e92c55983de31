// Events: slots, parameters, the message texts of lib/textinf/EV_ABC0<language>
// with their parameter references and variables, and the text area.
#include "ev.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <string>

#include "evfmt.h"
#include "install.h"
#include "testsupport.h"
#include "user.h"

namespace {

const uint32_t kAbc = EV_ID('A', 'B', 'C', 0);

class Events : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TSE", testsupport::test_install().c_str(), 1);
    setenv("CORE", "1", 1);
    unsetenv("AL_TEXT_LANG");
    EvInitDefaults("/x/bin/evtest", 3);
    EvInitFinal();
  }
  // The text of a fresh event of ABC<n> with the parameters.
  template <typename... P>
  std::string text(uint32_t n, P... params) {
    return text_id(kAbc + n, params...);
  }
  template <typename... P>
  std::string text_id(uint32_t id, P... params) {
    ev_event* ev = EvEvent(id, params..., static_cast<ev_param*>(nullptr));
    char buf[EV_TEXT_AREA + 1];
    EXPECT_EQ(EvEventFormat(buf, EV_TEXT_AREA, ev), 0);
    return buf;
  }
  ev_param* str(const char* s) { return EvParamNew(EV_PT_STRING, s); }
  ev_param* dbl(double d) { return EvParamNew(EV_PT_DOUBLE, d); }
  ev_param* num(int i) { return EvParamNew(EV_PT_INT, i); }

  // Every event and parameter slot is free: 16 events and 256 parameters can
  // be taken (and are given back).
  void expect_all_free() {
    ev_event* evs[EV_MAX_EVENTS];
    for (auto& e : evs) {
      e = EvEventNew(1);
      EXPECT_EQ(e->type, static_cast<uint32_t>(EV_PT_EVENT));
    }
    for (auto& e : evs) EvEventFree(e);
    ev_param* ps[EV_PARAM_SLOTS];
    for (auto& p : ps) {
      p = EvParamNew(EV_PT_INT, 1);
      EXPECT_NE(p, nullptr);
    }
    for (auto& p : ps) EvParamFree(p);
  }
};

TEST_F(Events, ParameterReferencesAndFormats) {
  // A text parameter with "%s" and a double with (%5.1f), nothing appended.
  EXPECT_EQ(text(1, str("hello"), dbl(12.34)), "Text hello value  12.3");
  // $3 of two parameters, silent with (-); the unused ones are appended.
  EXPECT_EQ(text(2, str("a"), num(7)), "Missing $3? and silent  end a 7");
  EXPECT_EQ(text(4), "Dollar $, x and an end ");
  // $0 is the event id; digits past any parameter count, read without overflow.
  EXPECT_EQ(text(9, str("one"), str("two")), "Id ABC0009 and $99999999999999999999? and  one");
  // A reference past the count prints its number, not its digits as written.
  EXPECT_EQ(text(12, str("p")), "Past $3?, $12? and  end p");
  EXPECT_EQ(text(10, num(42), EvParamNew(EV_PT_LONG, 255L), str("ab")), "Int 00042 long ff text ab  | char *");
  EXPECT_EQ(text(999, num(1)), "ABC0999: Message not found. 1");
  // Event id 0 has no message text: the parameters, separated by blanks unless
  // the text so far ends a line.
  EXPECT_EQ(text_id(0, str("line\n"), str("b"), num(3)), "line\nb 3");
}

TEST_F(Events, DefaultFormatsOfEveryType) {
  int x = 0;
  char ptr[32];
  snprintf(ptr, sizeof ptr, "%p", static_cast<void*>(&x));
  EXPECT_EQ(text_id(0, EvParamNew(EV_PT_POINTER, static_cast<void*>(&x))), ptr);
  EXPECT_EQ(text_id(0, dbl(1.5), EvParamNew(EV_PT_LONG, -5L), EvParamNew(EV_PT_ULONG, 5UL), num(-2),
                 EvParamNew(EV_PT_UINT, 4000000000u)),
            "1.500000 -5 5 -2 4000000000");
  EXPECT_EQ(text_id(0, str(nullptr), EvParamNew(EV_PT_DATA, nullptr, 0), EvParamNew(EV_PT_DATA, &x, 4)),
            "(NULLSTR) (NULLDATA) Data not implemented");
  EXPECT_EQ(text_id(0, EvParamNew(EV_PT_FREE), EvParamNew(77u)),
            "Unsupported paramType EV_PT_FREE Unknown param type 77");
  EXPECT_EQ(text_id(0, EvParamSprintf("%d-%s", 3, "x")), "3-x");
}

// Formats from a text file are used only with one conversion that fits the
// value; otherwise the type's default.
TEST_F(Events, FormatsThatDoNotFitTheValueGiveTheDefault) {
  EXPECT_EQ(text(6, dbl(2.5)), "Bad 2.500000 on a double, 2.500000 2.500000 2.500000");
  EXPECT_EQ(text(6, num(9)), "Bad 9 on a double, 9 9 9");
}

TEST_F(Events, Variables) {
  setenv("EV_TEST_VALUE", "from the environment", 1);
  EXPECT_EQ(text(3), "Prog evtest filter ${filter: invalid scope} value from the environment");
  EvFmtEventSetup("src.c", 12, 2, kAbc + 11, "kw", -1);
  EXPECT_EQ(text(5), "Level W 2 WARNING WARNING WARNING");
  EXPECT_EQ(text(11), "Context kw src.c:12 ABC0011 ABC 0011 0 .");
  EvFmtEventSetup(nullptr, 0, 7, 0, "kw", 2);  // a keyword length other than -1 hides it
  EXPECT_EQ(text(11), "Context <Unknown> <Unknown>:0 @@@0000 @@@ 0000 0 .");
  EXPECT_EQ(text(5), "Level 7 7 7 7 7");
  EXPECT_EQ(text(8), "Unclosed ");

  char out[300];
  EvFmtMsgVar(out, "pid");
  EXPECT_EQ(std::string(out), std::to_string(getpid()));
  EvSessionCallbackSet([] { return "sess"; });
  EvFmtMsgVar(out, "session");
  EXPECT_STREQ(out, "sess");
  EvFmtMsgVar(out, "EV_UNSET_NAME");
  EXPECT_STREQ(out, "");
  errno = ENOENT;
  EvFmtEventSetup("f", 1, 1, 0, nullptr, -1);
  EvFmtMsgVar(out, "errnostr");
  EXPECT_EQ(std::string(out).rfind("Errno 2 (", 0), 0u) << out;
  EvFmtMsgVar(out, "date:%Y");
  EXPECT_EQ(strlen(out), 4u);
  // An environment variable has no bound: the value is cut at 256 bytes.
  setenv("EV_TEST_VALUE", std::string(1000, 'v').c_str(), 1);
  EvFmtMsgVar(out, "EV_TEST_VALUE");
  EXPECT_EQ(std::string(out), std::string(256, 'v'));
}

TEST_F(Events, LevelsIdsAndCategories) {
  char out[300];
  struct Case {
    const char* fmt;
    int level;
    const char* want;
  } cases[] = {{"%c", 2, "W"}, {"%d", 2, "2"}, {nullptr, 3, "ERROR"}, {"%-7s|", 1, "INFO"},  {"<%s", 0, "<DEBUG"},
               {"%s%s", 4, "FATAL"}, {"%5c", 4, "    F"}, {"%n", 1, "INFO"}, {"%ld", 1, "INFO"}, {"%s", 5, "5"},
               {"%c", -1, "-1"}};
  for (const auto& c : cases) {
    EvFmtLevel(out, c.fmt, c.level);
    EXPECT_STREQ(out, c.want) << (c.fmt ? c.fmt : "NULL") << " " << c.level;
  }
  EvFmtEvId(out, EV_ID('A', 'B', 'C', 123));
  EXPECT_STREQ(out, "ABC0123");
  EXPECT_EQ(EV_ID('A', 'B', 'C', 123), ((1u * 1024 + 2 * 32 + 3) * 10000 + 123));
  EvFmtCategory(out, 0);
  EXPECT_STREQ(out, "@@@");
  EvFmtCategory(out, 32767);
  EXPECT_STREQ(out, "___");
  EvFmtNumber(out, 7);
  EXPECT_STREQ(out, "0007");
}

TEST_F(Events, SlotsOverflowAndRelease) {
  ev_event* evs[EV_MAX_EVENTS];
  for (auto& e : evs) e = EvEventNew(0);
  ev_event* over = EvEventNew(0);
  EXPECT_EQ(over->type, static_cast<uint32_t>(EV_PT_OVERFLOW));
  ev_param* p = str("lost?");
  EvEventParamAdd(over, p);
  EXPECT_EQ(over->nparams, 0u);
  EvParamFree(p);
  char buf[100];
  EvEventFormat(buf, 99, over);
  EXPECT_STREQ(buf, "No free event (16 used)");
  for (auto& e : evs) EvEventFree(e);

  // A 17th parameter is not added; no free parameter slot gives NULL.
  ev_event* ev = EvEventNew(0);
  for (int i = 0; i < 17; ++i) {
    ev_param* q = num(i);
    EvEventParamAdd(ev, q);
    if (i == 16) {
      EXPECT_EQ(ev->nparams, 16u);
      EvParamFree(q);
    }
  }
  EvEventFormat(buf, 99, ev);
  EXPECT_STREQ(buf, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
  ev_param* all[EV_PARAM_SLOTS];
  for (auto& q : all) q = num(0);
  EXPECT_EQ(num(1), nullptr);
  EXPECT_EQ(EvParamSprintf("x"), nullptr);
  for (auto& q : all) EvParamFree(q);

  // Null and freed events.
  EvEventFormat(buf, 99, nullptr);
  EXPECT_STREQ(buf, "NULL event");
  ev_event* gone = EvEventNew(0);
  EvEventFree(gone);
  EvEventFormat(buf, 99, gone);
  EXPECT_STREQ(buf, "Event already free");
  // The buffer holds size bytes and a NUL.
  EvEventFormat(buf, 3, EvEvent(0, str("abcdef"), static_cast<ev_param*>(nullptr)));
  EXPECT_STREQ(buf, "abc");
  expect_all_free();
}

TEST_F(Events, EventsInsideEvents) {
  ev_event* inner = EvEvent(kAbc + 1, str("x"), dbl(2.0), static_cast<ev_param*>(nullptr));
  ev_event* outer = EvEvent(kAbc + 7, EvParamNew(EV_PT_EVENT, inner), static_cast<ev_param*>(nullptr));
  // An event added to itself, or to an event it holds, adds nothing; nor does a
  // parameter that an event already holds.
  EvEventParamAdd(outer, reinterpret_cast<ev_param*>(outer));
  EvEventParamAdd(inner, reinterpret_cast<ev_param*>(outer));
  EvEventParamAdd(outer, inner->params[0]);
  EXPECT_EQ(outer->nparams, 1u);
  EXPECT_EQ(inner->nparams, 2u);
  char buf[200];
  EvEventFormat(buf, 199, outer);
  EXPECT_STREQ(buf, "Inner [Text x value   2.0]");
  // The inner event went with the outer one, its parameters too.
  EXPECT_EQ(inner->type, static_cast<uint32_t>(EV_PT_FREE));
  expect_all_free();
}

// The parameters that EvEvent cannot add (the overflow event, a 17th) are
// freed: their slots were lost, and after 256 such events no parameter could
// be made at all. One that another event holds stays with that event.
TEST_F(Events, ParametersAnEventCannotTakeAreFreed) {
  ev_event* evs[EV_MAX_EVENTS];
  for (auto& e : evs) e = EvEventNew(0);
  char buf[100];
  for (int i = 0; i < EV_PARAM_SLOTS + 10; ++i)
    EvEventFormat(buf, 99, EvEvent(0, EvParamSprintf("x%d", i), static_cast<ev_param*>(nullptr)));
  EXPECT_STREQ(buf, "No free event (16 used)");
  for (auto& e : evs) EvEventFree(e);
  expect_all_free();

  ev_param* held = str("held");
  ev_event* holder = EvEvent(0, held, static_cast<ev_param*>(nullptr));
  ev_event* ev = EvEvent(0, num(1), num(2), num(3), num(4), num(5), num(6), num(7), num(8), num(9), num(10), num(11),
                         num(12), num(13), num(14), num(15), num(16), num(17), held, static_cast<ev_param*>(nullptr));
  EXPECT_EQ(ev->nparams, 16u);
  EvEventFormat(buf, 99, ev);
  EXPECT_STREQ(buf, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");
  EXPECT_EQ(held->type, static_cast<uint32_t>(EV_PT_STRING));
  EvEventFormat(buf, 99, holder);
  EXPECT_STREQ(buf, "held");
  expect_all_free();
}

// Texts beyond the 4096-byte area are cut at its end.
TEST_F(Events, AFullTextAreaCutsAtItsEnd) {
  const std::string big(5000, 'b');
  ev_param* p = EvParamSprintf("%s", big.c_str());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(strlen(p->value.s), static_cast<size_t>(EV_TEXT_AREA - 1));
  ev_event* ev = EvEvent(0, p, str("tail"), static_cast<ev_param*>(nullptr));
  char buf[EV_TEXT_AREA + 1];
  EvEventFormat(buf, EV_TEXT_AREA, ev);
  // The event's text is cut at the area's size, not at the room the
  // parameter's text left in the area (which once gave an empty text).
  EXPECT_EQ(std::string(buf), big.substr(0, EV_TEXT_AREA - 1));
  ev = EvEvent(0, str(big.c_str()), static_cast<ev_param*>(nullptr));
  EvEventFormat(buf, EV_TEXT_AREA, ev);
  EXPECT_EQ(std::string(buf), big.substr(0, EV_TEXT_AREA - 1));
  expect_all_free();
}

// A variable's callback that formats events of its own while the text of an
// event is built: the outer text and its parameters' texts stay whole.
char inner_text[EV_TEXT_AREA + 1];
const char* formatting_session() {
  for (int i = 0; i < 2; ++i) {
    ev_event* ev =
        EvEvent(0, EvParamSprintf("inner%d", i), EvParamSprintf("%s", "words"), static_cast<ev_param*>(nullptr));
    EvEventFormat(inner_text, EV_TEXT_AREA, ev);
  }
  return "S";
}

TEST_F(Events, AnEventFormattedWhileAnotherIsBuiltLeavesItWhole) {
  EvSessionCallbackSet(formatting_session);
  EXPECT_EQ(text(13, EvParamSprintf("P%d", 1)), "Session [S] P1");
  EXPECT_EQ(std::string(inner_text), "inner1 words");
  EvSessionCallbackSet(nullptr);
  expect_all_free();
  // The area is given back after the outer text: a parameter text as long as
  // the area fits again.
  const std::string big(EV_TEXT_AREA - 1, 'b');
  ev_param* p = EvParamSprintf("%s", big.c_str());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p->value.s), big);
  EvParamFree(p);
}

TEST_F(Events, TheUsersLanguageChoosesTheTextFile) {
  user_info.language = '1';
  EXPECT_EQ(text(1, str("a"), dbl(1.0)), "Tekst a waarde   1.0");
  user_info.language = '2';
}

TEST_F(Events, StateAndEmergencySwitch) {
  EXPECT_EQ(EvExit(), 2);
  EXPECT_EQ(EvExit(), 0);
  // The defaults are set on the first call only: after EvExit a new call
  // leaves the state and the slots in use as they are.
  ev_event* kept = EvEventNew(kAbc + 1);
  ASSERT_EQ(kept->type, static_cast<uint32_t>(EV_PT_EVENT));
  EvInitDefaults("/x/bin/evtest", 3);
  EXPECT_EQ(kept->type, static_cast<uint32_t>(EV_PT_EVENT));
  EvInitFinal();
  EXPECT_EQ(EvExit(), 0);
  EvEventFree(kept);
  EvEmergencyEnable(1);  // nothing reads it; the handler clears it
  EvFmtFilterSetup();
}

}  // namespace

namespace {

// A format from a message text is used only when it has one conversion whose
// width and precision fit the text area; "%5.777777777e" once made the C
// library build a 3 GB text.
TEST(EventFormats, OneConversionOfABoundedSize) {
  const struct {
    const char* fmt;
    bool ok;
    char kind;
  } cases[] = {
      {"%5.1f", true, 'f'},      {"%-1024s", true, 's'},   {"%.1024e", true, 'f'},
      {"%1025d", false, 0},      {"%.1025f", false, 0},    {"%5.777777777e", false, 0},
      {"%99999999999999999999d", false, 0}, {"%d %d", false, 0}, {"%*d", false, 0},
  };
  for (const auto& c : cases) {
    const evfmt::conv v = evfmt::parse_one(c.fmt);
    EXPECT_EQ(v.ok, c.ok) << c.fmt;
    EXPECT_EQ(v.kind, c.kind) << c.fmt;
  }
}

}  // namespace
