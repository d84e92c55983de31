// Server lookup through lib/ipc_info, remote server names and the remote-info
// file, on temporary installations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ipc_int.h"
#include "nw_test_support.h"
#include "server.h"
#include "testsupport.h"
#include "user.h"

namespace {

using nwtest::Reports;
using nwtest::TempInstall;

// Only the length matters here: remote-info lines and remote server names take a password field of
// exactly 32 characters, and the 20-character prefix used further down is refused as too short.
const std::string kScrambled(32, 'Q');  // a password field in its 32-character form

// ---- read_info_line ----

TEST(ReadInfoLine, SkipsWhiteSpaceDropsCrAndStopsAtTheText) {
  // Leading blanks, tabs, CR and LF are skipped before the first line, and the CR before each LF
  // is dropped. The literal ends in an explicit NUL, and the compiler adds a second one.
  const char text[] = " \t\r\n  first line\r\nsecond\n\n   \0";
  char line[64];
  // Starts at 1 so the test can see read_info_line reset it to 0 for a line that fits.
  int cut = 1;
  // Each call returns where the next line starts, so chaining the returned pointer walks the text
  // line by line.
  const char* p = read_info_line(text, line, sizeof line, &cut);
  EXPECT_STREQ(line, "first line");
  EXPECT_EQ(cut, 0);
  p = read_info_line(p, line, sizeof line, &cut);
  EXPECT_STREQ(line, "second");
  p = read_info_line(p, line, sizeof line, &cut);
  EXPECT_STREQ(line, "");  // only white space is left
  EXPECT_EQ(p, text + sizeof text - 1);  // behind the text's NUL, at the second one
  EXPECT_EQ(*p, '\0');
}

// A line longer than the buffer is truncated, cut is set, and the rest of that line is thrown away
// rather than handed out as the next line.
TEST(ReadInfoLine, ALongLineIsCutAndSaysSo) {
  const std::string text = std::string(20, 'x') + "\nnext\n";
  // Room for 7 characters and the NUL: of the 20 'x', 7 are kept and the other 13 are skipped up
  // to the LF.
  char line[8];
  int cut = 0;
  const char* p = read_info_line(text.c_str(), line, sizeof line, &cut);
  EXPECT_STREQ(line, "xxxxxxx");
  EXPECT_EQ(cut, 1);
  EXPECT_STREQ(p, "next\n");  // the whole long line was consumed
}

// ---- the server table ----

class Table : public ::testing::Test {
 protected:
  // Writes lib/ipc_info inside the temporary installation, which the lookup reads.
  void table(const std::string& text) { inst_.write("lib/ipc_info", text); }
  // inproc 1 lets lines of transport d match. With 0 they are passed over, as
  // LibraryLinesAreSkippedWhenNotAllowed shows.
  int lookup(const char* name, int inproc = 1) { return get_server_info(name, &info_, inproc); }
  TempInstall inst_;
  // Zero-initialised once and overwritten by each successful lookup.
  server_info info_{};
  Reports reports_;
};

// A three-field line is name, transport, path. A six-field line puts the transport in the fifth
// field and the path in the sixth. The comment line, the blank line, the tabs, the CRLF and the
// missing final LF must all be tolerated.
TEST_F(Table, ThreeAndSixFieldLinesGiveTransportAndPath) {
  table("# servers\n\n  srv\ts  /opt/bin/srv\r\n"
        "six a b c P /opt/bin/six\n"
        "lib x y z d /opt/lib/drv.so\n"
        "last m /opt/bin/last");  // no LF at the end
  // In this table, transport s gives 0x120, P and m give 0x140, and d gives 0x1100.
  struct Case {
    const char* name;
    uint32_t flags;
    const char* path;
  } cases[] = {
      {"srv", 0x120, "/opt/bin/srv"},
      {"six", 0x140, "/opt/bin/six"},
      {"lib", 0x1100, "/opt/lib/drv.so"},
      {"last", 0x140, "/opt/bin/last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(lookup(c.name), 0);
    EXPECT_EQ(info_.flags, c.flags);
    EXPECT_STREQ(info_.name, c.name);
    EXPECT_STREQ(info_.path, c.path);
    // Local entries leave the host empty. Only remote names (see RemoteNamesReadNoFile) fill it.
    EXPECT_STREQ(info_.host, "");
  }
  // None of the layout quirks above may produce a report.
  EXPECT_TRUE(reports_.all().empty()) << reports_.joined();
}

TEST_F(Table, NamesMatchWithCaseAndUnlistedNamesAreReported) {
  table("srv s /bin/srv\n");
  // Matching is case-sensitive, so "SRV" finds nothing, while host names in the remote-info file
  // match without case.
  EXPECT_EQ(lookup("SRV"), -1);
  EXPECT_TRUE(reports_.has("Server 'SRV' not listed in ipc_info file.")) << reports_.joined();
}

TEST_F(Table, AFiveFieldLineIsReportedAndTheScanGoesOn) {
  table("# one\nsrv a b c /bin/five\nsrv s /bin/three\n");
  ASSERT_EQ(lookup("srv"), 0);
  EXPECT_STREQ(info_.path, "/bin/three");
  EXPECT_TRUE(reports_.has("File " + inst_.dir() +
                           "/lib/ipc_info, line 2, tag \"srv\" - Unexpected number of entries (5)."))
      << reports_.joined();
}

// Reports name a line by its number in the file: empty lines and lines of
// blanks count too.
TEST_F(Table, ReportsCountEveryLineOfTheFile) {
  table("\n\n# c\n\n \t \r\nsrv a b c d\n\nsrv s /bin/ok\n");
  ASSERT_EQ(lookup("srv"), 0);
  EXPECT_TRUE(reports_.has("File " + inst_.dir() + "/lib/ipc_info, line 6, tag \"srv\" - Unexpected number of entries (5)."))
      << reports_.joined();
  remote_info e{};
  const std::string path = inst_.write("lib/user/r/rtolm", "\n  \nh /opt/x short\n\nh /opt/ok " + kScrambled + "\n");
  ASSERT_EQ(ipc_remote_info(&e, "h"), 0);
  EXPECT_TRUE(reports_.has("File " + path + ", line 3: Unexpected protocol 'short'.")) << reports_.joined();
}

TEST_F(Table, MoreThanSevenFieldsIsIgnoredSilently) {
  // Eight fields in all: that line is dropped without any report, and the next line is used.
  table("srv 1 2 3 4 5 6 7\nsrv s /bin/ok\n");
  ASSERT_EQ(lookup("srv"), 0);
  EXPECT_STREQ(info_.path, "/bin/ok");
  EXPECT_TRUE(reports_.all().empty()) << reports_.joined();
}

TEST_F(Table, AnUnknownTransportEndsTheScan) {
  // Unlike a bad field count, an unknown transport letter stops the scan, so the valid line behind
  // it is never reached.
  table("srv x /bin/x\nsrv s /bin/ok\n");
  EXPECT_EQ(lookup("srv"), -1);
  EXPECT_TRUE(reports_.has("Unknown protocol 'x'.")) << reports_.joined();
}

TEST_F(Table, InstallationAndBinVariablesAreExpanded) {
  // ${TSE} stands for the installation directory, and ${TSE_BIN} is taken from the environment.
  table("a s ${TSE}/bin/a\nb s ${TSE_BIN}/b\n");
  setenv("TSE_BIN", "/opt/tb", 1);
  ASSERT_EQ(lookup("a"), 0);
  EXPECT_EQ(std::string(info_.path), inst_.dir() + "/bin/a");
  ASSERT_EQ(lookup("b"), 0);
  EXPECT_STREQ(info_.path, "/opt/tb/b");
  // Although the table is read only once, unsetting the variable changes the result. Expansion
  // happens at each lookup, and an unset variable expands to nothing, which leaves "/b".
  unsetenv("TSE_BIN");
  ASSERT_EQ(lookup("b"), 0);
  EXPECT_STREQ(info_.path, "/b");
}

TEST_F(Table, LibraryLinesAreSkippedWhenNotAllowed) {
  table("drv d /lib/drv.so\ndrv s /bin/drv\n");
  // With library lines not allowed, the d line is passed over silently and the s line's flags come
  // back.
  ASSERT_EQ(lookup("drv", 0), 0);
  EXPECT_EQ(info_.flags, 0x120u);
  EXPECT_TRUE(reports_.all().empty());
}

TEST_F(Table, ASecondLibraryFallsBackToItsStandaloneLine) {
  table("one d /lib/one.so\none s /bin/one\ntwo d /lib/two.so\ntwo s /bin/two\n");
  // The first library name is granted its d line (0x1100). A second library name then falls back
  // to its s line, with a report naming the table.
  ASSERT_EQ(lookup("one"), 0);
  EXPECT_EQ(info_.flags, 0x1100u);
  ASSERT_EQ(lookup("two"), 0);
  EXPECT_EQ(info_.flags, 0x120u);
  EXPECT_STREQ(info_.path, "/bin/two");
  EXPECT_TRUE(reports_.has("Attempt to start more than one shared library: two. Trying to fallback to standalone "
                           "driver with same logical name (see " +
                           inst_.dir() + "/lib/ipc_info)"))
      << reports_.joined();
  // The switch stays set: the first library's name falls back too.
  ASSERT_EQ(lookup("one"), 0);
  EXPECT_EQ(info_.flags, 0x120u);
}

TEST_F(Table, HideComboErrorsFallsBackSilently) {
  table("one d /lib/one.so\ntwo d /lib/two.so\ntwo s /bin/two\n");
  // A global switch. With it set, the same fallback happens without any report.
  hide_combo_errors = 1;
  ASSERT_EQ(lookup("one"), 0);
  ASSERT_EQ(lookup("two"), 0);
  EXPECT_EQ(info_.flags, 0x120u);
  EXPECT_TRUE(reports_.all().empty()) << reports_.joined();
}

TEST_F(Table, TheTableIsReadOnce) {
  table("srv s /bin/first\n");
  ASSERT_EQ(lookup("srv"), 0);
  // Rewriting the file after the first lookup has no effect, because the parsed table is kept from
  // the first read.
  table("srv s /bin/second\n");
  ASSERT_EQ(lookup("srv"), 0);
  EXPECT_STREQ(info_.path, "/bin/first");
}

TEST_F(Table, AMissingOrEmptyTableIsReported) {
  // Error 2 is the errno of a missing file.
  EXPECT_EQ(lookup("srv"), -1);
  EXPECT_TRUE(reports_.has("Error 2: cannot open ipc_info")) << reports_.joined();
  // An existing but empty table is opened this time, so the failure is "not listed" rather than
  // the open error.
  table("");
  EXPECT_EQ(lookup("srv"), -1);  // a failed open is tried again
  EXPECT_TRUE(reports_.has("Server 'srv' not listed in ipc_info file.")) << reports_.joined();
}

// A server table that is a FIFO is refused (it is no file of lines) instead
// of waited on for a writer.
TEST_F(Table, AFifoAsTheTableIsRefusedWithoutWaiting) {
  // Opening a FIFO for reading blocks until a writer appears, so the lookup runs in a child
  // process that can be killed if it hangs.
  ASSERT_EQ(mkfifo((inst_.dir() + "/lib/ipc_info").c_str(), 0600), 0);
  nwtest::Child child = nwtest::Child::run([this] {
    log_set_dest(2);
    printf("lookup %d\n", lookup("srv"));
  });
  // Waits up to five seconds for the child's output. A non-zero exit status below means it had to
  // be killed.
  const std::string out = child.output(5000);
  EXPECT_EQ(child.wait(1000), 0) << out;  // -1: still waiting, killed
  EXPECT_NE(out.find("lookup -1\n"), std::string::npos) << out;
}

// A NUL byte in either file is taken as a blank (with a report naming the
// line): the lines behind it are read, also where it stands at the start of a
// line, and a line it would cut is read whole (here a path with a NUL is two
// fields, and the line one of four).
TEST_F(Table, NulBytesAreBlanksAndTheScanGoesOn) {
  table(std::string("# c\n\0\nsrv s /bin/s\0rv\nsrv s /bin/srv\n", 37));
  ASSERT_EQ(lookup("srv"), 0) << reports_.joined();
  EXPECT_STREQ(info_.path, "/bin/srv");
  const std::string file = "File " + inst_.dir() + "/lib/ipc_info, line ";
  EXPECT_TRUE(reports_.has(file + "2: NUL byte taken as a blank.")) << reports_.joined();
  EXPECT_TRUE(reports_.has(file + "3: NUL byte taken as a blank.")) << reports_.joined();
  EXPECT_TRUE(reports_.has(file + "3, tag \"srv\" - Unexpected number of entries (4).")) << reports_.joined();
  EXPECT_EQ(reports_.count(), 3u) << reports_.joined();

  remote_info e{};
  // 15 bytes: "# c\n", the NUL line, and "h /opt/h ".
  const std::string path =
      inst_.write("lib/user/r/rtolm", std::string("# c\n\0\nh /opt/h ", 15) + kScrambled + "\n");
  ASSERT_EQ(ipc_remote_info(&e, "h"), 0) << reports_.joined();
  EXPECT_STREQ(e.remote_dir, "/opt/h");
  EXPECT_TRUE(reports_.has("File " + path + ", line 2: NUL byte taken as a blank.")) << reports_.joined();
}

// Values longer than their fields are refused with a report, never cut.
TEST_F(Table, LongLinesPathsAndNamesAreRefused) {
  // One slash and 127 characters make 128, one more than a path may hold.
  const std::string long_path = "/" + std::string(127, 'p');
  table("srv s " + std::string(600, 'x') + "\n" +  // line 1: longer than 511
        "srv s " + long_path + "\n" +              // line 2: path of 128 characters
        "srv s ${TSE}/" + std::string(120, 'q') + "\n" +  // line 3: too long once expanded
        "srv s /bin/fits\n" +
        "other s " + std::string(600, 'y') + "\n");
  ASSERT_EQ(lookup("srv"), 0);
  EXPECT_STREQ(info_.path, "/bin/fits");
  const std::string file = "File " + inst_.dir() + "/lib/ipc_info, line ";
  EXPECT_TRUE(reports_.has(file + "1, tag \"srv\" - line longer than 511 characters.")) << reports_.joined();
  EXPECT_TRUE(reports_.has(file + "2, tag \"srv\" - path longer than 127 characters.")) << reports_.joined();
  EXPECT_TRUE(reports_.has(file + "3, tag \"srv\" - path longer than 127 characters.")) << reports_.joined();
  EXPECT_EQ(reports_.all().size(), 3u) << reports_.joined();

  // A name of 128 characters is refused before any table line is compared.
  EXPECT_EQ(lookup(std::string(128, 'n').c_str()), -1);
  EXPECT_TRUE(reports_.has("logical name longer than 127 characters")) << reports_.joined();
}

// ---- remote server names ----

TEST_F(Table, RemoteNamesReadNoFile) {
  // A host!server name is split into host and name without opening the table; the flags mark it as
  // remote.
  ASSERT_EQ(lookup("hostA!srv"), 0);  // there is no lib/ipc_info at all
  EXPECT_EQ(info_.flags, 0x220u);
  EXPECT_STREQ(info_.host, "hostA");
  EXPECT_STREQ(info_.name, "srv");
  EXPECT_STREQ(info_.path, "");
  EXPECT_STREQ(info_.user, "");
  EXPECT_TRUE(reports_.all().empty());
}

TEST_F(Table, RemoteNamesWithCredentials) {
  // The credentials form is ":user:password:root@host!name", with the password in its 32-character
  // form.
  const std::string name = ":bob:" + kScrambled + ":/opt/root@hostB!fs6.2";
  ASSERT_EQ(lookup(name.c_str()), 0);
  EXPECT_EQ(info_.flags, 0x220u);
  EXPECT_STREQ(info_.user, "bob");
  EXPECT_STREQ(info_.remote_root, "/opt/root");
  EXPECT_STREQ(info_.host, "hostB");
  EXPECT_STREQ(info_.name, "fs6.2");
}

TEST_F(Table, IncompleteOrLongRemoteNamesAreRefused) {
  const std::string bad[] = {
      ":bob!srv",                                      // no second ':'
      ":bob:" + kScrambled.substr(0, 20) + "@h!srv",   // password too short
      ":bob:" + kScrambled + ":/root-without-at!srv",  // no '@'
      ":bob:" + kScrambled + "!/root@host",            // no '!' behind the '@'
  };
  for (const auto& name : bad) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lookup(name.c_str()), -1);
  }
  // No report may echo the password characters that were passed in.
  for (const auto& t : reports_.all()) EXPECT_EQ(t.find(kScrambled.substr(0, 20)), std::string::npos) << t;
  // Host 128, name 128, user 257 and root 128 characters: each is one over its limit, and each
  // sets errno to ENAMETOOLONG.
  const std::string too_long[] = {
      std::string(128, 'h') + "!srv",
      "h!" + std::string(128, 's'),
      ":" + std::string(257, 'u') + ":" + kScrambled + ":/r@h!srv",
      ":bob:" + kScrambled + ":/" + std::string(127, 'r') + "@h!srv",
  };
  for (const auto& name : too_long) {
    SCOPED_TRACE(name.substr(0, 40));
    EXPECT_EQ(lookup(name.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
  }
}

// ---- the remote-info file ----

class RemoteInfo : public ::testing::Test {
 protected:
  // Writes lib/user/r/rtolm, the first of the two places ipc_remote_info looks.
  std::string file(const std::string& text) { return inst_.write("lib/user/r/rtolm", text); }
  TempInstall inst_;
  remote_info e_{};
  Reports reports_;
};

TEST_F(RemoteInfo, ProtocolWordPortAndDirectory) {
  // An optional protocol word ends in '!' and may carry ":port". An unrecognised word such as
  // "foo", or no word at all, gives the rexec method with an empty port. The sspi line needs no
  // password field.
  const std::string path = file("hostA TOLM:7150!/opt/a " + kScrambled +
                                "\n"
                                "hostB foo!/opt/b " +
                                kScrambled +
                                "\n"
                                "hostC /opt/c " +
                                kScrambled +
                                "\n"
                                "hostD sspi!/opt/d\n"
                                "hostE UniLog:99!/opt/e " +
                                kScrambled + "\n");
  struct Case {
    const char* host;
    int method;
    const char* port;
    const char* dir;
  } cases[] = {
      {"hostA", RI_TOLM, "7150", "/opt/a"}, {"hostB", RI_REXEC, "", "/opt/b"},  {"hostC", RI_REXEC, "", "/opt/c"},
      {"hostD", RI_SSPI, "", "/opt/d"},     {"hostE", RI_UNILOG, "99", "/opt/e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ASSERT_EQ(ipc_remote_info(&e_, c.host), 0) << reports_.joined();
    EXPECT_EQ(e_.method, c.method);
    EXPECT_STREQ(e_.port, c.port);
    EXPECT_STREQ(e_.remote_dir, c.dir);
    EXPECT_STREQ(e_.host, c.host);
    // With no user field, the login user is "tolm" and no domain user is built.
    EXPECT_STREQ(e_.login_user, "tolm");
    EXPECT_STREQ(e_.domain_user, "");
  }
  EXPECT_TRUE(reports_.all().empty()) << reports_.joined();
}

TEST_F(RemoteInfo, HostsMatchWithoutCase) {
  file("MixedCase /opt/m " + kScrambled + "\n");
  // Host matching ignores case, and the entry keeps the spelling from the file.
  ASSERT_EQ(ipc_remote_info(&e_, "mixedcase"), 0);
  EXPECT_STREQ(e_.host, "MixedCase");
}

TEST_F(RemoteInfo, UnifiedLogonBecomesSspiWithAWarning) {
  // A password field of "*" or "np" selects the obsolete protocol. It is turned into SSPI on port
  // 512 with an empty password, and a warning names the file.
  const std::string path = file("h1 /opt/1 *\nh2 /opt/2 np\n");
  for (const char* h : {"h1", "h2"}) {
    SCOPED_TRACE(h);
    ASSERT_EQ(ipc_remote_info(&e_, h), 0);
    EXPECT_EQ(e_.method, RI_SSPI);
    EXPECT_STREQ(e_.port, "512");
    EXPECT_STREQ(e_.password, "");
  }
  EXPECT_TRUE(reports_.has("File " + path +
                           ": \nThe used protocol is Unified Logon. This protocol is obsolete\nand is automatically "
                           "converted to the SPPI protocol.\nTo avoid this warning, please change the protocol to "
                           "SSPI."))
      << reports_.joined();
}

TEST_F(RemoteInfo, DomainsAndLoginUsers) {
  // A bare domain is joined with the login user as CORP\tolm. A user other than "tolm" has its two
  // yes/no options read; for "tolm" they are left at 0.
  file("d1 /opt/1 CORP " + kScrambled + "\n" +             // plain domain
       "d2 /opt/2 CORP\\alice " + kScrambled + "\n" +      // domain and user
       "u1 /opt/3 bob " + kScrambled + " yes no\n" +       // another user: options read
       "u2 /opt/4 tolm " + kScrambled + " yes yes\n");     // "tolm": options stay 0
  ASSERT_EQ(ipc_remote_info(&e_, "d1"), 0);
  EXPECT_STREQ(e_.domain_user, "CORP\\tolm");
  ASSERT_EQ(ipc_remote_info(&e_, "d2"), 0);
  EXPECT_STREQ(e_.domain_user, "CORP\\alice");
  ASSERT_EQ(ipc_remote_info(&e_, "u1"), 0);
  EXPECT_STREQ(e_.login_user, "bob");
  EXPECT_EQ(e_.option1, 1);
  EXPECT_EQ(e_.option2, 0);
  ASSERT_EQ(ipc_remote_info(&e_, "u2"), 0);
  EXPECT_STREQ(e_.login_user, "tolm");
  EXPECT_EQ(e_.option1, 0);
  EXPECT_EQ(e_.option2, 0);
}

TEST_F(RemoteInfo, MalformedLinesAreReportedAndTheScanGoesOn) {
  const std::string path = file("h /opt/two\n"                   // 2 fields without SSPI
                                "h /opt/x short\n"               // neither 32 characters nor NP
                                "h /opt/x a b c\n"               // 5 fields
                                "h /opt/y 1 2 3 4 5\n"           // 7 fields
                                "h /opt/good " + kScrambled + "\n");
  ASSERT_EQ(ipc_remote_info(&e_, "h"), 0);
  EXPECT_STREQ(e_.remote_dir, "/opt/good");
  const std::string f = "File " + path + ", line ";
  EXPECT_TRUE(reports_.has(f + "1, tag \"h\" - Unexpected number of entries (2).")) << reports_.joined();
  EXPECT_TRUE(reports_.has(f + "2: Unexpected protocol 'short'.")) << reports_.joined();
  EXPECT_TRUE(reports_.has(f + "3, tag \"h\" - Unexpected number of entries (5).")) << reports_.joined();
  EXPECT_TRUE(reports_.has(f + "4, tag \"h\" - Unexpected number of entries (7).")) << reports_.joined();
}

TEST_F(RemoteInfo, LongEntriesAreRefused) {
  // Port of 13 digits, directory of 301 characters, user of 300, and a field of 800: each line is
  // refused as "Entry too long".
  const std::string path = file("h TOLM:1234567890123!/opt/x " + kScrambled + "\n" +  // port of 13
                                "h /" + std::string(300, 'd') + " " + kScrambled + "\n" +
                                "h /opt/x " + std::string(300, 'u') + " " + kScrambled + " no no\n" +
                                "h " + std::string(800, 'z') + "\n" +
                                "h /opt/ok " + kScrambled + "\n");
  ASSERT_EQ(ipc_remote_info(&e_, "h"), 0);
  EXPECT_STREQ(e_.remote_dir, "/opt/ok");
  for (int line = 1; line <= 4; ++line)
    EXPECT_TRUE(reports_.has("File " + path + ", line " + std::to_string(line) + ", tag \"h\" - Entry too long."))
        << line << "\n" << reports_.joined();
}

TEST_F(RemoteInfo, NotListedAndMissingFiles) {
  // The fallback file, lib/user/rtolm. With neither file present, only this path's stat error is
  // reported.
  const std::string second = inst_.dir() + "/lib/user/rtolm";
  EXPECT_EQ(ipc_remote_info(&e_, "h"), -1);
  EXPECT_TRUE(reports_.has("Error 2: cannot stat '" + second + "'.")) << reports_.joined();

  // An empty fallback file is reported as having nothing in it.
  inst_.write("lib/user/rtolm", "");
  EXPECT_EQ(ipc_remote_info(&e_, "h"), -1);
  EXPECT_TRUE(reports_.has("Error: nothing in '" + second + "'.")) << reports_.joined();

  inst_.write("lib/user/rtolm", "other /opt/o " + kScrambled + "\nh /opt/second " + kScrambled);  // no final LF
  ASSERT_EQ(ipc_remote_info(&e_, "h"), 0);
  EXPECT_STREQ(e_.remote_dir, "/opt/second");
  EXPECT_EQ(ipc_remote_info(&e_, "nobody"), -1);
  EXPECT_TRUE(reports_.has("Host 'nobody' not listed (or error in format line) in " + second + " file."))
      << reports_.joined();

  // Once lib/user/r/rtolm exists, it is read instead of the fallback.
  file("h /opt/first " + kScrambled + "\n");  // lib/user/r/rtolm is preferred
  ASSERT_EQ(ipc_remote_info(&e_, "h"), 0);
  EXPECT_STREQ(e_.remote_dir, "/opt/first");
}

TEST_F(RemoteInfo, TheContentFollowsTheFile) {
  const std::string path = file("h /opt/old " + kScrambled + "\n");
  ASSERT_EQ(ipc_remote_info(&e_, "h"), 0);
  EXPECT_STREQ(e_.remote_dir, "/opt/old");
  // Grown, then rewritten with the same size: both are seen.
  file("h /opt/newer-and-longer " + kScrambled + "\n");
  ASSERT_EQ(ipc_remote_info(&e_, "h"), 0);
  EXPECT_STREQ(e_.remote_dir, "/opt/newer-and-longer");
  // Same size as the previous content, and given a modification time far in the past below: the
  // new directory must still be seen.
  file("h /opt/NEWER-AND-LONGER " + kScrambled + "\n");
  // UTIME_OMIT leaves the access time as it is, and the modification time is set to 1000 s after
  // the epoch.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(ipc_remote_info(&e_, "h"), 0);
  EXPECT_STREQ(e_.remote_dir, "/opt/NEWER-AND-LONGER");
}

// The client mode takes the entry from the client configuration record; a
// domain user that does not fit its field is refused, never cut.
std::string window_text;  // what the client mode's message window shows

TEST_F(RemoteInfo, TheClientModesDomainUserIsWholeOrRefused) {
  BaseSetTw();
  // The client mode shows reports in its message window.
  log_set_dest(2);
  // The third callback appends each shown line to window_text, which the refusal check below
  // searches.
  set_logwindow_callbacks([] { return 1; }, [](const char*) {}, [](const char* line) { window_text += line; });
  tw_config_info& c = config_info;
  strcpy(c.host, "twhost");
  strcpy(c.port, "7150");
  strcpy(c.remote_dir, "/opt/tw");
  strcpy(c.method, "TOLM");
  strcpy(c.password, kScrambled.c_str());
  const std::string user(56, 'u');
  strcpy(c.login_user, user.c_str());
  const std::string fits(200, 'D');  // 200, the backslash and 56: 257
  strcpy(c.domain, fits.c_str());
  // A null host takes the entry from config_info instead of a file.
  ASSERT_EQ(ipc_remote_info(&e_, nullptr), 0);
  EXPECT_EQ(std::string(e_.domain_user), fits + "\\" + user);
  EXPECT_EQ(e_.method, RI_TOLM);
  EXPECT_STREQ(e_.host, "twhost");
  // 201 domain characters make 258 with the backslash and user, one over the limit. The call fails
  // and leaves domain_user empty.
  strcpy(c.domain, (fits + "D").c_str());
  EXPECT_EQ(ipc_remote_info(&e_, nullptr), -1);
  EXPECT_NE(window_text.find("Domain user of the client configuration longer than 257 characters"), std::string::npos)
      << window_text;
  EXPECT_STREQ(e_.domain_user, "");
}

// The switch is the user environment's resource, which its variable overrides.
TEST(HideComboErrors, IsSetThroughTheUserEnvironment) {
  TempInstall inst;
  std::filesystem::copy(testsupport::testdata_dir() + "/lib", inst.dir() + "/lib",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  setenv("TSE_USER", "alice", 1);
  // The variable is set before init_user, which is what copies the setting into hide_combo_errors.
  setenv("HIDE_COMBO_ERRORS", "1", 1);
  BaseInitNoWin32ProcessAffinity();  // the registry stays untouched
  log_set_progname("/usr/bin/lanmor", 0);
  EXPECT_EQ(hide_combo_errors, 0);
  ASSERT_EQ(init_user(), 0);
  EXPECT_EQ(hide_combo_errors, 1);
}

TEST(HostName, IsTheSystemsName) {
  char mine[256], sys[256];
  ASSERT_EQ(GetHostName(mine, sizeof mine), 0);
  ASSERT_EQ(gethostname(sys, sizeof sys), 0);
  EXPECT_STREQ(mine, sys);
  // Prefilled, so the check below also shows that a failing call empties the buffer instead of
  // leaving the old text.
  char domain[256] = "junk";
  int r = GetDomainName(domain);
  EXPECT_EQ(r == 0, domain[0] != '\0');
  // A buffer size of 0 is refused.
  EXPECT_EQ(GetHostName(mine, 0), -1);
}

}  // namespace
