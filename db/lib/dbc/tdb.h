// Database client: the tdb_ interface of the database stack.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Error number of the last operation of the database stack (0 = no error).
// Numbers up to 1000 are those of the database error table; driver errors are
// carried as their number + 1000.
extern int tdb_errno;

#ifdef __cplusplus
}
#endif
