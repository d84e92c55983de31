// Fatal handling: emergency handlers, the crash handler with its stack trace, the
// fatal-signal handler and the processor affinity.
#include "fatal.h"

#include <cxxabi.h>
#include <errno.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "hal.h"
#include "install.h"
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

// The emergency work in progress: its next step (0 the performance counters,
// then the slots in order). A call made while it runs (a fatal end inside a
// handler) goes on with the steps not yet begun, so that each runs once.
volatile sig_atomic_t emergency_running = 0;
int emergency_next = 0;

// A fatal end has begun (al_fatal_end).
volatile sig_atomic_t fatal_ends = 0;

// A fault inside a guarded piece of the crash work (a walk that meets an
// address where nothing is mapped) ends that piece, not the process.
sigjmp_buf guard_jump;
volatile sig_atomic_t guarded = 0;

// Runs fn(arg) under the guard: false when a fault ended it. Without the crash
// handler a fault ends the process as any other.
__attribute__((noinline)) bool run_guarded(void (*fn)(void*), void* arg) {
  if (!installed) {
    fn(arg);
    return true;
  }
  if (sigsetjmp(guard_jump, 1) != 0) return false;  // the handler has cleared the guard
  guarded = 1;
  fn(arg);
  guarded = 0;
  return true;
}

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
  auto* w = static_cast<volatile frame_walk*>(arg);
  if (!w->skipped) {  // the frame of the walk itself
    w->skipped = true;
    return _URC_NO_REASON;
  }
  if (w->n >= w->max) return _URC_END_OF_STACK;
  w->out[w->n] = reinterpret_cast<void*>(_Unwind_GetIP(ctx));
  w->n = w->n + 1;
  return _URC_NO_REASON;
}

__attribute__((noinline)) void walk(void* arg) {
  _Unwind_Backtrace(one_frame, arg);
  asm volatile("" ::: "memory");  // a frame of its own, which the walk leaves out
}

// The frames found before a fault ended the walk are kept: the walk reaches a
// return address where nothing is mapped when it reads the code there.
__attribute__((noinline)) int stack_frames(void** out, int max) {
  volatile frame_walk w{out, max, 0, false};
  run_guarded(walk, const_cast<frame_walk*>(&w));
  int n = w.n;
  // The outermost frame of some walks reports no address.
  if (n > 0 && out[n - 1] == nullptr) n--;
  return n;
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
  bool code = false;  // the segment is executable
  // The object that holds the address.
  uintptr_t base = 0;
  const char* name = nullptr;  // "" for the program
  const ElfW(Phdr)* phdr = nullptr;
  int phnum = 0;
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
      q->code = (ph.p_flags & PF_X) != 0;
      q->base = info->dlpi_addr;
      q->name = info->dlpi_name ? info->dlpi_name : "";
      q->phdr = info->dlpi_phdr;
      q->phnum = info->dlpi_phnum;
      return 1;
    }
  }
  return 0;
}

// Whether an instruction can be at addr: it lies in an executable segment of a
// loaded object.
bool in_code(uintptr_t addr) {
  segment_lookup q{addr};
  return addr && dl_iterate_phdr(find_segment, &q) && q.code;
}

struct word_read {
  const uintptr_t* from;
  uintptr_t value;
};

void read_word(void* arg) {
  auto* r = static_cast<volatile word_read*>(arg);
  r->value = *r->from;
}

// After a call (or jump) to where no code is, the crash is reported from the
// frame that made the call: the context becomes that of a return from the
// call (its return address is at the top of the stack on x86-64, in the link
// register on AArch64), at the call instruction, so that the walk starts in
// the caller. false (the context unchanged) when no caller can be found.
bool step_back_to_the_caller(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  volatile word_read r{reinterpret_cast<const uintptr_t*>(uc->uc_mcontext.gregs[REG_RSP]), 0};
  if (!run_guarded(read_word, const_cast<word_read*>(&r)) || !in_code(r.value - 1)) return false;
  uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(r.value - 1);
  uc->uc_mcontext.gregs[REG_RSP] += sizeof(uintptr_t);
  return true;
#elif defined(__aarch64__)
  const uintptr_t lr = uc->uc_mcontext.regs[30];
  if (!in_code(lr - 4)) return false;
  uc->uc_mcontext.pc = lr - 4;
  return true;
#else
  (void)uc;
  return false;
#endif
}

// ---- symbols of the objects' files ----------------------------------------------

// The program exports next to none of its functions, so the dynamic symbols
// name few of its frames: the symbol table of the object's file names them
// all. It is mapped for reading while a trace is written (open, mmap: no
// allocation, as a crash handler needs), and used only when the file is the
// one loaded (the same build identifier).
struct symbol_file {
  uintptr_t base = 0;
  const char* name = nullptr;  // as the loader gives it: "" for the program
  const uint8_t* data = nullptr;
  size_t size = 0;
  const ElfW(Sym)* syms = nullptr;
  size_t count = 0;
  const char* strs = nullptr;
  size_t strs_size = 0;
};

// The build identifier in a run of notes: its bytes and length, or NULL.
const uint8_t* build_id_in(const uint8_t* notes, size_t size, size_t* length) {
  size_t at = 0;
  while (size - at >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) h;
    memcpy(&h, notes + at, sizeof h);
    const size_t name_at = at + sizeof h;
    const size_t name_len = (size_t(h.n_namesz) + 3) & ~size_t(3);
    const size_t desc_len = (size_t(h.n_descsz) + 3) & ~size_t(3);
    if (name_len > size - name_at || desc_len > size - name_at - name_len) return nullptr;
    const uint8_t* desc = notes + name_at + name_len;
    if (h.n_type == NT_GNU_BUILD_ID && h.n_namesz == 4 && memcmp(notes + name_at, "GNU", 4) == 0) {
      *length = h.n_descsz;
      return desc;
    }
    at = name_at + name_len + desc_len;
  }
  return nullptr;
}

// The build identifier of the loaded object (its note segments), or NULL.
const uint8_t* loaded_build_id(const segment_lookup& q, size_t* length) {
  for (int i = 0; i < q.phnum; i++)
    if (q.phdr[i].p_type == PT_NOTE)
      if (const uint8_t* id = build_id_in(reinterpret_cast<const uint8_t*>(q.base + q.phdr[i].p_vaddr),
                                          q.phdr[i].p_memsz, length))
        return id;
  return nullptr;
}

// Maps the file of the object that q found and finds its symbol table; false
// when there is none (a stripped file, another file than the one loaded).
bool open_symbols(symbol_file& f, const segment_lookup& q) {
  f.base = q.base;
  f.name = q.name;
  const int fd = open(*q.name ? q.name : "/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  void* m = MAP_FAILED;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) >= sizeof(ElfW(Ehdr)))
    m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (m == MAP_FAILED) return false;
  f.data = static_cast<const uint8_t*>(m);
  f.size = size_t(st.st_size);
  ElfW(Ehdr) eh;
  memcpy(&eh, f.data, sizeof eh);
  const int own_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != own_class ||
      eh.e_shentsize != sizeof(ElfW(Shdr)) || eh.e_shoff > f.size ||
      eh.e_shnum > (f.size - eh.e_shoff) / sizeof(ElfW(Shdr)))
    return false;
  auto section = [&](size_t i) {
    ElfW(Shdr) sh;
    memcpy(&sh, f.data + eh.e_shoff + i * sizeof sh, sizeof sh);
    return sh;
  };
  auto inside = [&](const ElfW(Shdr)& sh) { return sh.sh_offset <= f.size && sh.sh_size <= f.size - sh.sh_offset; };
  size_t loaded_len = 0, file_len = 0;
  const uint8_t* loaded_id = loaded_build_id(q, &loaded_len);
  const uint8_t* file_id = nullptr;
  for (size_t i = 0; i < eh.e_shnum; i++) {
    const ElfW(Shdr) sh = section(i);
    if (!inside(sh)) continue;
    if (sh.sh_type == SHT_NOTE && !file_id) file_id = build_id_in(f.data + sh.sh_offset, sh.sh_size, &file_len);
    if (sh.sh_type != SHT_SYMTAB || sh.sh_entsize != sizeof(ElfW(Sym)) || sh.sh_link >= eh.e_shnum) continue;
    const ElfW(Shdr) str = section(sh.sh_link);
    if (str.sh_type != SHT_STRTAB || !inside(str) || sh.sh_offset % alignof(ElfW(Sym)) != 0) continue;
    f.syms = reinterpret_cast<const ElfW(Sym)*>(f.data + sh.sh_offset);
    f.count = sh.sh_size / sizeof(ElfW(Sym));
    f.strs = reinterpret_cast<const char*>(f.data + str.sh_offset);
    f.strs_size = str.sh_size;
  }
  if (loaded_id && (!file_id || file_len != loaded_len || memcmp(file_id, loaded_id, loaded_len) != 0))
    f.syms = nullptr;
  return f.syms != nullptr;
}

// The function of the file's symbol table that holds addr: its name and start.
const char* function_at_in(const symbol_file& f, uintptr_t addr, uintptr_t* start) {
  const uintptr_t at = addr - f.base;
  const ElfW(Sym)* best = nullptr;
  for (size_t i = 0; i < f.count; i++) {
    const ElfW(Sym)& sym = f.syms[i];
    const unsigned type = ELF64_ST_TYPE(sym.st_info);
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF || sym.st_size == 0) continue;
    if (at < sym.st_value || at - sym.st_value >= sym.st_size) continue;
    if (sym.st_name == 0 || sym.st_name >= f.strs_size) continue;
    if (!memchr(f.strs + sym.st_name, '\0', f.strs_size - sym.st_name)) continue;
    if (!best || sym.st_value > best->st_value) best = &sym;
  }
  if (!best) return nullptr;
  *start = f.base + best->st_value;
  return f.strs + best->st_name;
}

// The symbol files of one trace, each object's opened once; unmapped at the end.
struct symbol_files {
  static constexpr int kMax = 16;
  symbol_file files[kMax];
  bool usable[kMax] = {};
  int n = 0;

  const char* function_at(const segment_lookup& q, uintptr_t* start) {
    if (!q.name) return nullptr;
    for (int i = 0; i < n; i++)
      if (files[i].base == q.base && strcmp(files[i].name, q.name) == 0)
        return usable[i] ? function_at_in(files[i], q.addr, start) : nullptr;
    if (n == kMax) return nullptr;
    const int i = n++;
    usable[i] = open_symbols(files[i], q);
    return usable[i] ? function_at_in(files[i], q.addr, start) : nullptr;
  }
  ~symbol_files() {
    for (int i = 0; i < n; i++)
      if (files[i].data) munmap(const_cast<uint8_t*>(files[i].data), files[i].size);
  }
};

// One frame line: "\t name+disp (section:offset)" with a symbol, else
// "\t section:offset". An address in no loaded segment shows section 0 and its
// offset from the object's base when that is known, else 0.
void frame_line(trace_text& text, symbol_files& symbols, void* pc) {
  segment_lookup q{reinterpret_cast<uintptr_t>(pc)};
  Dl_info info{};
  bool known = dladdr(pc, &info) != 0;
  const bool found = dl_iterate_phdr(find_segment, &q) != 0;
  if (!found && known && info.dli_fbase) q.offset = q.addr - reinterpret_cast<uintptr_t>(info.dli_fbase);
  uintptr_t start = 0;
  const char* name = found ? symbols.function_at(q, &start) : nullptr;
  if (!name && known && info.dli_sname && info.dli_saddr) {
    name = info.dli_sname;
    start = reinterpret_cast<uintptr_t>(info.dli_saddr);
  }
  char line[600];
  int n;
  if (name)
    n = snprintf(line, sizeof line, "\t %.512s+%X (%x:%08x)\n", name, static_cast<unsigned>(q.addr - start),
                 q.section, static_cast<unsigned>(q.offset));
  else
    n = snprintf(line, sizeof line, "\t %x:%08x\n", q.section, static_cast<unsigned>(q.offset));
  if (n > 0) text.append(line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
}

void crash_handler(int sig, siginfo_t* si, void* context) {
  if (guarded) {
    // A fault in a guarded piece of the crash work: that piece ends.
    guarded = 0;
    siglongjmp(guard_jump, 1);
  }
  if (!first_exception) {
    // A crash during the crash work: the default action ends the process.
    signal(sig, SIG_DFL);
    if (si->si_code <= 0) raise(sig);  // sent, not raised by an instruction
    return;
  }
  first_exception = 0;
  tolm_exception_record rec{exception_code(sig, si, context), context_pc(context)};
  if (context && !in_code(reinterpret_cast<uintptr_t>(rec.address))) step_back_to_the_caller(context);
  tolm_exception_pointers ep{&rec, context};
  do_emergency();
  LogStackTrace(&ep);
  _exit(-1);
}

// A fatal signal is being handled: one that comes during that work (the
// abort that ends it) takes its default action at once.
volatile sig_atomic_t fatal_signal_running = 0;

void fatal_signal_handler(int sig) {
  signal(sig, SIG_DFL);
  if (fatal_signal_running) {
    raise(sig);
    return;
  }
  fatal_signal_running = 1;
  al_enable_log_mesg();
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
  const bool outer = !emergency_running;
  if (outer) {
    emergency_running = 1;
    emergency_next = 0;
  }
  while (emergency_next <= EMERGENCY_SLOTS) {
    const int step = emergency_next++;
    if (step == 0) {
      // The installation's performance data counts the emergency.
      for (int32_t counter : {8, 9}) {
        tolm_perf_counter* h = InitPerformanceCounter(0, counter);
        WritePerfCounterData(h, 1);
        ClosePerformanceCounter(h);
      }
      continue;
    }
    const emergency_slot s = slots[step - 1];
    if (s.handler) s.handler(s.arg);
  }
  if (outer) emergency_running = 0;
}

extern "C" void al_fatal_end(const char* file, int line, const char* fmt, ...) {
  const bool first = fatal_ends == 0;
  fatal_ends = 1;
  if (first) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // A program that has given its reports no destination gets this one on
    // standard error.
    const uint32_t dest = log_set_dest(0);
    log_set_dest(dest & 7 ? dest : dest | 2);
    Fatal(file, line, "%s", text);
  }
  do_emergency();
  _exit(1);
}

namespace {

// Memory kept for the end of an exception that nothing catches, which is
// mostly an allocation that failed.
void* uncaught_reserve = nullptr;

// The end of an exception that nothing catches (std::terminate): a fatal end
// that names it. The exception is still the current one, its frames not yet
// unwound.
[[noreturn]] void end_uncaught() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) al_fatal_end(__FILE__, __LINE__, "Uncaught exception: std::terminate called without one");
  char what[512] = "";
  try {
    throw;
  } catch (const std::exception& e) {
    snprintf(what, sizeof what, ": %s", e.what());
  } catch (...) {
  }
  // The readable name needs memory: the reserve kept for this end is given
  // back first. Without it, the name as the compiler keeps it.
  free(uncaught_reserve);
  uncaught_reserve = nullptr;
  int status = 0;
  char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  al_fatal_end(__FILE__, __LINE__, "Uncaught exception %s%s", readable ? readable : type->name(), what);
}

// An exception that nothing catches before the foundation's own end of it is
// installed (al_end_uncaught_exceptions): while the static objects are being
// made, before main, where neither the log nor the program's handlers can be
// used, or in a process that never installs it. The end says so on standard
// error, with nothing allocated, and the process ends with status 1.
[[noreturn]] void end_uncaught_before_main() {
  char text[600];
  const std::type_info* type = abi::__cxa_current_exception_type();
  const char* what = "";
  try {
    if (type) throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  const int n = snprintf(text, sizeof text, "%s: Fatal: Uncaught exception %s%s%s\n",
                         program_invocation_short_name, type ? type->name() : "(none)", *what ? ": " : "", what);
  if (n > 0 && write(2, text, size_t(n < int(sizeof text) ? n : int(sizeof text) - 1)) < 0) {
  }
  _exit(1);
}

// Installed before every static object of the program is made (the highest
// priority of the constructors); a program's main replaces it by the
// foundation's end.
__attribute__((constructor(101))) void end_early_uncaught_exceptions() { std::set_terminate(end_uncaught_before_main); }

}  // namespace

extern "C" void al_end_uncaught_exceptions(void) {
  if (!uncaught_reserve) uncaught_reserve = malloc(64 * 1024);
  std::set_terminate(end_uncaught);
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

extern "C" __attribute__((noinline)) void LogStackTrace(tolm_exception_pointers* ep) {
  uint32_t code = ep && ep->record ? ep->record->code : 0;
  const char* name = HAL_os() == 2 ? "Unknown error" : "";  // no system text table here
  for (const auto& e : exception_names)
    if (e.code == code) name = e.name;
  log_start_mesg(__FILE__, __LINE__, "Stack trace", 1);
  log_printf("Exception %08X (%s)\n", code, name);

  enum { max_frames = 100, own_frames = 16 };
  void* frames[max_frames + own_frames];
  int n = stack_frames(frames, max_frames + own_frames);
  // Start at the failing instruction (the frames of the handler come first),
  // or without a context at the caller of this function.
  void* pc = ep && ep->context ? context_pc(ep->context) : __builtin_return_address(0);
  int first = -1;
  for (int i = 0; i < n; i++)
    if (frames[i] == pc) {
      first = i;
      break;
    }
  trace_text text;
  text.init();
  symbol_files symbols;
  struct lines {
    trace_text* text;
    symbol_files* symbols;
    void** frames;
    int first, n;
    void* pc;
  } work{&text, &symbols, frames, first, n, pc};
  // A file that changes under its mapping ends the lines; those written stay.
  run_guarded(
      [](void* arg) {
        auto* w = static_cast<lines*>(arg);
        if (w->first < 0) {  // the walk did not reach the failing instruction
          frame_line(*w->text, *w->symbols, w->pc);
          return;
        }
        for (int i = w->first; i < w->n && i - w->first < max_frames && w->frames[i]; i++)
          frame_line(*w->text, *w->symbols, w->frames[i]);
      },
      &work);
  // The lines go to the block in pieces that one report's text holds whole,
  // each ending at a line's end.
  constexpr uint32_t piece = 16000;  // a report's text holds 16383 bytes
  for (uint32_t at = 0; text.data && at < text.length;) {
    uint32_t n = text.length - at;
    if (n > piece) {
      const void* nl = memrchr(text.data + at, '\n', piece);
      n = nl ? static_cast<uint32_t>(static_cast<const char*>(nl) - (text.data + at)) + 1 : piece;
    }
    log_printf("%.*s", static_cast<int>(n), text.data + at);
    at += n;
  }
  log_stop_mesg();
}

namespace {

// The affinity value name: a missing value is created with 0, so that it
// exists for an administrator to edit; one that exists but is no number (or
// cannot be read) counts as 0 and is left as it is.
int affinity_value(const char* name) {
  int v = 0;
  errno = 0;
  if (RegIntGet("ProcessAffinity", name, &v)) return v;
  if (errno == ENOENT) RegIntSet("ProcessAffinity", name, 0);
  return 0;
}

}  // namespace

extern "C" int Win32ProcessAffinity(const char* progname) {
  const int own = progname && *progname ? affinity_value(progname) : 0;
  const int fallback = affinity_value("default");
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
