#include "hal_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

class HalRegistry : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TOLM_REGISTRY_DIR", dir_.c_str(), 1); }

  std::string file() const { return dir_ + "/HKEY_LOCAL_MACHINE"; }
  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write_file(const std::string& text) const {
    std::filesystem::create_directories(dir_);
    std::ofstream(file(), std::ios::binary) << text;
  }
  static HKEY create(const char* path) {
    HKEY k = nullptr;
    EXPECT_EQ(hal_reg_create_key(HKEY_LOCAL_MACHINE, path, &k, nullptr), 0) << path;
    return k;
  }

  testsupport::TempDir tmp_{"halreg"};
  const std::string base_ = tmp_.path();
  const std::string dir_ = base_ + "/store";  // created by the first write
};

TEST_F(HalRegistry, WritesTheDocumentedFormat) {
  HKEY inst = create("SOFTWARE\\Tolm\\Tse");
  ASSERT_EQ(hal_reg_set_value(inst, "TSE", REG_SZ, "/opt/a \"b\"", 11), 0);
  ASSERT_EQ(hal_reg_set_value(inst, "count", REG_DWORD, "\x05\0\0\0", 4), 0);
  ASSERT_EQ(hal_reg_set_value(inst, "list", REG_MULTI_SZ, "a\0b\\c\0", 7), 0);
  HKEY env = create("SOFTWARE\\Tolm\\Tse\\Environment");
  ASSERT_EQ(hal_reg_set_value(env, "Path", REG_EXPAND_SZ, "%TSE%\\bin\n", 11), 0);
  HKEY abc = create("SOFTWARE\\Tolm\\abc");
  ASSERT_EQ(hal_reg_set_value(HKEY_LOCAL_MACHINE, nullptr, REG_BINARY, "\xff", 1), 0);
  EXPECT_EQ(read_file(),
            "tolm-registry 1\n"
            "value \"\" 3 \"\\xff\"\n"
            "key \"SOFTWARE\"\n"
            "key \"SOFTWARE\\\\Tolm\"\n"
            "key \"SOFTWARE\\\\Tolm\\\\abc\"\n"
            "key \"SOFTWARE\\\\Tolm\\\\Tse\"\n"
            "value \"TSE\" 1 \"/opt/a \\\"b\\\"\\x00\"\n"
            "value \"count\" 4 \"\\x05\\x00\\x00\\x00\"\n"
            "value \"list\" 7 \"a\\x00b\\\\c\\x00\\x00\"\n"
            "key \"SOFTWARE\\\\Tolm\\\\Tse\\\\Environment\"\n"
            "value \"Path\" 2 \"%TSE%\\\\bin\\x0a\\x00\"\n");
  for (HKEY k : {inst, env, abc}) hal_reg_close_key(k);
  // Nothing is left beside the store but its lock.
  EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
  EXPECT_TRUE(std::filesystem::exists(file() + ".lock"));
}

// Every byte in a value's data and (but NUL) in its name and a key's name,
// against the format's quoting built here byte by byte: written exactly so, and
// the hand-built text read back to the same bytes.
TEST_F(HalRegistry, EveryByteIsQuotedAsTheFormatSays) {
  auto quoted = [](const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += c == '\\' ? std::string("\\\\") : c == '"' ? std::string("\\\"") : c >= 0x20 && c <= 0x7E ? std::string(1, char(c)) : std::string(hex);
    }
    return out + "\"";
  };
  std::string all;
  for (int c = 0; c < 256; ++c) all += char(c);
  std::string expected = "tolm-registry 1\n";
  // Lower-case letters are left out: "ka" is the key "kA".
  auto in_scan = [](int c) { return c != '\\' && !(c >= 'a' && c <= 'z'); };  // '\\': the path separator
  for (int c = 1; c < 256; ++c) {
    if (!in_scan(c)) continue;
    const std::string name = std::string("k") + char(c), vname = std::string("v") + char(c);
    HKEY k = create(name.c_str());
    ASSERT_EQ(hal_reg_set_value(k, vname.c_str(), uint32_t(c), all.data(), 256), 0) << c;
    hal_reg_close_key(k);
  }
  // The keys in the ASCII-case-insensitive order of their names.
  std::vector<int> order;
  for (int c = 1; c < 256; ++c)
    if (in_scan(c)) order.push_back(c);
  auto folded = [](int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return folded(a) < folded(b); });
  for (int c : order) {
    const std::string name = std::string("k") + char(c), vname = std::string("v") + char(c);
    expected += "key " + quoted(name) + "\nvalue " + quoted(vname) + " " + std::to_string(c) + " " + quoted(all) + "\n";
  }
  EXPECT_EQ(read_file(), expected);
  // Read back from the hand-built text: each value's bytes whole.
  write_file(expected);
  for (int c : order) {
    const std::string name = std::string("k") + char(c), vname = std::string("v") + char(c);
    HKEY k = nullptr;
    ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, name.c_str(), &k), 0) << c;
    char buf[256];
    uint32_t type = 0, size = sizeof buf;
    ASSERT_EQ(hal_reg_query_value(k, vname.c_str(), &type, buf, &size), 0) << c;
    EXPECT_EQ(type, uint32_t(c));
    EXPECT_EQ(std::string(buf, size), all) << c;
    hal_reg_close_key(k);
  }
}

// The lists of a key's subkeys and values, each from one read of the store.
TEST_F(HalRegistry, NamesOfSubkeysAndValues) {
  write_file("tolm-registry 1\nkey \"K\"\nvalue \"z\" 1 \"\"\nvalue \"A\" 4 \"\\x01\\x00\\x00\\x00\"\n"
             "key \"K\\\\b\"\nkey \"K\\\\C\"\nkey \"K\\\\a\"\n");
  HKEY k = nullptr;
  ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "k", &k), 0);
  char buf[16];
  uint32_t need = 0;
  ASSERT_EQ(hal_reg_subkey_names(k, nullptr, 0, &need), 0);
  EXPECT_EQ(need, 7u);
  errno = 0;
  EXPECT_EQ(hal_reg_subkey_names(k, buf, 6, &need), -1);
  EXPECT_EQ(errno, ERANGE);
  ASSERT_EQ(hal_reg_subkey_names(k, buf, sizeof buf, &need), 0);
  EXPECT_EQ(std::string(buf, need), std::string("a\0b\0C\0\0", 7));
  ASSERT_EQ(hal_reg_value_names(k, buf, sizeof buf, &need), 0);
  EXPECT_EQ(std::string(buf, need), std::string("z\0A\0\0", 5));
  HKEY a = nullptr;
  ASSERT_EQ(hal_reg_open_key(k, "a", &a), 0);
  ASSERT_EQ(hal_reg_subkey_names(a, buf, sizeof buf, &need), 0);
  EXPECT_EQ(std::string(buf, need), std::string(1, '\0'));
  ASSERT_EQ(hal_reg_delete_key(HKEY_LOCAL_MACHINE, "K\\a"), 0);
  errno = 0;
  EXPECT_EQ(hal_reg_value_names(a, buf, sizeof buf, &need), -1);
  EXPECT_EQ(errno, ENOENT);
  hal_reg_close_key(a);
  hal_reg_close_key(k);
}

TEST_F(HalRegistry, ReadsAHandWrittenStore) {
  write_file(
      "tolm-registry 1\n"
      "key \"A\"\n"
      "key \"A\\\\B\"\n"
      "value \"q\\\"\" 1 \"x\\x0ay\\\\\\x00\"\n"
      "value \"n\" 4 \"\\x01\\x02\\x00\\x00\"\n");
  HKEY k;
  ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "a\\b", &k), 0);
  char buf[16];
  uint32_t type = 0, size = sizeof buf;
  ASSERT_EQ(hal_reg_query_value(k, "Q\"", &type, buf, &size), 0);
  EXPECT_EQ(type, uint32_t{REG_SZ});
  EXPECT_EQ(std::string(buf, size), std::string("x\ny\\\0", 5));
  uint32_t n = 0;
  size = 4;
  ASSERT_EQ(hal_reg_query_value(k, "N", &type, &n, &size), 0);
  EXPECT_EQ(n, 0x201u);
  hal_reg_close_key(k);
}

TEST_F(HalRegistry, RejectsABrokenStoreAndLeavesItAlone) {
  const char* broken[] = {
      "",                                          // no header
      "tolm-registry 2\n",                         // other version
      "tolm-registry 1\nkey \"A\\\\B\"\n",         // parent missing
      "tolm-registry 1\nkey \"A\"\nkey \"a\"\n",   // key twice
      "tolm-registry 1\nvalue \"v\" 1 \"x\"",      // last line not ended
      "tolm-registry 1\nvalue \"v\" 4294967296 \"\"\n",
      "tolm-registry 1\nvalue \"v\" 1 \"\\x4\"\n",
      "tolm-registry 1\nvalue \"v\" 1 \"\t\"\n",   // raw control byte
      "tolm-registry 1\nvalue \"v\" 1 \"\"\nvalue \"V\" 1 \"\"\n",
      "tolm-registry 1\nkey \"A\\x00B\"\n",                  // a NUL in a name: no call reaches it
      "tolm-registry 1\nvalue \"v\\x00w\" 1 \"\"\n",
  };
  for (const char* text : broken) {
    write_file(text);
    HKEY k = nullptr;
    errno = 0;
    EXPECT_EQ(hal_reg_create_key(HKEY_LOCAL_MACHINE, "X", &k, nullptr), -1) << text;
    EXPECT_EQ(errno, EBADMSG) << text;
    EXPECT_EQ(read_file(), text);
  }
}

// Keys may come in any order after their parents; each key's subkeys are
// read back in order.
TEST_F(HalRegistry, ReadsKeysInAnyOrder) {
  write_file("tolm-registry 1\nkey \"c\"\nkey \"b\"\nkey \"b\\\\z\"\nkey \"A\"\nkey \"b\\\\Y\"\n");
  const char* const want[] = {"A", "b", "c"};
  char name[8];
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(hal_reg_enum_key(HKEY_LOCAL_MACHINE, i, name, sizeof name), 0);
    EXPECT_STREQ(name, want[i]);
  }
  HKEY b;
  ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "B", &b), 0);
  ASSERT_EQ(hal_reg_enum_key(b, 0, name, sizeof name), 0);
  EXPECT_STREQ(name, "Y");
  ASSERT_EQ(hal_reg_enum_key(b, 1, name, sizeof name), 0);
  EXPECT_STREQ(name, "z");
  hal_reg_close_key(b);
}

// A store is read in time proportional to its size, however many values and
// subkeys one key has and in whatever order its lines come. Of two stores of
// 40,000 values and as many keys, one whose key holds all the values and
// subkeys (in reverse order) takes about as long to read as one whose keys hold
// ten each: a search of the key's values and subkeys for every line made it
// take some sixty times as long (more than twenty seconds at 80,000 under the
// sanitizers), and wiping the buckets of its value names again at every later
// key some seven times.
TEST_F(HalRegistry, ReadsAStoreWithManySubkeysAndValuesInProportionalTime) {
  constexpr int kLines = 40000, kFew = 10;
  auto folder = [this](int per_key) { return base_ + "/store" + std::to_string(per_key); };
  for (int per_key : {kFew, kLines}) {
    std::string text = "tolm-registry 1\n";
    for (int g = 0; g < kLines / per_key; ++g) {
      const std::string key = "key \"g" + std::to_string(g);
      text.append(key).append("\"\n");
      for (int i = 0; i < per_key; ++i) text.append("value \"v").append(std::to_string(i)).append("\" 4 \"\"\n");
      for (int i = per_key; --i > 0;) text.append(key).append("\\\\k").append(std::to_string(i)).append("\"\n");
    }
    testsupport::write_file(folder(per_key) + "/HKEY_LOCAL_MACHINE", text);
  }
  auto read = [&](int per_key) {
    setenv("TOLM_REGISTRY_DIR", folder(per_key).c_str(), 1);
    hal_reg_info info;
    ASSERT_EQ(hal_reg_query_info(HKEY_LOCAL_MACHINE, &info), 0);
    EXPECT_EQ(info.subkeys, uint32_t(kLines / per_key));
  };
  // The same store size, with ever more values and subkeys in one key.
  const double growth = testsupport::growth(read, kFew, kLines, 3);
  EXPECT_LT(growth, 3.0) << "one key of all took " << growth << " times as long as keys of ten";
}

TEST_F(HalRegistry, PathsIgnoreCaseAndKeepTheirSpelling) {
  int created = -1;
  HKEY k;
  ASSERT_EQ(hal_reg_create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm", &k, &created), 0);
  EXPECT_EQ(created, 1);
  hal_reg_close_key(k);
  ASSERT_EQ(hal_reg_create_key(HKEY_LOCAL_MACHINE, "software\\TOLM", &k, &created), 0);
  EXPECT_EQ(created, 0);
  // A key opened below an open key.
  HKEY sub;
  ASSERT_EQ(hal_reg_create_key(k, "zeta", &sub, nullptr), 0);
  hal_reg_close_key(sub);
  ASSERT_EQ(hal_reg_create_key(k, "Alpha", &sub, nullptr), 0);
  hal_reg_close_key(sub);
  ASSERT_EQ(hal_reg_create_key(k, "beta", &sub, nullptr), 0);
  hal_reg_close_key(sub);
  char name[8];
  const char* want[] = {"Alpha", "beta", "zeta"};
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(hal_reg_enum_key(k, i, name, sizeof name), 0);
    EXPECT_STREQ(name, want[i]);
  }
  EXPECT_EQ(hal_reg_enum_key(k, 3, name, sizeof name), 1);
  EXPECT_EQ(hal_reg_enum_key(k, 0, name, 5), -1);  // "Alpha" needs 6 bytes
  EXPECT_EQ(errno, ERANGE);
  hal_reg_close_key(k);
  ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "Software", &k), 0);
  ASSERT_EQ(hal_reg_enum_key(k, 0, name, sizeof name), 0);
  EXPECT_STREQ(name, "Tolm");
  hal_reg_close_key(k);
}

TEST_F(HalRegistry, ValuesKeepTheirOrderAndAreReplacedInPlace) {
  HKEY k = create("K");
  ASSERT_EQ(hal_reg_set_value(k, "one", REG_SZ, "1", 2), 0);
  ASSERT_EQ(hal_reg_set_value(k, "two", REG_SZ, "2", 2), 0);
  ASSERT_EQ(hal_reg_set_value(k, "ONE", REG_DWORD, "\x07\0\0\0", 4), 0);
  hal_reg_info info;
  ASSERT_EQ(hal_reg_query_info(k, &info), 0);
  EXPECT_EQ(info.values, 2u);
  EXPECT_EQ(info.max_value_name_len, 3u);
  EXPECT_EQ(info.max_value_len, 4u);
  EXPECT_EQ(info.subkeys, 0u);
  char name[8];
  uint32_t type, size;
  unsigned char data[8];
  size = sizeof data;
  ASSERT_EQ(hal_reg_enum_value(k, 0, name, sizeof name, &type, data, &size), 0);
  EXPECT_STREQ(name, "one");  // the first spelling stays
  EXPECT_EQ(type, uint32_t{REG_DWORD});
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(data[0], 7);
  size = sizeof data;
  ASSERT_EQ(hal_reg_enum_value(k, 1, name, sizeof name, &type, data, &size), 0);
  EXPECT_STREQ(name, "two");
  EXPECT_EQ(hal_reg_enum_value(k, 2, name, sizeof name, &type, data, &size), 1);
  // Too little room: ERANGE with the size needed.
  size = 1;
  EXPECT_EQ(hal_reg_query_value(k, "two", &type, data, &size), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(size, 2u);
  size = 0;
  EXPECT_EQ(hal_reg_query_value(k, "two", nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 2u);
  ASSERT_EQ(hal_reg_delete_value(k, "One"), 0);
  EXPECT_EQ(hal_reg_delete_value(k, "one"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(hal_reg_query_value(k, "one", &type, nullptr, &size), -1);
  EXPECT_EQ(errno, ENOENT);
  hal_reg_close_key(k);
}

TEST_F(HalRegistry, Errors) {
  HKEY k;
  EXPECT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "absent", &k), -1);
  EXPECT_EQ(errno, ENOENT);
  std::string long_name(256, 'x');
  struct {
    const char* path;
    int err;
  } bad[] = {{"A\\\\B", EINVAL}, {"\\A", EINVAL}, {"A\\", EINVAL}, {long_name.c_str(), ENAMETOOLONG}};
  for (const auto& b : bad) {
    EXPECT_EQ(hal_reg_create_key(HKEY_LOCAL_MACHINE, b.path, &k, nullptr), -1) << b.path;
    EXPECT_EQ(errno, b.err) << b.path;
  }
  std::string deep;
  for (int i = 0; i < 4; ++i) deep += (deep.empty() ? "" : "\\") + std::string(255, 'a' + i);
  ASSERT_EQ(hal_reg_create_key(HKEY_LOCAL_MACHINE, deep.c_str(), &k, nullptr), 0);  // 1023 bytes: the most
  EXPECT_EQ(hal_reg_create_key(k, "x", &k, nullptr), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  hal_reg_close_key(k);
  EXPECT_EQ(hal_reg_create_key(nullptr, "A", &k, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  std::string vname(16384, 'v');
  EXPECT_EQ(hal_reg_set_value(HKEY_LOCAL_MACHINE, vname.c_str(), REG_SZ, "", 1), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);

  hal_reg_close_key(create("P\\C"));
  EXPECT_EQ(hal_reg_delete_key(HKEY_LOCAL_MACHINE, "P"), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(hal_reg_delete_key(HKEY_LOCAL_MACHINE, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(hal_reg_delete_key(HKEY_LOCAL_MACHINE, "P\\D"), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "P\\C", &k), 0);
  ASSERT_EQ(hal_reg_delete_key(HKEY_LOCAL_MACHINE, "p\\c"), 0);
  // The handle outlives its key.
  EXPECT_EQ(hal_reg_set_value(k, "v", REG_SZ, "", 1), -1);
  EXPECT_EQ(errno, ENOENT);
  hal_reg_close_key(k);
  EXPECT_EQ(hal_reg_delete_key(HKEY_LOCAL_MACHINE, "P"), 0);

  HKEY remote = HKEY_LOCAL_MACHINE;
  EXPECT_EQ(hal_reg_connect("otherhost", HKEY_LOCAL_MACHINE, &remote), -1);
  EXPECT_EQ(remote, nullptr);
}

TEST_F(HalRegistry, RootsHaveOneFileEach) {
  HKEY k;
  ASSERT_EQ(hal_reg_create_key(HKEY_CURRENT_USER, "U", &k, nullptr), 0);
  hal_reg_close_key(k);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/HKEY_CURRENT_USER"));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "U", &k), -1);
}

TEST_F(HalRegistry, ALeftOverTemporaryFileIsReplacedNotFollowed) {
  hal_reg_close_key(create("A"));
  std::string victim = base_ + "/victim";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(symlink(victim.c_str(), (file() + ".tmp").c_str()), 0);
  hal_reg_close_key(create("B"));
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
  EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
  EXPECT_EQ(read_file(), "tolm-registry 1\nkey \"A\"\nkey \"B\"\n");
}

// A store that is no regular file (a FIFO that would hold every program at
// its start waiting for a writer, a folder, a socket) is refused at once, for
// reading and writing, and stays as it was.
TEST_F(HalRegistry, AStoreThatIsNoFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* what;
    int (*make)(const std::string& path);
    int want_errno;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0666); }, ESPIPE},
      {"a folder", [](const std::string& p) { return mkdir(p.c_str(), 0777); }, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(dir_);
    ASSERT_EQ(c.make(file()), 0);
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {
      HKEY k = nullptr;
      errno = 0;
      if (hal_reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE", &k) != -1 || errno != c.want_errno) return 1;
      if (hal_reg_create_key(HKEY_LOCAL_MACHINE, "X", &k, nullptr) != -1 || errno != c.want_errno) return 2;
      return 0;
    }));
    EXPECT_EQ(child.wait(3000), 0);
    struct stat st;
    ASSERT_EQ(lstat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.want_errno == EISDIR ? S_IFDIR : S_IFIFO);
    EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
    std::filesystem::remove(file());
  }
}

// A store whose name is a symbolic link is read through the link, but a write
// is refused (ELOOP): the link is not replaced by a file of this process, and
// the file it leads to is not replaced either.
// A store with a second name (a hard link) is read but never replaced: the
// rename put a new file under one name and left the other with the old text,
// so the two stores parted and each writer's changes were lost to the other.
TEST_F(HalRegistry, AStoreWithASecondNameIsReadButNotReplaced) {
  const std::string text = "tolm-registry 1\nkey \"A\"\n";
  write_file(text);
  const std::string other = base_ + "/other-name";
  ASSERT_EQ(link(file().c_str(), other.c_str()), 0);
  HKEY k = nullptr;
  ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "A", &k), 0);
  hal_reg_close_key(k);
  errno = 0;
  EXPECT_EQ(hal_reg_create_key(HKEY_LOCAL_MACHINE, "B", &k, nullptr), -1);
  EXPECT_EQ(errno, EMLINK);
  EXPECT_EQ(hal_reg_set_value(HKEY_LOCAL_MACHINE, "v", REG_SZ, "x", 2), -1);
  EXPECT_EQ(errno, EMLINK);
  struct stat a, b;
  ASSERT_EQ(stat(file().c_str(), &a), 0);
  ASSERT_EQ(stat(other.c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(read_file(), text);
  EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
  // With the second name gone the store is written again.
  ASSERT_EQ(unlink(other.c_str()), 0);
  ASSERT_EQ(hal_reg_create_key(HKEY_LOCAL_MACHINE, "B", &k, nullptr), 0);
  hal_reg_close_key(k);
}

TEST_F(HalRegistry, AStoreBehindASymbolicLinkIsReadButNotReplaced) {
  std::filesystem::create_directories(dir_);
  const std::string real = base_ + "/real-store";
  const std::string text = "tolm-registry 1\nkey \"A\"\n";
  std::ofstream(real, std::ios::binary) << text;
  ASSERT_EQ(symlink(real.c_str(), file().c_str()), 0);
  HKEY k = nullptr;
  ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "A", &k), 0);
  hal_reg_close_key(k);
  ASSERT_EQ(hal_reg_create_key(HKEY_LOCAL_MACHINE, "A", &k, nullptr), 0);  // there: nothing to write
  hal_reg_close_key(k);
  errno = 0;
  EXPECT_EQ(hal_reg_create_key(HKEY_LOCAL_MACHINE, "B", &k, nullptr), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(hal_reg_set_value(HKEY_LOCAL_MACHINE, "v", REG_SZ, "x", 2), -1);
  EXPECT_EQ(errno, ELOOP);
  struct stat st;
  ASSERT_EQ(lstat(file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::ifstream in(real, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), text);
  EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
  // A link that leads nowhere is no store to make either.
  ASSERT_EQ(unlink(file().c_str()), 0);
  ASSERT_EQ(symlink((base_ + "/nowhere").c_str(), file().c_str()), 0);
  EXPECT_EQ(hal_reg_create_key(HKEY_LOCAL_MACHINE, "B", &k, nullptr), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(std::filesystem::exists(base_ + "/nowhere"));
  ASSERT_EQ(lstat(file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(HalRegistry, AReadOnlyStoreFailsWithoutHarm) {
  testsupport::as_unprivileged(
      [&] {
        hal_reg_close_key(create("A"));
        chmod(dir_.c_str(), 0555);
        HKEY k;
        EXPECT_EQ(hal_reg_create_key(HKEY_LOCAL_MACHINE, "B", &k, nullptr), -1);
        EXPECT_EQ(errno, EACCES);
        chmod(dir_.c_str(), 0755);
        EXPECT_EQ(read_file(), "tolm-registry 1\nkey \"A\"\n");
        EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
      },
      {base_});
}

// A store the user may not write is not replaced, though its folder would let a
// new file be renamed over it.
TEST_F(HalRegistry, AStoreFileTheUserMayNotWriteIsNotReplaced) {
  testsupport::as_unprivileged(
      [&] {
        hal_reg_close_key(create("A"));
        ASSERT_EQ(chmod(file().c_str(), 0444), 0);
        HKEY k;
        errno = 0;
        EXPECT_EQ(hal_reg_create_key(HKEY_LOCAL_MACHINE, "B", &k, nullptr), -1);
        EXPECT_EQ(errno, EACCES);
        uint32_t v = 1;
        EXPECT_EQ(hal_reg_set_value(HKEY_LOCAL_MACHINE, "v", REG_DWORD, &v, 4), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(read_file(), "tolm-registry 1\nkey \"A\"\n");
        struct stat st;
        ASSERT_EQ(stat(file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
        // Reading it stays possible.
        ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, "A", &k), 0);
        hal_reg_close_key(k);
      },
      {base_});
}

// A write keeps who may read and write the store: its mode, and its owner where
// the writer may give it (root writing a user's store).
TEST_F(HalRegistry, AWriteKeepsTheStoresModeAndOwner) {
  hal_reg_close_key(create("A"));
  ASSERT_EQ(chmod(file().c_str(), 0600), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(file().c_str(), testsupport::kUnprivilegedId, testsupport::kUnprivilegedId), 0);
  }
  hal_reg_close_key(create("B"));
  EXPECT_EQ(read_file(), "tolm-registry 1\nkey \"A\"\nkey \"B\"\n");
  struct stat st;
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, testsupport::kUnprivilegedId);
    EXPECT_EQ(st.st_gid, testsupport::kUnprivilegedId);
  }
}

TEST_F(HalRegistry, ConcurrentWritersAllLand) {
  constexpr int kProcs = 6, kEach = 25;
  testsupport::Child writers[kProcs];
  for (int p = 0; p < kProcs; ++p) {
    ASSERT_TRUE(writers[p].fork_run([p] {
      int ok = 1;
      for (int i = 0; i < kEach && ok; ++i) {
        char key[32], name[32];
        snprintf(key, sizeof key, "W\\P%d", p);
        snprintf(name, sizeof name, "v%d", i);
        HKEY k;
        uint32_t v = static_cast<uint32_t>(p * 1000 + i);
        ok = hal_reg_create_key(HKEY_LOCAL_MACHINE, key, &k, nullptr) == 0 &&
             hal_reg_set_value(k, name, REG_DWORD, &v, 4) == 0 &&
             hal_reg_set_value(HKEY_LOCAL_MACHINE, (std::string(key + 2) + name).c_str(), REG_DWORD, &v, 4) == 0;
        hal_reg_close_key(k);
      }
      return ok ? 0 : 1;
    }));
  }
  for (testsupport::Child& w : writers) EXPECT_EQ(w.wait(), 0);
  hal_reg_info info;
  ASSERT_EQ(hal_reg_query_info(HKEY_LOCAL_MACHINE, &info), 0);
  EXPECT_EQ(info.values, uint32_t{kProcs * kEach});
  for (int p = 0; p < kProcs; ++p) {
    char key[32];
    snprintf(key, sizeof key, "W\\P%d", p);
    HKEY k;
    ASSERT_EQ(hal_reg_open_key(HKEY_LOCAL_MACHINE, key, &k), 0);
    for (int i = 0; i < kEach; ++i) {
      char name[32];
      snprintf(name, sizeof name, "v%d", i);
      uint32_t v = 0, size = 4;
      ASSERT_EQ(hal_reg_query_value(k, name, nullptr, &v, &size), 0) << key << name;
      EXPECT_EQ(v, static_cast<uint32_t>(p * 1000 + i));
    }
    hal_reg_close_key(k);
  }
}

}  // namespace
