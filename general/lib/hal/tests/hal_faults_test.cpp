// Every failure in turn (testsupport/faults.h) in the registry store: a key
// made, values set and read back, a value set and deleted, in a store that
// holds a key already; and in a move of a file to another file system.
// Each run ends with status 0 and the values of the run without faults, or
// with a message; the store's file is the one before or a whole new one, so
// that the next run without faults reads it. LANMOR_FAULTS=full
// (scripts/faults.sh) runs the whole loops.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "faults.h"
#include "hal.h"
#include "hal_registry.h"
#include "testsupport.h"

namespace {

namespace tf = testsupport::faults;

const char* kStore =
    "tolm-registry 1\n"
    "key \"SOFTWARE\"\n"
    "key \"SOFTWARE\\\\Tolm\"\n"
    "value \"TSE\" 1 \"/opt/tolm\"\n";

int said(const char* what, int r) {
  if (r != 0) fprintf(stderr, "%s: %d (%s)\n", what, r, strerror(errno));
  return r;
}

// A key the role opened, closed however the role ends (a run that stops at a
// failure leaks none).
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) hal_reg_close_key(h);
  }
};

TESTSUPPORT_ROLE(fault_registry) {
  tf::begin();
  Key kk, oldk;
  HKEY& k = kk.h;
  if (said("create", hal_reg_create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm\\Tse", &k, nullptr))) return 1;
  if (said("set TSE", hal_reg_set_value(k, "TSE", REG_SZ, "/opt/tse", 9))) return 1;
  if (said("set count", hal_reg_set_value(k, "count", REG_DWORD, "\x05\0\0\0", 4))) return 1;
  HKEY& old = oldk.h;
  if (said("open", hal_reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm", &old))) return 1;
  char buf[64] = {0};
  uint32_t type = 0, size = sizeof buf;
  if (said("query", hal_reg_query_value(old, "TSE", &type, buf, &size))) return 1;
  if (said("set temp", hal_reg_set_value(old, "temp", REG_SZ, "x", 2))) return 1;
  if (said("delete", hal_reg_delete_value(old, "temp"))) return 1;
  char back[64] = {0};
  uint32_t type2 = 0, size2 = sizeof back;
  if (said("query new", hal_reg_query_value(k, "TSE", &type2, back, &size2))) return 1;
  hal_reg_close_key(k);
  hal_reg_close_key(old);
  k = old = nullptr;
  tf::end();
  printf("old %u %.*s\nnew %u %.*s\n", type, int(size), buf, type2, int(size2), back);
  return 0;
}

TEST(Faults, RegistryStore) {
  testsupport::TempDir dir("faultreg");
  const std::string file = dir / "HKEY_LOCAL_MACHINE";
  tf::Scenario s;
  s.name = "registry store";
  s.target = tf::self_name();
  s.from_begin = true;
  s.prepare = [&] { testsupport::write_file(file, kStore); };
  s.run = [&](const std::vector<std::string>& env, int ms) {
    std::vector<std::string> e = env;
    e.push_back("TOLM_REGISTRY_DIR=" + dir.path());
    return tf::run_role("fault_registry", e, ms);
  };
  s.check = [&](const tf::Outcome& o) -> std::string {
    if (o.err.find("Uncaught exception") != std::string::npos) return "an exception left the interface: " + o.err;
    const std::string now = testsupport::read_file(file);
    if (now.rfind("tolm-registry 1\n", 0) != 0) return "the store's file is not whole: " + now;
    if (o.status == 0 && now.find("\"temp\"") != std::string::npos) return "the deleted value is still stored";
    if (testsupport::exists(file + ".tmp")) return "the store's temporary file was left";
    return {};
  };
  const tf::Result r = tf::run(s, tf::bounds());
  std::cout << r.summary("registry store");
  ASSERT_EQ(r.clean.out, "old 1 /opt/tolm\nnew 1 /opt/tse\n") << r.clean.err;
  EXPECT_TRUE(r.findings.empty()) << r.summary("registry store");
}

TESTSUPPORT_ROLE(fault_move) {
  const char* from = getenv("MOVE_FROM");
  const char* to = getenv("MOVE_TO");
  tf::begin();
  const int rc = HAL_mv(from, to);
  tf::end();
  if (rc != 0) {
    fprintf(stderr, "move: %s\n", strerror(errno));
    return 1;
  }
  printf("moved\n");
  return 0;
}

// A move to another file system (/dev/shm) onto a new and onto an existing
// target: after a run that succeeds the target holds the source's bytes with
// its permission bits and the source is gone; after a failure the source is
// whole and the target as it was (gone, or the old file), or, when only the
// source's removal failed, whole and new.
TEST(Faults, MoveAcrossFileSystems) {
  testsupport::TempDir here("faultmv");
  testsupport::TempDir there("faultmv", "/dev/shm");
  struct stat a, b;
  ASSERT_EQ(stat(here.path().c_str(), &a), 0);
  ASSERT_EQ(stat(there.path().c_str(), &b), 0);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "one file system";
  const std::string from = here / "f", to = there / "t";
  const std::string bytes(10000, 'q');
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "onto an existing target" : "onto a new target");
    tf::Scenario s;
    s.name = "move";
    s.target = tf::self_name();
    s.from_begin = true;
    s.prepare = [&] {
      testsupport::write_file(from, bytes, 0600);
      unlink(to.c_str());
      if (old) testsupport::write_file(to, "old target", 0644);
    };
    s.run = [&](const std::vector<std::string>& env, int ms) {
      std::vector<std::string> e = env;
      e.push_back("MOVE_FROM=" + from);
      e.push_back("MOVE_TO=" + to);
      return tf::run_role("fault_move", e, ms);
    };
    s.check = [&](const tf::Outcome& o) -> std::string {
      const bool has_from = testsupport::exists(from), has_to = testsupport::exists(to);
      const std::string now = has_to ? testsupport::read_file(to) : "";
      struct stat st {};
      if (has_to && stat(to.c_str(), &st) != 0) return "the target cannot be looked at";
      if (o.status == 0) {
        if (has_from) return "the source is still there";
        if (now != bytes) return "the target is not the source's bytes";
        if ((st.st_mode & 0777) != 0600) return "the target has other permission bits";
        return {};
      }
      if (!has_from || testsupport::read_file(from) != bytes) return "the source is not whole";
      if (has_to && now != bytes && now != (old ? "old target" : "")) return "the target is cut: " + now.substr(0, 40);
      if (!old && has_to) return "a new target is left";
      if (old && !has_to) return "the old target is gone";
      if (testsupport::entries_in(there.path()) != (old ? 1u : 0u)) return "a temporary file is left";
      return {};
    };
    const tf::Result r = tf::run(s, tf::bounds());
    std::cout << r.summary("move");
    EXPECT_TRUE(r.findings.empty()) << r.summary("move");
  }
}

}  // namespace

namespace {

TESTSUPPORT_ROLE(fault_copy) {
  tf::begin();
  const int rc = HAL_cp(getenv("COPY_FROM"), getenv("COPY_TO"));
  tf::end();
  if (rc != 0) {
    fprintf(stderr, "copy: %s\n", strerror(errno));
    return 1;
  }
  printf("copied\n");
  return 0;
}

// Shows a fault that is not mended: HAL_cp writes into an existing target in
// place (keeping its inode, links and owner), so a read of the source or a
// write that fails mid-copy (EIO) leaves the target cut, its old bytes lost.
// Mending it means reading the source whole, or keeping the old target,
// before the first write, which doubles the work of every copy onto a file.
TEST(Faults, DISABLED_CopyOntoAnExistingTargetLeavesItAsItWasOrWhole) {
  testsupport::TempDir dir("faultcp");
  const std::string from = dir / "f", to = dir / "t";
  const std::string bytes(10000, 'q');
  tf::Scenario s;
  s.name = "copy";
  s.target = tf::self_name();
  s.from_begin = true;
  s.prepare = [&] {
    testsupport::write_file(from, bytes);
    testsupport::write_file(to, "old target");
  };
  s.run = [&](const std::vector<std::string>& env, int ms) {
    std::vector<std::string> e = env;
    e.push_back("COPY_FROM=" + from);
    e.push_back("COPY_TO=" + to);
    return tf::run_role("fault_copy", e, ms);
  };
  s.check = [&](const tf::Outcome& o) -> std::string {
    const std::string now = testsupport::read_file(to);
    if (o.status == 0) return now == bytes ? "" : "the copy is not the source's bytes";
    if (now != bytes && now != "old target") return "the target is cut to " + std::to_string(now.size()) + " bytes";
    return {};
  };
  const tf::Result r = tf::run(s, tf::bounds());
  std::cout << r.summary("copy");
  EXPECT_TRUE(r.findings.empty()) << r.summary("copy");
}

}  // namespace
