// Fatal handling: emergency handlers, the crash handler with its stack trace, the
// fatal-signal handler and the processor affinity.
#include "fatal.h"

#include <dlfcn.h>
#include <link.h>
#include <sched.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hal.h"
#include "log.h"
#include "mal.h"
#include "perf.h"
#include "registry.h"

namespace {

struct emergency_slot {
  emergency_fn handler;
  intptr_t arg;
};
std::array<emergency_slot, EMERGENCY_SLOTS> slots{};

// The crash signals and the actions they had before init_emergency.
constexpr std::array<int, 4> crash_signals{SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction previous[std::size(crash_signals)];
bool installed = false;
volatile sig_atomic_t first_exception = 1;

// The handler runs on its own stack so that a stack overflow can be reported.
alignas(16) char alt_stack[64 * 1024];

// The return addresses of the calls active now, innermost first (this
// function's caller first), at most max: how many. The unwinder is the one
// linked into the program, so that a walk loads no library (a crash handler
// must not, and a start need not wait for it).
struct frame_walk {
  void** out;
  int max;
  int n;
  bool skipped;
};

_Unwind_Reason_Code one_frame(struct _Unwind_Context* ctx, void* arg) {
  auto* w = static_cast<frame_walk*>(arg);
  if (!w->skipped) {  // the frame of stack_frames itself
    w->skipped = true;
    return _URC_NO_REASON;
  }
  if (w->n >= w->max) return _URC_END_OF_STACK;
  w->out[w->n++] = reinterpret_cast<void*>(_Unwind_GetIP(ctx));
  return _URC_NO_REASON;
}

__attribute__((noinline)) int stack_frames(void** out, int max) {
  frame_walk w{out, max, 0, false};
  _Unwind_Backtrace(one_frame, &w);
  // The outermost frame of some walks reports no address.
  if (w.n > 0 && w.out[w.n - 1] == nullptr) w.n--;
  return w.n;
}

struct exception_name {
  uint32_t code;
  const char* name;
};
constexpr exception_name exception_names[] = {
    {0xC0000005u, "Access violation"},
    {0x80000002u, "Datatype misalignment"},
    {0x80000003u, "Breakpoint"},
    {0x80000004u, "Single step"},
    {0xC000008Cu, "Array bounds exceeded"},
    {0xC000008Du, "Float denormal operand"},
    {0xC000008Eu, "Float divide by zero"},
    {0xC000008Fu, "Float inexact result"},
    {0xC0000090u, "Float invalid operation"},
    {0xC0000091u, "Float overflow"},
    {0xC0000092u, "Float stack check"},
    {0xC0000093u, "Float underflow"},
    {0xC0000094u, "Integer divide by zero"},
    {0xC0000095u, "Integer overflow"},
    {0xC0000096u, "Privileged instruction"},
    {0xC0000006u, "In page error"},
    {0xC000001Du, "Illegal instruction"},
    {0xC0000025u, "Noncontinuable exception"},
    {0xC00000FDu, "Stack overflow"},
    {0xC0000026u, "Invalid disposition"},
    {0x80000001u, "Guard page"},
    {0xC0000008u, "Invalid handle"},
};

void* context_pc(void* context) {
  if (!context) return nullptr;
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return nullptr;
#endif
}

uintptr_t context_sp(void* context) {
  if (!context) return 0;
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
  (void)uc;
  return 0;
#endif
}

// The exception code of a crash signal.
uint32_t exception_code(int sig, const siginfo_t* si, void* context) {
  switch (sig) {
    case SIGSEGV: {
      // A fault next to the stack pointer is the stack running into its guard.
      uintptr_t sp = context_sp(context), addr = reinterpret_cast<uintptr_t>(si->si_addr);
      if (si->si_code > 0 && sp && addr < sp + 64 * 1024 && addr + 64 * 1024 > sp) return 0xC00000FDu;
      return 0xC0000005u;
    }
    case SIGBUS:
      return si->si_code == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
    case SIGILL:
      return (si->si_code == ILL_PRVOPC || si->si_code == ILL_PRVREG) ? 0xC0000096u : 0xC000001Du;
    case SIGFPE:
      switch (si->si_code) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0xC0000090u;
      }
    default:
      return 0xC0000025u;
  }
}

// Growable text of the trace lines, in zeroed freeable blocks of the default group.
struct trace_text {
  char* data = nullptr;
  uint32_t length = 0;
  uint32_t capacity = 0;
  uint32_t step = 1024;

  bool init() {
    data = static_cast<char*>(mal_allocater(1024, MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
    capacity = data ? 1024 : 0;
    return data != nullptr;
  }
  void append(const char* s, uint32_t n) {
    if (!data) return;
    uint32_t need = length + n + 1;
    if (need > capacity) {
      uint32_t cap = capacity + (need - capacity + step - 1) / step * step;
      auto* p = static_cast<char*>(mal_realloc(data, cap));
      if (!p) return;  // out of memory: the lines so far are kept
      data = p;
      capacity = cap;
    }
    memcpy(data + length, s, n);
    length += n;
    data[length] = '\0';
  }
  ~trace_text() {
    if (data) mal_free(data);
  }
};

// The loadable segment of a loaded object that holds an address: its number
// (from 1) and the offset from the segment's start.
struct segment_lookup {
  uintptr_t addr;
  uint32_t section = 0;
  uintptr_t offset = 0;
};

int find_segment(dl_phdr_info* info, size_t, void* data) {
  auto* q = static_cast<segment_lookup*>(data);
  uint32_t number = 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    number++;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    uintptr_t size = ph.p_memsz > ph.p_filesz ? ph.p_memsz : ph.p_filesz;
    if (q->addr >= start && q->addr < start + size) {
      q->section = number;
      q->offset = q->addr - start;
      return 1;
    }
  }
  return 0;
}

// One frame line: "\t name+disp (section:offset)" with a symbol, else
// "\t section:offset". An address in no loaded segment shows section 0 and its
// offset from the object's base when that is known, else 0.
void frame_line(trace_text& text, void* pc) {
  segment_lookup q{reinterpret_cast<uintptr_t>(pc)};
  Dl_info info{};
  bool known = dladdr(pc, &info) != 0;
  if (!dl_iterate_phdr(find_segment, &q) && known && info.dli_fbase)
    q.offset = q.addr - reinterpret_cast<uintptr_t>(info.dli_fbase);
  char line[600];
  int n;
  if (known && info.dli_sname && info.dli_saddr)
    n = snprintf(line, sizeof line, "\t %.512s+%X (%x:%08x)\n", info.dli_sname,
                 static_cast<unsigned>(q.addr - reinterpret_cast<uintptr_t>(info.dli_saddr)), q.section,
                 static_cast<unsigned>(q.offset));
  else
    n = snprintf(line, sizeof line, "\t %x:%08x\n", q.section, static_cast<unsigned>(q.offset));
  if (n > 0) text.append(line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
}

void crash_handler(int sig, siginfo_t* si, void* context) {
  if (!first_exception) {
    // A crash during the crash work: the default action ends the process.
    signal(sig, SIG_DFL);
    if (si->si_code <= 0) raise(sig);  // sent, not raised by an instruction
    return;
  }
  first_exception = 0;
  tolm_exception_record rec{exception_code(sig, si, context), context_pc(context)};
  tolm_exception_pointers ep{&rec, context};
  do_emergency();
  LogStackTrace(&ep);
  _exit(-1);
}

void fatal_signal_handler(int sig) {
  al_enable_log_mesg();
  signal(sig, SIG_DFL);
  do_emergency();
  char cwd[256];
  HAL_getcwd(cwd, sizeof cwd - 1);
  log_mesg(__FILE__, __LINE__, "CORE DUMPED", 0, "core_dumped() signal %d cwd: '%s'", sig, cwd);
  abort();
}

}  // namespace

extern "C" int add_emergency(emergency_fn handler, intptr_t arg) {
  for (auto& s : slots)
    if (!s.handler) {
      s = {handler, arg};
      return 0;
    }
  return 1;
}

extern "C" int del_emergency(emergency_fn handler) {
  for (auto& s : slots)
    if (s.handler == handler) {
      s = {};
      return 0;
    }
  return 1;
}

extern "C" void do_emergency(void) {
  // The installation's performance data counts the emergency.
  for (int32_t counter : {8, 9}) {
    tolm_perf_counter* h = InitPerformanceCounter(0, counter);
    WritePerfCounterData(h, 1);
    ClosePerformanceCounter(h);
  }
  for (const auto& s : slots)
    if (s.handler) s.handler(s.arg);
}

extern "C" void init_emergency(void) {
  if (installed) return;
  // The first walk binds the unwinder's entry points; do it now rather than in
  // a crash.
  void* warm[2];
  stack_frames(warm, 2);
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = crash_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < crash_signals.size(); i++) sigaction(crash_signals[i], &sa, &previous[i]);
  installed = true;
}

extern "C" void reset_emergency(void) {
  if (!installed) return;
  for (size_t i = 0; i < crash_signals.size(); i++) sigaction(crash_signals[i], &previous[i], nullptr);
  installed = false;
}

extern "C" void add_init_emergency(int sig) { signal(sig, fatal_signal_handler); }

[[noreturn]] void al_fatal_exception(uint32_t code) {
  if (!installed || !first_exception) abort();
  first_exception = 0;
  tolm_exception_record rec{code, __builtin_return_address(0)};
  tolm_exception_pointers ep{&rec, nullptr};
  do_emergency();
  LogStackTrace(&ep);
  _exit(-1);
}

extern "C" void LogStackTrace(tolm_exception_pointers* ep) {
  uint32_t code = ep && ep->record ? ep->record->code : 0;
  const char* name = HAL_os() == 2 ? "Unknown error" : "";  // no system text table here
  for (const auto& e : exception_names)
    if (e.code == code) name = e.name;
  log_start_mesg(__FILE__, __LINE__, "Stack trace", 1);
  log_printf("Exception %08X (%s)\n", code, name);

  enum { max_frames = 100, own_frames = 16 };
  void* frames[max_frames + own_frames];
  int n = stack_frames(frames, max_frames + own_frames);
  // Start at the failing instruction: the frames of the handler come first.
  int first = 0;
  if (void* pc = ep ? context_pc(ep->context) : nullptr) {
    for (int i = 0; i < n; i++)
      if (frames[i] == pc) {
        first = i;
        break;
      }
  } else {
    first = n > 1 ? 1 : 0;  // leave out this function
  }
  trace_text text;
  text.init();
  for (int i = first; i < n && i - first < max_frames && frames[i]; i++) frame_line(text, frames[i]);
  if (text.data && text.length) log_printf("%s", text.data);
  log_stop_mesg();
}

extern "C" int Win32ProcessAffinity(const char* progname) {
  int own = 0, fallback = 0;
  if (progname && *progname && !RegIntGet("ProcessAffinity", progname, &own)) {
    own = 0;
    RegIntSet("ProcessAffinity", progname, 0);
  }
  if (!RegIntGet("ProcessAffinity", "default", &fallback)) {
    fallback = 0;
    RegIntSet("ProcessAffinity", "default", 0);
  }
  uint32_t mask = static_cast<uint32_t>(own ? own : fallback);
  if (!mask) return 1;
  // The system mask: the configured processors (a 32-bit mask covers 0 to 31).
  long cpus = sysconf(_SC_NPROCESSORS_CONF);
  uint32_t system = cpus >= 32 ? 0xFFFFFFFFu : cpus > 0 ? (1u << cpus) - 1 : 1u;
  uint32_t use = system & mask;
  if (!use) return 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 32; i++)
    if (use & (1u << i)) CPU_SET(i, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0 ? 1 : 0;
}
