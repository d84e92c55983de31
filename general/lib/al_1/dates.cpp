#include "dates.h"

extern "C" struct tm* al_getdate(void) {
  static struct tm now;
  time_t t = time(nullptr);
  localtime_r(&t, &now);
  now.tm_mon += 1;
  return &now;
}
