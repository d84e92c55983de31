#include "tdb.h"

extern "C" {
int tdb_errno = 0;
}
