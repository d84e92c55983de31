// Keys of named shared objects, process CPU times and object security.
#include <sys/resource.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "log.h"
#include "textutil.h"

namespace {

// Converts a timeval to milliseconds capped at INT32_MAX. For example, 3 s and 250000 us give
// 3250.
int32_t clamp_ms(const struct timeval& tv) {
  long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

}  // namespace

// s is a running byte sum kept below 255, and a adds up every s. The key holds a mod 255 in bits
// 8-15 and s in bits 0-7. For "ab", s goes 97 then 195 and a goes 97 then 292, giving 37 << 8 |
// 195 = 9667. id is checked for zero only.
extern "C" int32_t un_ftok(const char* path, int id) {
  if (id == 0 || !path) return -1;
  int16_t s = 0;
  uint32_t a = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
    // Only A-Z are lowered, so the key does not depend on the process locale;
    // bytes of 0x80 and above count with their unsigned value.
    unsigned char c = (*p >= 'A' && *p <= 'Z') ? static_cast<unsigned char>(*p + 32) : *p;
    s = static_cast<int16_t>(s + c);
    if (s >= 255) s = static_cast<int16_t>(s - 255);
    a += static_cast<uint32_t>(s);
  }
  return static_cast<int32_t>(((a % 255) << 8) | static_cast<uint32_t>(s));
}

// Gives this process's user and system CPU times in ms, with both child times 0. It returns the
// boot-time clock in ms masked to 31 bits, so the result is never negative. A null t gives -1 with
// errno EINVAL, and a failed clock read gives -1.
extern "C" int32_t un_times(un_tms* t) {
  struct rusage ru;
  struct timespec now;
  if (!t) {
    errno = EINVAL;
    return -1;
  }
  if (getrusage(RUSAGE_SELF, &ru) != 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  t->utime = clamp_ms(ru.ru_utime);
  t->stime = clamp_ms(ru.ru_stime);
  t->cutime = 0;
  t->cstime = 0;
  unsigned long long ms = static_cast<unsigned long long>(now.tv_sec) * 1000u + static_cast<unsigned long long>(now.tv_nsec) / 1000000u;
  return static_cast<int32_t>(ms & 0x7FFFFFFFu);
}

// Lets everyone open, wait, signal, read and write, lets nobody change the security or owner, and
// sets mode 0666. The descriptor is attached to sa without inheritance. Returns 1, or 0 with a
// logged message when either pointer is null.
extern "C" int WinSecurityAllowAll(hal_security_attributes* sa, hal_security_descriptor* sd) {
  if (!sd) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "InitializeSecurityDescriptor failed: error %d", EINVAL);
    return 0;
  }
  if (!sa) {
    log_mesg(__FILE__, __LINE__, "ipc", 0, "SetSecurityDescriptorDacl failed: error %d", EINVAL);
    return 0;
  }
  sd->everyone = HAL_RIGHT_OPEN | HAL_RIGHT_WAIT | HAL_RIGHT_SIGNAL | HAL_RIGHT_READ | HAL_RIGHT_WRITE;
  sd->nobody = HAL_RIGHT_CHANGE_SECURITY | HAL_RIGHT_CHANGE_OWNER;
  sd->mode = 0666;
  sa->length = sizeof *sa;
  sa->descriptor = sd;
  sa->inherit = 0;
  return 1;
}
