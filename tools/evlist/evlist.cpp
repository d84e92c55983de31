// Lists the events of the event store, the file "eventlog" that stands in for
// the system event log: each line is
//   <UTC time>\t<source>\t<type>\t<category>\t<event id>\t<pid>\t<text>
// with backslash, tab, carriage return and newline of the text written as \\,
// \t, \r and \n. Reads the file given as the argument, else eventlog in
// TSE_LOG, else in $TSE/log, with its own decoder (evlist_read.cpp).
//
// Output per event: a line
//   event <n>: time <t> source <s> type <t> category <c> id <id> pid <pid> length <bytes>
// then the text, exactly <bytes> bytes, and a newline. A malformed line is
// named on standard error and makes the exit status 1; a store that cannot be
// opened or read, or is no regular file, makes it 2.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "evlist_read.h"

int main(int argc, char** argv) {
  std::string path;
  if (argc > 1) {
    path = argv[1];
  } else if (const char* log = getenv("TSE_LOG"); log && *log) {
    path = std::string(log) + "/eventlog";
  } else if (const char* tse = getenv("TSE"); tse && *tse) {
    path = std::string(tse) + "/log/eventlog";
  } else {
    fprintf(stderr, "evlist: no event store (give a file, or set TSE_LOG or TSE)\n");
    return 2;
  }
  // Opened without waiting (a FIFO would wait for a writer), and read only
  // when the open file is a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "evlist: cannot open '%s': %s\n", path.c_str(), strerror(errno));
    return 2;
  }
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    fprintf(stderr, "evlist: '%s' is not a regular file\n", path.c_str());
    close(fd);
    return 2;
  }
  std::string all;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "evlist: cannot read '%s': %s\n", path.c_str(), strerror(errno));
      close(fd);
      return 2;
    }
    all.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return evlist::list(all, stdout, stderr);
}
