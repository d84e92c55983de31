// Compressed files through the test driver, beside compress and gzip: round
// trips both ways, equal bytes, file replacement, every result code and the
// failures of reading and writing.
#include <dirent.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "compress_support.h"

namespace {

using namespace compress_test;

// The names in a folder, without "." and "..".
std::vector<std::string> names_in(const std::string& path) {
  std::vector<std::string> v;
  if (DIR* d = opendir(path.c_str())) {
    while (struct dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) v.push_back(e->d_name);
    closedir(d);
  }
  return v;
}

std::string bytes_of(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += char(b);
  return s;
}

Result drv(const std::vector<std::string>& args, const TempDir& dir, const std::string& in = "",
           const std::string& out = "", const std::function<void()>& setup = {}) {
  std::vector<std::string> argv = {driver()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, dir.path, in, out, setup);
}

// What a program writes to standard output for the given input file.
std::string output_of(const std::vector<std::string>& argv, const TempDir& dir, const std::string& in,
                      int* status = nullptr) {
  std::string out = dir / "stdout.tmp";
  Result r = run(argv, dir.path, in, out);
  if (status) *status = r.status;
  std::string s = read_file(out);
  unlink(out.c_str());
  return s;
}

std::vector<std::string> split(const std::string& opts) {
  std::vector<std::string> v;
  std::istringstream is(opts);
  for (std::string w; is >> w;) v.push_back(w);
  return v;
}

bool has_reset(const std::string& z) {
  CodeList cl = read_codes(z);
  if (!cl.block) return false;
  for (const Code& c : cl.codes)
    if (c.code == 256) return true;
  return false;
}

// The peer tests run once per input of the corpus, each case within its own
// time limit, with what its case must have compared.
struct PeerCase {
  const char* name;
  bool nine_bits;             // the peer's 9-bit file of it is read back by gzip, so we expand it too
  std::vector<int> compared;  // widths whose bytes must be compared with the peer's (17: its default)
};

const Input& input_named(const std::string& name) {
  for (const Input& in : corpus())
    if (name == in.name) return in;
  ADD_FAILURE() << "no input " << name;
  return corpus().front();
}

// What compress writes at every width, when gzip reads it back (else it is the
// peer's own fault), we expand too; whether that held at 9 bits.
bool we_read_the_peers_output(const Input& in) {
  TempDir dir;
  write_file(dir / "in", in.data);
  bool nine_bits = false;
  for (int bits = 9; bits <= 16; ++bits) {
    std::string z = output_of({"compress", "-c", "-b", std::to_string(bits), "in"}, dir, "");
    write_file(dir / "p.Z", z);
    if (output_of({"gzip", "-dc"}, dir, dir / "p.Z") != in.data) continue;
    if (bits == 9) nine_bits = true;
    EXPECT_TRUE(output_of({driver(), "-dc", "p.Z"}, dir, "") == in.data) << in.name << " -b " << bits;
  }
  return nine_bits;
}

// Up to the first reset our bytes are the peer's: 17 stands for the default
// width; repetitive/10 passes check points without a reset. At 9 bits the peer
// writes a code that does not fit once its table is full, which gzip refuses.
const PeerCase kPeerCases[] = {
    {"text", false, {14, 17}},       {"binary", false, {17}}, {"empty", true, {17}},      {"one", true, {9, 17}},
    {"repetitive", false, {10, 17}}, {"random", false, {17}}, {"resetting", false, {}},
};

class CompressPeers : public ::testing::TestWithParam<PeerCase> {};

// Our output expands to the input with our driver, compress -dc and gzip -dc,
// and a file compressed in place comes back.
TEST_P(CompressPeers, RoundTrips) {
  const Input& in = input_named(GetParam().name);
  TempDir dir;
  std::string src = dir / "in";
  write_file(src, in.data);
  for (const char* opts : {"", "-b9", "-b 12", "-b16", "-C", "-C -b9"}) {
    std::vector<std::string> args = split(opts);
    args.insert(args.begin(), "-c");
    args.push_back("in");
    args.insert(args.begin(), driver());
    int status = -1;
    std::string z = output_of(args, dir, "", &status);
    EXPECT_EQ(status, in.data.size() < 3 || in.name == std::string("random") ? 2 : 0) << in.name << " " << opts;
    if (in.name == std::string("resetting") && !*opts) {
      EXPECT_TRUE(has_reset(z));
    }
    write_file(dir / "in.Z", z);
    EXPECT_TRUE(output_of({driver(), "-dc", "in.Z"}, dir, "") == in.data) << in.name << " " << opts;
    EXPECT_TRUE(output_of({"compress", "-dc"}, dir, dir / "in.Z") == in.data) << "compress -dc, " << in.name << " "
                                                                               << opts;
    EXPECT_TRUE(output_of({"gzip", "-dc"}, dir, dir / "in.Z") == in.data) << "gzip -dc, " << in.name << " " << opts;
  }
  // In place, forced (random data and tiny files grow), and back.
  EXPECT_EQ(drv({"-f", "in"}, dir).status, 0) << in.name;
  EXPECT_FALSE(exists(dir / "in"));
  EXPECT_EQ(drv({"-d", "in"}, dir).status, 0) << in.name;
  EXPECT_TRUE(read_file(dir / "in") == in.data) << in.name;
  EXPECT_FALSE(exists(dir / "in.Z"));
}

// What compress writes (and itself reads back) we expand, at every width.
TEST_P(CompressPeers, WeReadThePeersOutput) {
  EXPECT_EQ(we_read_the_peers_output(input_named(GetParam().name)), GetParam().nine_bits);
}

// A short text too, whose 9-bit file the peer writes right.
TEST(CompressPeerFiles, WeReadThePeersOutputOfAShortText) {
  EXPECT_TRUE(we_read_the_peers_output({"short", text(200, 21)}));
}

// Up to the first reset our bytes are the peer's (the peer keeps the table at a
// ratio equal to the last one, so past it the two may part).
TEST_P(CompressPeers, SameBytesWithoutReset) {
  const Input& in = input_named(GetParam().name);
  TempDir dir;
  std::vector<int> compared;
  write_file(dir / "in", in.data);
  for (int bits = 9; bits <= 17; ++bits) {
    std::vector<std::string> opts = {"-c"};
    if (bits <= 16) opts = {"-c", "-b", std::to_string(bits)};
    opts.push_back("in");
    std::vector<std::string> ours = opts, theirs = opts;
    ours.insert(ours.begin(), driver());
    theirs.insert(theirs.begin(), "compress");
    std::string a = output_of(ours, dir, ""), b = output_of(theirs, dir, "");
    write_file(dir / "p.Z", b);
    if (has_reset(a) || output_of({"gzip", "-dc"}, dir, dir / "p.Z") != in.data) continue;
    EXPECT_TRUE(a == b) << in.name << (bits <= 16 ? " -b " + std::to_string(bits) : " default");
    compared.push_back(bits);
  }
  for (int must : GetParam().compared)
    EXPECT_NE(std::find(compared.begin(), compared.end(), must), compared.end()) << in.name << "/" << must;
}

INSTANTIATE_TEST_SUITE_P(Inputs, CompressPeers, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<PeerCase>& i) { return std::string(i.param.name); });

TEST(CompressFiles, ReplacesTheInput) {
  TempDir dir;
  std::string in = text(60000);
  write_file(dir / "a", in);
  chmod((dir / "a").c_str(), 0640);
  struct timespec t[2] = {{1000000000, 0}, {1234567890, 0}};
  utimensat(AT_FDCWD, (dir / "a").c_str(), t, 0);
  Result r = drv({"-u", "a"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("a: Compression: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" -- replaced with a.Z"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir / "a"));
  struct stat st;
  ASSERT_EQ(stat((dir / "a.Z").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  // Decompressing the name a opens a.Z and writes a.
  r = drv({"-d", "-u", "a"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("a.Z:  -- replaced with a"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "a"), in);
  EXPECT_FALSE(exists(dir / "a.Z"));
  ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  // A 12-bit file expands with the default options; "quotes" around a name go.
  EXPECT_EQ(drv({"-b", "12", "\"a\""}, dir).status, 0);
  EXPECT_EQ(read_file(dir / "a.Z")[2], char(0x8C));
  EXPECT_EQ(drv({"-d", "a.Z"}, dir).status, 0);
  EXPECT_EQ(read_file(dir / "a"), in);
  // Several files to standard output, one stream after the other.
  write_file(dir / "b", text(3000, 30));
  std::string za = output_of({driver(), "-c", "a"}, dir, ""), zb = output_of({driver(), "-c", "b"}, dir, "");
  int status = -1;
  EXPECT_EQ(output_of({driver(), "-c", "a", "b"}, dir, "", &status), za + zb);
  EXPECT_EQ(status, 0);
  // An existing output file is overwritten.
  write_file(dir / "a.Z", "old");
  EXPECT_EQ(drv({"a"}, dir).status, 0);
  EXPECT_EQ(output_of({"gzip", "-dc"}, dir, dir / "a.Z"), in);
  // Standard input to standard output, both ways.
  write_file(dir / "b", in);
  std::string z = output_of({driver()}, dir, dir / "b");
  write_file(dir / "b.Z", z);
  EXPECT_EQ(output_of({driver(), "-d"}, dir, dir / "b.Z"), in);
  EXPECT_EQ(output_of({driver(), "-dn"}, dir, ""), "");
  std::string raw = output_of({driver(), "-n"}, dir, dir / "b");
  write_file(dir / "b.raw", raw);
  EXPECT_EQ(output_of({driver(), "-dn"}, dir, dir / "b.raw"), in);
}

// A file that grows gives 2 and stays; forced, it is replaced and the .Z has
// its mode and times. The list stops at the first file whose result is not 0.
TEST(CompressFiles, NothingSaved) {
  TempDir dir;
  std::string rnd = random_bytes(20000);
  write_file(dir / "r", rnd);
  write_file(dir / "t", text(20000));
  chmod((dir / "r").c_str(), 0604);
  struct timespec t[2] = {{1000000000, 0}, {1111111111, 0}};
  utimensat(AT_FDCWD, (dir / "r").c_str(), t, 0);
  Result r = drv({"-u", "r", "t"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("r: Compression: -"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" -- file unchanged"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "r"), rnd);
  EXPECT_FALSE(exists(dir / "r.Z"));
  EXPECT_TRUE(exists(dir / "t"));
  EXPECT_FALSE(exists(dir / "t.Z"));

  EXPECT_EQ(drv({"-f", "r", "t"}, dir).status, 0);
  EXPECT_FALSE(exists(dir / "r"));
  EXPECT_TRUE(exists(dir / "t.Z"));
  struct stat st;
  ASSERT_EQ(stat((dir / "r.Z").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1111111111);
  EXPECT_EQ(output_of({driver(), "-dc", "r"}, dir, ""), rnd);
}

struct ResultCase {
  const char* what;
  std::vector<std::string> args;
  int status;
  const char* message;  // part of standard error
};

TEST(CompressFiles, ResultCodes) {
  TempDir dir;
  const std::string in = text(30000);
  write_file(dir / "a", in);
  write_file(dir / "x.Z", "this is no compressed file");
  write_file(dir / "w.Z", bytes_of({0x1F, 0x9D, 0x91, 0x61, 0x00}));
  write_file(dir / "n.Z", bytes_of({0x1F, 0x9D, 0x88, 0x61, 0x00}));
  write_file(dir / "s.Z", bytes_of({0x1F, 0x9D}));
  write_file(dir / "c.Z", bytes_of({0x1F, 0x9D, 0x90, 0x61, 0x06, 0x02}));  // 'a' then code 259
  write_file(dir / "l", in);
  ASSERT_EQ(link((dir / "l").c_str(), (dir / "l2").c_str()), 0);
  // Files that open but cannot be read: the driver's own memory from address 0.
  ASSERT_EQ(symlink("/proc/self/mem", (dir / "d").c_str()), 0);
  mkdir((dir / "e.Z").c_str(), 0755);
  ASSERT_EQ(symlink("/proc/self/mem", (dir / "f.Z").c_str()), 0);
  write_file(dir / "e", in);
  const std::string long_name(510, 'n');  // fits the 512-byte name, but not with ".Z"
  unsetenv("LANMOR_NO_SUCH_VARIABLE");
  const ResultCase cases[] = {
      {"compressing a .Z name", {"x.Z"}, 3, "x.Z already has .Z suffix -- no change"},
      {"a missing file", {"missing"}, 5, "Could not open missing"},
      {"a name that cannot be expanded", {"${LANMOR_NO_SUCH_VARIABLE}/a"}, 5,
       "Unable to expand ${LANMOR_NO_SUCH_VARIABLE}/a"},
      {"a name without room for .Z", {long_name}, 5, "Unable to expand nnnn"},
      {"an output that cannot be opened", {"e"}, 7, "Could not open e.Z. Skipping file"},
      {"bad magic", {"-d", "x"}, 8, "x.Z: not in compressed format"},
      {"a header of two bytes", {"-d", "s"}, 8, "s.Z: not in compressed format"},
      {"a width below 9", {"-d", "n"}, 8, "n.Z: not in compressed format"},
      {"a width above 16", {"-d", "w.Z"}, 9, "w.Z: compressed with 17 bits, can only handle 16 bits"},
      {"a code outside the table", {"-d", "c"}, 14, "c.Z: not in compressed format"},
      {"other links", {"-u", "l"}, 13, "l:  -- has 1 other links: unchanged"},
      {"a read error", {"d"}, 8, "Error in reading d. errno = 5"},
      {"a read error while expanding", {"-dn", "f"}, 8, "Error in reading f.Z. errno = 5"},
      {"an unknown flag", {"-x", "a"}, 1, "Unknown flag: 'x'; "},
      {"no width", {"a", "-b"}, 1, "Missing maxbits"},
  };
  for (const ResultCase& k : cases) {
    Result r = drv(k.args, dir);
    EXPECT_EQ(r.status, k.status) << k.what;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << k.what << ": " << r.err;
  }
  // Nothing was replaced or left behind.
  EXPECT_EQ(read_file(dir / "a"), in);
  EXPECT_EQ(read_file(dir / "l"), in);
  EXPECT_EQ(read_file(dir / "e"), in);
  for (const char* gone : {"x", "s", "n", "w", "c", "f", "l.Z", "d.Z", "missing.Z"}) EXPECT_FALSE(exists(dir / gone)) << gone;
  for (const char* kept : {"x.Z", "s.Z", "n.Z", "w.Z", "c.Z", "l2", "d"}) EXPECT_TRUE(exists(dir / kept)) << kept;
  // The width message of standard input.
  Result r = drv({"-d"}, dir, dir / "w.Z");
  EXPECT_EQ(r.status, 9);
  EXPECT_NE(r.err.find("stdin: compressed with 17 bits, can only handle 16 bits"), std::string::npos) << r.err;
}

// A FIFO is no regular file (12). While it is being read its output is a
// private file of its own beside the output's name, readable by its owner
// only; a file of the output's name keeps its bytes and mode meanwhile and
// after the run, which removes its private file.
TEST(CompressFiles, PrivateOutputAndNoRegularFile) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "an existing output" : "no output");
    TempDir dir;
    std::string fifo = dir / "p", out = dir / "p.Z", gate = dir / "gate";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    if (existing) {
      write_file(out, "old");
      chmod(out.c_str(), 0644);
    }
    pid_t pid = fork();
    if (pid == 0) {
      // Writes, then keeps the FIFO open until the parent has looked.
      int fd = open(fifo.c_str(), O_WRONLY);
      std::string data = text(5000);
      if (fd < 0 || write(fd, data.data(), data.size()) != ssize_t(data.size())) _exit(1);
      for (int i = 0; i < 2000 && !exists(gate); ++i) usleep(10000);
      _exit(0);
    }
    Result r;
    std::thread t([&] { r = drv({"-u", "p"}, dir); });
    // The private file appears when the output opens, before any byte is read.
    std::string made;
    for (int i = 0; i < 2000 && made.empty(); ++i) {
      for (const std::string& n : names_in(dir.path))
        if (n != "p" && n != "p.Z") made = n;
      if (made.empty()) usleep(10000);
    }
    struct stat st {};
    EXPECT_EQ(made.rfind(".p.Z.", 0), 0u) << made;
    EXPECT_EQ(stat((dir / made).c_str(), &st), 0) << made;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << made;
    EXPECT_EQ(st.st_uid, geteuid());
    if (existing) {
      EXPECT_EQ(read_file(out), "old");
      ASSERT_EQ(stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
    } else {
      EXPECT_FALSE(exists(out));
    }
    write_file(gate, "");
    t.join();
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(r.status, 12);
    EXPECT_NE(r.err.find("p:  -- not a regular file: unchanged"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / made));
    if (existing) {
      EXPECT_EQ(read_file(out), "old");
    } else {
      EXPECT_FALSE(exists(out));
    }
  }
}

void limit_file_size(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit rl = {bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &rl);
}

// A write error removes the partial output and keeps the input, both in the
// middle of the data and in the last buffer, which only the close writes.
TEST(CompressFiles, WriteErrorOnAFile) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"compressing, in the middle", text(400000), {"a"}, "a.Z"},
      {"compressing, the last buffer", text(20000), {"a"}, "a.Z"},
      {"expanding, in the middle", text(400000), {"-d", "a"}, "a"},
  };
  for (const Case& k : cases) {
    std::string src = k.args[0] == "-d" ? "a.Z" : "a";
    std::string data = k.data;
    if (src == "a.Z") {
      write_file(dir / "t", k.data);
      data = output_of({driver(), "-c", "t"}, dir, "");
    }
    write_file(dir / src, data);
    Result r = drv(k.args, dir, "", "", [] { limit_file_size(4096); });
    EXPECT_EQ(r.status, 7) << k.what;
    EXPECT_NE(r.err.find("An error occured when writing to output stream"), std::string::npos) << k.what << r.err;
    EXPECT_FALSE(exists(dir / k.out)) << k.what;
    EXPECT_TRUE(read_file(dir / src) == data) << k.what;
    unlink((dir / src).c_str());
  }
}

// Writing to standard output fails: nothing is removed, neither the input nor
// a file that has the output's name.
TEST(CompressFiles, WriteErrorOnStandardOutput) {
  TempDir dir;
  std::string in = text(100000);
  write_file(dir / "a", in);
  std::string z = output_of({driver(), "-c", "a"}, dir, "");
  write_file(dir / "a.Z", z);

  Result r = drv({"-c", "a"}, dir, "", "/dev/full");
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(r.err.find("An error occured when writing to output stream"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "a"), in);
  EXPECT_EQ(read_file(dir / "a.Z"), z);

  r = drv({"-dc", "a.Z"}, dir, "", "/dev/full");
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(read_file(dir / "a"), in);
  EXPECT_EQ(read_file(dir / "a.Z"), z);

  r = drv({}, dir, dir / "a", "/dev/full");
  EXPECT_EQ(r.status, 7);

  // Into a pipe nobody reads (SIGPIPE ignored, as a caller may have it).
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  r = drv({"-dc", "a.Z"}, dir, "", "", [&] {
    signal(SIGPIPE, SIG_IGN);
    dup2(p[1], 1);
  });
  close(p[1]);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(read_file(dir / "a"), in);
  EXPECT_EQ(read_file(dir / "a.Z"), z);

  // -c leaves an existing file of the output's name alone.
  write_file(dir / "a.Z", "keep me");
  EXPECT_EQ(output_of({driver(), "-c", "a"}, dir, ""), z);
  EXPECT_EQ(read_file(dir / "a.Z"), "keep me");
  EXPECT_EQ(read_file(dir / "a"), in);
}

// An output name that is the input under another name (a hard or a symbolic
// link, either way round, compressing and expanding) is refused before
// anything is written: the input keeps its bytes.
TEST(CompressFiles, AnOutputThatIsTheInputIsRefused) {
  TempDir dir;
  const std::string in = text(30000);
  write_file(dir / "t", in);
  const std::string z = output_of({driver(), "-c", "t"}, dir, "");
  struct Case {
    const char* what;
    const char* file;    // written with its data
    const char* link;    // made a link to `to`
    const char* to;
    bool symbolic;
    std::vector<std::string> args;
    const char* output;  // named in the report
  } cases[] = {
      {"compressing, x.Z a hard link to x", "x", "x.Z", "x", false, {"x"}, "x.Z"},
      {"compressing, x.Z a symbolic link to x", "x", "x.Z", "x", true, {"x"}, "x.Z"},
      {"compressing, x a symbolic link to x.Z", "x.Z", "x", "x.Z", true, {"x"}, "x.Z"},
      {"expanding, x a hard link to x.Z", "x.Z", "x", "x.Z", false, {"-d", "x"}, "x"},
      {"expanding, x a symbolic link to x.Z", "x.Z", "x", "x.Z", true, {"-d", "x.Z"}, "x"},
      {"expanding, x.Z a symbolic link to x", "x", "x.Z", "x", true, {"-d", "x"}, "x"},
  };
  for (const Case& k : cases) {
    const bool expanding = k.args[0] == "-d";
    const std::string data = expanding ? z : in;
    write_file(dir / k.file, data);
    if (k.symbolic)
      ASSERT_EQ(symlink(k.to, (dir / k.link).c_str()), 0) << k.what;
    else
      ASSERT_EQ(link((dir / k.to).c_str(), (dir / k.link).c_str()), 0) << k.what;
    Result r = drv(k.args, dir);
    EXPECT_EQ(r.status, 7) << k.what;
    EXPECT_NE(r.err.find(std::string("Could not open ") + k.output + ". Skipping file"), std::string::npos)
        << k.what << ": " << r.err;
    EXPECT_TRUE(read_file(dir / k.file) == data) << k.what;
    EXPECT_TRUE(exists(dir / k.link)) << k.what;
    unlink((dir / "x").c_str());
    unlink((dir / "x.Z").c_str());
  }
  // An ordinary output of the same size is still replaced.
  write_file(dir / "x", in);
  write_file(dir / "x.Z", std::string(in.size(), 'o'));
  EXPECT_EQ(drv({"-f", "x"}, dir).status, 0);
  EXPECT_TRUE(read_file(dir / "x.Z") == z);
  EXPECT_FALSE(exists(dir / "x"));
  // So is a regular file behind a symbolic link of the output's name: the
  // data go into it and the link stays.
  unlink((dir / "x.Z").c_str());
  write_file(dir / "x", in);
  write_file(dir / "other", std::string(in.size(), 'o'));
  ASSERT_EQ(symlink("other", (dir / "x.Z").c_str()), 0);
  EXPECT_EQ(drv({"-f", "x"}, dir).status, 0);
  EXPECT_TRUE(read_file(dir / "other") == z);
  struct stat st {};
  ASSERT_EQ(lstat((dir / "x.Z").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(exists(dir / "x"));
}

// The output belongs to whoever runs the program: a set-user-id or
// set-group-id bit of an input owned by another user or group is not carried
// over, so that a program run by root makes no set-user-id file of root's out
// of another user's bytes. The other permission bits and an owner's own
// set-user-id bit are carried over.
TEST(CompressFiles, SetIdBitsOfAnotherOwnersInputAreNotCarriedOver) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving the input to another owner needs root";
  }
  TempDir dir;
  const std::string script = "#!/bin/sh\n" + text(20000);
  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    mode_t want;
  } cases[] = {
      {"another owner and group", 65534, 65534, 0755},
      {"another owner", 65534, getegid(), 02755},
      {"another group", geteuid(), 65534, 04755},
      {"the same owner and group", geteuid(), getegid(), 06755},
  };
  for (const Case& k : cases)
    for (bool expanding : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (expanding ? ", expanding" : ", compressing"));
      const std::string in = expanding ? "p.Z" : "p", out = expanding ? "p" : "p.Z";
      write_file(dir / "p", script);
      if (expanding) {
        ASSERT_EQ(drv({"p"}, dir).status, 0);
      }
      ASSERT_EQ(chown((dir / in).c_str(), k.uid, k.gid), 0);
      ASSERT_EQ(chmod((dir / in).c_str(), 06755), 0);
      ASSERT_EQ(drv(expanding ? std::vector<std::string>{"-d", "p"} : std::vector<std::string>{"p"}, dir).status, 0);
      struct stat st {};
      ASSERT_EQ(stat((dir / out).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(st.st_mode & 07777, k.want);
      unlink((dir / out).c_str());
    }
}

// An existing file of the output's name keeps its bytes when the run fails or
// saves nothing: the output is written under a private name and only a run
// that replaces its input renames it over that file. No private file stays.
TEST(CompressFiles, AnExistingOutputOfAFailedRunIsKept) {
  TempDir dir;
  const std::string in = text(400000);
  write_file(dir / "t", in);
  const std::string z = output_of({driver(), "-c", "t"}, dir, "");
  unlink((dir / "t").c_str());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string file, data;  // the input and its bytes
    const char* output;      // the output's name, a file of the user's (or a link to "other")
    bool link;
    int status;
    bool limited;  // the run may write 4096 bytes only
  } cases[] = {
      {"compressing what saves nothing", {"x"}, "x", random_bytes(5000), "x.Z", false, 2, false},
      {"compressing, a write error", {"x"}, "x", in, "x.Z", false, 7, true},
      {"expanding no compressed file", {"-d", "x"}, "x.Z", "this is no compressed file", "x", false, 8, false},
      {"expanding, a write error", {"-d", "x"}, "x.Z", z, "x", false, 7, true},
      {"compressing, the output's name a link", {"x"}, "x", random_bytes(5000), "x.Z", true, 2, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    write_file(dir / k.file, k.data);
    const std::string users = k.link ? dir / "other" : dir / k.output;
    write_file(users, "the user's own file");
    chmod(users.c_str(), 0644);
    if (k.link) {
      ASSERT_EQ(symlink("other", (dir / k.output).c_str()), 0);
    }
    Result r = drv(k.args, dir, "", "", [&] {
      if (k.limited) limit_file_size(4096);
    });
    EXPECT_EQ(r.status, k.status) << r.err;
    EXPECT_EQ(read_file(users), "the user's own file");
    struct stat st {};
    ASSERT_EQ(stat(users.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(lstat((dir / k.output).c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), k.link);
    EXPECT_TRUE(read_file(dir / k.file) == k.data);
    EXPECT_EQ(names_in(dir.path).size(), k.link ? 3u : 2u) << "a private file was left";
    std::string cmd = "rm -f '" + (dir / k.file) + "' '" + (dir / k.output) + "' '" + (dir / "other") + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
}

// Two runs on one file at once: the output name is held by the run that
// opened it first until that run has replaced its input, and a second run is
// refused with "Could not open <name>. Skipping file" (7) without touching
// the output or the input. Whichever way the two meet, the data survive in the
// input or in a whole output.
TEST(CompressFiles, TwoRunsOnOneFileKeepTheData) {
  TempDir dir;
  const std::string data = text(1000000, 9);
  // A run in progress holds its output: here this test holds it.
  write_file(dir / "x", data);
  write_file(dir / "x.Z", "being written");
  int fd = open((dir / "x.Z").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  for (const char* what : {"compressing", "expanding"}) {
    SCOPED_TRACE(what);
    const bool expanding = what[0] == 'e';
    if (expanding) {
      rename((dir / "x").c_str(), (dir / "keep").c_str());
      write_file(dir / "y.Z", output_of({driver(), "-c", "keep"}, dir, ""));
      ASSERT_EQ(symlink("x.Z", (dir / "y").c_str()), 0);  // the output of y.Z is the held file
    }
    Result r = drv(expanding ? std::vector<std::string>{"-d", "y"} : std::vector<std::string>{"x"}, dir);
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.err.find(std::string("Could not open ") + (expanding ? "y" : "x.Z") + ". Skipping file"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(read_file(dir / "x.Z") == "being written");
    EXPECT_TRUE(exists(dir / (expanding ? "y.Z" : "x")));
  }
  close(fd);
  // A run in progress holds its input (its open file, by flock) also while
  // its output has no name yet: a second run on that input is refused before
  // it makes anything.
  for (const char* name : {"x", "x.Z", "y", "y.Z", "keep"}) unlink((dir / name).c_str());
  write_file(dir / "x", data);
  fd = open((dir / "x").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  Result held = drv({"x"}, dir);
  EXPECT_EQ(held.status, 7);
  EXPECT_NE(held.err.find("Could not open x.Z. Skipping file"), std::string::npos) << held.err;
  EXPECT_TRUE(read_file(dir / "x") == data);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"x"});
  close(fd);
  // Two real runs at once, a few times over.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    for (const char* name : {"x", "x.Z"}) unlink((dir / name).c_str());
    write_file(dir / "x", data);
    Result a, b;
    std::thread ta([&] { a = drv({"x"}, dir); });
    std::thread tb([&] { b = drv({"x"}, dir); });
    ta.join();
    tb.join();
    EXPECT_TRUE(a.status == 0 || b.status == 0) << a.err << b.err;
    if (exists(dir / "x")) {
      EXPECT_TRUE(read_file(dir / "x") == data);
    } else {
      ASSERT_TRUE(exists(dir / "x.Z"));
      EXPECT_TRUE(output_of({driver(), "-dc", "x.Z"}, dir, "") == data);
    }
  }
}

// An output name that is a symbolic link leading nowhere is refused before
// anything is made: no file appears where it points (which a failure would
// have left behind, after removing the link), the link and the input stay.
TEST(CompressFiles, AnOutputThatIsADanglingLinkIsRefused) {
  TempDir dir;
  const std::string in = text(30000);
  write_file(dir / "t", in);
  const std::string z = output_of({driver(), "-c", "t"}, dir, "");
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> args;
    const char *file, *output;
  } cases[] = {
      {"compressing", in, {"x"}, "x", "x.Z"},
      {"compressing what does not shrink", random_bytes(5000), {"x"}, "x", "x.Z"},
      {"expanding", z, {"-d", "x"}, "x.Z", "x"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    write_file(dir / k.file, k.data);
    ASSERT_EQ(symlink("nowhere", (dir / k.output).c_str()), 0);
    Result r = drv(k.args, dir);
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.err.find(std::string("Could not open ") + k.output + ". Skipping file"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / "nowhere"));
    struct stat st {};
    ASSERT_EQ(lstat((dir / k.output).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(read_file(dir / k.file) == k.data);
    for (const char* name : {k.file, k.output, "nowhere"}) unlink((dir / name).c_str());
  }
}

// An output name that is there and is no regular file (this test's own node
// of the null device, a symbolic link to it, a FIFO, a folder) is refused
// before anything is written: the input keeps its data, the output name stays
// what it was (the node keeps its mode), nothing waits for a FIFO's reader.
TEST(CompressFiles, AnOutputThatIsNoRegularFileIsRefused) {
  TempDir dir;
  const std::string in = text(30000);
  write_file(dir / "t", in);
  const std::string z = output_of({driver(), "-c", "t"}, dir, "");
  if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "mknod: " << strerror(errno) << " (device nodes need root)";
  chmod((dir / "null").c_str(), 0666);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  } kinds[] = {
      {"device node", [&](const std::string& p) { ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); }},
      {"link to a device node", [&](const std::string& p) { ASSERT_EQ(symlink((dir / "null").c_str(), p.c_str()), 0); }},
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
      {"folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
  };
  for (const Case& k : kinds)
    for (bool expanding : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (expanding ? ", expanding" : ", compressing"));
      const std::string file = expanding ? "x.Z" : "x", output = expanding ? "x" : "x.Z";
      const std::string data = expanding ? z : in;
      write_file(dir / file, data);
      k.make(dir / output);
      struct stat before {};
      ASSERT_EQ(lstat((dir / output).c_str(), &before), 0);
      std::vector<std::string> argv = {driver()};
      if (expanding) argv.push_back("-d");
      argv.push_back(file);
      Result r = run(argv, dir.path, "", "", {}, 30);
      EXPECT_EQ(r.status, 7);
      EXPECT_NE(r.err.find("Could not open " + output + ". Skipping file"), std::string::npos) << r.err;
      EXPECT_TRUE(read_file(dir / file) == data);
      struct stat after {};
      ASSERT_EQ(lstat((dir / output).c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_ino, before.st_ino);
      struct stat node {};
      ASSERT_EQ(stat((dir / "null").c_str(), &node), 0);
      EXPECT_EQ(node.st_mode & 07777, 0666u);
      std::string cmd = "rm -rf '" + (dir / file) + "' '" + (dir / output) + "'";
      ASSERT_EQ(system(cmd.c_str()), 0);
    }
}

// A header that is not in compressed format on standard input, over a pipe and
// from a file, gets the one report of a bad header.
TEST(CompressFiles, ABadHeaderOnStandardInput) {
  TempDir dir;
  // Nothing at all, a header cut short, other bytes.
  for (const std::string& data : {std::string(""), bytes_of({0x1F, 0x9D}), std::string("this is no compressed file")}) {
    write_file(dir / "in", data);
    Result file = drv({"-d"}, dir, dir / "in");
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    if (fork() == 0) {
      close(p[0]);
      if (!data.empty() && write(p[1], data.data(), data.size()) != ssize_t(data.size())) _exit(1);
      _exit(0);
    }
    close(p[1]);
    Result piped = drv({"-d"}, dir, "", "", [&] { dup2(p[0], 0); });
    close(p[0]);
    wait(nullptr);
    for (const Result* r : {&file, &piped}) {
      const char* how = r == &file ? "file" : "pipe";
      EXPECT_EQ(r->status, 8) << how << " " << data.size();
      EXPECT_NE(r->err.find("stdin: not in compressed format"), std::string::npos) << how << ": " << r->err;
      EXPECT_EQ(r->err.find("Error in reading"), std::string::npos) << how << ": " << r->err;
    }
  }
}

// A name that ends in something other than ".Z" gets ".Z" appended.
TEST(CompressFiles, DotZInsideTheName) {
  TempDir dir;
  std::string in = text(5000);
  write_file(dir / "a.Zip", in);
  EXPECT_EQ(drv({"a.Zip"}, dir).status, 0);
  EXPECT_TRUE(exists(dir / "a.Zip.Z"));
  EXPECT_EQ(drv({"-d", "a.Zip"}, dir).status, 0);
  EXPECT_EQ(read_file(dir / "a.Zip"), in);
  EXPECT_FALSE(exists(dir / "a.Zip.Z"));
}

}  // namespace
