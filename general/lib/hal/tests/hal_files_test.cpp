// Standard-stream redirection and file operations of the OS layer.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hal.h"
#include "testsupport.h"

using testsupport::entries_in;
using testsupport::exists;
using testsupport::read_file;
using ScratchDir = testsupport::TempDir;
using testsupport::write_file;

namespace {

// Keeps a standard descriptor and puts it back at the end of the test.
class SavedFd {
 public:
  explicit SavedFd(int fd) : fd_(fd), copy_(dup(fd)) {}
  ~SavedFd() {
    dup2(copy_, fd_);
    close(copy_);
  }

 private:
  int fd_, copy_;
};

bool same_file(int fd, const std::string& path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

TEST(HalRedirect, StandardOutputAndInput) {
  ScratchDir d;
  SavedFd out(STDOUT_FILENO), in(STDIN_FILENO);
  write_file(d / "out", "old contents that get truncated");
  ASSERT_EQ(HAL_redirect('o', (d / "out").c_str()), 0);
  fputs("to the file\n", stdout);
  fflush(stdout);
  EXPECT_EQ(read_file(d / "out"), "to the file\n");

  write_file(d / "in", "first line\nsecond\n");
  ASSERT_EQ(HAL_redirect('i', (d / "in").c_str()), 0);
  char line[64];
  ASSERT_NE(fgets(line, sizeof line, stdin), nullptr);
  EXPECT_STREQ(line, "first line\n");
  clearerr(stdin);
}

TEST(HalRedirect, FailureLeavesTheStreamUsable) {
  ScratchDir d;
  SavedFd err(STDERR_FILENO);
  ASSERT_EQ(HAL_redirect('e', (d / "e").c_str()), 0);
  std::string missing = d / "no/such/dir/file";
  errno = 0;
  EXPECT_EQ(HAL_redirect('e', missing.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  fputs("still here", stderr);
  EXPECT_TRUE(same_file(STDERR_FILENO, d / "e"));
  EXPECT_EQ(read_file(d / "e"), "still here");
  EXPECT_EQ(HAL_redir(missing.c_str()), -1);
  EXPECT_TRUE(same_file(STDERR_FILENO, d / "e"));
}

TEST(HalRedirect, UnknownStream) {
  for (int which : {int{'x'}, int{'O'}, 0}) {
    errno = 0;
    EXPECT_EQ(HAL_redirect(which, "/dev/null"), -1);
    EXPECT_EQ(errno, EINVAL);
  }
}

// Output and error share one offset, so neither overwrites the other.
TEST(HalRedirect, OutputAndErrorOnOneFile) {
  ScratchDir d;
  SavedFd out(STDOUT_FILENO), err(STDERR_FILENO);
  ASSERT_EQ(HAL_redir((d / "both").c_str()), 0);
  fputs("out1 ", stdout);
  fflush(stdout);
  fputs("err1 ", stderr);
  fputs("out2", stdout);
  fflush(stdout);
  EXPECT_EQ(read_file(d / "both"), "out1 err1 out2");
}

// Output and error put one after the other on the same file (lanmor's -qo and
// -qe with one name, or -qe naming the file the shell put standard output on)
// share it as HAL_redir does: the second does not cut what the first wrote,
// and neither overwrites the other.
TEST(HalRedirect, OutputAndErrorOneAfterTheOtherOnOneFile) {
  ScratchDir d;
  SavedFd out(STDOUT_FILENO), err(STDERR_FILENO);
  for (const char* order : {"oe", "eo"}) {
    SCOPED_TRACE(order);
    const std::string f = d / order;
    FILE* first = order[0] == 'o' ? stdout : stderr;
    FILE* second = order[0] == 'o' ? stderr : stdout;
    ASSERT_EQ(HAL_redirect(order[0], f.c_str()), 0);
    fputs("first ", first);
    fflush(first);
    ASSERT_EQ(HAL_redirect(order[1], (d.path() + "/./" + order).c_str()), 0);
    fputs("second ", second);
    fflush(second);
    fputs("third", first);
    fflush(first);
    EXPECT_EQ(read_file(f), "first second third");
  }
}

TEST(HalAccess, ExistenceAndCompatModes) {
  ScratchDir d;
  write_file(d / "f", "x");
  for (int compat : {1, 2}) {
    EXPECT_EQ(HAL_access_ex((d / "f").c_str(), 0, compat), 0);
    EXPECT_EQ(HAL_access_ex((d / "f").c_str(), 6, compat), 0);
    EXPECT_EQ(HAL_access_ex(d.path().c_str(), 4, compat), 0);
    errno = 0;
    EXPECT_EQ(HAL_access_ex((d / "missing").c_str(), 0, compat), -1);
    EXPECT_EQ(errno, ENOENT);
  }
  EXPECT_EQ(HAL_access((d / "f").c_str(), 2), 0);
  for (int compat : {0, 3, -1}) {
    errno = 0;
    EXPECT_EQ(HAL_access_ex((d / "f").c_str(), 0, compat), -1);
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST(HalAccess, ReadOnlyFile) {
  testsupport::as_unprivileged([] {
    ScratchDir d;
    write_file(d / "ro", "x", 0444);
    for (int compat : {1, 2}) {
      EXPECT_EQ(HAL_access_ex((d / "ro").c_str(), 4, compat), 0);
      errno = 0;
      EXPECT_EQ(HAL_access_ex((d / "ro").c_str(), 2, compat), -1);
      EXPECT_EQ(errno, EACCES);
    }
  });
}

TEST(HalFiles, ChmodChownIsDirectory) {
  ScratchDir d;
  write_file(d / "f", "x");
  ASSERT_EQ(HAL_chmod((d / "f").c_str(), 0xF000 | 0640), 0);
  struct stat st;
  ASSERT_EQ(stat((d / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(HAL_chown((d / "f").c_str(), "nobody", "nogroup"), 0);
  EXPECT_EQ(HAL_isDirectory(d.path().c_str()), 1);
  EXPECT_EQ(HAL_isDirectory((d / "f").c_str()), 0);
  EXPECT_EQ(HAL_isDirectory((d / "missing").c_str()), 0);
}

TEST(HalFiles, RemoveFilesAndDirectories) {
  ScratchDir d;
  write_file(d / "f", "x");
  mkdir((d / "sub").c_str(), 0755);
  EXPECT_EQ(HAL_rm((d / "sub").c_str()), -1);  // only files
  EXPECT_EQ(HAL_rm((d / "f").c_str()), 0);
  EXPECT_FALSE(exists(d / "f"));
  EXPECT_EQ(HAL_rm((d / "f").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(HAL_rmdir((d / "sub").c_str()), 0);
  EXPECT_FALSE(exists(d / "sub"));
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Opening a name as data: a regular file opens (blocking, close-on-exec); a
// folder, a FIFO, a socket or a device is refused at once unless it is asked
// for, and nothing waits for a FIFO's writer or reader. Each open runs in a
// child with a time limit, so that an open that waits shows as a failure.
TEST(HalOpenData, KindsAreDecidedOnTheOpenDescriptor) {
  ScratchDir d;
  write_file(d / "file", "data");
  ASSERT_EQ(mkdir((d / "folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", (d / "to_fifo").c_str()), 0);
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", (d / "socket").c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
  }
  struct Case {
    std::string name;
    int flags;
    int kinds;
    int want_errno;  // 0: opens
  };
  const Case cases[] = {
      {"file", O_RDONLY, 0, 0},
      {"file", O_RDWR, 0, 0},
      {"folder", O_RDONLY, 0, EISDIR},
      {"folder", O_RDONLY, HAL_KIND_DIR, 0},
      {"fifo", O_RDONLY, 0, ESPIPE},
      {"fifo", O_WRONLY, 0, ESPIPE},
      {"fifo", O_RDWR, 0, ESPIPE},
      {"to_fifo", O_RDONLY, 0, ESPIPE},
      {"fifo", O_RDONLY, HAL_KIND_CHR, ESPIPE},
      {"socket", O_RDONLY, 0, ESPIPE},
      {"socket", O_WRONLY, HAL_KIND_FIFO, ESPIPE},
      {"/dev/null", O_RDONLY, 0, ESPIPE},
      {"/dev/null", O_WRONLY, 0, ESPIPE},
      {"/dev/null", O_RDONLY, HAL_KIND_CHR, 0},
      {"/dev/null", O_RDONLY, HAL_KIND_ANY, 0},
      {"missing", O_RDONLY, HAL_KIND_ANY, ENOENT},
  };
  for (const Case& c : cases) {
    const std::string path = c.name[0] == '/' ? c.name : d / c.name;
    SCOPED_TRACE(path + " flags " + std::to_string(c.flags) + " kinds " + std::to_string(c.kinds));
    testsupport::Child child;
    ASSERT_TRUE(child.fork_run([&] {
      errno = 0;
      const int fd = HAL_open_data(path.c_str(), c.flags, 0666, c.kinds);
      if (fd < 0) return errno == c.want_errno && c.want_errno ? 0 : 10 + (errno & 0x7f) % 100;
      const int fl = fcntl(fd, F_GETFL), fdfl = fcntl(fd, F_GETFD);
      if (c.want_errno) return 2;
      if (fl < 0 || (fl & O_NONBLOCK) || (fl & O_ACCMODE) != c.flags || !(fdfl & FD_CLOEXEC)) return 3;
      return 0;
    }));
    EXPECT_EQ(child.wait(3000), 0);
  }
  // Nothing was made or changed.
  EXPECT_EQ(read_file(d / "file"), "data");
  EXPECT_EQ(entries_in(d.path()), 5u);
}

// A FIFO that is asked for is read as one: the open waits for its writer (the
// descriptor blocks again), and for writing it waits for its reader.
TEST(HalOpenData, AFifoAskedForWaitsAsAFifoDoes) {
  ScratchDir d;
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  const std::string fifo = d / "fifo";
  testsupport::Child writer;
  ASSERT_TRUE(writer.fork_run([&] {
    usleep(200000);  // after the reader's open has begun
    int w = open(fifo.c_str(), O_WRONLY);
    if (w < 0) return 1;
    usleep(200000);  // the reader's first read waits for the bytes
    const bool ok = write(w, "through the fifo", 16) == 16;
    close(w);
    return ok ? 0 : 2;
  }));
  const int fd = HAL_open_data(fifo.c_str(), O_RDONLY, 0, HAL_KIND_FIFO);
  ASSERT_GE(fd, 0) << strerror(errno);
  std::string got;
  char buf[64];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_EQ(got, "through the fifo");
  EXPECT_EQ(writer.wait(), 0);

  testsupport::Child reader;
  ASSERT_TRUE(reader.fork_run([&] {
    usleep(200000);
    int r = open(fifo.c_str(), O_RDONLY);
    if (r < 0) return 1;
    char b[64];
    ssize_t n = read(r, b, sizeof b);
    close(r);
    return n == 4 && memcmp(b, "back", 4) == 0 ? 0 : 2;
  }));
  const int w = HAL_open_data(fifo.c_str(), O_WRONLY, 0, HAL_KIND_FIFO);
  ASSERT_GE(w, 0) << strerror(errno);
  EXPECT_EQ(fcntl(w, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(write(w, "back", 4), 4);
  close(w);
  EXPECT_EQ(reader.wait(), 0);
}

// A writer already waiting in its open of the FIFO writes and goes at once:
// the reader's open still returns, and the reader gets what it wrote (the
// open must not wait for a writer that came and went while it was opening).
TEST(HalOpenData, AWriterThatCameAndWentIsRead) {
  ScratchDir d;
  const std::string fifo = d / "fifo";
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testsupport::Child writer;
    ASSERT_TRUE(writer.fork_run([&] {
      int w = open(fifo.c_str(), O_WRONLY);
      if (w < 0) return 1;
      const bool ok = write(w, "gone", 4) == 4;
      close(w);
      return ok ? 0 : 2;
    }));
    usleep(20000);  // the writer waits in its open
    testsupport::Child reader;
    ASSERT_TRUE(reader.fork_run([&] {
      const int fd = HAL_open_data(fifo.c_str(), O_RDONLY, 0, HAL_KIND_FIFO);
      if (fd < 0) return 3;
      char b[8];
      const ssize_t n = read(fd, b, sizeof b);
      close(fd);
      return n == 4 && memcmp(b, "gone", 4) == 0 ? 0 : 4;
    }));
    EXPECT_EQ(reader.wait(3000), 0);
    EXPECT_EQ(writer.wait(3000), 0);
  }
}

TEST(HalCopy, CopiesEveryByte) {
  ScratchDir d;
  for (size_t n : {0u, 1u, 4096u, 4097u, 10000u}) {
    std::string bytes = pattern(n);
    write_file(d / "from", bytes);
    ASSERT_EQ(HAL_cp((d / "from").c_str(), (d / "to").c_str()), 0) << n;
    EXPECT_EQ(read_file(d / "to"), bytes) << n;
    EXPECT_EQ(read_file(d / "from"), bytes) << n;
  }
  EXPECT_EQ(entries_in(d.path()), 2u);  // no temporary file left
}

TEST(HalCopy, ExistingTargetIsReplacedAndKeepsItsMode) {
  ScratchDir d;
  write_file(d / "from", "new", 0644);
  write_file(d / "to", "old and longer", 0600);
  ASSERT_EQ(HAL_cp((d / "from").c_str(), (d / "to").c_str()), 0);
  EXPECT_EQ(read_file(d / "to"), "new");
  struct stat st;
  ASSERT_EQ(stat((d / "to").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(HalCopy, SymbolicLinkTargetIsWrittenThrough) {
  ScratchDir d;
  write_file(d / "from", "data");
  write_file(d / "real", "old");
  ASSERT_EQ(symlink("real", (d / "link").c_str()), 0);
  ASSERT_EQ(HAL_cp((d / "from").c_str(), (d / "link").c_str()), 0);
  EXPECT_EQ(read_file(d / "real"), "data");
  struct stat st;
  ASSERT_EQ(lstat((d / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A symbolic link that leads to no file is no target: the copy is refused
// with ENOENT (the file the name leads to does not exist) and creates nothing
// where the link points.
TEST(HalCopy, DanglingSymbolicLinkIsRefused) {
  ScratchDir d;
  write_file(d / "from", "data");
  ASSERT_EQ(symlink("nowhere", (d / "link").c_str()), 0);
  errno = 0;
  EXPECT_EQ(HAL_cp((d / "from").c_str(), (d / "link").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(testsupport::exists(d / "nowhere"));
  EXPECT_EQ(entries_in(d.path()), 2u);
}

// The same file under another name is recognised by its identity.
TEST(HalCopy, OntoItself) {
  ScratchDir d;
  write_file(d / "f", "keep me");
  ASSERT_EQ(link((d / "f").c_str(), (d / "hard").c_str()), 0);
  ASSERT_EQ(symlink("f", (d / "soft").c_str()), 0);
  for (std::string to : {d / "f", d.path() + "/./f", d / "hard", d / "soft"}) {
    errno = 0;
    EXPECT_EQ(HAL_cp((d / "f").c_str(), to.c_str()), 0) << to;
    EXPECT_EQ(errno, EPERM) << to;
    EXPECT_EQ(read_file(d / "f"), "keep me") << to;
  }
  EXPECT_EQ(entries_in(d.path()), 3u);
}

TEST(HalCopy, FailuresLeaveNoFile) {
  ScratchDir d;
  mkdir((d / "dir").c_str(), 0755);
  write_file(d / "f", "x");
  write_file(d / "old", "old target");
  struct Case {
    std::string from, to;
    int err;
  } cases[] = {
      {d / "missing", d / "t1", ENOENT},
      {d / "f", d / "nodir/t2", ENOENT},
      {d / "dir", d / "t3", EISDIR},     // a read fails
      {d / "dir", d / "old", EISDIR},    // the old target stays
      {d / "f", d / "dir", EISDIR},      // the copy cannot replace a directory
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(HAL_cp(c.from.c_str(), c.to.c_str()), -1) << c.from << " " << c.to;
    EXPECT_EQ(errno, c.err) << c.from << " " << c.to;
  }
  EXPECT_EQ(read_file(d / "old"), "old target");
  EXPECT_EQ(entries_in(d.path()), 3u);
  EXPECT_EQ(entries_in(d / "dir"), 0u);
}

TEST(HalCopy, ReadOnlyTargetIsRefused) {
  testsupport::as_unprivileged([] {
    ScratchDir d;
    write_file(d / "from", "new");
    write_file(d / "to", "old", 0444);
    errno = 0;
    EXPECT_EQ(HAL_cp((d / "from").c_str(), (d / "to").c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(read_file(d / "to"), "old");
  });
}

// A FIFO target gets the bytes and stays a FIFO.
TEST(HalCopy, FifoTargetIsWrittenInto) {
  ScratchDir d;
  const std::string bytes = pattern(5000);
  write_file(d / "from", bytes);
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  int rd = open((d / "fifo").c_str(), O_RDONLY | O_NONBLOCK);  // a reader, so that the copy can open it
  ASSERT_GE(rd, 0);
  ASSERT_EQ(HAL_cp((d / "from").c_str(), (d / "fifo").c_str()), 0);
  std::string got(bytes.size() + 1, '\0');
  ssize_t n = read(rd, got.data(), got.size());
  close(rd);
  EXPECT_EQ(n, static_cast<ssize_t>(bytes.size()));
  got.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(got, bytes);
  struct stat st;
  ASSERT_EQ(lstat((d / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries_in(d.path()), 2u);
}

// A device node (this test's own, made with mknod: a second name of the null
// device) takes the bytes and stays the device.
TEST(HalCopy, DeviceTargetIsWrittenInto) {
  ScratchDir d;
  write_file(d / "from", "to the device");
  if (mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "mknod: " << strerror(errno) << " (device nodes need root)";
  int probe = open((d / "null").c_str(), O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "the folder's file system opens no devices: " << strerror(errno);
  close(probe);
  ASSERT_EQ(HAL_cp((d / "from").c_str(), (d / "null").c_str()), 0);
  struct stat st;
  ASSERT_EQ(lstat((d / "null").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 3));
  EXPECT_EQ(entries_in(d.path()), 2u);
}

// A target with a second hard link keeps its inode: both names see the copy.
TEST(HalCopy, HardLinkedTargetKeepsItsInode) {
  ScratchDir d;
  write_file(d / "from", "new contents");
  write_file(d / "to", "old and much longer contents");
  ASSERT_EQ(link((d / "to").c_str(), (d / "other").c_str()), 0);
  struct stat before, after;
  ASSERT_EQ(stat((d / "to").c_str(), &before), 0);
  ASSERT_EQ(HAL_cp((d / "from").c_str(), (d / "to").c_str()), 0);
  ASSERT_EQ(stat((d / "to").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(read_file(d / "to"), "new contents");
  EXPECT_EQ(read_file(d / "other"), "new contents");
}

// Root copies onto a file of another user: the file stays that user's.
TEST(HalCopy, TargetKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  ScratchDir d;
  write_file(d / "from", "new");
  write_file(d / "to", "old", 0640);
  ASSERT_EQ(chown((d / "to").c_str(), testsupport::kUnprivilegedId, testsupport::kUnprivilegedId), 0);
  ASSERT_EQ(HAL_cp((d / "from").c_str(), (d / "to").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((d / "to").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testsupport::kUnprivilegedId);
  EXPECT_EQ(st.st_gid, testsupport::kUnprivilegedId);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(d / "to"), "new");
}

// A file the user may write is copied onto also in a folder the user may not
// write.
TEST(HalCopy, WritableFileInAReadOnlyFolder) {
  testsupport::as_unprivileged([] {
    ScratchDir d;
    write_file(d / "from", "new");
    write_file(d / "to", "old contents", 0644);
    ASSERT_EQ(chmod(d.path().c_str(), 0555), 0);
    errno = 0;
    EXPECT_EQ(HAL_cp((d / "from").c_str(), (d / "to").c_str()), 0) << strerror(errno);
    EXPECT_EQ(read_file(d / "to"), "new");
    errno = 0;
    EXPECT_EQ(HAL_cp((d / "from").c_str(), (d / "new").c_str()), -1);  // no new file there
    EXPECT_EQ(errno, EACCES);
    chmod(d.path().c_str(), 0755);
    EXPECT_EQ(entries_in(d.path()), 2u);
  });
}

// A copy that cannot complete leaves an existing target as it was: the room is
// looked for before the target is touched (here the process's file-size limit),
// and a source that is no regular file is read whole first.
TEST(HalCopy, FailedCopyLeavesTheTargetWhole) {
  ScratchDir d;
  write_file(d / "from", pattern(20000));
  write_file(d / "to", "old target");
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max = 8192;
        setrlimit(RLIMIT_FSIZE, &lim);
        errno = 0;
        int r = HAL_cp((d / "from").c_str(), (d / "to").c_str());
        _exit(r == -1 && errno == EFBIG ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(d / "to"), "old target");
  // A FIFO as source whose writer goes away early: all it gave is copied.
  ASSERT_EQ(mkfifo((d / "src").c_str(), 0600), 0);
  testsupport::Child writer;
  ASSERT_TRUE(writer.fork_run([&] {
    int w = open((d / "src").c_str(), O_WRONLY);
    (void)!write(w, "from the fifo", 13);
    close(w);
    return 0;
  }));
  EXPECT_EQ(HAL_cp((d / "src").c_str(), (d / "to").c_str()), 0);
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(read_file(d / "to"), "from the fifo");
}

// A source whose size is not its length (a file of /proc has size 0) or one
// past the file-size limit, onto an existing or a new target, with SIGXFSZ
// ignored or at its default action: the copy fails with EFBIG, the existing
// target is as it was and a new one is gone.
TEST(HalCopy, TheFileSizeLimitLeavesTheTargetAsItWasOrGone) {
  struct Case {
    const char* what;
    bool proc_source;  // /proc/version under a limit of 16 bytes, else 20000 bytes under 8192
    bool target_exists;
    bool default_action;
  };
  const Case cases[] = {
      {"proc source, existing target, ignored", true, true, false},
      {"proc source, existing target, default", true, true, true},
      {"proc source, new target, default", true, false, true},
      {"long source, existing target, default", false, true, true},
      {"long source, new target, ignored", false, false, false},
      {"long source, new target, default", false, false, true},
  };
  ASSERT_GT(read_file("/proc/version").size(), 16u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    write_file(d / "from", pattern(20000));
    if (c.target_exists) write_file(d / "to", "old target");
    const std::string from = c.proc_source ? "/proc/version" : d / "from";
    const rlim_t limit = c.proc_source ? 16 : 8192;
    EXPECT_EXIT(
        {
          signal(SIGXFSZ, c.default_action ? SIG_DFL : SIG_IGN);
          struct rlimit lim;
          lim.rlim_cur = lim.rlim_max = limit;
          setrlimit(RLIMIT_FSIZE, &lim);
          errno = 0;
          int r = HAL_cp(from.c_str(), (d / "to").c_str());
          _exit(r == -1 && errno == EFBIG ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    if (c.target_exists)
      EXPECT_EQ(read_file(d / "to"), "old target");
    else
      EXPECT_FALSE(exists(d / "to"));
  }
  // Without the limit the file of /proc is copied whole onto the old target.
  ScratchDir d;
  write_file(d / "to", "old target");
  ASSERT_EQ(HAL_cp("/proc/version", (d / "to").c_str()), 0);
  EXPECT_EQ(read_file(d / "to"), read_file("/proc/version"));
}

TEST(HalMove, RenamesAndReplaces) {
  ScratchDir d;
  write_file(d / "a", "contents of a");
  write_file(d / "b", "old b");
  ASSERT_EQ(HAL_mv((d / "a").c_str(), (d / "b").c_str()), 0);
  EXPECT_FALSE(exists(d / "a"));
  EXPECT_EQ(read_file(d / "b"), "contents of a");
  EXPECT_EQ(HAL_mv((d / "missing").c_str(), (d / "c").c_str()), -1);
  EXPECT_FALSE(exists(d / "c"));
}

TEST(HalMove, OntoItselfKeepsTheFile) {
  ScratchDir d;
  write_file(d / "f", "only copy");
  ASSERT_EQ(link((d / "f").c_str(), (d / "hard").c_str()), 0);
  for (std::string to : {d / "f", d.path() + "/./f", d / "hard"}) {
    EXPECT_EQ(HAL_mv((d / "f").c_str(), to.c_str()), -1) << to;
    EXPECT_EQ(read_file(d / "f"), "only copy") << to;
  }
}

TEST(HalMove, ReadOnlySourceIsRefused) {
  testsupport::as_unprivileged([] {
    ScratchDir d;
    write_file(d / "ro", "x", 0444);
    EXPECT_EQ(HAL_mv((d / "ro").c_str(), (d / "to").c_str()), -1);
    EXPECT_TRUE(exists(d / "ro"));
    EXPECT_FALSE(exists(d / "to"));
  });
}

TEST(HalMove, AcrossFileSystemsCopiesAndRemoves) {
  ScratchDir here;
  ScratchDir there("hal", "/dev/shm");
  struct stat a, b;
  ASSERT_EQ(stat(here.path().c_str(), &a), 0);
  ASSERT_EQ(stat(there.path().c_str(), &b), 0);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/tmp and /dev/shm are one file system";
  std::string bytes = pattern(9000);
  write_file(here / "f", bytes);
  ASSERT_EQ(HAL_mv((here / "f").c_str(), (there / "f").c_str()), 0);
  EXPECT_FALSE(exists(here / "f"));
  EXPECT_EQ(read_file(there / "f"), bytes);
  EXPECT_EQ(entries_in(there.path()), 1u);
}

// Onto a FIFO or a device of another file system a move keeps its data: it
// fails with EXDEV before writing, and the source and the target stay.
TEST(HalMove, AcrossFileSystemsOntoNoFileKeepsTheSource) {
  ScratchDir here;
  ScratchDir there("hal", "/dev/shm");
  struct stat a, b;
  ASSERT_EQ(stat(here.path().c_str(), &a), 0);
  ASSERT_EQ(stat(there.path().c_str(), &b), 0);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/tmp and /dev/shm are one file system";
  const std::string bytes = pattern(9000);
  ASSERT_EQ(mkfifo((there / "fifo").c_str(), 0600), 0);
  int rd = open((there / "fifo").c_str(), O_RDONLY | O_NONBLOCK);  // a reader, so that a write could open it
  ASSERT_GE(rd, 0);
  std::vector<std::string> targets = {there / "fifo"};
  if (mknod((there / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    int probe = open((there / "null").c_str(), O_WRONLY);
    if (probe >= 0) targets.push_back(there / "null");
    if (probe >= 0) close(probe);
  }
  for (const std::string& to : targets) {
    SCOPED_TRACE(to);
    write_file(here / "f", bytes);
    errno = 0;
    EXPECT_EQ(HAL_mv((here / "f").c_str(), to.c_str()), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(read_file(here / "f"), bytes);
    struct stat st;
    ASSERT_EQ(lstat(to.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
  char c;
  EXPECT_EQ(read(rd, &c, 1), 0);  // nothing was written into the FIFO
  close(rd);
}

// Two folders on different file systems, or a skip.
#define ACROSS_FILE_SYSTEMS(here, there)                                    \
  ScratchDir here;                                                          \
  ScratchDir there("hal", "/dev/shm");                                      \
  do {                                                                      \
    struct stat a_, b_;                                                     \
    ASSERT_EQ(stat(here.path().c_str(), &a_), 0);                           \
    ASSERT_EQ(stat(there.path().c_str(), &b_), 0);                          \
    if (a_.st_dev == b_.st_dev) GTEST_SKIP() << "one file system";          \
  } while (0)

mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// A file moved to another file system keeps its permission bits, as a rename
// does: a private file is not readable by others at its new place (nor on its
// way there), a program stays executable, and a target that existed takes the
// source's bits.
TEST(HalMove, AcrossFileSystemsKeepsThePermissionBits) {
  ACROSS_FILE_SYSTEMS(here, there);
  const mode_t old_mask = umask(022);
  for (mode_t bits : {0600, 0750, 0640, 0444}) {
    SCOPED_TRACE(bits);
    write_file(here / "f", "secret", bits);
    ASSERT_EQ(chmod((here / "f").c_str(), bits), 0);
    unlink((there / "new").c_str());
    ASSERT_EQ(HAL_mv((here / "f").c_str(), (there / "new").c_str()), 0);
    EXPECT_EQ(read_file(there / "new"), "secret");
    EXPECT_EQ(mode_of(there / "new"), bits);
    write_file(here / "f", "secret 2", bits);
    ASSERT_EQ(chmod((here / "f").c_str(), bits), 0);
    write_file(there / "old", "old", 0644);
    ASSERT_EQ(chmod((there / "old").c_str(), 0644), 0);
    ASSERT_EQ(HAL_mv((here / "f").c_str(), (there / "old").c_str()), 0);
    EXPECT_EQ(read_file(there / "old"), "secret 2");
    EXPECT_EQ(mode_of(there / "old"), bits);
    EXPECT_FALSE(exists(here / "f"));
  }
  umask(old_mask);
}

// Moved by root to another file system, a user's file stays the user's (as a
// rename keeps it), so that a private file is still readable by its owner.
TEST(HalMove, AcrossFileSystemsKeepsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  ACROSS_FILE_SYSTEMS(here, there);
  write_file(here / "f", "the user's", 0600);
  ASSERT_EQ(chown((here / "f").c_str(), testsupport::kUnprivilegedId, testsupport::kUnprivilegedId), 0);
  ASSERT_EQ(HAL_mv((here / "f").c_str(), (there / "f").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((there / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testsupport::kUnprivilegedId);
  EXPECT_EQ(st.st_gid, testsupport::kUnprivilegedId);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A FIFO, a socket or a device has no data that a copy could carry: moved to
// another file system it fails with EXDEV at once (the copy no longer waits
// for a FIFO's writer), and the source stays as it was.
TEST(HalMove, AcrossFileSystemsASourceThatIsNoFileStays) {
  ACROSS_FILE_SYSTEMS(here, there);
  ASSERT_EQ(mkfifo((here / "fifo").c_str(), 0600), 0);
  testsupport::Child c;
  ASSERT_TRUE(c.fork_run([&] {
    errno = 0;
    const int rc = HAL_mv((here / "fifo").c_str(), (there / "fifo").c_str());
    return rc == -1 && errno == EXDEV ? 0 : 1;
  }));
  EXPECT_EQ(c.wait(), 0);  // -1: it waited for a writer
  struct stat st;
  ASSERT_EQ(lstat((here / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries_in(there.path()), 0u);
}

// A source that this user may not remove (its folder is not the user's to
// write) is found before anything is written: the move fails and the target,
// new or old, is as it was.
TEST(HalMove, AcrossFileSystemsASourceThatCannotBeRemovedChangesNothing) {
  ACROSS_FILE_SYSTEMS(here, there);
  ASSERT_EQ(chmod(here.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(there.path().c_str(), 0777), 0);
  write_file(here / "f", "payload", 0666);
  write_file(there / "old", "old target", 0666);
  testsupport::as_unprivileged(
      [&] {
        errno = 0;
        EXPECT_EQ(HAL_mv((here / "f").c_str(), (there / "old").c_str()), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(read_file(there / "old"), "old target");
        EXPECT_EQ(HAL_mv((here / "f").c_str(), (there / "new").c_str()), -1);
        EXPECT_FALSE(exists(there / "new"));
        EXPECT_EQ(read_file(here / "f"), "payload");
      },
      {here / "f", there / "old"});
}

TEST(HalDiskinfo, VolumeOfAPath) {
  ScratchDir d;
  int type = -1;
  char volume[256] = "unchanged";
  uint32_t serial = 0, serial2 = 1;
  errno = EINVAL;
  ASSERT_EQ(HAL_diskinfo(d.path().c_str(), &type, volume, sizeof volume, &serial), 0);
  EXPECT_EQ(errno, 0);
  EXPECT_GE(type, 3);
  EXPECT_LE(type, 6);
  EXPECT_EQ(volume[0], '/');
  EXPECT_EQ(d.path().compare(0, strlen(volume), volume), 0) << volume;
  // Another path of the same file system: the same volume.
  write_file(d / "f", "x");
  ASSERT_EQ(HAL_diskinfo((d / "f").c_str(), nullptr, nullptr, 0, &serial2), 0);
  EXPECT_EQ(serial, serial2);

  struct statfs s;
  if (statfs("/dev/shm", &s) == 0 && s.f_type == 0x01021994) {
    ASSERT_EQ(HAL_diskinfo("/dev/shm", &type, volume, sizeof volume, nullptr), 0);
    EXPECT_EQ(type, 6);
    EXPECT_STREQ(volume, "/dev/shm");
  }
}

TEST(HalDiskinfo, Failures) {
  int type = -1;
  errno = 0;
  EXPECT_EQ(HAL_diskinfo("/no/such/path", &type, nullptr, 0, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(type, 1);
  char small[1];
  errno = 0;
  EXPECT_EQ(HAL_diskinfo("/", &type, small, sizeof small, nullptr), -1);
  EXPECT_EQ(errno, ERANGE);
}

}  // namespace
