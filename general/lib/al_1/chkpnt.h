// Checkpoint log of the database client: one line per timed step (request round
// trips), enabled by CHKPNT=1, written to CHKPNT_FILE or
// $TSE/log/chkpnt<pid>.log.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct chkpnt_mark {
  uint32_t sec, msec;    // wall clock at the start
  int32_t utime, stime;  // process times at the start, ms
  int32_t level;         // nesting level at the start
} chkpnt_mark;

void ChkpntStart(chkpnt_mark* mark);
void ChkpntStop(chkpnt_mark* mark, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif
