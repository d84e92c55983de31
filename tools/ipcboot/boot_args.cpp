// The boot program's reading of the start-up exchange (boot_args.h).
#include "boot_args.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ipcboot {

namespace {

long long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Reads from fd a byte at a time (nothing beyond the exchange is taken from
// the connection the server inherits), until the deadline.
class Reader {
 public:
  Reader(int fd, long long deadline) : fd_(fd), deadline_(deadline) {}
  // One text up to its NUL, at most kMaxText characters.
  bool text(std::string& out) {
    out.clear();
    for (;;) {
      char c;
      if (!byte(c)) return false;
      if (c == '\0') return true;
      if (out.size() >= kMaxText) return false;
      out += c;
    }
  }

 private:
  bool byte(char& c) {
    for (;;) {
      const long long left = deadline_ - now_ms();
      if (left <= 0) return false;
      struct pollfd p = {fd_, POLLIN, 0};
      const int n = poll(&p, 1, int(left));
      if (n < 0 && errno == EINTR) continue;
      if (n != 1) return false;
      const ssize_t r = read(fd_, &c, 1);
      if (r < 0 && errno == EINTR) continue;
      return r == 1;
    }
  }
  int fd_;
  long long deadline_;
};

}  // namespace

ArgsRead read_arguments(int fd, int wait_ms, BootArgs& out) {
  Reader in(fd, now_ms() + wait_ms);
  out = BootArgs{};
  if (!in.text(out.count)) return ArgsRead::lost;
  if (out.count == "debug") {
    out.debug = true;
    if (!in.text(out.count)) return ArgsRead::lost;
  }
  char* end = nullptr;
  const long argc = strtol(out.count.c_str(), &end, 10);
  if (out.count.empty() || *end || argc < 1 || argc > kMaxArgs) return ArgsRead::bad_count;
  out.args.resize(size_t(argc));
  for (long i = argc - 1; i >= 0; --i)
    if (!in.text(out.args[size_t(i)])) return ArgsRead::lost;
  return ArgsRead::ok;
}

std::vector<std::string> server_arguments(const BootArgs& in, int rd, int wr) {
  if (in.args.size() < 9) return {};
  std::vector<std::string> sv = {in.args[0] + "+(" + in.args[8] + ")", in.args[1], in.args[2], std::to_string(rd),
                                 std::to_string(wr)};
  for (size_t i = 9; i < in.args.size(); ++i) sv.push_back(in.args[i]);
  return sv;
}

}  // namespace ipcboot
