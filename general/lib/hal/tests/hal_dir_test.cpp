// Directory listings and trees of the OS layer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "hal.h"
#include "testsupport.h"
#include "mal.h"

using ScratchDir = testsupport::TempDir;
using testsupport::write_file;

namespace {

struct Seen {
  uint16_t type;
  uint32_t perm;
  uint32_t size;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{type " << s.type << ", perm " << s.perm << ", size " << s.size << "}";
}

// Every remaining entry of slot, in listing order.
std::vector<std::pair<std::string, Seen>> drain(int slot, int mask = 0) {
  std::vector<std::pair<std::string, Seen>> out;
  while (hal_dirent* e = HAL_readdir(slot, mask)) {
    EXPECT_EQ(e->namelen, strlen(e->name));
    out.push_back({e->name, {e->type, e->perm, e->size}});
  }
  return out;
}

std::map<std::string, Seen> as_map(const std::vector<std::pair<std::string, Seen>>& v) {
  return std::map<std::string, Seen>(v.begin(), v.end());
}

// a.txt, b.b.exe, run.CMD, tool (mode 0755), ro.txt (0444), sub/c.dat, sub/deep/d
class HalDir : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(d_ / "a.txt", "0123456789");
    write_file(d_ / "b.b.exe", "x");
    write_file(d_ / "run.CMD", "xy");
    write_file(d_ / "tool", "#!", 0755);
    write_file(d_ / "ro.txt", "", 0444);
    mkdir((d_ / "sub").c_str(), 0755);
    write_file(d_ / "sub/c.dat", "abc");
    mkdir((d_ / "sub/deep").c_str(), 0755);
    write_file(d_ / "sub/deep/d", "d");
  }
  void TearDown() override {
    for (int i = 0; i < 64; ++i) HAL_closedir(i);
  }
  ScratchDir d_;
};

TEST_F(HalDir, ListsEntriesWithTypePermissionAndSize) {
  int slot = HAL_opendir(d_.path().c_str(), nullptr);
  ASSERT_GE(slot, 0);
  std::map<std::string, Seen> want = {
      {"a.txt", {HAL_FILE, 3, 10}}, {"b.b.exe", {HAL_FILE, 3, 1}}, {"run.CMD", {HAL_FILE, 7, 2}},
      {"tool", {HAL_FILE, 7, 2}},   {"ro.txt", {HAL_FILE, 1, 0}},  {"sub", {HAL_DIR, 3, 0}},
  };
  EXPECT_EQ(as_map(drain(slot)), want);
  EXPECT_EQ(HAL_readdir(slot, 0), nullptr);
  EXPECT_EQ(HAL_closedir(slot), 0);
}

TEST_F(HalDir, MaskSelectsTypes) {
  int slot = HAL_opendir(d_.path().c_str(), nullptr);
  ASSERT_GE(slot, 0);
  struct Case {
    int mask;
    size_t dirs, files;
  } cases[] = {{0, 1, 5}, {1, 1, 0}, {4, 0, 5}, {5, 1, 5}, {2, 0, 0}, {7, 1, 5}};
  for (const Case& c : cases) {
    ASSERT_EQ(HAL_rewinddir(slot), 0);
    size_t dirs = 0, files = 0;
    for (auto& [name, seen] : drain(slot, c.mask)) (seen.type == HAL_DIR ? dirs : files)++;
    EXPECT_EQ(dirs, c.dirs) << c.mask;
    EXPECT_EQ(files, c.files) << c.mask;
  }
  ASSERT_EQ(HAL_rewinddir(slot), 0);
  for (int mask : {8, -1, 64}) {
    errno = 0;
    EXPECT_EQ(HAL_readdir(slot, mask), nullptr);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(drain(slot).size(), 6u);  // a refused mask does not move the cursor
}

TEST_F(HalDir, RewindAndClose) {
  int slot = HAL_opendir(d_.path().c_str(), nullptr);
  ASSERT_GE(slot, 0);
  auto first = drain(slot);
  EXPECT_EQ(HAL_rewinddir(slot), 0);
  EXPECT_EQ(drain(slot), first);
  EXPECT_EQ(HAL_closedir(slot), 0);
  EXPECT_EQ(HAL_readdir(slot, 0), nullptr);
  EXPECT_EQ(HAL_rewinddir(slot), -3);
  for (int bad : {-1, 64}) {
    EXPECT_EQ(HAL_readdir(bad, 0), nullptr);
    EXPECT_EQ(HAL_rewinddir(bad), -3);
    EXPECT_EQ(HAL_closedir(bad), -3);
  }
}

TEST_F(HalDir, OpenFailuresAndRoot) {
  EXPECT_EQ(HAL_opendir((d_ / "missing").c_str(), nullptr), -2);
  EXPECT_EQ(HAL_opendir((d_ / "a.txt").c_str(), nullptr), -2);
  EXPECT_EQ(HAL_opendir(nullptr, nullptr), -2);
  int slot = HAL_opendir("\\\\.", nullptr);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(drain(slot), (std::vector<std::pair<std::string, Seen>>{{"/", {HAL_DIR, 3, 0}}}));
}

TEST_F(HalDir, EmptyDirectoryHasASlotOfItsOwn) {
  mkdir((d_ / "empty").c_str(), 0755);
  int empty = HAL_opendir((d_ / "empty").c_str(), nullptr);
  int other = HAL_opendir((d_ / "sub").c_str(), nullptr);
  ASSERT_GE(empty, 0);
  ASSERT_GE(other, 0);
  EXPECT_NE(empty, other);
  EXPECT_EQ(HAL_readdir(empty, 0), nullptr);
  EXPECT_EQ(HAL_rewinddir(empty), 0);
  EXPECT_EQ(HAL_closedir(empty), 0);
  EXPECT_EQ(drain(other).size(), 2u);
}

TEST_F(HalDir, SixtyFourSlots) {
  std::vector<int> got;
  for (int i = 0; i < 64; ++i) got.push_back(HAL_opendir(d_.path().c_str(), nullptr));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(got[i], i);
  errno = 0;
  EXPECT_EQ(HAL_opendir(d_.path().c_str(), nullptr), -1);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(HAL_closedir(17), 0);
  EXPECT_EQ(HAL_opendir(d_.path().c_str(), nullptr), 17);
}

TEST_F(HalDir, GivenAllocationFunction) {
  static int calls;
  calls = 0;
  auto alloc = [](size_t n) -> void* {
    ++calls;
    return al_calloc(n, 1);
  };
  int slot = HAL_opendir(d_.path().c_str(), alloc);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(drain(slot).size(), 6u);
  EXPECT_EQ(HAL_closedir(slot), 0);

  auto refuse = [](size_t) -> void* { return nullptr; };
  errno = 0;
  EXPECT_EQ(HAL_opendir(d_.path().c_str(), refuse), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(HAL_opendir(d_.path().c_str(), nullptr), 0);  // nothing was kept
}

std::vector<std::string> names(const std::vector<std::pair<std::string, Seen>>& v) {
  std::vector<std::string> out;
  for (auto& [n, s] : v) out.push_back(n);
  return out;
}

TEST_F(HalDir, TreeDepthFirstWithFullNames) {
  int slot = HAL_opentree(d_.path().c_str(), nullptr, 0);
  ASSERT_GE(slot, 0);
  auto all = drain(slot);
  const std::string& p = d_.path();
  std::map<std::string, Seen> want = {
      {p + "/a.txt", {HAL_FILE, 3, 10}},      {p + "/b.b.exe", {HAL_FILE, 3, 1}}, {p + "/run.CMD", {HAL_FILE, 7, 2}},
      {p + "/tool", {HAL_FILE, 7, 2}},        {p + "/ro.txt", {HAL_FILE, 1, 0}},  {p + "/sub", {HAL_DIR, 3, 0}},
      {p + "/sub/c.dat", {HAL_FILE, 3, 3}},   {p + "/sub/deep", {HAL_DIR, 3, 0}}, {p + "/sub/deep/d", {HAL_FILE, 3, 1}},
  };
  EXPECT_EQ(as_map(all), want);
  // Depth first: a directory's whole subtree follows it directly.
  auto n = names(all);
  for (const std::string& dir : {p + "/sub", p + "/sub/deep"}) {
    size_t at = std::find(n.begin(), n.end(), dir) - n.begin();
    size_t below = 0;
    for (auto& x : n) below += x.compare(0, dir.size() + 1, dir + "/") == 0;
    for (size_t i = at + 1; i <= at + below; ++i) EXPECT_EQ(n[i].compare(0, dir.size() + 1, dir + "/"), 0) << n[i];
  }
}

TEST_F(HalDir, TreeDepthLimitsAndSeparator) {
  struct Case {
    std::string path;
    int depth;
    size_t count;
  } cases[] = {
      {d_.path(), 1, 6}, {d_.path() + "/", 1, 6}, {d_.path(), 2, 8}, {d_.path(), 3, 9}, {d_.path(), 256, 9},
  };
  for (const Case& c : cases) {
    int slot = HAL_opentree(c.path.c_str(), nullptr, c.depth);
    ASSERT_GE(slot, 0) << c.depth;
    auto n = names(drain(slot));
    EXPECT_EQ(n.size(), c.count) << c.path << " " << c.depth;
    for (auto& x : n) EXPECT_EQ(x.find("//"), std::string::npos) << x;
    if (c.depth == 2) {
      EXPECT_NE(std::find(n.begin(), n.end(), d_.path() + "/sub/deep"), n.end());
    }
    EXPECT_EQ(HAL_closedir(slot), 0);
  }
  for (int depth : {-1, 257}) {
    errno = 0;
    EXPECT_EQ(HAL_opentree(d_.path().c_str(), nullptr, depth), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(HAL_opentree((d_ / "missing").c_str(), nullptr, 0), -2);
  mkdir((d_ / "empty").c_str(), 0755);
  int slot = HAL_opentree((d_ / "empty").c_str(), nullptr, 0);
  EXPECT_GE(slot, 0);
  EXPECT_EQ(HAL_readdir(slot, 0), nullptr);
  EXPECT_EQ(HAL_rewinddir(slot), 0);
}

// Each level holds a slot while it is read: a tree deeper than the free slots
// allow is refused as a whole and gives every slot back.
TEST_F(HalDir, TreeCutOffBySlotsIsRefused) {
  std::string deep = d_.path();
  for (int i = 0; i < 6; ++i) {
    deep += "/l";
    mkdir(deep.c_str(), 0755);
  }
  write_file(deep + "/leaf", "x");
  std::vector<int> held;
  for (int i = 0; i < 58; ++i) held.push_back(HAL_opendir(d_.path().c_str(), nullptr));
  ASSERT_EQ(held.back(), 57);
  errno = 0;
  EXPECT_EQ(HAL_opentree(d_.path().c_str(), nullptr, 0), -1);
  EXPECT_EQ(errno, EMFILE);
  for (int i = 58; i < 64; ++i) EXPECT_EQ(HAL_opendir(d_.path().c_str(), nullptr), i);
  // With enough slots the same tree is read whole.
  for (int i = 10; i < 64; ++i) HAL_closedir(i);
  int slot = HAL_opentree(d_.path().c_str(), nullptr, 0);
  ASSERT_GE(slot, 0);
  auto n = names(drain(slot));
  EXPECT_NE(std::find(n.begin(), n.end(), deep + "/leaf"), n.end());
}

// Removes the folder name below the folder dir and everything in it, by names
// relative to each folder (the full names may be too long to use).
void remove_below(int dir, const char* name) {
  int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) {
    if (DIR* d = fdopendir(fd)) {
      std::vector<std::string> names;
      while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      for (const std::string& n : names) remove_below(dirfd(d), n.c_str());
      closedir(d);
    } else {
      close(fd);
    }
  }
  if (unlinkat(dir, name, AT_REMOVEDIR) != 0) unlinkat(dir, name, 0);
}

// A folder whose full name is too long to be opened (PATH_MAX) cuts the tree
// off as running out of slots does: the tree is refused as a whole instead of
// coming back without the folders below it, and every slot is given back.
TEST_F(HalDir, TreeCutOffByTheNameLengthIsRefused) {
  const std::string part(200, 'n');
  int fd = open(d_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0) << strerror(errno);
    int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  close(fd);
  errno = 0;
  EXPECT_EQ(HAL_opentree(d_.path().c_str(), nullptr, 0), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(HAL_opendir(d_.path().c_str(), nullptr), i);
  for (int i = 0; i < 64; ++i) HAL_closedir(i);
  // Down to where the names still fit, the tree is read.
  int slot = HAL_opentree(d_.path().c_str(), nullptr, 10);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(drain(slot).size(), 9u + 10u);
  HAL_closedir(slot);
  int top = open(d_.path().c_str(), O_RDONLY | O_DIRECTORY);
  remove_below(top, part.c_str());
  close(top);
}

// A symbolic link back to a folder above it is listed but not entered, so a
// tree with loops is read whole and once.
TEST_F(HalDir, ALinkBackUpTheTreeIsListedNotEntered) {
  ASSERT_EQ(symlink("..", (d_ / "sub/up").c_str()), 0);
  ASSERT_EQ(symlink(d_.path().c_str(), (d_ / "sub/deep/top").c_str()), 0);
  ASSERT_EQ(symlink(".", (d_ / "self").c_str()), 0);
  int slot = HAL_opentree(d_.path().c_str(), nullptr, 0);
  ASSERT_GE(slot, 0);
  auto all = as_map(drain(slot));
  const std::string& p = d_.path();
  EXPECT_EQ(all.size(), 9u + 3u);
  for (const std::string& link : {p + "/sub/up", p + "/sub/deep/top", p + "/self"}) {
    ASSERT_EQ(all.count(link), 1u) << link;
    EXPECT_EQ(all[link].type, HAL_DIR) << link;
  }
  // A link to a folder elsewhere is entered.
  ScratchDir other;
  write_file(other / "o", "o");
  ASSERT_EQ(symlink(other.path().c_str(), (d_ / "sub/other").c_str()), 0);
  HAL_closedir(slot);
  slot = HAL_opentree(d_.path().c_str(), nullptr, 0);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(as_map(drain(slot)).count(p + "/sub/other/o"), 1u);
}

TEST_F(HalDir, UnreadableSubdirectoryIsListedNotEntered) {
  testsupport::as_unprivileged(
      [&] {
        chmod((d_ / "sub/deep").c_str(), 0);
        int slot = HAL_opentree(d_.path().c_str(), nullptr, 0);
        ASSERT_GE(slot, 0);
        auto n = names(drain(slot));
        chmod((d_ / "sub/deep").c_str(), 0755);
        EXPECT_EQ(n.size(), 8u);
        EXPECT_NE(std::find(n.begin(), n.end(), d_.path() + "/sub/deep"), n.end());
        EXPECT_EQ(std::find(n.begin(), n.end(), d_.path() + "/sub/deep/d"), n.end());
      },
      {d_.path()});
}

// A folder that may be read but not searched names its entries without
// letting them be looked at: a subfolder is still listed as a folder (the
// kind the listing itself gives), a file as a file.
TEST_F(HalDir, FolderThatCannotBeSearchedListsFoldersAsFolders) {
  testsupport::as_unprivileged(
      [&] {
        ASSERT_EQ(chmod((d_ / "sub").c_str(), 0444), 0);
        int slot = HAL_opendir((d_ / "sub").c_str(), nullptr);
        ASSERT_GE(slot, 0);
        auto all = as_map(drain(slot));
        ASSERT_EQ(HAL_rewinddir(slot), 0);
        auto dirs = drain(slot, HAL_DIR);
        chmod((d_ / "sub").c_str(), 0755);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all["deep"].type, HAL_DIR);
        EXPECT_EQ(all["c.dat"].type, HAL_FILE);
        ASSERT_EQ(dirs.size(), 1u);
        EXPECT_EQ(dirs[0].first, "deep");
      },
      {d_.path()});
}

}  // namespace

