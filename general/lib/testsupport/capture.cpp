// Standard-error capture: descriptor 2 is pointed at an unlinked temporary file
// while the capture runs, so that any amount of output (also of child processes)
// is kept without a reader.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "testsupport.h"

namespace testsupport {

StderrCapture::StderrCapture() {
  fflush(stderr);
  char name[] = "/tmp/stderr.XXXXXX";
  file_ = mkostemp(name, O_CLOEXEC);
  if (file_ < 0) {
    fprintf(stderr, "testsupport: cannot capture standard error: %s\n", strerror(errno));
    abort();
  }
  unlink(name);
  saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
  dup2(file_, 2);
}

StderrCapture::~StderrCapture() { text(); }

std::string StderrCapture::text() {
  if (saved_ < 0) return text_;
  fflush(stderr);
  dup2(saved_, 2);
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
std::unique_ptr<StderrCapture> pending;
}

void capture_stderr() { pending = std::make_unique<StderrCapture>(); }

std::string captured_stderr() {
  if (!pending) {
    ADD_FAILURE() << "captured_stderr() without capture_stderr()";
    return "";
  }
  std::string t = pending->text();
  pending.reset();
  return t;
}

}  // namespace testsupport
