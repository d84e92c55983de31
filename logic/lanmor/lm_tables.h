// The ten development tables of a report definition: one row record per table (a
// global named as the table), its bind list <table>_bind and its cursor
// t<table>. Every record begins with the four implicit columns, then the table's
// columns in alphabetical order. Strings hold their length plus a terminator
// (arrays of strings: the elements packed, one terminator behind the last).
#pragma once
#include <stdint.h>

#include "dbc.h"

// Each column: name, host type (1 byte, 2 short, 3 long, 6 string, 7 date,
// 11 enumerate, 14 multibyte string), element size, element count.
#define LM_COLS_ttaad110(C) \
  C(bidi, 11, 1, 1) C(clan, 6, 1, 1) C(dsca, 14, 120, 1) C(dsgn, 6, 1, 1) C(dtfm, 11, 1, 4) C(dtsp, 6, 1, 1) \
  C(tmsp, 6, 1, 1) C(tsgn, 6, 1, 1) C(zssloc, 6, 14, 1)
#define LM_COLS_ttadv111(C)                                                                                    \
  C(cpac, 6, 2, 1) C(cudf, 6, 4, 1) C(cust, 6, 4, 1) C(domc, 11, 1, 1) C(dsca, 14, 80, 1) C(newv, 1, 1, 1)  \
  C(pacc, 6, 8, 1) C(redf, 6, 2, 1) C(rele, 6, 2, 1) C(stat, 11, 1, 1) C(tcus, 6, 4, 40) C(tdep, 1, 1, 1) \
  C(trel, 6, 2, 40) C(tver, 6, 4, 40) C(vedf, 6, 4, 1) C(vers, 6, 4, 1)
#define LM_COLS_ttadv140(C)                                                                                      \
  C(clab, 6, 17, 1) C(clan, 6, 1, 1) C(cpac, 6, 2, 1) C(cust, 6, 4, 1) C(desc, 14, 280, 1) C(expi, 11, 1, 1) \
  C(leng, 1, 1, 1) C(lhgt, 1, 1, 1) C(rele, 6, 2, 1) C(seak, 14, 40, 1) C(vers, 6, 4, 1)
#define LM_COLS_ttadv330(C)                                                                                    \
  C(bmrg, 2, 2, 1) C(clan, 6, 1, 1) C(cmod, 6, 3, 1) C(cpac, 6, 2, 1) C(crep, 6, 9, 1) C(cust, 6, 4, 1)     \
  C(date, 7, 4, 1) C(desc, 14, 240, 1) C(desi, 6, 12, 1) C(expi, 11, 1, 1) C(fmrg, 2, 2, 1) C(font, 11, 1, 1) \
  C(lanl, 6, 1, 1) C(lmrg, 2, 2, 1) C(mwhu, 11, 1, 1) C(nrlb, 1, 1, 1) C(oblf, 11, 1, 1) C(plen, 2, 2, 1)    \
  C(rele, 6, 2, 1) C(rtim, 6, 30, 1) C(scpt, 11, 1, 1) C(tmrg, 2, 2, 1) C(txtc, 6, 32, 1) C(vers, 6, 4, 1)   \
  C(wlen, 2, 2, 1)
#define LM_COLS_ttadv331(C)                                                                                   \
  C(clan, 6, 1, 1) C(cmod, 6, 3, 1) C(cols, 2, 2, 1) C(cpac, 6, 2, 1) C(crep, 6, 9, 1) C(cust, 6, 4, 1)    \
  C(fldn, 6, 17, 1) C(font, 11, 1, 1) C(layt, 11, 1, 1) C(mcol, 11, 1, 1) C(need, 1, 1, 1) C(outc, 14, 320, 1) \
  C(page, 11, 1, 1) C(rele, 6, 2, 1) C(rows, 2, 2, 1) C(rseq, 2, 2, 1) C(vers, 6, 4, 1)
#define LM_COLS_ttadv332(C)                                                                                     \
  C(cdom, 6, 12, 1) C(cmod, 6, 3, 1) C(cpac, 6, 2, 1) C(crep, 6, 9, 1) C(cust, 6, 4, 1) C(dept, 1, 1, 1)      \
  C(fldn, 6, 17, 1) C(pacd, 6, 2, 1) C(rele, 6, 2, 1) C(srtm, 11, 1, 1) C(srto, 1, 1, 1) C(vers, 6, 4, 1)
#define LM_COLS_ttadv333(C)                                                                                      \
  C(adjr, 11, 1, 1) C(cfbo, 11, 1, 1) C(cfre, 11, 1, 1) C(cful, 11, 1, 1) C(clab, 6, 17, 1) C(clan, 6, 1, 1)   \
  C(cmod, 6, 3, 1) C(colr, 11, 1, 1) C(cpac, 6, 2, 1) C(crep, 6, 9, 1) C(cust, 6, 4, 1) C(ficf, 11, 1, 1)      \
  C(fldn, 6, 17, 1) C(layt, 11, 1, 1) C(lhgt, 1, 1, 1) C(mult, 11, 1, 1) C(plen, 2, 2, 1) C(rele, 6, 2, 1)     \
  C(rseq, 2, 2, 1) C(sequ, 2, 2, 1) C(spec, 11, 1, 1) C(vers, 6, 4, 1) C(xpos, 2, 2, 1) C(ypos, 2, 2, 1)
#define LM_COLS_ttadv334(C)                                                                                      \
  C(adju, 11, 1, 1) C(agge, 14, 240, 1) C(aggf, 11, 1, 1) C(bc, 1, 1, 1) C(cdom, 6, 12, 1) C(cfbo, 11, 1, 1)  \
  C(cfre, 11, 1, 1) C(cful, 11, 1, 1) C(clan, 6, 1, 1) C(cmod, 6, 3, 1) C(colr, 11, 1, 1) C(cpac, 6, 2, 1)     \
  C(crep, 6, 9, 1) C(cust, 6, 4, 1) C(dcex, 6, 20, 1) C(difo, 6, 30, 1) C(fldn, 6, 17, 1) C(layt, 11, 1, 1)   \
  C(link, 11, 1, 1) C(pacd, 6, 2, 1) C(pcon, 14, 240, 1) C(pexp, 14, 240, 1) C(pf, 11, 1, 1) C(plen, 2, 2, 1) \
  C(rele, 6, 2, 1) C(rseq, 2, 2, 1) C(sequ, 2, 2, 1) C(sfld, 6, 17, 1) C(supp, 11, 1, 1) C(tmax, 2, 2, 1)      \
  C(tmin, 2, 2, 1) C(vers, 6, 4, 1) C(xpos, 2, 2, 1) C(ypos, 2, 2, 1)
#define LM_COLS_ttadv335(C)                                                                                   \
  C(clan, 6, 1, 1) C(cmod, 6, 3, 1) C(cpac, 6, 2, 1) C(crep, 6, 9, 1) C(cust, 6, 4, 1) C(fldn, 6, 17, 1)   \
  C(layo, 6, 260, 1) C(layt, 11, 1, 1) C(rele, 6, 2, 1) C(rseq, 2, 2, 1) C(sequ, 1, 1, 1) C(vers, 6, 4, 1)
#define LM_COLS_ttadv341(C) C(dumm, 3, 4, 1) C(upre, 11, 1, 1)

// The ten tables in the order in which they are opened (ttadv332 is switched to
// its index 2 after ttadv334, before ttadv341 is opened).
#define LM_TABLES(T)                                                                                         \
  T(ttaad110) T(ttadv111) T(ttadv140) T(ttadv330) T(ttadv335) T(ttadv332) T(ttadv331) T(ttadv333) T(ttadv334) \
  T(ttadv341)

template <int Type, int Size, int Count>
struct lm_host {
  using type = uint8_t[Count];  // bytes and enumerates
};
template <int Size>
struct lm_host<1, Size, 1> {
  using type = uint8_t;
};
template <int Size>
struct lm_host<11, Size, 1> {
  using type = uint8_t;
};
template <int Size>
struct lm_host<2, Size, 1> {
  using type = int16_t;
};
template <int Size>
struct lm_host<3, Size, 1> {
  using type = int32_t;
};
template <int Size>
struct lm_host<7, Size, 1> {
  using type = int32_t;
};
template <int Size, int Count>
struct lm_host<6, Size, Count> {
  using type = char[Size * Count + 1];
};
template <int Size, int Count>
struct lm_host<14, Size, Count> {
  using type = char[Size * Count + 1];
};

#define LM_FIELD(name, ht, size, count) lm_host<ht, size, count>::type name;
#define LM_ROW(table)         \
  struct table##_row {        \
    int32_t Refcntd;          \
    int32_t Refcntu;          \
    int16_t _compnr;          \
    int32_t _dlock;           \
    LM_COLS_##table(LM_FIELD) \
  };
LM_TABLES(LM_ROW)
#undef LM_ROW

#define LM_COUNT(name, ht, size, count) +1
#define LM_DECLARE(table)                                           \
  extern table##_row table;                                         \
  extern tdb_cursor* t##table;                                      \
  enum { table##_binds = 4 LM_COLS_##table(LM_COUNT) };             \
  extern ext_bind table##_bind[table##_binds];
LM_TABLES(LM_DECLARE)
#undef LM_DECLARE

// The session of the run.
extern int trans_id;

// Copies the text (at most n bytes, up to a NUL) into a record's string of
// length n, blank-padded and terminated.
void lm_set_field(char* field, int n, const char* text);
// The record string of length n without trailing blanks, into buf (n + 1 bytes).
char* lm_field_text(char* buf, const char* field, int n);
