// Database client: the tdb_ interface of the database stack, and the error
// numbers that the dictionary, the query processor and the client set.
#pragma once

// tdb_errno, the error number itself, lives in the foundation beside the texts
// of the database error table.
#include "msgtext.h"
// The numbers of the database error table (E_ names) and of the row, table and
// transaction actions.
#include "tdb_actions.h"
#include "tdb_errors.h"
