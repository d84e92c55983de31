// Helpers of the compressed-file tests: generated inputs, streams over strings,
// a reader of the code stream, and a runner for the driver and the peers.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stream.h"

// This build's test driver program (written by CMake).
extern const char COMPRESS_DRIVER[];

namespace compress_test {

// Deterministic pseudo-random numbers.
struct Rng {
  uint64_t x;
  explicit Rng(uint64_t seed) : x(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return uint32_t(x >> 16);
  }
};

// Words of a vocabulary drawn by seed, separated by blanks and line ends.
inline std::string text(size_t n, uint64_t seed = 1, int words = 2000) {
  Rng r(seed);
  std::vector<std::string> vocab;
  for (int i = 0; i < words; ++i) {
    std::string w;
    int len = 2 + int(r.next() % 8);
    for (int k = 0; k < len; ++k) w += char('a' + r.next() % 26);
    vocab.push_back(w);
  }
  std::string s;
  while (s.size() < n) {
    s += vocab[r.next() % vocab.size()];
    s += r.next() % 12 == 0 ? '\n' : ' ';
  }
  s.resize(n);
  return s;
}

// Records of a binary file: counters, small integers, a name, padding.
inline std::string binary(size_t n, uint64_t seed = 2) {
  Rng r(seed);
  std::string s;
  for (uint32_t i = 0; s.size() < n; ++i) {
    uint8_t rec[32] = {};
    memcpy(rec, &i, 4);
    uint32_t v = r.next() % 1000;
    memcpy(rec + 4, &v, 4);
    rec[8] = uint8_t(r.next() % 4);
    for (int k = 0; k < 8; ++k) rec[12 + k] = uint8_t('A' + (i + k) % 20);
    rec[31] = 0xFF;
    s.append(reinterpret_cast<char*>(rec), sizeof rec);
  }
  s.resize(n);
  return s;
}

inline std::string random_bytes(size_t n, uint64_t seed = 3) {
  Rng r(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(r.next());
  return s;
}

// Text whose vocabulary changes halfway: the ratio drops and the table is reset.
inline std::string changing_text(size_t n) { return text(n / 2, 11, 3000) + text(n - n / 2, 12, 300); }

struct Input {
  const char* name;
  std::string data;
};

// The round-trip corpus.
inline const std::vector<Input>& corpus() {
  static const std::vector<Input> c = {
      {"text", text(150000)},
      {"binary", binary(100000)},
      {"empty", ""},
      {"one", "a"},
      {"repetitive", std::string(1 << 20, 'x')},
      {"random", random_bytes(65536)},
      {"resetting", changing_text(600000)},
  };
  return c;
}

// A read stream over a string that ends like a file (a read of 0 at the end).
struct Source {
  std::string data;
  size_t pos = 0;
  size_t fail_at = SIZE_MAX;  // a read at or past this offset fails
};

inline int32_t source_read(intptr_t h, void* buf, int32_t n) {
  auto* s = reinterpret_cast<Source*>(h);
  if (s->pos >= s->fail_at) {
    errno = EIO;
    return -1;
  }
  size_t end = std::min(s->data.size(), s->fail_at);
  size_t k = std::min(size_t(n), end - std::min(end, s->pos));
  memcpy(buf, s->data.data() + s->pos, k);
  s->pos += k;
  return int32_t(k);
}

inline int no_close(intptr_t) { return 0; }

inline STREAM* open_source(Source* s, int bufsize = 4096) {
  return screate_remote(reinterpret_cast<intptr_t>(s), "rb", 0, bufsize, source_read, nullptr, nullptr, no_close,
                        nullptr);
}

// A write stream appending to a string; a sink with a limit fails past it.
struct Sink {
  std::string data;
  size_t limit = SIZE_MAX;
};

inline int32_t sink_write(intptr_t h, const void* buf, int32_t n) {
  auto* s = reinterpret_cast<Sink*>(h);
  if (s->data.size() + size_t(n) > s->limit) {
    errno = ENOSPC;
    return -1;
  }
  s->data.append(static_cast<const char*>(buf), size_t(n));
  return n;
}

inline STREAM* open_sink(Sink* s, int bufsize = 4096) {
  return screate_remote(reinterpret_cast<intptr_t>(s), "wb", 0, bufsize, nullptr, sink_write, nullptr, no_close,
                        nullptr);
}

// One code of a stream with the width it was read at, and the count of
// input bytes that all codes up to it stand for.
struct Code {
  int32_t code;
  int width;
  int64_t in_count;
};

// Reads the codes of a .Z stream written with `maxbits` (and block mode) the
// way the format defines them, independently of the library: 9-bit codes at
// first, a wider code once the next free code passes the largest code of the
// width, each width and each reset starting a new group of width bytes.
// Codes outside the table end the list with ok = false.
struct CodeList {
  std::vector<Code> codes;
  bool ok = true;
  int maxbits = 16;
  bool block = true;
};

inline CodeList read_codes(const std::string& z, bool header = true, int maxbits = 16, bool block = true) {
  CodeList out;
  size_t pos = 0;
  if (header) {
    if (z.size() < 3) {
      out.ok = false;
      return out;
    }
    maxbits = z[2] & 0x1F;
    block = z[2] & 0x80;
    pos = 3;
  }
  out.maxbits = maxbits;
  out.block = block;
  const int32_t maxmax = int32_t(1) << maxbits;
  int n = 9;
  int32_t maxcode = 511;
  int32_t free_ent = block ? 257 : 256;
  std::vector<int64_t> len(size_t(maxmax) + 1, 1);
  std::vector<uint8_t> group;
  size_t bit = 0;
  bool reset = false;
  bool fresh = true;  // the next code is the first since the start or a reset
  int64_t count = 0;
  int32_t prev = 0;
  for (;;) {
    if (reset || bit + size_t(n) > group.size() * 8 || free_ent > maxcode) {
      if (free_ent > maxcode) {
        ++n;
        maxcode = n == maxbits ? maxmax : (int32_t(1) << n) - 1;
      }
      if (reset) {
        n = 9;
        maxcode = 511;
        reset = false;
      }
      size_t k = std::min(size_t(n), z.size() - pos);
      group.assign(z.begin() + long(pos), z.begin() + long(pos + k));
      pos += k;
      bit = 0;
      if (group.size() * 8 < size_t(n)) break;
    }
    int32_t code = 0;
    for (int b = 0; b < n; ++b, ++bit)
      if (group[bit / 8] >> (bit % 8) & 1) code |= int32_t(1) << b;
    if (block && code == 256) {
      out.codes.push_back({code, n, count});
      reset = true;
      free_ent = 257;
      fresh = true;
      continue;
    }
    int64_t l = 1;
    if (fresh) {
      if (code >= 256) {
        out.ok = false;
        break;
      }
      fresh = false;
    } else {
      if (code > free_ent || (code == free_ent && free_ent >= maxmax)) {
        out.ok = false;
        break;
      }
      l = code == free_ent ? len[size_t(prev)] + 1 : len[size_t(code)];
      if (free_ent < maxmax) len[size_t(free_ent++)] = len[size_t(prev)] + 1;
    }
    count += l;
    out.codes.push_back({code, n, count});
    prev = code;
  }
  return out;
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A fresh temporary directory, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/lanmor_compressXXXXXX";
    if (!mkdtemp(tmpl)) abort();
    path = tmpl;
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

struct Result {
  int status = -1;  // exit status, or -1 when the program did not exit normally in time
  std::string err;  // standard error
};

// Runs argv (a program name without '/' is looked up in PATH) in dir with
// standard input from `in` and standard output to `out` ("" = /dev/null), and
// waits at most timeout_s seconds. setup runs in the child before exec.
inline Result run(const std::vector<std::string>& argv, const std::string& dir, const std::string& in,
                  const std::string& out, const std::function<void()>& setup = {}, int timeout_s = 120) {
  Result res;
  char errpath[] = "/tmp/lanmor_compress_errXXXXXX";
  int errfd = mkstemp(errpath);
  if (errfd < 0) return res;
  pid_t pid = fork();
  if (pid == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    int i = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
    int o = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (i < 0 || o < 0) _exit(126);
    dup2(i, 0);
    dup2(o, 1);
    dup2(errfd, 2);
    if (setup) setup();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << argv[0] << " did not end within " << timeout_s << " s";
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (status != -1 && WIFEXITED(status)) res.status = WEXITSTATUS(status);
  close(errfd);
  res.err = read_file(errpath);
  unlink(errpath);
  return res;
}

inline std::string driver() { return COMPRESS_DRIVER; }

}  // namespace compress_test
