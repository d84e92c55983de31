// Opening streams by name: candidates, refusals, remote names and the last
// exploded name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal.h"
#include "stream.h"
#include "user.h"
#include "testsupport.h"

namespace {

class StreamOpen : public ::testing::Test {
 protected:
  void SetUp() override { setenv("H2_TMP", dir.c_str(), 1); }
  std::string path(const char* name) const { return dir + "/" + name; }
  void write_file(const char* name, const char* text) const {
    FILE* f = fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
  }
  static std::string first_line(STREAM* s) {
    char buf[64];
    return sgets(buf, sizeof buf, s) ? buf : "<none>";
  }
  static std::string last() { return get_last_exploded_fname_ptr(); }
  testsupport::TempDir tmp{"sopen"};
  const std::string dir = tmp.path();
};

// A password of the user-and-password form: 32 characters.
const char kPassword[] = "PW0123456789abcdefghijklmnopqrst";

TEST_F(StreamOpen, VariablesAndAlternativesAreTriedInOrder) {
  write_file("b", "from b\n");
  STREAM* s = tolm_sopen("${H2_TMP}/a;${H2_UNSET_VARIABLE}/b;${H2_TMP}/b", "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(first_line(s), "from b");
  EXPECT_EQ(last(), path("b"));
  sclose(s);

  // Nothing opened: the physical name tried last.
  s = tolm_sopen("${H2_TMP}/a;${H2_TMP}/c", "r");
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(last(), path("c"));
  s = tolm_sopen("${H2_TMP}/c;${H2_UNSET_VARIABLE}/d", "r");  // the second yields no candidate
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(last(), path("c"));
  // No candidate at all: the name as given.
  EXPECT_EQ(tolm_sopen("${H2_UNSET_VARIABLE}/x", "r"), nullptr);
  EXPECT_EQ(last(), "${H2_UNSET_VARIABLE}/x");
}

// A folder is a candidate that fails: the search goes on to the next one, and
// a name of folders only gives no stream.
TEST_F(StreamOpen, AFolderAmongTheAlternativesIsAFailedCandidate) {
  tmp.mkdir("adir");
  write_file("afile", "from afile\n");
  for (const char* mode : {"r", "rt", "rb", "r+", "a+"}) {
    SCOPED_TRACE(mode);
    STREAM* s = tolm_sopen("${H2_TMP}/adir;${H2_TMP}/afile", mode);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(first_line(s), "from afile");
    EXPECT_EQ(last(), path("afile"));
    sclose(s);
    errno = 0;
    EXPECT_EQ(tolm_sopen("{nolog}${H2_TMP}/adir;${H2_TMP}", mode), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(last(), dir);
  }
  // A folder counts as not found: no report.
  STREAM* none = nullptr;
  const std::string err = testsupport::stderr_of([&] { none = tolm_sopen("${H2_TMP}/adir", "r"); });
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(err, "");
  // The folder is as it was.
  struct stat st;
  ASSERT_EQ(stat(path("adir").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A FIFO, a socket or a device of a candidate's name is no file: the open
// does not wait for a FIFO's writer or reader, the candidate fails (ESPIPE)
// and the next one is tried; a name of such candidates only gives no stream,
// with the failure reported by the name resolution. Nothing is changed.
TEST_F(StreamOpen, AFifoSocketOrDeviceIsAFailedCandidate) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path("socket").c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
  }
  for (const char* other : {"${H2_TMP}/fifo", "${H2_TMP}/socket", "/dev/null"}) {
    for (const char* mode : {"r", "rt", "r+", "w", "a", "a+"}) {
      SCOPED_TRACE(std::string(other) + " " + mode);
      write_file("afile", "from afile\n");
      testsupport::Child child;
      ASSERT_TRUE(child.fork_run([&] {
        const std::string name = std::string(other) + ";${H2_TMP}/afile";
        STREAM* s = tolm_sopen(name.c_str(), mode);
        if (!s) return 1;
        sclose(s);
        errno = 0;
        std::string err = testsupport::stderr_of([&] { s = tolm_sopen(other, mode); });
        if (s || errno != ESPIPE) return 2;
        if (err.find("Error during sopen(" + std::string(other) + ", ") == std::string::npos) return 3;
        return 0;
      }));
      EXPECT_EQ(child.wait(3000), 0);
      // The next candidate is the one opened (and "w" empties it).
      EXPECT_EQ(testsupport::read_file(path("afile")), std::string(mode) == "w" ? "" : "from afile\n");
    }
  }
  struct stat st;
  ASSERT_EQ(lstat(path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A caller that asks for a pipe, a FIFO or a device reads it as it comes (as
// lanmor reads -x <(...)); other kinds are still refused.
TEST_F(StreamOpen, KindsAskedForOpen) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "from the pipe\n", 14), 14);
  close(p[1]);
  const std::string name = "/proc/self/fd/" + std::to_string(p[0]);
  errno = 0;
  EXPECT_EQ(tolm_sopen(name.c_str(), "rt"), nullptr);
  EXPECT_EQ(errno, ESPIPE);
  STREAM* s = sopen_kind(name.c_str(), "rt", -1, HAL_KIND_FIFO);
  ASSERT_NE(s, nullptr) << strerror(errno);
  EXPECT_EQ(first_line(s), "from the pipe");
  sclose(s);
  close(p[0]);
  s = sopen_kind("/dev/null", "r", -1, HAL_KIND_CHR);
  ASSERT_NE(s, nullptr);
  sclose(s);
  tmp.mkdir("adir");
  errno = 0;
  EXPECT_EQ(sopen_kind("{nolog}${H2_TMP}/adir", "r", -1, HAL_KIND_FIFO | HAL_KIND_CHR), nullptr);
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(StreamOpen, WriteModesCreateTheFile) {
  mode_t mask = umask(022);
  STREAM* s = tolm_sopen(path("new").c_str(), "w");
  umask(mask);
  ASSERT_NE(s, nullptr);
  sputs("text", s);
  EXPECT_EQ(sclose(s), 0);
  struct stat st;
  ASSERT_EQ(stat(path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 4);
  EXPECT_EQ(tolm_sopen(path("new").c_str(), "x"), nullptr);  // exclusive create
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(StreamOpen, RefusalForWritingStopsAtThatCandidate) {
  testsupport::as_unprivileged(
      [&] {
        ASSERT_EQ(mkdir(path("ro").c_str(), 0555), 0);
        ASSERT_EQ(mkdir(path("ok").c_str(), 0700), 0);
        std::string name = path("ro") + "/f;" + path("ok") + "/f";
        EXPECT_EQ(tolm_sopen(name.c_str(), "w"), nullptr);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(last(), path("ro") + "/f");
        EXPECT_NE(access((path("ok") + "/f").c_str(), F_OK), 0);  // not tried

        // Reading goes on to the next candidate.
        write_file("ok/f", "second\n");
        write_file("secret", "first\n");
        chmod(path("secret").c_str(), 0);
        std::string rname = path("secret") + ";" + path("ok") + "/f";
        STREAM* s = tolm_sopen(rname.c_str(), "r");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(first_line(s), "second");
        EXPECT_EQ(last(), path("ok") + "/f");
        sclose(s);
      },
      {dir});
}

TEST_F(StreamOpen, UnknownModeFailsForEveryCandidate) {
  write_file("f", "x");
  EXPECT_EQ(tolm_sopen(path("f").c_str(), "q"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(StreamOpen, BufferSizeChoice) {
  write_file("f", "abc");
  STREAM* s = sopen_ex(path("f").c_str(), "r", 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->bufsize, 0);
  EXPECT_EQ(first_line(s), "abc");
  sclose(s);
  s = sopen_ex(path("f").c_str(), "r", 64);
  EXPECT_EQ(s->bufsize, 64);
  sclose(s);
}

TEST_F(StreamOpen, LastExplodedNameUsesForwardSlashesAndIsBounded) {
  EXPECT_EQ(tolm_sopen("/no\\such\\file", "r"), nullptr);
  EXPECT_EQ(last(), "/no/such/file");
  std::string longname(400, 'L');
  EXPECT_EQ(tolm_sopen(longname.c_str(), "r"), nullptr);
  EXPECT_EQ(last(), longname.substr(0, 255));
  char small[4];
  get_last_exploded_fname(small, sizeof small);
  EXPECT_STREQ(small, "LLL");
  get_last_exploded_fname(small, 0);  // nothing written
}

// A host of 32 characters is refused before any server is looked for (a cut
// one would be another host); the remote open then fails as for a host whose
// file server cannot be reached.
const std::string kLongHost(32, 'h');

TEST_F(StreamOpen, RemoteNamesWithoutAReachableFileServerFail) {
  EXPECT_EQ(tolm_sopen((kLongHost + "!/some/file").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  std::string up = std::string(":user:") + kPassword + ";/root@" + kLongHost + "!/some/file";
  EXPECT_EQ(tolm_sopen(up.c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(last(), kLongHost + "!/some/file");
}

TEST_F(StreamOpen, UserAndPasswordNameNeedsAnAt) {
  std::string up = std::string(":user:") + kPassword + ";/root";
  errno = 0;
  EXPECT_EQ(tolm_sopen(up.c_str(), "r"), nullptr);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(get_explode_fname(up.c_str()), 0);
}

TEST_F(StreamOpen, TracesNeverShowThePassword) {
  std::string up = std::string(":user:") + kPassword + ";/root@" + kLongHost + "!/some/file";
  std::string bad = std::string(":user:") + kPassword + ";/root";
  DEBUG_LEVEL = 0x400 | 0x80000;
  testsupport::capture_stderr();
  tolm_sopen(up.c_str(), "r");
  tolm_sopen(bad.c_str(), "r");
  get_explode_fname(bad.c_str());
  get_explode_fname(up.c_str());
  std::string err = testsupport::captured_stderr();
  DEBUG_LEVEL = 0;
  EXPECT_EQ(err.find(kPassword), std::string::npos) << err;
  std::string masked = ":user:" + std::string(32, '*') + ";/root@" + kLongHost + "!/some/file";
  EXPECT_NE(err.find("r_open(" + masked + "), fd -1 errno 2\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Valid format ':user:passwd:tse@machine!file_path' or 'machine!file_path'."), std::string::npos);
}

TEST_F(StreamOpen, TracesOfALocalOpen) {
  write_file("f", "x");
  DEBUG_LEVEL = 0x400 | 0x80000;
  testsupport::capture_stderr();
  STREAM* s = tolm_sopen(path("f").c_str(), "r");
  std::string err = testsupport::captured_stderr();
  DEBUG_LEVEL = 0;
  ASSERT_NE(s, nullptr);
  std::string p = path("f");
  EXPECT_NE(err.find("explode: " + p + ", " + p + ", " + p + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("open(" + p + "), fd " + std::to_string(sfileno(s)) + " errno 0\n"), std::string::npos) << err;
  EXPECT_NE(err.find("open   " + p + "\n"), std::string::npos) << err;
  char ptr[64];
  snprintf(ptr, sizeof ptr, "0x%" PRIxPTR "\n", reinterpret_cast<uintptr_t>(s));
  EXPECT_NE(err.find("sopen(" + p + ") " + ptr), std::string::npos) << err;
  sclose(s);
}

TEST_F(StreamOpen, GetExplodeFnameStoresTheFirstCandidateWithoutOpening) {
  EXPECT_EQ(get_explode_fname("${H2_TMP}/none;/other"), 1);
  EXPECT_EQ(last(), path("none"));
  EXPECT_EQ(get_explode_fname("${H2_UNSET_VARIABLE}/x"), 1);
  EXPECT_EQ(last(), "${H2_UNSET_VARIABLE}/x");  // no candidate: the name as given
}

}  // namespace
