// Started programs: creation without inherited descriptors, and the table of
// children that this process reaps.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "hal.h"

extern char** environ;

namespace {

// One started child: its pid (0 = free slot) and, once reaped, its status.
struct child_slot {
  pid_t pid;
  bool ended;
  int status;
};

std::array<child_slot, 256> children{};

int decode(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

child_slot* find(pid_t pid) {
  if (pid <= 0) return nullptr;
  for (child_slot& c : children)
    if (c.pid == pid) return &c;
  return nullptr;
}

// Collects the status of one child that has ended; false while it runs.
bool collect(child_slot& c) {
  if (c.ended) return true;
  int raw = 0;
  pid_t r;
  do r = waitpid(c.pid, &raw, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  c.ended = true;
  // Already reaped elsewhere (SIGCHLD ignored): the status is unknown.
  c.status = r == c.pid ? decode(raw) : -1;
  return true;
}

// A slot for a new child: a free one, else one whose child has ended.
child_slot* new_slot() {
  for (child_slot& c : children)
    if (c.pid == 0) return &c;
  for (child_slot& c : children)
    if (collect(c)) return &c;
  return nullptr;
}

}  // namespace

extern "C" {

int HAL_net_startup(void) {
  static bool done = false;
  if (done) return 0;
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGPIPE, &sa, nullptr) != 0 || sigaction(SIGXFSZ, &sa, nullptr) != 0) return -1;
  done = true;
  return 0;
}

int32_t HAL_spawn(const char* path, char* const argv[]) {
  if (!path || !argv || !argv[0]) {
    errno = EINVAL;
    return -1;
  }
  HAL_reap_children();
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  rc = posix_spawnattr_init(&attr);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    errno = rc;
    return -1;
  }
  // Only standard input, output and error reach the child; it gets the default
  // action for SIGPIPE and SIGXFSZ (which this process ignores) and an empty
  // signal mask.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t def, none;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGXFSZ);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  rc = posix_spawn(&pid, path, &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  if (child_slot* c = new_slot()) *c = {pid, false, 0};
  return pid;
}

int HAL_child_wait(int32_t pid, int ms, int* status) {
  child_slot* c = find(pid);
  if (!c) {
    errno = ECHILD;
    return -1;
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // Milliseconds left of the wait (-1: no limit).
  auto left = [&]() -> long long {
    if (ms < 0) return -1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    return spent >= ms ? 0 : ms - spent;
  };
  if (collect(*c)) {
    if (status) *status = c->status;
    return 1;
  }
  if (ms == 0) return 0;
  // The child's process descriptor becomes readable when it ends: the wait
  // ends with it, not at the next look.
  const int fd = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
  int ended = 0;
  for (int looks = 0; !ended; looks++) {
    const long long rest = left();
    if (rest == 0) break;
    if (fd >= 0) {
      struct pollfd p = {fd, POLLIN, 0};
      // At most a second a look, so that a wait without a limit still looks.
      poll(&p, 1, rest < 0 || rest > 1000 ? 1000 : int(rest));
    } else {
      // Without process descriptors: a child about to end (one whose
      // connection was just closed) is seen within a millisecond; a longer
      // wait looks every 5.
      al_msleep(looks < 20 ? 1 : 5);
    }
    ended = collect(*c);
  }
  if (fd >= 0) close(fd);
  if (ended && status) *status = c->status;
  return ended;
}

int HAL_child_kill(int32_t pid) {
  child_slot* c = find(pid);
  if (!c) {
    errno = ECHILD;
    return -1;
  }
  if (!collect(*c)) {
    kill(c->pid, SIGKILL);
    HAL_child_wait(pid, 10000, nullptr);
  }
  return 0;
}

void HAL_reap_children(void) {
  for (child_slot& c : children)
    if (c.pid != 0) collect(c);
}

}  // extern "C"
