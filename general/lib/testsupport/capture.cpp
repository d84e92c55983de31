// Capture of standard error or output: the descriptor is pointed at an unlinked
// temporary file while the capture runs, so that any amount of output (also of
// child processes) is kept without a reader.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "testsupport.h"

namespace testsupport {

OutputCapture::OutputCapture(int fd) : fd_(fd) {
  fflush(nullptr);
  // A file without a name, so that nothing is left when the program is killed;
  // where the file system has none, a named one, told to the janitor until it
  // is unlinked.
  file_ = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file_ < 0) {
    char name[] = "/tmp/capture.XXXXXX";
    file_ = mkstemp(name);
    if (file_ >= 0) {
      fcntl(file_, F_SETFD, FD_CLOEXEC);
      unlink(name);
    }
  }
  if (file_ < 0) {
    fprintf(stderr, "testsupport: cannot capture descriptor %d: %s\n", fd, strerror(errno));
    abort();
  }
  saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  dup2(file_, fd_);
}

OutputCapture::~OutputCapture() { text(); }

std::string OutputCapture::text() {
  if (saved_ < 0) return text_;
  fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
  char buf[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(file_, buf, sizeof buf, at)) > 0) {
    text_.append(buf, static_cast<size_t>(n));
    at += n;
  }
  close(file_);
  file_ = -1;
  return text_;
}

namespace {

std::unique_ptr<OutputCapture> pending[3];

void start(int fd) { pending[fd] = std::make_unique<OutputCapture>(fd); }

std::string finish(int fd, const char* what) {
  if (!pending[fd]) {
    ADD_FAILURE() << "captured_" << what << "() without capture_" << what << "()";
    return "";
  }
  std::string t = pending[fd]->text();
  pending[fd].reset();
  return t;
}

}  // namespace

void capture_stderr() { start(2); }
std::string captured_stderr() { return finish(2, "stderr"); }
void capture_stdout() { start(1); }
std::string captured_stdout() { return finish(1, "stdout"); }

}  // namespace testsupport
