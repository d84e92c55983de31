// Database client: domain checks. Column values of a row in database form are
// tested against their dictionary domains (range expression, legal and illegal
// characters, case conversion, digit limit of reals, the mandatory mark) before
// a row is written, when the user environment's domaincheck setting asks for it.
#pragma once
#include <stdint.h>

#include "qpd.h"

#ifdef __cplusplus
extern "C" {
#endif

// Domain error codes, the index of domaErrStr.
enum {
  DOMA_OK = 0,    // "No domain errors"
  DOMA_FILL = 1,  // empty value under the mandatory mark
  DOMA_RANG = 2,  // the range expression is false
  DOMA_ILCH = 3,  // an illegal character
  DOMA_LECH = 4,  // a character outside the legal ones
  DOMA_CONVU = 5, // a lower-case letter under conversion "u"
  DOMA_CONVL = 6, // an upper-case letter under another conversion
  DOMA_DIGV = 7,  // a real value of at least 10 to the power digv
};
extern const char* const domaErrStr[8];

// The domaincheck setting of the user environment (non-zero: checks on).
int tdb_dd_check_enabled(void);
// The whole row: 1 when every column passes or checks are off, 0 after the first
// failing column (its reason logged under "Check dd").
int tdb_dd_check(const dd_table* t, const void* row);
// One column: 1 when it passes or checks are off, 0 after logging the reason.
int tdb_dd_check_column(const dd_column* c, const void* row);
// The full name of the first failing column, or NULL; ignores the setting and
// logs nothing of its own.
const char* tdb_domain_check(const dd_table* t, const void* row);
// 1 when the column's domain has something to check (the mandatory mark aside).
int tdb_dd_column_has_domain_constraints(const dd_column* c);

// Value checks: the domain error code of one value of the column.
int tdb_dd_check_integer(const dd_column* c, int32_t value);
int tdb_dd_check_real(const dd_column* c, double value);
int tdb_dd_check_str(const dd_column* c, const char* value);            // the domain's length of bytes
int tdb_dd_check_mbstr(const dd_column* c, const unsigned char* value); // the domain's length of bytes
int tdb_dd_check_date(const dd_column* c, int32_t value);
int tdb_dd_check_time(const dd_column* c, int32_t value);

#ifdef __cplusplus
}
#endif
