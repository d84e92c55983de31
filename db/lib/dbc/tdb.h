// Database client: the tdb_ interface of the database stack, and the error
// numbers that the dictionary, the query processor and the client set.
#pragma once

// tdb_errno, the error number itself, lives in the foundation beside the texts
// of the database error table.
#include "msgtext.h"

#ifdef __cplusplus
extern "C" {
#endif

// Numbers of the database error table (texts in the foundation's tdberrors).
enum {
  E_DUPL = 100,             // Duplicate value
  E_NOT_OPEN = 101,         // Table is not open
  E_ILL_ARG = 102,          // Illegal argument
  E_ILL_KEY = 103,          // Illegal key description
  E_NOT_EXCL = 106,         // Table is not exclusively locked
  E_LOCKED = 107,           // Record is locked
  E_KEY_EXISTS = 108,       // Key already exists
  E_EOF = 110,              // End of file reached
  E_NO_REC = 111,           // No record found
  E_NO_CUR = 112,           // No current record
  E_TBL_LOCKED = 113,       // Table is locked
  E_ROW_CHANGED = 201,      // Record changed after delayed lock
  E_DB_LOCKED = 202,        // Database is locked
  E_IN_TRANS = 203,         // Action not allowed within transaction
  E_READONLY = 204,         // Transaction is read only
  E_RANGE = 205,            // Out of range
  E_NOT_LOCKED = 206,       // Record is not locked
  E_AUDIT = 207,            // Error of audit trailer
  E_PERM = 208,             // Permission denied
  E_MIRROR = 209,           // Error on mirroring databases
  E_MIRROR_LOCK = 210,      // Record is locked in mirrored database
  E_NOT_UPDATED = 213,      // Transaction is started but not updated
  E_MAPPED = 214,           // Unallowed operation for mapping company numbers
  E_ILL_STATE = 215,        // Illegal state
  E_ROLE_CORRUPT = 217,     // Role file corrupt
  E_SQL_GENERAL = 304,      // General SQL error
  E_CONFIG_CORRUPT = 401,   // A configuration file is corrupt
  E_CONFIG = 402,           // Configuration error detected
  E_MEMORY = 501,           // Memory error
  E_LOGGED_ON = 502,        // Already logged on
  E_ILL_ADDR = 503,         // Illegal address
  E_UNDEF_COL = 504,        // Undefined column
  E_NO_SERVER = 505,        // No server specified in tabledef or server cannot be started
  E_NO_TABLE = 506,         // Table does not exist
  E_TABLE_EXISTS = 507,     // Table already exists
  E_NOT_LOGGED_ON = 508,    // Not logged on to a database
  E_BAD_CURSOR = 509,       // Bad memory cursor; bad table pointer specified
  E_VERSION = 511,          // Version of client versus server not correct
  E_DD_CORRUPT = 512,       // Corrupted data dictionary
  E_DD_MISSING = 513,       // Data dictionary not found
  E_SESSION = 518,          // Invalid session code specified
  E_COMPNR = 519,           // No company number specified or illegal company number
  E_BUFFERED = 520,         // Error during buffered updates
  E_NO_RESOURCE = 525,      // No resource available
};

#ifdef __cplusplus
}
#endif
