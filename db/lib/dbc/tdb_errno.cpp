// The database stack's error number, which the lower layers read for their reports.
#include "tdb.h"

extern "C" {
int tdb_errno = 0;
}
