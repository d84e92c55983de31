// The numbers of the database error table, each with its name and text, in one
// list: the E_ enum here and the rows of tdberrors (tdberrors.cpp) are generated
// from it. The dictionary, the query processor and the database client set these
// numbers in tdb_errno. Rows whose name ends in _START or _END mark the ranges of
// the reference and fatal errors; their text is their name.
#pragma once

// X(number, name, text), in the order of the table.
#define TDB_ERRORS(X)                                                                  \
  X(100, E_DUPL, "Duplicate value")                                                    \
  X(101, E_NOT_OPEN, "Table is not open")                                              \
  X(102, E_ILL_ARG, "Illegal argument")                                                \
  X(103, E_ILL_KEY, "Illegal key description")                                         \
  X(106, E_NOT_EXCL, "Table is not exclusively locked")                                \
  X(107, E_LOCKED, "Record is locked")                                                 \
  X(108, E_KEY_EXISTS, "Key already exists")                                           \
  X(110, E_EOF, "End of file reached")                                                 \
  X(111, E_NO_REC, "No record found")                                                  \
  X(112, E_NO_CUR, "No current record")                                                \
  X(113, E_TBL_LOCKED, "Table is locked")                                              \
  X(201, E_ROW_CHANGED, "Record changed after delayed lock")                           \
  X(202, E_DB_LOCKED, "Database is locked")                                            \
  X(203, E_IN_TRANS, "Action not allowed within transaction")                          \
  X(204, E_READONLY, "Transaction is read only")                                       \
  X(205, E_RANGE, "Out of range")                                                      \
  X(206, E_NOT_LOCKED, "Record is not locked")                                         \
  X(207, E_AUDIT, "Error of audit trailer")                                            \
  X(208, E_PERM, "Permission denied")                                                  \
  X(209, E_MIRROR, "Error on mirroring databases")                                     \
  X(210, E_MIRROR_LOCK, "Record is locked in mirrored database")                       \
  X(213, E_NOT_UPDATED, "Transaction is started but not updated")                      \
  X(214, E_MAPPED, "Unallowed operation for mapping company numbers")                  \
  X(215, E_ILL_STATE, "Illegal state")                                                 \
  X(217, E_ROLE_CORRUPT, "Role file corrupt")                                          \
  X(251, E_AUDIT_SETUP, "The audit server setup is not correct")                       \
  X(252, E_AUDIT_FILE, "An audit file is corrupt")                                     \
  X(253, E_AUDIT_LOCKED, "Audit file is locked by another user")                       \
  X(254, E_AUDIT_COMMIT, "Commit transaction has failed in the audit server")          \
  X(301, E_QUERY, "Query not correct")                                                 \
  X(302, E_SQL_SYNTAX, "SQL syntax not correct")                                       \
  X(303, E_REF_NOT_FOUND, "Reference in query not found")                              \
  X(304, E_SQL_GENERAL, "General SQL error")                                           \
  X(305, E_WRONG_ROW, "Wrong row returned")                                            \
  X(306, E_SQL_ZERO_DIV, "SQL: Division by zero")                                      \
  X(307, E_SQL_TRUNC, "SQL: String truncation")                                        \
  X(308, E_SQL_INDEX, "SQL: Index outside dimensions of array")                        \
  X(309, E_SQL_SUBSTR, "SQL: Substring error")                                         \
  X(310, E_SQL_CARDINALITY, "SQL: Cardinality violation")                              \
  X(311, E_SQL_FILE_IO, "SQL: File IO error")                                          \
  X(312, E_SQL_PARAM_TYPE, "SQL: Invalid parameter type")                              \
  X(313, E_QUERY_TIMEOUT, "Query time out error")                                      \
  X(315, E_STRING_LENGTH, "String data, length mismatch")                              \
  X(316, E_RAW_EMPTY, "Bound RAW value of zero length")                                \
  X(317, E_SQL_TRIM, "SQL: Trim error")                                                \
  X(319, E_SQL_ESCAPE_CHAR, "SQL: Invalid escape character")                           \
  X(325, E_SQL_ESCAPE_SEQ, "SQL: Invalid escape sequence")                             \
  X(401, E_CONFIG_CORRUPT, "A configuration file is corrupt")                          \
  X(402, E_CONFIG, "Configuration error detected")                                     \
  X(501, E_MEMORY, "Memory error")                                                     \
  X(502, E_LOGGED_ON, "Already logged on")                                             \
  X(503, E_ILL_ADDR, "Illegal address")                                                \
  X(504, E_UNDEF_COL, "Undefined column")                                              \
  X(505, E_NO_SERVER, "No server specified in tabledef or server cannot be started")   \
  X(506, E_NO_TABLE, "Table does not exist")                                           \
  X(507, E_TABLE_EXISTS, "Table already exists")                                       \
  X(508, E_NOT_LOGGED_ON, "Not logged on to a database")                               \
  X(509, E_BAD_CURSOR, "Bad memory cursor; bad table pointer specified")               \
  X(510, E_DB_NOT_ON, "Database not on")                                               \
  X(511, E_VERSION, "Version of client versus server not correct")                     \
  X(512, E_DD_CORRUPT, "Corrupted data dictionary")                                    \
  X(513, E_DD_MISSING, "Data dictionary not found")                                    \
  X(514, E_SECURITY, "Security error; probably no permission")                         \
  X(516, E_ROLLBACK, "Error during making/filling rollback segments; probably disk full") \
  X(517, E_DLOCK, "General error for delayed locking")                                 \
  X(518, E_SESSION, "Invalid session code specified")                                  \
  X(519, E_COMPNR, "No company number specified or illegal company number")            \
  X(520, E_BUFFERED, "Error during buffered updates")                                  \
  X(521, E_SHM_NOT_LOADED, "Shared memory not loaded")                                 \
  X(522, E_DB_LOST, "Database driver lost connection to the database")                 \
  X(523, E_DB_FULL, "Database full, please contact your system administrator")         \
  X(525, E_NO_RESOURCE, "No resource available")                                       \
  X(540, E_LOGON_DENIED, "Database logon denied, please contact your system administrator") \
  X(600, E_TDB_REFERENCE_START, "E_TDB_REFERENCE_START")                               \
  X(600, E_REFERENCE, "General reference error")                                       \
  X(601, E_REF_TBL_LOCKED, "Reference table is locked")                                \
  X(602, E_REF_UNDEFINED, "Reference is not defined")                                  \
  X(604, E_REF_UPDATE, "Cannot update reference")                                      \
  X(605, E_REF_EXISTS, "Cannot delete record, because reference exists")               \
  X(606, E_REF_MISSING, "Reference does not exist")                                    \
  X(607, E_REF_TABLE, "Reference table not found")                                     \
  X(608, E_NO_REFCNT, "No reference counter present")                                  \
  X(609, E_REFCNT_UPDATE, "Error when updating reference counter")                     \
  X(649, E_TDB_REFERENCE_END, "E_TDB_REFERENCE_END")                                   \
  X(700, E_LOCALE, "Error when setting locale")                                        \
  X(850, E_TDB_FATAL_START, "E_TDB_FATAL_START")                                       \
  X(850, E_TRANS_ABORTED, "Current transaction is aborted")                            \
  X(899, E_TDB_FATAL_END, "E_TDB_FATAL_END")

// Each row becomes an enumerator set to its number. The text argument is dropped here; only the
// rows of tdberrors use it. The comma after the last row is allowed in an enum. Two pairs of rows
// share a number: 600 for E_TDB_REFERENCE_START and E_REFERENCE, and 850 for E_TDB_FATAL_START and
// E_TRANS_ABORTED. Each pair gives two names for one value, so a switch cannot list both names of
// a pair as separate cases. A range check against the _START and _END names works on the plain
// numbers. For example, 605 lies between 600 and 649, so it falls in the reference range.
#define TDB_ERROR_ENUM(number, name, text) name = number,
// The enum has no fixed underlying type, and every number from 100 to 899 fits in int. Code that
// stores tdb_errno can compare it directly with these names.
enum tdb_error_number { TDB_ERRORS(TDB_ERROR_ENUM) };
#undef TDB_ERROR_ENUM
