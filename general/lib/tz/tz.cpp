/*
 * Gives the ctime-style text of a time value, converted by the C library's localtime_r and written
 * into one static buffer that each call overwrites.
 */
#include "tz.h"

#include <cstdio>

extern "C" char* tolm_ctime(const int32_t* t) {
  static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static char text[64];
  // Widened to time_t for localtime_r.
  time_t v = static_cast<time_t>(*t);
  struct tm tmv;
  localtime_r(&v, &tmv);
  snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[tmv.tm_wday], months[tmv.tm_mon],
           tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, 1900 + tmv.tm_year);
  return text;
}
