// Database client: the numbers of the row, table and transaction actions, each
// with its trace name and flag word, in one list per kind. The enums here, the
// flag lookups and the trace names of dbc_bind.cpp are generated from these
// lists. A code travels combined with its flags (code | flags): the code fills
// the low byte.
#pragma once

// Row actions: X(code, name, trace text, flag word). The buffered actions
// (101 and up) have a trace name and no flag word (-1).
#define TDB_ROW_ACTIONS(X)                                   \
  X(1, DB_FIRST, "db_first", 0x900)                          \
  X(2, DB_FIRST_LOCKED, "db_first(locked)", 0x7900)          \
  X(3, DB_LAST, "db_last", 0x900)                            \
  X(4, DB_LAST_LOCKED, "db_last(locked)", 0x7900)            \
  X(5, DB_NEXT, "db_next", 0x100900)                         \
  X(6, DB_NEXT_LOCKED, "db_next(locked)", 0x107900)          \
  X(7, DB_PREV, "db_prev", 0x100900)                         \
  X(8, DB_PREV_LOCKED, "db_prev(locked)", 0x107900)          \
  X(9, DB_GT, "db_gt", 0xB00)                                \
  X(10, DB_GT_LOCKED, "db_gt(locked)", 0x7B00)               \
  X(11, DB_GE, "db_ge", 0xB00)                               \
  X(12, DB_GE_LOCKED, "db_ge(locked)", 0x7B00)               \
  X(13, DB_EQ, "db_eq", 0xB00)                               \
  X(14, DB_EQ_LOCKED, "db_eq(locked)", 0x7B00)               \
  X(15, DB_CURR, "db_curr", 0xD00)                           \
  X(16, DB_CURR_LOCKED, "db_curr(locked)", 0x7D00)           \
  X(17, DB_LT, "db_lt", 0xB00)                               \
  X(18, DB_LT_LOCKED, "db_lt(locked)", 0x7B00)               \
  X(19, DB_LE, "db_le", 0xB00)                               \
  X(20, DB_LE_LOCKED, "db_le(locked)", 0x7B00)               \
  X(21, DB_DELETE, "db_delete", 0x86400)                     \
  X(22, DB_INSERT, "db_insert", 0x36200)                     \
  X(23, DB_UPDATE, "db_update", 0x57E00)                     \
  X(24, DB_LOCK_REF, "db_lock_ref", 0x6B00)                  \
  X(31, DB_FIRST_DELAYED, "db_first(delayed)", 0x6900)       \
  X(32, DB_LAST_DELAYED, "db_last(delayed)", 0x6900)         \
  X(33, DB_NEXT_DELAYED, "db_next(delayed)", 0x106900)       \
  X(34, DB_PREV_DELAYED, "db_prev(delayed)", 0x106900)       \
  X(35, DB_GT_DELAYED, "db_gt(delayed)", 0x6B00)             \
  X(36, DB_GE_DELAYED, "db_ge(delayed)", 0x6B00)             \
  X(37, DB_EQ_DELAYED, "db_eq(delayed)", 0x6B00)             \
  X(38, DB_CURR_DELAYED, "db_curr(delayed)", 0x6500)         \
  X(39, DB_LT_DELAYED, "db_lt(delayed)", 0x6B00)             \
  X(40, DB_LE_DELAYED, "db_le(delayed)", 0x6B00)             \
  X(41, DB_DELETE_DELAYED, "db_delete(delayed)", 0x86400)    \
  X(42, DB_UPDATE_DELAYED, "db_update(delayed)", 0x56E00)    \
  X(43, DB_CHECK_ROW_CHANGED, "db_check_row_changed", 0x6E00) \
  X(51, DB_FIRST_51, "db_first(51)", 0x7900)                 \
  X(52, DB_LAST_51, "db_last(51)", 0x7900)                   \
  X(53, DB_NEXT_51, "db_next(51)", 0x107900)                 \
  X(54, DB_PREV_51, "db_prev(51)", 0x107900)                 \
  X(55, DB_GT_51, "db_gt(51)", 0x7B00)                       \
  X(56, DB_GE_51, "db_ge(51)", 0x7B00)                       \
  X(57, DB_EQ_51, "db_eq(51)", 0x7B00)                       \
  X(58, DB_CURR_51, "db_curr(51)", 0x7500)                   \
  X(59, DB_LT_51, "db_lt(51)", 0x7B00)                       \
  X(60, DB_LE_51, "db_le(51)", 0x7B00)                       \
  X(61, DB_DELETE_51, "db_delete(51)", 0x86200)              \
  X(62, DB_INSERT_51, "db_insert(51)", 0x36200)              \
  X(63, DB_UPDATE_51, "db_update(51)", 0x56200)              \
  X(64, DB_REFCNT_51, "db_refcnt(51)", 0x46200)              \
  X(101, BFRD_INSERT, "insert(bfrd)", -1)                    \
  X(102, BFRD_DELETE, "delete(bfrd)", -1)                    \
  X(103, BFRD_UPDATE, "update(bfrd)", -1)                    \
  X(104, BFRD_REFCNT, "refcnt(bfrd)", -1)                    \
  X(105, BFRD_REFRESH, "refresh(bfrd)", -1)                  \
  X(106, BFRD_COMPLEX_DEL, "complex_del(bfrd)", -1)          \
  X(107, BFRD_COMPLEX_UPD, "complex_upd(bfrd)", -1)          \
  X(108, BFRD_READ, "read(bfrd)", -1)

// Table actions: X(code, name, trace text, flag word).
#define TDB_TABLE_ACTIONS(X)                          \
  X(1, TBL_CREATE_INDEX, "create_index", 0xC000)      \
  X(2, TBL_DROP_INDEX, "drop_index", 0xC000)          \
  X(3, TBL_CHANGE_ORDER, "change_order", 0)           \
  X(4, TBL_CREATE_TABLE, "create_table", 0xC000)      \
  X(5, TBL_CLEAR_TABLE, "clear_table", 0x6000)        \
  X(6, TBL_DROP_TABLE, "drop_table", 0xC000)          \
  X(7, TBL_LOCK_TABLE, "lock_table", 0x6000)          \
  X(8, TBL_NR_ROWS, "nr_rows", 0)                     \
  X(9, TBL_CLR_REF_CNT, "clr_ref_cnt", 0xE000)        \
  X(10, TBL_ALTER_TABLE, "alter_table", 0)            \
  X(11, TBL_START_IMPORT, "start_import", 0x4000)     \
  X(12, TBL_END_IMPORT, "end_import", 0x4000)         \
  X(13, TBL_UPD_STATISTICS, "upd_statistics", 0)

// Transaction actions: X(code, name, trace text, flag word); db_flush has a
// name and no flag word (-1).
#define TDB_DB_ACTIONS(X)                                                \
  X(1, TRN_COMMIT_TRANS, "commit_trans", 0)                              \
  X(2, TRN_SET_READONLY, "set_readonly", 0x8000)                         \
  X(3, TRN_ABORT_TRANS, "abort_trans", 0)                                \
  X(4, TRN_ERROR_PREPARE_COMMIT, "ERROR_prepare_commit", 0)              \
  X(5, TRN_TRANS_NOT_ACTIVE, "trans_not_active", 0x8000)                 \
  X(6, TRN_START_TRANSACTION, "start_transaction", 0)                    \
  X(7, TRN_AUDIT_COMMIT_TABLE_ACTION, "audit_commit_table_action", 0)    \
  X(8, TRN_AUDIT_ABORT_TABLE_ACTION, "audit_abort_table_action", 0)      \
  X(9, TRN_DB_FLUSH, "db_flush", -1)

// Each list entry becomes one enumerator, its name set to its code; the trace text and flag word
// are dropped. For example, X(22, DB_INSERT, "db_insert", 0x36200) expands to "DB_INSERT = 22,".
// The trailing comma after the last entry is allowed in an enum. Adding an entry to a list is
// therefore enough to add its enumerator.
#define TDB_ACTION_ENUM(code, name, text, flags) name = code,
// The row enumerators keep the lists' gaps: nothing is defined for 25 to 30, 44 to 50 or 65 to
// 100. The buffered actions are included, with BFRD_INSERT = 101 up to BFRD_READ = 108, even
// though their flag word is -1. The largest code is 108, so every row code fits the low byte of a
// combined word.
enum tdb_row_action_code { TDB_ROW_ACTIONS(TDB_ACTION_ENUM) };
// The table codes run 1 to 13 without gaps, so TBL_CREATE_TABLE is 4 and TBL_UPD_STATISTICS is 13.
// Their values overlap those of the other kinds: TBL_CREATE_INDEX, DB_FIRST and TRN_COMMIT_TRANS
// are all 1. A bare number only has a meaning together with the kind of call that carries it.
enum tdb_table_action_code { TDB_TABLE_ACTIONS(TDB_ACTION_ENUM) };
// TRN_DB_FLUSH = 9 is defined here although it has no flag word. tdb_exec_db takes action & 0xFF
// and compares the result with these values, for example TRN_COMMIT_TRANS = 1 and
// TRN_TRANS_NOT_ACTIVE = 5. A transaction code passed in with its flags still selects the right
// case, because the code is in the low byte.
enum tdb_db_action_code { TDB_DB_ACTIONS(TDB_ACTION_ENUM) };
#undef TDB_ACTION_ENUM
