// Stand-in for the shared-memory manager service of an installation, the program
// outside this system that creates the installation's shared-memory region, keeps
// it alive and answers the command channel. It publishes the region's
// performance counters (size, bytes used, attached processes, running) while it
// runs. It uses the service side of the
// region's own code: it removes the objects a crashed run may have left, creates
// the region (mutex, both channel semaphores, mapping and header), prints "ready"
// on standard output, then counts attaches and detaches until SIGTERM or SIGINT,
// when it reports the clients still attached ("# of attaches = N" on standard
// error) and removes every object it created. Load commands are accepted and ignored:
// this stand-in loads no files.
//
// Usage: shmmgr [segment-size [base]]   (default 4 MiB at 0x40000000; TSE names
// the installation)
#include <errno.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "fatal.h"
#include "shm.h"

namespace {

volatile sig_atomic_t stop = 0;

void on_signal(int) { stop = 1; }

// Carries out the command waiting in the channel.
void answer() {
  int32_t command = 0, argument = 0;
  if (ShmservGetCmd(&command, &argument) != 0) return;
  switch (command) {
    case SHM_CMD_ATTACH: ShmservNattachInc(); break;
    case SHM_CMD_DETACH: ShmservNattachDec(); break;
    case SHM_CMD_LOAD: break;
    default: fprintf(stderr, "shmmgr: unknown command %d, arg %d\n", command, argument); break;
  }
}

uint32_t number(const char* s, uint32_t dflt) {
  if (!s) return dflt;
  char* end = nullptr;
  errno = 0;
  unsigned long v = strtoul(s, &end, 0);
  if (errno || !end || *end || v == 0 || v > 0x7fffffffUL) {
    fprintf(stderr, "shmmgr: bad number '%s'\n", s);
    exit(2);
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  al_end_uncaught_exceptions();  // an exception that nothing catches ends as a fatal condition
  uint32_t size = number(argc > 1 ? argv[1] : nullptr, 4u << 20);
  uint32_t base = number(argc > 2 ? argv[2] : nullptr, 0x40000000u);

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  shm_unlink_objects();  // left by a run that did not end cleanly
  ShmInitPerfCounters();
  if (alloc_m_seg(size, 1, base, 0) != 1) {
    fprintf(stderr, "shmmgr: cannot create the shared-memory region\n");
    ShmClosePerfCounters();
    return 1;
  }
  sem_t* cmd = static_cast<sem_t*>(ShmservGetIndSem());
  printf("ready\n");
  fflush(stdout);

  while (!stop) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += 100 * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
      ts.tv_sec += 1;
      ts.tv_nsec -= 1000000000L;
    }
    if (sem_timedwait(cmd, &ts) != 0) continue;  // time-out or signal: look at stop
    answer();
  }
  while (sem_trywait(cmd) == 0) answer();  // commands sent before the signal still count
  // clean_shm counts its caller among the header's attaches (it reports the
  // count less one). Clients announce themselves over the channel; this
  // service, attached since it made the region, never did: it counts itself
  // now, so that the report and the refusal concern the clients still attached.
  ShmservNattachInc();
  if (clean_shm() != 0) shm_unlink_objects();  // clients still attached: remove the names anyway
  ShmClosePerfCounters();
  return 0;
}
