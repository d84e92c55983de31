// Domain checks over arbitrary rows (rows come back from drivers): a table with
// a column of every type and domain kind, each input the row's bytes; the row
// check, the name check and every column check run without reading outside the
// row or the column.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "../db/lib/dbc/tests/hand_col.h"
#include "byteorder.h"
#include "dbc_domain.h"
#include "log.h"
#include "qpd_fuzz_support.h"
#include "user.h"

namespace {

// Twelve domain records, one for each element of doms; the columns below pick their domain by its
// position in this text, and the last two records carry multibyte text and ranges for the mb
// columns.
const char kDomains[] =
    "D\n:N    fzrng\n:T    l\n:RA   $$ in [10, 20]\n"
    "D\n:N    fzbyte\n:T    b\n:RA   $$ < 5\n"
    "D\n:N    fzshort\n:T    i\n:RA   $$ > -100\n"
    "D\n:N    fzkind\n:T    e2\n:RA   $$ in [1, 2]\n:B    2\n 001one~One\n 002two~Two\n"
    "D\n:N    fzday\n:T    t\n"
    "D\n:N    fzamt\n:T    d\n:DIGV 3\n:RA   $$ > -1000.5\n"
    "D\n:N    fzwide\n:T    f\n:DIGV 40\n"
    "D\n:N    fzdigits\n:T    s\n:CL   4\n:L    0123456789\n:RA   $$ in \"^[0-9 ]\"\n"
    "D\n:N    fzupper\n:T    s\n:CL   3\n:CO   u\n:IL   xyz\n"
    "D\n:N    fzlower\n:T    s\n:CL   5\n:CO   l\n"
    "D\n:N    fzmb\n:T    m\n:CL   8\n:IL   \x9b\x01\x02\x03\n:L    ab\x9b\x01\x02\x04 \n:CO   u\n"
    "D\n:N    fzmbl\n:T    m\n:CL   7\n:CO   l\n:RA   $$ in \"a\"\n";

// Built once for the whole run; table.columns and parts point into cols, so cols must not grow or
// be reassigned after the constructor.
struct Fixture {
  dd_domain doms[12] = {};
  std::vector<dd_column> cols;
  dd_column* parts[3];
  dd_table table{};

  Fixture() {
    qpdfuzz::fresh_dictionary();
    std::string text = kDomains;
    STREAM* s = sopenFixedByteArray(text.data(), int32_t(text.size()), "r");
    // Fills doms from the text, which must therefore hold no more records than doms has room for.
    read_doma_geg(s, doms);
    sclose(s);
    const uint8_t M = DDC_FMARK;
    // The third values run the fixed columns end to end from 0 up to 63 + 4 = 67, the number of
    // input bytes copied into the row; the combined column takes no bytes of its own.
    cols = {
        col("tfz.rng", DDT_LONG, 0, 4, 1, M, &doms[0]),
        col("tfz.byte", DDT_BYTE, 4, 1, 1, 0, &doms[1]),
        col("tfz.short", DDT_INTEGER, 5, 6, 3, DDC_ARRAY, &doms[2]),
        col("tfz.kind", DDT_ENUM, 11, 1, 1, M, &doms[3]),
        col("tfz.day", DDT_DATE, 12, 4, 1, M, &doms[4]),
        col("tfz.tim", DDT_K, 16, 4, 1, M, &doms[4]),
        col("tfz.amt", DDT_DOUBLE, 20, 8, 1, M, &doms[5]),
        col("tfz.wide", DDT_FLOAT, 28, 4, 1, 0, &doms[6]),
        col("tfz.digits", DDT_STRING, 32, 8, 2, DDC_ARRAY, &doms[7]),
        col("tfz.upper", DDT_STRING, 40, 3, 1, M, &doms[8]),
        col("tfz.lower", DDT_STRING, 43, 5, 1, 0, &doms[9]),
        col("tfz.mb", DDT_MBSTRING, 48, 8, 1, M, &doms[10]),
        col("tfz.mbl", DDT_MBSTRING, 56, 7, 1, 0, &doms[11]),
        col("tfz.set", DDT_SET, 63, 4, 1, M, &doms[0]),
        col("tfz.pair", DDT_COMBINED, 0, 0, 1, 0, nullptr),
    };
    // The combined column's parts as a null-ended list: the upper string column first, then the
    // range column.
    parts[0] = &cols[9];
    parts[1] = &cols[0];
    parts[2] = nullptr;
    // cols[14] is tfz.pair, the last entry above.
    cols[14].parts = parts;
    table.columns = cols.data();
    table.ncols = int16_t(cols.size());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made on the first input only, with log messages turned off first.
  static Fixture* f = [] {
    no_log_mesg = 1;
    return new Fixture;
  }();
  // Zeroed for every input, so bytes past a short input are zeros rather than the previous
  // input's.
  static uint8_t row[3072];
  memset(row, 0, sizeof row);
  memcpy(row, data, size < 67 ? size : 67);
  // Set before every check so the domain rules are applied.
  user_info.domaincheck = 1;
  tdb_dd_check(&f->table, row);
  tdb_domain_check(&f->table, row);
  // Every column is checked on its own, the combined one included.
  for (const dd_column& c : f->cols) {
    tdb_dd_check_column(&c, row);
    tdb_dd_column_has_domain_constraints(&c);
  }
  return 0;
}
