// System identification, user name, floating-point traps.
#include <fenv.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "hal.h"

// 0: neither the NT family (event log) nor 95/98 or Win32s (no locking).
extern "C" int HAL_os(void) { return 0; }

// Every level names a Windows platform, which this one never matches.
extern "C" int HAL_IsOSVersionOK(int level) {
  (void)level;
  return 0;
}

extern "C" char* HAL_CurUserName(char* buf, int size) {
  static char static_buf[257];
  if (!buf) {
    buf = static_buf;
    size = sizeof static_buf;
  }
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(hint > 0 ? static_cast<size_t>(hint) : 1024);
  struct passwd pw;
  struct passwd* found = nullptr;
  int rc;
  while ((rc = getpwuid_r(geteuid(), &pw, scratch.data(), scratch.size(), &found)) == ERANGE &&
         scratch.size() < (1u << 20))
    scratch.resize(scratch.size() * 2);
  if (rc != 0 || !found) {
    errno = rc ? rc : ENOENT;
    return nullptr;
  }
  size_t n = strlen(pw.pw_name);
  if (size < 1 || n >= static_cast<size_t>(size)) {
    errno = ERANGE;
    return nullptr;
  }
  memcpy(buf, pw.pw_name, n + 1);
  return buf;
}

extern "C" int HAL_CurDomainUsername(char* buf, int size) {
  if (buf && size > 0) buf[0] = '\0';
  return 0;
}

namespace {
// The control word in the documented layout, from the current trap set and rounding.
unsigned int control_word() {
  int traps = fegetexcept();
  unsigned int w = 0x80000;  // denormal operands never trap here
  if (!(traps & FE_INEXACT)) w |= 0x1;
  if (!(traps & FE_UNDERFLOW)) w |= 0x2;
  if (!(traps & FE_OVERFLOW)) w |= 0x4;
  if (!(traps & FE_DIVBYZERO)) w |= 0x8;
  if (!(traps & FE_INVALID)) w |= 0x10;
  switch (fegetround()) {
    case FE_DOWNWARD: w |= 0x100; break;
    case FE_UPWARD: w |= 0x200; break;
    case FE_TOWARDZERO: w |= 0x300; break;
    default: break;
  }
  return w;
}
}  // namespace

extern "C" unsigned int enable_FPE_traps(void) {
  feclearexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_INVALID | FE_UNDERFLOW | FE_INEXACT);
  feenableexcept(FE_OVERFLOW | FE_DIVBYZERO);
  return control_word();
}

extern "C" unsigned int flt_clear_exception_flag(void) { return enable_FPE_traps(); }

extern "C" void set_max_files(int n) { (void)n; }
