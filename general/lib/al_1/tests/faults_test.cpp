// Every failure in turn (testsupport/faults.h) in the foundation's loads and
// files: the user's start-up (the resource files lib/defaults/all and
// lib/defaults/lanmor, the user file lib/user/u/ualice), a package definition
// file read while a logical name is resolved, compressed files
// written and read by the compressed-file test driver, a file written,
// read back and removed through the file server's client, events reported
// to the event store, the registry values, copies and environment block of
// an installation, and the installation's folders, files, programs and
// process set. Each run ends with
// status 0 and the result of the run without faults, or with a message; the
// files are as before or whole and new. LANMOR_FAULTS=full
// (scripts/faults.sh) runs the whole loops.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "compress_support.h"
#include "ev.h"
#include "faults.h"
#include "fname.h"
#include "fsops.h"
#include "install.h"
#include "log.h"
#include "registry.h"
#include "otherhost.h"
#include "rfile.h"
#include "stream.h"
#include "testsupport.h"
#include "user.h"

namespace {

namespace tf = testsupport::faults;

void expect_sound(const tf::Result& r, const std::string& name) {
  std::cout << r.summary(name);
  EXPECT_TRUE(r.findings.empty()) << r.summary(name);
}

tf::Scenario role(const std::string& name, const std::vector<std::string>& env = {}) {
  tf::Scenario s;
  s.name = name;
  s.target = tf::self_name();
  s.from_begin = true;
  s.run = [name, env](const std::vector<std::string>& more, int ms) {
    std::vector<std::string> e = env;
    e.insert(e.end(), more.begin(), more.end());
    return tf::run_role(name, e, ms);
  };
  return s;
}

// ---- the user's start-up: resource files and the user file

TESTSUPPORT_ROLE(fault_user) {
  log_set_progname("/usr/bin/lanmor", 2);  // reports to standard error
  setenv("TSE_USER", "alice", 1);
  tf::begin();
  const int r = init_user();
  tf::end();
  if (r != 0) {
    fprintf(stderr, "init_user: %d\n", r);
    return 1;
  }
  printf("company %s\ntimeam %s\ntimepm %s\nshell %s\nradix %c\nusertype %c\nlanguage %c\ncompnr %d\nuser %s\n",
         user_info.company, user_info.timeam, user_info.timepm, user_info.shell, user_info.radixchar,
         user_info.usertype, user_info.language, int(user_info.compnr), user_info.user);
  return 0;
}

TEST(Faults, UserStartUpWithItsResourceFiles) {
  testsupport::TempInstall inst("faultuser", {"lib/user", "lib/defaults"});
  tf::Scenario s = role("fault_user", {"TSE=" + inst.path(), "USER_MEANS_OSUSER", "USER", "TSE_LANG", "TSE_COMPNR"});
  s.name = "user start-up with its resource files";
  const tf::Result r = tf::run(s, tf::bounds());
  ASSERT_NE(r.clean.out.find("company Alice Trading\n"), std::string::npos) << r.clean.out << r.clean.err;
  expect_sound(r, "user start-up");
}

// A resource file of the start-up that is there and cannot be opened or read
// fails the start-up (1) with a message naming it, instead of leaving its
// settings out unseen; a file that is not there is none.
TEST(Faults, AResourceFileThatCannotBeReadFailsTheStartUp) {
  testsupport::TempInstall inst("faultuser", {"lib/user", "lib/defaults"});
  auto run = [&inst](const std::string& fail) {
    testsupport::TempDir counts("faultcnt");
    std::vector<std::string> env = tf::fault_env(counts.path(), tf::self_name(), fail, true);
    for (const char* e : {"USER_MEANS_OSUSER", "USER", "TSE_LANG", "TSE_COMPNR"}) env.push_back(e);
    env.push_back("TSE=" + inst.path());
    return tf::run_role("fault_user", env, testsupport::kWaitMs);
  };
  tf::Outcome o = run("open:1");
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_NE(o.err.find("Cannot open resource file " + inst.path() + "/lib/defaults/all: Too many open files\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("init_user: 1\n"), std::string::npos) << o.err;
  // Each read of each file fails in turn.
  std::set<std::string> named;
  for (int n = 1; n <= 8; n++) {
    o = run("read:" + std::to_string(n));
    const std::string head = "Error reading resource file " + inst.path() + "/lib/";  // then " after line"
    const size_t at = o.err.find(head);
    if (at == std::string::npos) continue;  // not a read of a resource file
    EXPECT_EQ(o.status, 1) << n << "\n" << o.err;
    EXPECT_NE(o.err.find(": Input/output error\n", at), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("init_user: 1\n"), std::string::npos) << o.err;
    named.insert(o.err.substr(at + head.size(), o.err.find(' ', at + head.size()) - at - head.size()));
  }
  EXPECT_EQ(named, (std::set<std::string>{"defaults/all", "defaults/lanmor", "user/u/ualice"}));
  // Without lib/defaults/lanmor the start-up goes on.
  unlink((inst / "lib/defaults/lanmor").c_str());
  o = tf::run_role("fault_user", {"TSE=" + inst.path(), "USER_MEANS_OSUSER", "USER"}, testsupport::kWaitMs);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err.find("resource file"), std::string::npos) << o.err;
}

// ---- a package definition file read while a name is resolved

TESTSUPPORT_ROLE(fault_filedev) {
  log_set_progname("/usr/bin/lanmor", 2);  // reports to standard error
  strcpy(user_info.user, "dev1");
  strcpy(user_info.pacc, "b61");
  tf::begin();
  explode_state st;
  st.options = 0;
  char buf[512];
  std::string out;
  while (_explode_fname("test", "{nofdlog}F_SRC:rtdsls4401m000", buf, 0, &st)) out += std::string(buf) + "\n";
  tf::end();
  if (out.empty()) {
    fprintf(stderr, "no candidate\n");
    return 1;
  }
  printf("%s", out.c_str());
  return 0;
}

// A read of the definition file that fails is reported and gives no table: a
// part of its lines would answer with another line (here the fallback "*").
TEST(Faults, ADefinitionFileThatCannotBeReadGivesNoTable) {
  testsupport::TempInstall inst("faultfd");
  std::string text = "*:/fallback\n";
  for (int i = 0; i < 2000; ++i) text += "k" + std::to_string(i) + ":/dir" + std::to_string(i) + "\n";
  text += "rtdsls:/d1:/d2\n";
  inst.write(std::string("lib/fd") + get_release() + ".b61", text);
  tf::Scenario s = role("fault_filedev", {"TSE=" + inst.path(), "TSE_REM"});
  s.name = "definition file";
  s.only = {"read"};
  const tf::Result r = tf::run(s, tf::bounds());
  ASSERT_EQ(r.clean.out, "/d1/rtdsls/rsls4401m000\n/d2/rtdsls/rsls4401m000\n") << r.clean.err;
  expect_sound(r, "definition file");
  // The report names the file.
  testsupport::TempDir counts("faultcnt");
  std::vector<std::string> env = tf::fault_env(counts.path(), tf::self_name(), "read:3", true);
  env.push_back("TSE=" + inst.path());
  env.push_back("TSE_REM");
  const tf::Outcome o = tf::run_role("fault_filedev", env, testsupport::kWaitMs);
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_NE(o.err.find("Can not read '" + inst.path() + "/lib/fd" + get_release() + ".b61' error 5"), std::string::npos)
      << o.err;
}

// ---- compressed files

struct CompressFiles {
  testsupport::TempDir dir{"faultcmp"};
  const std::string text = compress_test::text(40000, 7);
  std::string data = dir / "data", z = dir / "data.Z";
  // The bytes that the system's uncompress makes of a file ("" when it fails).
  static std::string expanded(const std::string& path) {
    tf::Outcome o = tf::run_program({"/usr/bin/uncompress", "-c", path}, {}, 30000);
    return o.status == 0 ? o.out : "";
  }
};

TEST(Faults, CompressedFileWritten) {
  CompressFiles f;
  tf::Scenario s;
  s.name = "compressed file written";
  s.target = "compress_driver";
  s.prepare = [&f] {
    testsupport::write_file(f.data, f.text);
    unlink(f.z.c_str());
  };
  s.run = [&f](const std::vector<std::string>& env, int ms) {
    tf::Outcome o = tf::run_program({COMPRESS_DRIVER, f.data}, env, ms);
    if (o.status == 0) o.out += "\n--\n" + CompressFiles::expanded(f.z);
    return o;
  };
  s.check = [&f](const tf::Outcome& o) -> std::string {
    const bool has_data = testsupport::exists(f.data), has_z = testsupport::exists(f.z);
    if (o.status == 0) {
      if (has_data) return "the input stayed beside its compressed file";
      if (CompressFiles::expanded(f.z) != f.text) return "the compressed file does not expand to the input";
      return {};
    }
    if (testsupport::read_file(f.data) != f.text) return "the input was not kept";
    if (has_z) return "a compressed file was left by a failed run";
    if (testsupport::entries_in(f.dir.path()) != 1) return "other files were left in the folder";
    return {};
  };
  s.known = [](const std::string& kind, const tf::Outcome& o, const std::string& what) -> std::string {
    if (kind == "unlink" && what.rfind("the input stayed", 0) == 0 && o.err.find("Failed to remove file: ") != std::string::npos)
      return "an input whose removal failed is kept, with a message, and the result is 0 (as compress does)";
    return {};
  };
  const tf::Result r = tf::run(s, tf::bounds());
  ASSERT_EQ(r.clean.status, 0) << r.clean.err;
  expect_sound(r, "compressed file written");
}

// A file of the output's name stays as it was, and the private file is
// removed, when the output cannot be made, brought to the disk or renamed
// over that name.
TEST(Faults, CompressedFileWhoseOutputCannotBePlacedLeavesTheOldOutput) {
  struct Case {
    const char* fail;
    int status;
    const char* message;
  } cases[] = {
      {"mkstemp:1", 7, "Could not open "},
      {"fsync:1", 7, "An error occured when writing to output stream"},
      {"rename:1", 7, "An error occured when writing to output stream"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fail);
    CompressFiles f;
    testsupport::write_file(f.data, f.text);
    testsupport::write_file(f.z, "the user's own file");
    testsupport::TempDir counts("faultcnt");
    const tf::Outcome o =
        tf::run_program({COMPRESS_DRIVER, f.data}, tf::fault_env(counts.path(), "compress_driver", k.fail), 30000);
    EXPECT_EQ(o.status, k.status) << o.err;
    EXPECT_NE(o.err.find(k.message), std::string::npos) << o.err;
    const std::string kind = std::string(k.fail).substr(0, std::string(k.fail).find(':'));
    EXPECT_EQ(testsupport::read_file(counts / "hit.compress_driver.1").rfind(kind + " 1 ", 0), 0u);
    EXPECT_EQ(testsupport::read_file(f.data), f.text);
    EXPECT_EQ(testsupport::read_file(f.z), "the user's own file");
    EXPECT_EQ(testsupport::entries_in(f.dir.path()), 2u);
  }
}

TEST(Faults, CompressedFileRead) {
  CompressFiles f;
  testsupport::write_file(f.data, f.text);
  tf::Outcome made = tf::run_program({"/usr/bin/compress", "-c", f.data}, {}, 30000);
  ASSERT_EQ(made.status, 0) << made.err;
  unlink(f.data.c_str());
  testsupport::write_file(f.z, made.out);
  tf::Scenario s;
  s.name = "compressed file read";
  s.target = "compress_driver";
  s.run = [&f](const std::vector<std::string>& env, int ms) {
    return tf::run_program({COMPRESS_DRIVER, "-d", "-c", f.z}, env, ms);
  };
  s.check = [&f, &made](const tf::Outcome&) -> std::string {
    if (testsupport::read_file(f.z) != made.out) return "the compressed file changed";
    if (testsupport::entries_in(f.dir.path()) != 1) return "other files were left in the folder";
    return {};
  };
  const tf::Result r = tf::run(s, tf::bounds());
  ASSERT_EQ(r.clean.out, f.text);
  expect_sound(r, "compressed file read");
}

// ---- the file server's client

const std::string kPassword = "Secr3t-pw";

std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char('a' + (x >> 16) % 26);
  }
  return s;
}

// A file written on the other host, read back, renamed and removed; what it
// read and the results on standard output.
TESTSUPPORT_ROLE(fault_rfile) {
  log_set_progname("/usr/bin/lanmor", 2);
  const char* tse = getenv("TSE");
  if (!tse) return 2;
  set_tse(tse);
  const std::string data = pattern(20000);
  tf::begin();
  STREAM* w = tolm_sopen("localhost!${TSE}/data/f", "w");
  if (!w) {
    fprintf(stderr, "open for writing: %s\n", strerror(errno));
    return 1;
  }
  const bool written = swrite_blok(data.data(), int32_t(data.size()), w) == int32_t(data.size());
  if (sclose(w) != 0 || !written) {
    fprintf(stderr, "write: %s\n", strerror(errno));
    return 1;
  }
  STREAM* r = tolm_sopen("localhost!${TSE}/data/f", "r");
  if (!r) {
    fprintf(stderr, "open for reading: %s\n", strerror(errno));
    return 1;
  }
  std::string got(data.size() + 10, '\0');
  const int32_t n = sread_blok(got.data(), int32_t(got.size()), r);
  sclose(r);
  if (n < 0) {
    fprintf(stderr, "read: %s\n", strerror(errno));
    return 1;
  }
  got.resize(size_t(n));
  if (stream_mv("localhost!${TSE}/data/f", "localhost!${TSE}/data/g") != 0) {
    fprintf(stderr, "rename: %s\n", strerror(errno));
    return 1;
  }
  if (stream_unlink("localhost!${TSE}/data/g") != 0) {
    fprintf(stderr, "unlink: %s\n", strerror(errno));
    return 1;
  }
  close_stream_servers();
  tf::end();
  printf("read %s\n", got == data ? "the file" : ("other bytes: " + std::to_string(got.size())).c_str());
  return 0;
}

TEST(Faults, FileServerClient) {
  testsupport::TempInstall client("faultrf");
  client.mkdir("lib/user/r");
  client.mkdir("log");
  testsupport::OtherHost host("tolm " + kPassword + "\n", "faultrfhost");
  host.serve("fs" + std::string(get_release()) + " s " + testsupport::OtherHost::program("fileserver/fileserver"));
  host.dir().mkdir("data");
  testsupport::Child daemon;
  ASSERT_TRUE(daemon.start(host.daemon_command(0)));
  const int port = testsupport::OtherHost::ready_port(daemon.line(), "tolmlogind");
  ASSERT_NE(port, 0);
  client.write("lib/user/r/rtolm", host.rtolm_line("localhost", port, kPassword) + "\n");
  tf::Scenario s = role("fault_rfile", {"TSE=" + client.path()});
  s.name = "file-server client";
  s.check = [&host](const tf::Outcome& o) -> std::string {
    const std::string f = host.root() + "/data/f", g = host.root() + "/data/g";
    // A failed run may leave its file on the other host (whole, or cut where
    // the write failed); the next run replaces it.
    if (o.status == 0 && (testsupport::exists(f) || testsupport::exists(g))) return "the removed file is still there";
    return {};
  };
  s.prepare = [&host] {
    unlink((host.root() + "/data/f").c_str());
    unlink((host.root() + "/data/g").c_str());
  };
  const tf::Result r = tf::run(s, tf::bounds());
  ASSERT_EQ(r.clean.out, "read the file\n") << r.clean.err;
  expect_sound(r, "file-server client");
}

}  // namespace

// ---- events reported to the event store (event-log mode)

namespace evfault {
const uint32_t kAbc = EV_ID('A', 'B', 'C', 0);
}

TESTSUPPORT_ROLE(fault_evlog) {
  log_set_progname("/x/bin/evfault", 1);
  tf::begin();
  // Reports of the log, a block with lines, and events of their own with a
  // message text of a text file.
  log_mesg(__FILE__, __LINE__, "kw", 0, "a report %d", 1);
  log_start_mesg(__FILE__, __LINE__, "blk", 0x80);
  for (int i = 0; i < 5; ++i) log_printf("line %d\n", i);
  log_stop_mesg();
  int reported = 0;
  for (int i = 0; i < 3; ++i) {
    ev_event* ev = EvEvent(evfault::kAbc + 13, EvParamSprintf("P%d", i), static_cast<ev_param*>(nullptr));
    errno = 0;
    const int r = EvLogEvent(0, 0, EV_ERROR, ev, nullptr);
    if (r != 1) {
      tf::end();
      fprintf(stderr, "event %d not reported: %s\n", i, strerror(errno));
      return 1;
    }
    ++reported;
  }
  tf::end();
  for (int i = 0; i < reported; ++i) printf("reported\n");
  return 0;
}

// Each failure in turn while reports of the log and events of their own reach
// the event store: a report not made is said (status 1 with a message), the
// store stays whole lines. A failed allocation of the store's line once ended
// the process through an exception without a word; and the injector itself
// broke the heap when the message library did not load.
TEST(Faults, EventsReportedToTheEventStore) {
  testsupport::TempDir dir("faultev");
  tf::Scenario s = role("fault_evlog", {"TSE=" + testsupport::test_install(), "TSE_LOG=" + dir.path(), "USE_LOGFILE=0",
                                        "CORE=1", "TOLM_REGISTRY_DIR=" + dir.path()});
  s.name = "events reported to the event store";
  const std::string store = dir / "eventlog";
  s.prepare = [store] { unlink(store.c_str()); };
  s.check = [store](const tf::Outcome&) -> std::string {
    if (!testsupport::exists(store)) return "";
    const tf::Outcome l = tf::run_program({testsupport::tool("evlist"), store}, {}, 30000);
    if (l.status != 0) return "the store is not whole lines: " + l.err;
    return "";
  };
  const tf::Result r = tf::run(s, tf::bounds(200));
  ASSERT_EQ(r.clean.out, "reported\nreported\nreported\n") << r.clean.err;
  expect_sound(r, "event store");
  const tf::Outcome l = tf::run_program({testsupport::tool("evlist"), store}, {}, 30000);
  EXPECT_NE(l.out.find("Session [] P2"), std::string::npos) << l.out;
}

// ---- the registry below the installation and an installation's environment

namespace {

const char* const kRegistryStore =
    "tolm-registry 1\n"
    "key \"SOFTWARE\"\n"
    "key \"SOFTWARE\\\\Tolm\"\n"
    "key \"SOFTWARE\\\\Tolm\\\\Demo\"\n"
    "value \"TSE\" 1 \"/inst/demo\\x00\"\n"
    "value \"count\" 4 \"\\x07\\x00\\x00\\x00\"\n"
    "key \"SOFTWARE\\\\Tolm\\\\Demo\\\\Environment\"\n"
    "value \"Path\" 2 \"%TSE%/bin\\x00\"\n"
    "value \"Greeting\" 1 \"hello %TSE_NAME%\\x00\"\n"
    "value \"Level\" 4 \"\\x03\\x00\\x00\\x00\"\n"
    "key \"SOFTWARE\\\\Tolm\\\\Other\"\n"
    "value \"TSE\" 1 \"/inst/other\\x00\"\n";

int reg_said(const char* what, bool ok) {
  if (!ok) fprintf(stderr, "%s failed: %s\n", what, strerror(errno));
  return ok ? 0 : 1;
}

}  // namespace

TESTSUPPORT_ROLE(fault_registry_env) {
  BaseInitNoWin32ProcessAffinity();
  log_set_progname("/usr/bin/regtest", 2);
  setenv("PATH", "/usr/bin", 1);
  tf::begin();
  char buf[256], name[256], mbuf[256];
  int n = 0, count = 4;
  char* list[4];
  const char* texts[] = {"one", "two"};
  if (reg_said("get", RegStringGetEx("Demo", nullptr, "TSE", buf, sizeof buf))) return 1;
  if (reg_said("int get", RegIntGetEx("Demo", nullptr, "count", &n))) return 1;
  if (reg_said("name", GetTseNameForTse("/inst/other", name, sizeof name) != nullptr)) return 1;
  if (reg_said("set", RegStringSetEx("Demo", "Sub", "s", "text"))) return 1;
  if (reg_said("int set", RegIntSetEx("Demo", "Sub", "i", 5))) return 1;
  if (reg_said("multi set", RegMultiStringSetEx("Demo", "Sub", "m", 2, texts))) return 1;
  if (reg_said("multi get", RegMultiStringGetEx("Demo", "Sub", "m", &count, list, mbuf, sizeof mbuf))) return 1;
  if (reg_said("copy", RegCopyKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Demo", HKEY_LOCAL_MACHINE,
                                  "SOFTWARE\\Tolm\\Copy")))
    return 1;
  if (reg_said("delete", RegDelTolmKeyEx("Copy", nullptr))) return 1;
  char* block = CreateTseEnvBlock("Demo", "/inst/demo");
  if (reg_said("block", block != nullptr)) return 1;
  char env[512];
  const char *path = GetVarFromTseEnvBlock(block, "PATH"), *greeting = GetVarFromTseEnvBlock(block, "Greeting"),
             *level = GetVarFromTseEnvBlock(block, "Level");
  snprintf(env, sizeof env, "%s %s %s", path ? path : "-", greeting ? greeting : "-", level ? level : "-");
  FreeTseEnvBlock(block);
  tf::end();
  printf("%s %d %s %d %s %s\n%s\n", buf, n, name, count, list[0], list[1], env);
  return 0;
}

TEST(Faults, RegistryAndEnvironmentOfAnInstallation) {
  testsupport::TempDir dir("faultregenv");
  const std::string file = dir / "HKEY_LOCAL_MACHINE";
  tf::Scenario s = role("fault_registry_env", {"TOLM_REGISTRY_DIR=" + dir.path()});
  s.name = "registry and environment of an installation";
  s.prepare = [&] { testsupport::write_file(file, kRegistryStore); };
  s.check = [&](const tf::Outcome& o) -> std::string {
    if (o.err.find("Uncaught exception") != std::string::npos) return "an exception left the interface: " + o.err;
    if (testsupport::read_file(file).rfind("tolm-registry 1\n", 0) != 0) return "the store is not whole";
    if (testsupport::exists(file + ".tmp")) return "the store's temporary file was left";
    return {};
  };
  const tf::Result r = tf::run(s, tf::bounds(16, 12));
  ASSERT_EQ(r.clean.out, "/inst/demo 7 Other 2 one two\n/inst/demo/bin:/usr/bin hello Demo 3\n") << r.clean.err;
  expect_sound(r, "registry and environment");
}

// ---- the installation: its folders, files, programs and the process set

TESTSUPPORT_ROLE(fault_install) {
  BaseInitNoWin32ProcessAffinity();
  log_set_progname("/usr/bin/insttest", 2);
  tf::begin();
  char tse[512], tmp[512], prog[TOLM_PROG_MAX];
  snprintf(tse, sizeof tse, "%s", get_tse());
  snprintf(tmp, sizeof tmp, "%s", get_tse_tmp());
  STREAM* s = open_tse_file("lib/none;lib/datecurr");
  if (!s) {
    fprintf(stderr, "open_tse_file failed: %s\n", strerror(errno));
    return 1;
  }
  sclose(s);
  const int found = expand_tolm_prog("tshell", prog);
  if (tolm_setenv("INSTTEST", "one", 1) != 0) {
    fprintf(stderr, "tolm_setenv failed: %s\n", strerror(errno));
    return 1;
  }
  BaseProcessSetSet("/usr/bin/insttest");
  char set[128];
  snprintf(set, sizeof set, "%s", BaseProcessSetGet());
  const char* host = getsyshostname();
  // A variable of the installation's Environment key in the client mode.
  SetTseName("Inst");
  BaseSetTw();
  const char* var = getvar("INSTVAR");
  if (!var) {
    fprintf(stderr, "getvar failed: %s\n", strerror(errno));
    return 1;
  }
  char value[512];
  snprintf(value, sizeof value, "%s", var);
  tf::end();
  printf("%s\n%s\n%d %s\n%s %d %d\n%s\n", tse, tmp, found, prog + strlen(tse), getenv("INSTTEST"),
         strchr(set, ':') != nullptr, host[0] != '\0', value);
  return 0;
}

TEST(Faults, InstallationFoldersFilesAndProcessSet) {
  testsupport::TempInstall inst("faultinst", {"lib/datecurr"});
  ASSERT_EQ(mkdir((inst.path() + "/tmp").c_str(), 0777), 0);
  testsupport::TempDir reg("faultinstreg");
  tf::Scenario s = role("fault_install", {"TSE=" + inst.path(), "TSE_TMP", "TSE_BIN", "TSE_HOSTNAME=insthost",
                                          "TOLM_REGISTRY_DIR=" + reg.path()});
  s.name = "installation folders, files and process set";
  s.prepare = [&] {
    testsupport::write_file(reg / "HKEY_LOCAL_MACHINE",
                            "tolm-registry 1\nkey \"SOFTWARE\"\nkey \"SOFTWARE\\\\Tolm\"\n"
                            "key \"SOFTWARE\\\\Tolm\\\\Inst\"\nvalue \"TSE\" 1 \"/inst\\x00\"\n"
                            "key \"SOFTWARE\\\\Tolm\\\\Inst\\\\Environment\"\n"
                            "value \"INSTVAR\" 1 \"%TSE%\\\\x\\x00\"\n");
  };
  s.check = [](const tf::Outcome& o) -> std::string {
    if (o.err.find("Uncaught exception") != std::string::npos) return "an exception left the interface: " + o.err;
    return {};
  };
  const tf::Result r = tf::run(s, tf::bounds(24, 24));
  ASSERT_EQ(r.clean.out, inst.path() + "\n" + inst.path() + "/tmp\n0 /bin/tshell6.2\none 1 1\n" + inst.path() + "\\x\n") << r.clean.err;
  expect_sound(r, "installation");
}
