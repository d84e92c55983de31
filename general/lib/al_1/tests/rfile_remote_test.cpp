// Remote files end to end, with real processes on loopback: the other hosts are
// this machine as "localhost" and as "127.0.0.1", each with an installation of
// its own in a temporary folder. A name with a host starts that host's file
// server on first use: the login daemon of tools/logind logs in, the boot
// program of tools/ipcboot starts the file server of tools/fileserver, which
// logs every request it answers in its installation's log/fileserver.log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "byteorder.h"
#include "filelock.h"
#include "fname.h"
#include "fsops.h"
#include "hal.h"
#include "install.h"
#include "ipc.h"
#include "otherhost.h"
#include "rfile.h"
#include "rfile_wire.h"
#include "server.h"
#include "stream.h"
#include "testsupport.h"
#include "user.h"

namespace {

using testsupport::Child;
using testsupport::OtherHost;
using testsupport::read_file;

const std::string kPassword = "Secr3t-pw";
const std::string kUsers = "tolm " + kPassword + "\nbob b0b-Pass\n";

std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The server pids that a file server log names in its start lines.
std::vector<int> server_pids(const std::string& log) {
  std::vector<int> pids;
  for (size_t at = log.find("] start: "); at != std::string::npos; at = log.find("] start: ", at + 1)) {
    size_t open = log.rfind('[', at);
    pids.push_back(std::stoi(log.substr(open + 1, at - open - 1)));
  }
  return pids;
}

bool gone(int pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

class RemoteFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.mkdir("lib/user/r");
    client_.mkdir("log");
    set_tse(client_.path().c_str());
    const std::string fs = "fs" + std::string(get_release()) + " s " + OtherHost::program("fileserver/fileserver");
    a_.serve(fs);
    b_.serve(fs);
    port_ = start_daemon();
    ASSERT_NE(port_, 0);
    hosts({{"localhost", &a_}, {"127.0.0.1", &b_}});
  }

  // The servers of this process go with the test.
  void TearDown() override { close_stream_servers(); }

  int start_daemon(int port = 0) {
    if (!daemon_.start(a_.daemon_command(port))) return 0;
    return OtherHost::ready_port(daemon_.line(), "tolmlogind");
  }
  // The remote-info file of this installation: each host text to its installation.
  void hosts(const std::vector<std::pair<std::string, const OtherHost*>>& list, int port = 0) {
    std::string text;
    for (const auto& [host, other] : list) text += other->rtolm_line(host, port ? port : port_, kPassword) + "\n";
    client_.write("lib/user/r/rtolm", text);
  }

  std::string fslog(const OtherHost& h) const { return h.log("fileserver.log"); }
  // The requests a server log shows with the given code, as "> <code> ..." lines.
  static size_t requests(const std::string& log, int code) { return count(log, "> " + std::to_string(code) + " "); }

  testsupport::TempInstall client_{"rfclient"};
  OtherHost a_{kUsers, "rfhosta"};
  OtherHost b_{kUsers, "rfhostb"};
  Child daemon_;
  int port_ = 0;
};

TEST_F(RemoteFiles, AFileWrittenSoughtInAndReadBack) {
  a_.dir().mkdir("data");
  std::string data = pattern(100 * 1024);
  STREAM* w = tolm_sopen("localhost!${TSE}/data/big", "w");
  ASSERT_NE(w, nullptr) << errno;
  EXPECT_EQ(std::string(get_last_exploded_fname_ptr()), "localhost!" + a_.root() + "/data/big");
  for (size_t off = 0; off < data.size(); off += 7001) {
    int32_t n = int32_t(std::min<size_t>(7001, data.size() - off));
    ASSERT_EQ(swrite_blok(data.data() + off, n, w), n);
  }
  EXPECT_EQ(sclose(w), 0);
  EXPECT_EQ(read_file(a_.root() + "/data/big"), data);

  STREAM* s = tolm_sopen("localhost!${TSE}/data/big", "r+");
  ASSERT_NE(s, nullptr);
  auto read_at = [&](int32_t pos, int whence, int32_t n) {
    std::string got(size_t(n), '\0');
    EXPECT_GE(sseek(s, pos, whence), 0);
    got.resize(size_t(std::max(0, sread_blok(got.data(), n, s))));
    return got;
  };
  EXPECT_EQ(read_at(0, 0, 10), data.substr(0, 10));
  EXPECT_EQ(read_at(4000, 0, 16), data.substr(4000, 16));  // inside the buffer
  EXPECT_EQ(read_at(-3990, 1, 16), data.substr(26, 16));
  EXPECT_EQ(read_at(50000, 0, 9000), data.substr(50000, 9000));  // past it
  EXPECT_EQ(read_at(-100, 2, 200), data.substr(data.size() - 100));
  EXPECT_TRUE(s->flags & SF_EOF);

  ASSERT_EQ(sseek(s, 60000, 0), 60000);
  ASSERT_EQ(swrite_blok("XYZ", 3, s), 3);
  data.replace(60000, 3, "XYZ");
  EXPECT_EQ(read_at(0, 0, int32_t(data.size())), data);
  struct stat st;
  ASSERT_EQ(stream_fstat(s, &st), 0);
  EXPECT_EQ(st.st_size, off_t(data.size()));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(stream_isBinModeCompatible(s), 0);
  EXPECT_EQ(sfileno(s), -1);
  EXPECT_EQ(sclose(s), 0);
  EXPECT_EQ(read_file(a_.root() + "/data/big"), data);

  // Every read was answered with at most 64 KB, also when more was asked.
  const std::string log = fslog(a_);
  EXPECT_NE(log.find("< error 0 : 00 00 00 01 00 00"), std::string::npos) << log;  // 65536 bytes
  EXPECT_EQ(log.find("< error 0 : 00 00 00 01 00 01"), std::string::npos);
  EXPECT_EQ(requests(log, 100), 2u);
  EXPECT_EQ(requests(log, 101), 2u);
}

// A file on the server longer than the 32-bit position: a seek to its end
// fails and leaves the stream where it was, so that the next read goes on
// from there (the server's file had moved to the end, and the read found
// nothing there).
TEST_F(RemoteFiles, ASeekPastTheLargestPositionLeavesTheFileWhereItWas) {
  a_.dir().mkdir("data");
  for (const off_t size : {off_t(3) << 30, off_t(5) << 30}) {  // past INT32_MAX, and past 32 bits
    const std::string path = a_.root() + "/data/huge";
    const std::string head = pattern(9000);
    a_.dir().write("data/huge", head);
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    STREAM* s = tolm_sopen("localhost!${TSE}/data/huge", "r");
    ASSERT_NE(s, nullptr);
    char two[2];
    ASSERT_EQ(sread_blok(two, 2, s), 2);
    errno = 0;
    EXPECT_EQ(sseek(s, 0, 2), -1) << size;
    EXPECT_EQ(errno, EOVERFLOW);
    std::string got(8192, '\0');
    EXPECT_EQ(sread_blok(got.data(), 8192, s), 8192) << size;
    EXPECT_TRUE(got == head.substr(2, 8192)) << size;
    EXPECT_EQ(sclose(s), 0);
    unlink(path.c_str());
  }
}

// A remote file opened for appending tells, with bytes pending, the place they
// take at the end of the file, as a local one does (the server's position
// stands at 0 until the first write).
TEST_F(RemoteFiles, AnAppendingStreamTellsThePlaceAtTheEnd) {
  a_.dir().mkdir("data");
  for (const char* mode : {"a", "a+"}) {
    a_.dir().write("data/ap", std::string(100, 'a'));
    STREAM* s = tolm_sopen("localhost!${TSE}/data/ap", mode);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(swrite_blok("0123456789", 10, s), 10);
    EXPECT_EQ(stream_stell(s, 0), 110) << mode;
    EXPECT_EQ(sflush(s), 0);
    EXPECT_EQ(stream_stell(s, 0), 110) << mode;
    ASSERT_EQ(swrite_blok("xy", 2, s), 2);
    EXPECT_EQ(stream_stell(s, 0), 112) << mode;
    EXPECT_EQ(sclose(s), 0);
    EXPECT_EQ(read_file(a_.root() + "/data/ap"), std::string(100, 'a') + "0123456789xy");
  }
  // A stream that does not append tells the place its bytes take.
  STREAM* s = tolm_sopen("localhost!${TSE}/data/ap", "r+");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(swrite_blok("AB", 2, s), 2);
  EXPECT_EQ(stream_stell(s, 0), 2);
  EXPECT_EQ(sclose(s), 0);
}

// A remote writer whose flushed buffer another remote stream takes reads on
// from the position its writes left (the server tells it).
TEST_F(RemoteFiles, AWriterWhoseBufferWasTakenReadsOnFromItsPosition) {
  a_.dir().write("f", "abcdefghijklmnopqrst");
  a_.dir().write("g", "other\n");
  STREAM* w = tolm_sopen("localhost!${TSE}/f", "r+");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(swrite_blok("XY", 2, w), 2);
  ASSERT_EQ(sflush(w), 0);
  STREAM* r = tolm_sopen("localhost!${TSE}/g", "r");
  ASSERT_NE(r, nullptr);
  char line[16];
  uint8_t* wbuf = w->buffer;
  ASSERT_NE(sgets(line, sizeof line, r), nullptr);
  ASSERT_EQ(r->buffer, wbuf);
  EXPECT_EQ(sgetc(w), 'c');
  EXPECT_EQ(stream_stell(w, 0), 3);
  EXPECT_EQ(sseek(w, 5, 0), 5);
  EXPECT_EQ(sgetc(w), 'f');
  EXPECT_EQ(sclose(r), 0);
  EXPECT_EQ(sclose(w), 0);
  EXPECT_EQ(read_file(a_.root() + "/f"), "XYcdefghijklmnopqrst");
}

// A folder on a server is a candidate that fails as a local one does: the
// search goes on to the next alternative, and a folder alone gives no stream.
TEST_F(RemoteFiles, AFolderAmongTheAlternativesIsAFailedCandidate) {
  a_.dir().mkdir("adir");
  a_.dir().write("afile", "from afile\n");
  for (const char* mode : {"r", "rt", "rb"}) {
    SCOPED_TRACE(mode);
    STREAM* s = tolm_sopen("localhost!${TSE}/adir;localhost!${TSE}/afile", mode);
    ASSERT_NE(s, nullptr);
    char line[32];
    ASSERT_NE(sgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "from afile");
    EXPECT_EQ(sclose(s), 0);
    errno = 0;
    EXPECT_EQ(tolm_sopen("{nolog}localhost!${TSE}/adir", mode), nullptr);
    EXPECT_EQ(errno, EISDIR);
  }
}

// One table of path operations, run on a local name and on the same name on a
// file server: the same result, errno and effect on disk.
TEST_F(RemoteFiles, PathOperationsOnALocalAndARemoteName) {
  for (const testsupport::TempDir* d : {static_cast<const testsupport::TempDir*>(&client_), &a_.dir()}) {
    d->write("work/file", "x");
    d->write("work/other", "yy");
    d->mkdir("work/dir");
    d->write("work/full/inner", "z");
  }
  const std::string user = HAL_CurUserName(nullptr, 0);
  struct stat me;
  ASSERT_EQ(stat(client_.path().c_str(), &me), 0);
  const std::string group = std::to_string(me.st_gid);

  using Op = std::function<int(const std::string&)>;
  using Disk = std::function<bool(const std::string&)>;
  auto is_dir = [](const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  auto any = [](const std::string&) { return true; };
  struct Row {
    const char* what;
    Op op;
    int result;
    int err;  // 0: not looked at
    Disk disk;
  };
  const std::vector<Row> rows = {
      {"stat a file", [](const std::string& p) {
         struct stat st;
         int r = stream_stat((p + "/work/file").c_str(), &st);
         return r == 0 && S_ISREG(st.st_mode) ? int(st.st_size) : -9;
       }, 1, 0, any},
      {"stat a directory with a final slash", [](const std::string& p) {
         struct stat st;
         int r = stream_stat((p + "/work/dir/").c_str(), &st);
         return r == 0 && S_ISDIR(st.st_mode) ? 0 : -9;
       }, 0, 0, any},
      {"stat a missing file", [](const std::string& p) {
         struct stat st;
         return stream_stat((p + "/work/none").c_str(), &st);
       }, -1, ENOENT, any},
      {"access exists", [](const std::string& p) { return stream_access((p + "/work/file").c_str(), 0); }, 0, 0, any},
      {"access read and write", [](const std::string& p) { return stream_access((p + "/work/file").c_str(), 6); }, 0,
       0, any},
      {"access a missing file", [](const std::string& p) { return stream_access((p + "/work/none").c_str(), 0); }, -1,
       ENOENT, any},
      {"chmod", [](const std::string& p) { return stream_chmod((p + "/work/file").c_str(), 0640); }, 0, 0,
       [](const std::string& r) {
         struct stat st;
         return stat((r + "/work/file").c_str(), &st) == 0 && (st.st_mode & 0777) == 0640;
       }},
      {"chmod a missing file", [](const std::string& p) { return stream_chmod((p + "/work/none").c_str(), 0600); }, -1,
       ENOENT, any},
      {"chown to the owner it has", [&](const std::string& p) {
         return stream_chown((p + "/work/file").c_str(), user.c_str(), group.c_str());
       }, 0, 0, [&](const std::string& r) {
         struct stat st;
         return stat((r + "/work/file").c_str(), &st) == 0 && st.st_uid == me.st_uid;
       }},
      {"mkdir with its parents", [](const std::string& p) { return stream_mkdir((p + "/work/new/a/b").c_str()); }, 1,
       0, [&](const std::string& r) { return is_dir(r + "/work/new/a/b"); }},
      {"mkdir of a directory that exists", [](const std::string& p) { return stream_mkdir((p + "/work/dir").c_str()); },
       1, 0, [&](const std::string& r) { return is_dir(r + "/work/dir"); }},
      {"mkdir below a file", [](const std::string& p) { return stream_mkdir((p + "/work/file/sub").c_str()); }, -1,
       ENOTDIR, any},
      {"mkdir of a file that exists", [](const std::string& p) { return stream_mkdir((p + "/work/file").c_str()); },
       -1, EEXIST, [](const std::string& r) {
         struct stat st;
         return stat((r + "/work/file").c_str(), &st) == 0 && S_ISREG(st.st_mode);
       }},
      {"rmdir", [](const std::string& p) { return stream_rmdir((p + "/work/new/a/b").c_str()); }, 1, 0,
       [](const std::string& r) { return !testsupport::exists(r + "/work/new/a/b"); }},
      {"rmdir of a missing directory", [](const std::string& p) { return stream_rmdir((p + "/work/none").c_str()); },
       -1, ENOENT, any},
      {"rmdir of a directory that is not empty",
       [](const std::string& p) { return stream_rmdir((p + "/work/full").c_str()); }, -1, ENOTEMPTY,
       [](const std::string& r) { return testsupport::exists(r + "/work/full/inner"); }},
      {"unlink", [](const std::string& p) { return stream_unlink((p + "/work/file").c_str()); }, 0, 0,
       [](const std::string& r) { return !testsupport::exists(r + "/work/file"); }},
      {"unlink of a missing file", [](const std::string& p) { return stream_unlink((p + "/work/file").c_str()); }, -1,
       ENOENT, any},
      {"unlink of a directory", [](const std::string& p) { return stream_unlink((p + "/work/dir").c_str()); }, -1,
       EISDIR, [&](const std::string& r) { return is_dir(r + "/work/dir"); }},
      {"rm", [](const std::string& p) { return stream_rm((p + "/work/other").c_str()); }, 1, 0,
       [](const std::string& r) { return !testsupport::exists(r + "/work/other"); }},
      {"rm of a missing file", [](const std::string& p) { return stream_rm((p + "/work/other").c_str()); }, -1, ENOENT,
       any},
      {"stat over the candidates of a name", [](const std::string& p) {
         struct stat st;
         std::string name = "${RF_NO_SUCH_VARIABLE}/x;" + p + "/work/none;" + p + "/work/dir";
         return stream_stat_with_explode(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -9;
       }, 0, 0, any},
  };
  const std::pair<std::string, std::string> sides[] = {{"${TSE}", client_.path()},
                                                        {"localhost!${TSE}", a_.root()}};
  for (const Row& row : rows) {
    for (const auto& [prefix, root] : sides) {
      SCOPED_TRACE(std::string(row.what) + " on " + prefix);
      errno = 0;
      EXPECT_EQ(row.op(prefix), row.result);
      if (row.err) {
        EXPECT_EQ(errno, row.err) << strerror(errno);
      }
      EXPECT_TRUE(row.disk(root));
    }
  }
  EXPECT_EQ(std::string(get_last_exploded_fname_ptr()), "localhost!${TSE}/work/dir");
  // One server did all of it.
  EXPECT_EQ(server_pids(fslog(a_)).size(), 1u);
}

TEST_F(RemoteFiles, VolumeInformationAsTheServerSeesIt) {
  int type = 0, local_type = 0;
  uint32_t serial = 0, local_serial = 0;
  char volume[256], local_volume[256];
  ASSERT_EQ(stream_diskinfo("localhost!${TSE}", &type, volume, sizeof volume, &serial), 0);
  ASSERT_EQ(HAL_diskinfo(a_.root().c_str(), &local_type, local_volume, sizeof local_volume, &local_serial), 0);
  EXPECT_EQ(type, local_type);
  EXPECT_STREQ(volume, local_volume);
  EXPECT_EQ(serial, local_serial);
  char small[2];
  ASSERT_EQ(stream_diskinfo("localhost!${TSE}", &type, small, sizeof small, &serial), 0);
  EXPECT_EQ(std::string(small), std::string(local_volume).substr(0, 1));  // cut to the caller's buffer
  EXPECT_EQ(stream_diskinfo("localhost!${TSE}/none", &type, volume, sizeof volume, &serial), -1);
  EXPECT_EQ(errno, ENOENT);
}

// What a server refuses, and that its connection stays in step after it.
TEST_F(RemoteFiles, NamesTheServerRefuses) {
  struct stat st;
  EXPECT_EQ(stream_stat("localhost!/etc", &st), -1);  // outside its installation
  EXPECT_EQ(errno, EACCES);
  a_.dir().write("lib/x", "x");
  ASSERT_EQ(symlink("/etc", (a_.root() + "/lib/out").c_str()), 0);
  EXPECT_EQ(stream_stat("localhost!${TSE}/lib/out/passwd", &st), -1);  // through a link
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(stream_stat("localhost!${TSE}/lib/../../x", &st), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(stream_stat("localhost!${RF_NO_SUCH_VARIABLE}/x", &st), -1);  // the server cannot expand it
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(stream_stat("localhost!lib/x", &st), 0);  // relative to the installation
  EXPECT_EQ(st.st_size, 1);
  EXPECT_EQ(tolm_sopen("localhost!/etc/passwd", "r"), nullptr);
  EXPECT_EQ(errno, EACCES);
  const std::string log = fslog(a_);
  EXPECT_NE(log.find("refused '/etc/passwd': outside the installation"), std::string::npos) << log;

  // A name longer than the server's limit is read to its end and refused.
  STREAM* s = tolm_sopen("localhost!lib/x", "r");
  ASSERT_NE(s, nullptr);
  stream_server_entry* e = s->server;
  rfwire::put_path(e->wr, rfwire::kStat, std::string(5000, 'n').c_str());
  rfwire::send(e->wr);
  EXPECT_EQ(rfwire::get_stat(e->rd, &st), ENAMETOOLONG);
  EXPECT_EQ(stream_stat("localhost!lib/x", &st), 0);
  // An unknown handle.
  const int16_t h = s->rhandle;
  s->rhandle = 999;
  errno = 0;
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_EQ(errno, EBADF);
  s->rhandle = h;
  EXPECT_EQ(sclose(s), 0);
}

// A listing by type mask and a tree listing of a server equal the local ones.
TEST_F(RemoteFiles, ListingsEqualTheLocalListing) {
  for (const testsupport::TempDir* d : {static_cast<const testsupport::TempDir*>(&client_), &a_.dir()}) {
    d->write("tree/a.txt", "abc");
    d->write("tree/run.exe", "#!");
    d->write("tree/tool", "t", 0755);
    d->write("tree/ro", "r", 0444);
    d->write("tree/sub/c", "ccccc");
    d->write("tree/sub/deeper/d", "dd");
    d->mkdir("tree/empty");
  }
  auto list = [](stream_dir* dir, int mask, const std::string& strip) {
    std::vector<std::string> out;
    int type = 0;
    uint32_t perm = 0, size = 0;
    while (char* name = stream_readdir(dir, mask, &type, &perm, &size)) {
      std::string n = name;
      if (!strip.empty() && n.compare(0, strip.size(), strip) == 0) n = n.substr(strip.size());
      out.push_back(n + " type " + std::to_string(type) + " perm " + std::to_string(perm) + " size " +
                    std::to_string(size));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (int mask : {0, 1, 4}) {
    SCOPED_TRACE("mask " + std::to_string(mask));
    stream_dir* l = stream_opendir("${TSE}/tree");
    stream_dir* r = stream_opendir("localhost!${TSE}/tree");
    ASSERT_NE(l, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->server, nullptr);
    const std::vector<std::string> local = list(l, mask, "");
    EXPECT_EQ(list(r, mask, ""), local);
    EXPECT_EQ(local.size(), mask == 0 ? 6u : mask == 1 ? 2u : 4u);
    // Rewound, the listing starts again.
    EXPECT_EQ(stream_rewinddir(r), 0);
    EXPECT_EQ(stream_rewinddir(l), 0);
    EXPECT_EQ(list(r, mask, ""), local);
    EXPECT_EQ(stream_closedir(l), 0);
    EXPECT_EQ(stream_closedir(r), 0);
  }
  for (int depth : {1, 2, 0}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    stream_dir* l = stream_opentree("${TSE}/tree", depth);
    stream_dir* r = stream_opentree("localhost!${TSE}/tree", depth);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(r, nullptr);
    const std::vector<std::string> local = list(l, 0, client_.path() + "/");
    EXPECT_EQ(list(r, 0, a_.root() + "/"), local);
    EXPECT_EQ(local.size(), depth == 1 ? 6u : depth == 2 ? 8u : 9u);
    stream_closedir(l);
    stream_closedir(r);
  }
  errno = 0;
  EXPECT_EQ(stream_opendir("localhost!${TSE}/none"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(stream_opentree("localhost!${TSE}/tree", 257), nullptr);
  EXPECT_EQ(errno, EINVAL);
  const std::string log = fslog(a_);
  EXPECT_EQ(requests(log, 120), 4u);
  EXPECT_EQ(requests(log, 121), 4u);
  EXPECT_EQ(requests(log, 124), 6u);
}

TEST_F(RemoteFiles, CopyAndMove) {
  const std::string data = pattern(10000);
  a_.dir().write("src", data);
  // On one server: one request, no data through the client.
  EXPECT_EQ(stream_cp("localhost!${TSE}/src", "localhost!${TSE}/dst"), 0);
  EXPECT_EQ(read_file(a_.root() + "/dst"), data);
  EXPECT_EQ(stream_mv("localhost!${TSE}/dst", "localhost!${TSE}/moved"), 0);
  EXPECT_FALSE(testsupport::exists(a_.root() + "/dst"));
  EXPECT_EQ(read_file(a_.root() + "/moved"), data);
  EXPECT_EQ(stream_cp("localhost!${TSE}/missing", "localhost!${TSE}/x"), -3);
  EXPECT_EQ(errno, ENOENT);
  std::string log = fslog(a_);
  EXPECT_EQ(requests(log, 126), 2u);
  EXPECT_EQ(requests(log, 116), 1u);
  EXPECT_EQ(requests(log, 100), 0u);

  // Between two servers and between local and remote names: through streams.
  EXPECT_EQ(stream_cp("localhost!${TSE}/src", "127.0.0.1!${TSE}/copy"), 0);
  EXPECT_EQ(read_file(b_.root() + "/copy"), data);
  EXPECT_EQ(stream_mv("127.0.0.1!${TSE}/copy", "${TSE}/back"), 0);
  EXPECT_FALSE(testsupport::exists(b_.root() + "/copy"));
  EXPECT_EQ(read_file(client_.path() + "/back"), data);
  EXPECT_EQ(stream_mv("${TSE}/back", "localhost!${TSE}/from-local"), 0);
  EXPECT_FALSE(testsupport::exists(client_.path() + "/back"));
  EXPECT_EQ(read_file(a_.root() + "/from-local"), data);
  log = fslog(a_);
  EXPECT_EQ(requests(log, 126), 2u);
  EXPECT_GE(requests(log, 102), 3u);  // 10000 bytes in blocks
  EXPECT_GE(requests(log, 103), 3u);
  EXPECT_EQ(requests(fslog(b_), 116) + requests(fslog(b_), 126), 0u);
  EXPECT_EQ(requests(fslog(b_), 109), 1u);  // the source of the move removed

  // A destination that does not open: nothing is copied or removed.
  EXPECT_EQ(stream_mv("localhost!${TSE}/src", "${TSE}/no/such/dir/x"), -1);
  EXPECT_EQ(read_file(a_.root() + "/src"), data);
  EXPECT_EQ(stream_cp("localhost!${TSE}/none", "${TSE}/x"), -1);
  EXPECT_FALSE(testsupport::exists(client_.path() + "/x"));
  // Both names local: the OS layer's copy.
  client_.write("l1", "local");
  EXPECT_EQ(stream_cp("${TSE}/l1", "${TSE}/l2"), 0);
  EXPECT_EQ(client_.read("l2"), "local");
  EXPECT_EQ(stream_cp("${RF_NO_SUCH_VARIABLE}/l1", "${TSE}/l2"), -1);
  EXPECT_EQ(errno, EINVAL);
}

// The destination's last block reaches the file only with its close: a close
// that fails is a short write, the destination goes and a move keeps its source.
TEST_F(RemoteFiles, AMoveWhoseDestinationCannotBeClosedKeepsItsSource) {
  a_.dir().write("small", "only a few bytes");
  Child c;
  ASSERT_TRUE(c.fork_run([] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_FSIZE, &none);  // every write to a file fails
    errno = 0;
    int rc = stream_mv("localhost!${TSE}/small", "${TSE}/dest");
    printf("%d %d\n", rc, errno);
    fflush(stdout);
    return 0;
  }));
  EXPECT_EQ(c.line(), "-3 " + std::to_string(EFBIG));
  EXPECT_EQ(c.wait(), 0);
  EXPECT_EQ(read_file(a_.root() + "/small"), "only a few bytes");
  EXPECT_FALSE(testsupport::exists(client_.path() + "/dest"));
}

// A copy through streams that fails writing into a destination that is no file
// (this test's own device node of the full device, made with mknod) leaves the
// device where it was: only a file is removed after the failure.
TEST_F(RemoteFiles, AFailedCopyIntoADeviceKeepsTheDevice) {
  a_.dir().write("src", pattern(10000));
  const std::string local = client_.path() + "/full", remote = a_.root() + "/full";
  for (const std::string& node : {local, remote})
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
      GTEST_SKIP() << "mknod: " << strerror(errno) << " (device nodes need root)";
  struct Case {
    const char *from, *to;
    std::string node;
  } cases[] = {
      {"localhost!${TSE}/src", "${TSE}/full", local},  // remote into local
      {"${TSE}/l1", "localhost!${TSE}/full", remote},  // local into remote
  };
  client_.write("l1", pattern(10000));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_LT(stream_cp(c.from, c.to), 0);
    struct stat st;
    ASSERT_EQ(lstat(c.node.c_str(), &st), 0) << strerror(errno);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 7));
  }
}

// A move onto a destination that is no file (this test's own null device node)
// keeps its data: it fails with EXDEV before writing and the source stays.
TEST_F(RemoteFiles, AMoveOntoADeviceKeepsItsSource) {
  const std::string local = client_.path() + "/null", remote = a_.root() + "/null";
  for (const std::string& node : {local, remote})
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
      GTEST_SKIP() << "mknod: " << strerror(errno) << " (device nodes need root)";
  const std::string bytes = pattern(10000);
  struct Case {
    const char *from, *to;
    std::string source, node;
  } cases[] = {
      {"localhost!${TSE}/src", "${TSE}/null", a_.root() + "/src", local},  // remote onto local
      {"${TSE}/l1", "localhost!${TSE}/null", client_.path() + "/l1", remote},  // local onto remote
  };
  a_.dir().write("src", bytes);
  client_.write("l1", bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    errno = 0;
    EXPECT_EQ(stream_mv(c.from, c.to), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(read_file(c.source), bytes);
    struct stat st;
    ASSERT_EQ(lstat(c.node.c_str(), &st), 0) << strerror(errno);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

// The installation of "localhost" is a folder of this machine: its local name
// and its server's name are one file. A copy between the two names leaves the
// file as it is (0, errno EPERM, as the OS layer's copy onto itself) and a move
// fails with EPERM; neither empties nor removes the file.
TEST_F(RemoteFiles, ACopyOrMoveOntoItselfUnderTwoNamesKeepsTheFile) {
  const std::string bytes = pattern(10000);
  const std::string local = a_.root() + "/same";
  struct Case {
    const char* what;
    std::function<int()> op;
    int result;
  } cases[] = {
      {"copy local to remote", [&] { return stream_cp(local.c_str(), "localhost!${TSE}/same"); }, 0},
      {"copy remote to local", [&] { return stream_cp("localhost!${TSE}/same", local.c_str()); }, 0},
      {"move local to remote", [&] { return stream_mv(local.c_str(), "localhost!${TSE}/same"); }, -1},
      {"move remote to local", [&] { return stream_mv("localhost!${TSE}/same", local.c_str()); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a_.dir().write("same", bytes);
    errno = 0;
    EXPECT_EQ(c.op(), c.result);
    EXPECT_EQ(errno, EPERM);
    ASSERT_TRUE(testsupport::exists(local));
    EXPECT_TRUE(read_file(local) == bytes);
  }
  // Another file of the same size and time is still copied.
  a_.dir().write("other", std::string(bytes.size(), 'o'));
  struct stat st;
  ASSERT_EQ(stat(local.c_str(), &st), 0);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (a_.root() + "/other").c_str(), times, 0), 0);
  EXPECT_EQ(stream_cp(local.c_str(), "localhost!${TSE}/other"), 0);
  EXPECT_TRUE(read_file(a_.root() + "/other") == bytes);
}

// A local destination that is a symbolic link leading nowhere is refused as
// by the OS layer's copy (ENOENT): nothing is made where it points, and a move
// keeps its source.
TEST_F(RemoteFiles, ACopyOntoADanglingLocalLinkMakesNothing) {
  a_.dir().write("src", "remote data");
  const std::string link = client_.path() + "/link", target = client_.path() + "/nowhere";
  ASSERT_EQ(symlink("nowhere", link.c_str()), 0);
  for (bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    errno = 0;
    EXPECT_EQ(move ? stream_mv("localhost!${TSE}/src", "${TSE}/link") : stream_cp("localhost!${TSE}/src", "${TSE}/link"),
              -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(testsupport::exists(target));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(a_.root() + "/src"), "remote data");
  }
}

// Locks conflict between processes, locally and on a server: each process
// has its own open file (and, on a server, its own file server).
void locks_between_processes(const std::string& name) {
  SCOPED_TRACE(name);
  Child other;
  // Started before this process connects, so that it has servers of its own.
  ASSERT_TRUE(other.fork_run([name] {
    auto say = [](const std::string& t) {
      printf("%s\n", t.c_str());
      fflush(stdout);
    };
    auto wait_word = [] {
      char c;
      while (read(0, &c, 1) == 1 && c != '\n') {
      }
    };
    wait_word();
    STREAM* s = tolm_sopen(name.c_str(), "r+");
    if (!s) return 2;
    errno = 0;
    int rc = stream_lock(s, 2, 5, 10);
    say("lock " + std::to_string(rc) + " " + std::to_string(errno));
    say("locked " + std::to_string(stream_islocked(s, 1, 0, 1)) + " free " + std::to_string(stream_islocked(s, 1, 20, 5)));
    wait_word();
    say("after " + std::to_string(stream_islocked(s, 1, 0, 1)) + " lock " + std::to_string(stream_lock(s, 4, 0, 0)));
    wait_word();
    sclose(s);
    return 0;
  }));
  STREAM* s = tolm_sopen(name.c_str(), "r+");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(stream_lock(s, 2, 0, 10), 0);
  EXPECT_EQ(stream_islocked(s, 2, 0, 10), 0);  // its own lock is no conflict
  other.say("go\n");
  EXPECT_EQ(other.line(), "lock -1 " + std::to_string(EACCES));
  EXPECT_EQ(other.line(), "locked 1 free 0");
  ASSERT_EQ(stream_unlock(s, 2, 0, 10), 0);
  other.say("go\n");
  EXPECT_EQ(other.line(), "after 0 lock 0");
  EXPECT_EQ(stream_islocked(s, 1, 50, 1), 1);  // the other's whole-file write lock
  errno = 0;
  EXPECT_EQ(stream_lock(s, 1, 0, 1), -1);
  EXPECT_EQ(errno, EACCES);
  other.say("go\n");
  EXPECT_EQ(other.wait(), 0);
  EXPECT_TRUE(testsupport::eventually([&] { return stream_islocked(s, 4, 0, 0) == 0; }));
  EXPECT_EQ(stream_lock(s, 4, 0, 0), 0);
  EXPECT_EQ(sclose(s), 0);
}

TEST_F(RemoteFiles, LocksBetweenProcesses) {
  client_.write("lockme", std::string(100, 'l'));
  a_.dir().write("lockme", std::string(100, 'l'));
  locks_between_processes("${TSE}/lockme");
  locks_between_processes("localhost!${TSE}/lockme");
}

TEST_F(RemoteFiles, LocksOnALocalStream) {
  client_.write("f", "0123456789");
  STREAM* s = tolm_sopen("${TSE}/f", "r+");
  STREAM* t = tolm_sopen("${TSE}/f", "r");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(t, nullptr);
  errno = 0;
  EXPECT_EQ(stream_lock(s, 1, -1, 10), -1);  // a bad range: no errno
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(stream_lock(s, 1, 0, 0), -1);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(stream_islocked(s, 2, 3, 0), -1);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(stream_lock(s, 5, 0, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(stream_islocked(s, 0, 0, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  // Another open file of this process conflicts too.
  ASSERT_EQ(stream_lock(s, 1, 2, 3), 0);
  EXPECT_EQ(stream_islocked(t, 1, 0, 10), 0);  // read locks share
  EXPECT_EQ(stream_islocked(t, 2, 0, 10), 1);
  EXPECT_EQ(stream_islocked(t, 4, 0, 0), 1);
  EXPECT_EQ(stream_islocked(t, 2, 5, 10), 0);
  EXPECT_EQ(stream_unlock(s, 1, 2, 3), 0);
  EXPECT_EQ(stream_islocked(t, 4, 0, 0), 0);
  win_flock q = {WIN_F_RDLCK, 0, 0, 1};
  EXPECT_EQ(win_fcntl(int(s->handle), 5, &q), -1);  // the lock emulation still has no query
  EXPECT_EQ(errno, EINVAL);
  sclose(s);
  sclose(t);
  // Byte arrays and connections have no locks.
  char data[4];
  STREAM* b = sopenFixedByteArray(data, sizeof data, "r+");
  errno = 0;
  EXPECT_EQ(stream_lock(b, 1, 0, 1), -1);
  EXPECT_EQ(stream_islocked(b, 1, 0, 1), -1);
  EXPECT_EQ(errno, 0);
  sclose(b);
}

TEST_F(RemoteFiles, OneLoginAndOneServerPerHostText) {
  a_.dir().write("f1", "1");
  STREAM* s1 = tolm_sopen("localhost!${TSE}/f1", "r");
  STREAM* s2 = tolm_sopen("localhost!${TSE}/f2", "w");
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  struct stat st;
  EXPECT_EQ(stream_stat("localhost!${TSE}/f1", &st), 0);
  EXPECT_EQ(count(a_.log("tolmlogind.log"), "TL user 'tolm'"), 1u);
  EXPECT_EQ(server_pids(fslog(a_)).size(), 1u);
  // Another text for the same host is another server.
  hosts({{"localhost", &a_}, {"127.0.0.1", &a_}});
  EXPECT_EQ(stream_stat("127.0.0.1!${TSE}/f1", &st), 0);
  EXPECT_EQ(count(a_.log("tolmlogind.log"), "TL user 'tolm'"), 2u);
  EXPECT_EQ(server_pids(fslog(a_)).size(), 2u);
  char name[256];
  if (GetHostName(name, sizeof name) == 0) {
    struct addrinfo* ai = nullptr;
    struct addrinfo hint = {};
    hint.ai_family = AF_INET;
    bool loopback = getaddrinfo(name, nullptr, &hint, &ai) == 0 &&
                    (ntohl(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr) >> 24) == 127;
    if (ai) freeaddrinfo(ai);
    if (loopback) {
      hosts({{"localhost", &a_}, {name, &a_}});
      EXPECT_EQ(stream_stat((std::string(name) + "!${TSE}/f1").c_str(), &st), 0);
      EXPECT_EQ(server_pids(fslog(a_)).size(), 3u);
    }
  }
  EXPECT_EQ(sclose(s1), 0);
  EXPECT_EQ(sclose(s2), 0);
}

TEST_F(RemoteFiles, TheServerGetsTheScmGroup) {
  struct stat st;
  setenv("TOLM_SCM_GRP", "grp7", 1);
  EXPECT_EQ(stream_stat("localhost!${TSE}", &st), 0);
  unsetenv("TOLM_SCM_GRP");
  EXPECT_EQ(stream_stat("127.0.0.1!${TSE}", &st), 0);
  EXPECT_NE(fslog(a_).find("'-set' 'TOLM_SCM_GRP=grp7'"), std::string::npos) << fslog(a_);
  EXPECT_EQ(fslog(b_).find("'-set'"), std::string::npos) << fslog(b_);
}

// A value longer than any fixed buffer reaches the server whole, not cut.
TEST_F(RemoteFiles, TheServerGetsALongScmGroupWhole) {
  struct stat st;
  const std::string group = std::string(1000, 'g') + "-end";
  setenv("TOLM_SCM_GRP", group.c_str(), 1);
  EXPECT_EQ(stream_stat("localhost!${TSE}", &st), 0);
  unsetenv("TOLM_SCM_GRP");
  EXPECT_NE(fslog(a_).find("'-set' 'TOLM_SCM_GRP=" + group + "'"), std::string::npos);
}

TEST_F(RemoteFiles, ClosingTheServersEndsThem) {
  struct stat st;
  ASSERT_EQ(stream_stat("localhost!${TSE}", &st), 0);
  ASSERT_EQ(stream_stat("127.0.0.1!${TSE}", &st), 0);
  const int a = server_pids(fslog(a_)).at(0), b = server_pids(fslog(b_)).at(0);
  a_.dir().write("f", "f");
  STREAM* s = tolm_sopen("localhost!${TSE}/f", "r");
  stream_dir* d = stream_opendir("127.0.0.1!${TSE}");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(d, nullptr);
  close_stream_servers();
  // What still used them fails instead of reaching a connection that is gone.
  errno = 0;
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_EQ(errno, EBADF);
  // A listing fails as the stream does: no silent end of its entries.
  errno = 0;
  EXPECT_EQ(stream_readdir(d, 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(stream_rewinddir(d), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(stream_closedir(d), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(sclose(s), -1);
  EXPECT_TRUE(testsupport::eventually([&] { return gone(a) && gone(b); }));
  for (const OtherHost* h : {&a_, &b_}) {
    const std::string log = fslog(*h);
    EXPECT_NE(log.find("> 127 quit : 00 7F\n[" + std::to_string(h == &a_ ? a : b) + "] quit: exit status 0"),
              std::string::npos)
        << log;
  }
  // The next name starts a new one.
  EXPECT_EQ(stream_stat("localhost!${TSE}", &st), 0);
  EXPECT_EQ(server_pids(fslog(a_)).size(), 2u);
  close_stream_servers();
  close_stream_servers();  // nothing left
}

TEST_F(RemoteFiles, ALostServerEndsTheClient) {
  Child c;
  ASSERT_TRUE(c.fork_run([] {
    struct stat st;
    if (stream_stat("localhost!${TSE}", &st) != 0) return 10;
    printf("connected\n");
    fflush(stdout);
    char ch;
    if (read(0, &ch, 1) != 1) return 11;
    stream_stat("localhost!${TSE}", &st);
    return 12;  // not reached
  }));
  ASSERT_EQ(c.line(), "connected");
  const std::vector<int> pids = server_pids(fslog(a_));
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(kill(pids[0], SIGKILL), 0);
  EXPECT_TRUE(testsupport::eventually([&] { return gone(pids[0]); }));
  c.say("x");
  EXPECT_EQ(c.wait(), 1);
}

// A client that ends ends its server: the end of data is status 0.
TEST_F(RemoteFiles, AServerEndsWithItsClient) {
  Child c;
  ASSERT_TRUE(c.fork_run([] {
    struct stat st;
    return stream_stat("localhost!${TSE}", &st) == 0 ? 0 : 10;
  }));
  EXPECT_EQ(c.wait(), 0);
  EXPECT_TRUE(testsupport::eventually([&] { return fslog(a_).find("connection ended: exit status 0") != std::string::npos; }))
      << fslog(a_);
  const std::vector<int> pids = server_pids(fslog(a_));
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(testsupport::eventually([&] { return gone(pids[0]); }));
}

// Requests carry no length: the server cannot skip one it does not know.
TEST_F(RemoteFiles, AnUnknownRequestEndsTheServer) {
  Child c;
  ASSERT_TRUE(c.fork_run([] {
    STREAM* s = tolm_sopen("localhost!${TSE}/lib/x", "w");
    if (!s) return 10;
    w_short(s->server->wr, 99);
    sflush(s->server->wr);
    r_short(s->server->rd);  // the server is gone: this client ends
    return 11;
  }));
  EXPECT_EQ(c.wait(), 1);
  EXPECT_NE(fslog(a_).find("unparsable request 00 63: exit status 3"), std::string::npos) << fslog(a_);
}

TEST_F(RemoteFiles, NoLoginDaemonThenOne) {
  daemon_.signal(SIGTERM);
  daemon_.wait();
  struct stat st;
  errno = 0;
  EXPECT_EQ(stream_stat("localhost!${TSE}", &st), -1);  // after the login's retries
  EXPECT_EQ(errno, ENOENT);
  // The daemon comes back on its old port; when a connection of another program
  // has taken that port meanwhile, on a new one, which the remote-info file
  // then names (with another time stamp, so that its cache reads it again).
  if (start_daemon(port_) != port_) {
    daemon_.wait();
    const int port = start_daemon();
    ASSERT_NE(port, 0);
    hosts({{"localhost", &a_}, {"127.0.0.1", &b_}}, port);
    const std::string info = client_.path() + "/lib/user/r/rtolm";
    struct stat was;
    ASSERT_EQ(stat(info.c_str(), &was), 0);
    const struct timespec times[2] = {{was.st_mtime - 10, 0}, {was.st_mtime - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, info.c_str(), times, 0), 0);
  }
  EXPECT_EQ(stream_stat("localhost!${TSE}", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(RemoteFiles, InstallationFilesFromTheRemoteInstallation) {
  setenv("TSE_REM", "localhost", 1);
  a_.dir().write("lib/only-there", "remote text\n");
  a_.dir().write("lib/both", "remote\n");
  client_.write("lib/both", "local\n");
  char line[64];
  STREAM* s = open_tse_file("lib/only-there");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(sgets(line, sizeof line, s), "remote text");
  EXPECT_EQ(std::string(get_last_exploded_fname_ptr()), "localhost!" + a_.root() + "/lib/only-there");
  sclose(s);
  s = open_tse_file("lib/both");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(sgets(line, sizeof line, s), "local");
  sclose(s);
  EXPECT_EQ(open_tse_file("lib/nowhere"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  unsetenv("TSE_REM");

  EXPECT_EQ(make_dir("localhost!${TSE}/made/deep/er"), 1);
  struct stat st;
  EXPECT_EQ(stat((a_.root() + "/made/deep/er").c_str(), &st), 0);
  EXPECT_EQ(make_dir("localhost!${TSE}/made/deep/er"), 1);
  EXPECT_EQ(make_dir("localhost!${TSE}/lib/only-there/x"), -1);
  EXPECT_EQ(errno, ENOTDIR);
}

// A package whose scripts lie on another host: this side's definition file
// names the host, and the server resolves the name with its own.
TEST_F(RemoteFiles, ALogicalNameResolvedByTheServer) {
  strcpy(user_info.pacc, "b61");
  const std::string fd = "lib/fd" + std::string(get_release()) + ".b61";
  client_.write(fd, "rtdsls:localhost!\n");
  a_.dir().write(fd, "rtdsls:${TSE}/src\n");
  a_.dir().write("src/rtdsls/rsls4401m000", "script text\n");
  STREAM* s = tolm_sopen("F_SRC:rtdsls4401m000", "r");
  ASSERT_NE(s, nullptr);
  char line[64];
  EXPECT_STREQ(sgets(line, sizeof line, s), "script text");
  EXPECT_EQ(std::string(get_last_exploded_fname_ptr()), "localhost!" + a_.root() + "/src/rtdsls/rsls4401m000");
  sclose(s);
  EXPECT_NE(fslog(a_).find("> 100 open '{package=b61}F_SRC:rtdsls4401m000' flags 0x404"), std::string::npos)
      << fslog(a_);
}

// The server's error log (its standard error, kept by the boot program in the
// other host's log/ipc_boot.log) holds errors only. It is live: after the boot
// program's line of the start, a logical name of a package whose definition
// file the server lacks fails, and the server's report of that file is the
// next line. Opens that succeed, by a plain name, a name with a variable and a
// logical name, an open the client asked for in vain (answered, not the
// server's error) and the server's end add nothing to it.
TEST_F(RemoteFiles, OpensWriteNothingIntoTheServersErrorLog) {
  strcpy(user_info.pacc, "b61");
  const std::string release = get_release();
  client_.write("lib/fd" + release + ".b61", "rtdsls:localhost!\n");
  client_.write("lib/fd" + release + ".c70", "rtdsls:localhost!\n");
  a_.dir().write("lib/fd" + release + ".b61", "rtdsls:${TSE}/src\n");
  a_.dir().write("src/rtdsls/rsls4401m000", "script text\n");
  a_.dir().write("lib/tabledef" + release, "tables\n");
  auto opens = [](const char* name) {
    STREAM* s = tolm_sopen(name, "r");
    ASSERT_NE(s, nullptr) << name;
    EXPECT_GE(sgetc(s), 0) << name;
    EXPECT_EQ(sclose(s), 0) << name;
  };
  opens("localhost!${TSE}/lib/tabledef6.2");  // starts the server
  const std::string started = a_.log("ipc_boot.log");
  EXPECT_EQ(count(started, "\n"), 1u) << started;
  EXPECT_NE(started.find("] starting '" + OtherHost::program("fileserver/fileserver") + "' for 'fs" + release + "'\n"),
            std::string::npos)
      << started;

  EXPECT_EQ(tolm_sopen("{nolog}{package=c70}F_SRC:rtdsls4401m000", "r"), nullptr);
  const std::string failed = a_.log("ipc_boot.log");
  ASSERT_EQ(failed.compare(0, started.size(), started), 0) << failed;
  const std::string report = failed.substr(started.size());
  EXPECT_EQ(count(report, "\n"), 1u) << report;
  const std::string line = ": Can not open 'lib/fd" + release + ".c70' error 2\n";
  EXPECT_TRUE(report.size() > line.size() && report.compare(report.size() - line.size(), line.size(), line) == 0)
      << report;

  opens("localhost!lib/tabledef6.2");
  opens("F_SRC:rtdsls4401m000");
  EXPECT_EQ(tolm_sopen("{nolog}localhost!${TSE}/lib/none", "r"), nullptr);
  close_stream_servers();
  const std::string pids_log = fslog(a_);
  ASSERT_EQ(requests(pids_log, 100), 5u) << pids_log;
  EXPECT_NE(pids_log.find("> 100 open '{package=c70}F_SRC:rtdsls4401m000' "), std::string::npos) << pids_log;
  for (int pid : server_pids(pids_log)) EXPECT_TRUE(testsupport::eventually([&] { return gone(pid); }));
  EXPECT_EQ(a_.log("ipc_boot.log"), failed);
}

// The server's peak memory, in kB.
long peak_kb(int pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

// A name without its end is answered at the server's limit, while the client is
// still sending it; the server keeps nothing of what follows (its memory does
// not grow by what is sent) and is in step again behind the name's NUL. The
// client is a child of the test, so that a server that never answers fails the
// test in time.
TEST_F(RemoteFiles, ANameWithoutItsEndIsAnsweredAtTheLimit) {
  a_.dir().write("lib/x", "x");
  Child c;
  ASSERT_TRUE(c.fork_run([&] {
    STREAM* s = tolm_sopen("localhost!lib/x", "r");
    if (!s) return 10;
    stream_server_entry* e = s->server;
    const std::vector<int> pids = server_pids(fslog(a_));
    if (pids.size() != 1) return 11;
    const long before = peak_kb(pids[0]);
    w_short(e->wr, rfwire::kStat);
    const std::string chunk(1 << 20, 'n');
    for (int i = 0; i < 32; ++i) swrite_blok(chunk.data(), int32_t(chunk.size()), e->wr);
    sflush(e->wr);
    const int err = r_short(e->rd);
    printf("error %d grown %ld kB\n", err, peak_kb(pids[0]) - before);
    sputc(0, e->wr);  // the name's end
    sflush(e->wr);
    struct stat st;
    const int rc = stream_stat("localhost!lib/x", &st);
    printf("then %d size %ld\n", rc, long(st.st_size));
    fflush(stdout);
    sclose(s);
    return 0;
  }));
  const std::string first = c.line(20000);
  long grown = 0;
  int err = 0;
  ASSERT_EQ(sscanf(first.c_str(), "error %d grown %ld kB", &err, &grown), 2) << first;
  EXPECT_EQ(err, ENAMETOOLONG);
  EXPECT_LT(grown, 4096) << "32 MiB sent";
  EXPECT_EQ(c.line(), "then 0 size 1");
  EXPECT_EQ(c.wait(), 0);
  EXPECT_NE(fslog(a_).find("(name too long) : 00 6B 6E 6E"), std::string::npos);
}

// A tree listing stays inside the installation, as the opens do: a link out of
// it is left out, and a folder is entered once only (links to "." and to ".."
// are listed, not entered). The listing is read by a child of the test, so that
// one that does not end fails the test in time.
TEST_F(RemoteFiles, ATreeListingStaysInsideTheInstallation) {
  testsupport::TempDir outside("rfoutside");
  outside.write("secret", "s");
  outside.write("deeper/shadow", "s");
  a_.dir().write("tree/a.txt", "abc");
  a_.dir().write("tree/sub/c", "ccccc");
  for (const auto& [target, link] : std::vector<std::pair<std::string, std::string>>{
           {outside.path(), "tree/out"}, {outside.path() + "/secret", "tree/sub/secret"}, {".", "tree/x"},
           {".", "tree/y"}, {"..", "tree/sub/up"}})
    ASSERT_EQ(symlink(target.c_str(), (a_.root() + "/" + link).c_str()), 0) << link;
  for (int depth : {0, 2}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    Child c;
    ASSERT_TRUE(c.fork_run([&] {
      stream_dir* r = stream_opentree("localhost!${TSE}/tree", depth);
      if (!r) return 10;
      int type = 0;
      uint32_t perm = 0, size = 0;
      while (char* name = stream_readdir(r, 0, &type, &perm, &size)) printf("%s%s\n", name, type == 1 ? "/" : "");
      fflush(stdout);
      return stream_closedir(r) == 0 ? 0 : 11;
    }));
    std::set<std::string> names;
    const std::string all = c.rest(10000);
    EXPECT_EQ(c.wait(5000), 0) << all;
    for (size_t at = 0; at < all.size();) {
      size_t nl = all.find('\n', at);
      if (nl == std::string::npos) nl = all.size();
      std::string n = all.substr(at, nl - at);
      at = nl + 1;
      EXPECT_EQ(n.compare(0, a_.root().size() + 1, a_.root() + "/"), 0) << n;
      EXPECT_TRUE(names.insert(n.substr(std::min(n.size(), a_.root().size() + 1))).second) << n;
    }
    EXPECT_EQ(names, (std::set<std::string>{"tree/a.txt", "tree/sub/", "tree/sub/c", "tree/sub/up/", "tree/x/",
                                            "tree/y/"}));
  }
}

// The server's name of a file and the host must fit in 256 bytes together.
TEST_F(RemoteFiles, AServerNameThatDoesNotFitFailsTheOpen) {
  const std::string dir(250 - a_.root().size(), 'd');
  a_.dir().write(dir + "/f", "x");
  ASSERT_GT(strlen("localhost!") + a_.root().size() + 1 + dir.size() + 2, 255u);
  errno = 0;
  EXPECT_EQ(tolm_sopen(("localhost!${TSE}/" + dir + "/f").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  const std::string log = fslog(a_);
  EXPECT_EQ(requests(log, 100), 1u);
  EXPECT_EQ(requests(log, 101), 1u);  // closed again
  a_.dir().write("g", "x");
  STREAM* s = tolm_sopen("localhost!${TSE}/g", "r");  // still in step
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sgetc(s), 'x');
  sclose(s);
}

// The user-and-password form logs in by rexec with the name's own user. Its
// scrambled password may hold '@', '!' and ':': the host is found behind it,
// and the traces never show it.
TEST_F(RemoteFiles, TheUserAndPasswordFormByRexec) {
  // A password whose scrambled form holds all three.
  std::string plain, scr;
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint32_t x = 1;
  for (int i = 0; i < 200000 && plain.empty(); ++i) {
    std::string p(8, 'a');
    for (char& ch : p) {
      x = x * 1103515245u + 12345u;
      ch = alphabet[(x >> 16) % alphabet.size()];
    }
    std::string c = OtherHost::scrambled(p);
    if (c.find('@') != std::string::npos && c.find('!') != std::string::npos && c.find(':') != std::string::npos) {
      plain = p;
      scr = c;
    }
  }
  ASSERT_FALSE(plain.empty());
  a_.dir().write("users", "bob " + plain + "\n", 0600);
  Child rexecd;
  ASSERT_TRUE(rexecd.start(a_.rexecd_command()));
  const int port = OtherHost::ready_port(rexecd.line(), "rexecd");
  ASSERT_NE(port, 0);
  setenv("TOLM_REXEC_PORT", std::to_string(port).c_str(), 1);

  a_.dir().write("up/a@b", "at");
  client_.write("b", "a local file the last '@' would name");
  const std::string name = ":bob:" + scr + ":" + a_.root() + "@localhost!${TSE}/up/a@b";
  struct stat st;
  DEBUG_LEVEL = 0x400 | 0x80000;
  testsupport::OutputCapture traces;
  int rc = stream_stat(name.c_str(), &st);
  STREAM* s = tolm_sopen(name.c_str(), "r");
  const std::string err = traces.text();
  DEBUG_LEVEL = 0;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(st.st_size, 2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sgetc(s), 'a');
  EXPECT_EQ(std::string(get_last_exploded_fname_ptr()), "localhost!" + a_.root() + "/up/a@b");
  sclose(s);
  EXPECT_EQ(stream_unlink(name.c_str()), 0);
  EXPECT_FALSE(testsupport::exists(a_.root() + "/up/a@b"));
  EXPECT_TRUE(testsupport::exists(client_.path() + "/b"));
  EXPECT_NE(a_.log("rexecd.log").find("rexec user 'bob'"), std::string::npos);

  EXPECT_EQ(err.find(scr), std::string::npos) << err;
  const std::string masked = ":bob:" + std::string(32, '*') + ":" + a_.root();
  for (const std::string& t : {"\nNew format filename = '" + masked, "attach_process(" + masked + "@localhost!fs",
                               "explode: " + masked, "host_explode_node(" + masked, "\nhost_node(" + masked,
                               std::string("host_node(): logon_name(bob)\n"), "host_node(" + masked + "@localhost!${TSE}/up/a@b) host (localhost)\n"})
    EXPECT_NE(err.find(t), std::string::npos) << t << "\n" << err;
  for (const std::string& log : {fslog(a_), a_.log("rexecd.log"), read_file(client_.path() + "/log/al_tests.log")})
    EXPECT_EQ(log.find(scr), std::string::npos) << log;

  // The same host with another login is another server.
  EXPECT_EQ(stream_stat("localhost!${TSE}", &st), 0);
  EXPECT_EQ(server_pids(fslog(a_)).size(), 2u);
  rexecd.signal(SIGTERM);
}

// A local name and a name on a server of this host can name one file: a copy through streams would empty it by opening
// the destination, and a move would then remove it.
TEST_F(RemoteFiles, ACopyOrMoveOntoItselfUnderAnotherNameKeepsTheFile) {
  const std::string data = pattern(10000);
  const std::string local = a_.root() + "/f";
  const std::string remote = "localhost!${TSE}/f";
  struct Case {
    std::string from, to;
    bool move;
    int rc;
  };
  const Case cases[] = {
      {local, remote, false, 0},
      {local, remote, true, -1},
      {remote, local, false, 0},
      {remote, local, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + (c.move ? " moved to " : " copied to ") + c.to);
    a_.dir().write("f", data);
    errno = 0;
    const int rc = c.move ? stream_mv(c.from.c_str(), c.to.c_str()) : stream_cp(c.from.c_str(), c.to.c_str());
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(errno, EPERM);
    ASSERT_TRUE(testsupport::exists(local));
    EXPECT_EQ(read_file(local), data);
  }
  // A second file of the same size is copied as ever.
  a_.dir().write("g", std::string(data.size(), 'g'));
  EXPECT_EQ(stream_cp(local.c_str(), "localhost!${TSE}/g"), 0);
  EXPECT_EQ(read_file(a_.root() + "/g"), data);
}

}  // namespace
