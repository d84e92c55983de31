// The DD_INFO_TABLE request: one table's dictionary as a driver needs it.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>
#include <algorithm>

#include "byteorder.h"
#include "dbc_commu.h"
#include "log.h"
#include "qpd.h"
#include "tdb.h"

namespace {

const char* short_name(const char* full) {
  const char* dot = strchr(full, '.');
  return dot ? dot + 1 : full;
}

void put_text(STREAM* s, const char* t) { swrite_blok(t, int32_t(strlen(t) + 1), s); }

// "table.column" with the first letter raised in new-definitions mode.
void put_ref_name(STREAM* s, const char* name, int raise) {
  // The buffer is zeroed and strncpy copies at most 31 bytes, so a longer name goes out cut to 31
  // characters and still ends in a NUL.
  char buf[32] = {};
  strncpy(buf, name, sizeof buf - 1);
  if (raise) buf[0] = char(toupper(static_cast<unsigned char>(buf[0])));
  put_text(s, buf);
}

// The plain columns a column stands for: itself, or a combined column's parts
// through combined parts at every level. The dictionary refuses a table whose
// combined columns nest deeper than kMaxNesting (a cycle among them).
constexpr int kMaxNesting = 16;
// Depth-first, in part order, so a combined column of (a, (b, c)) yields a, b, c. A branch reached
// at kMaxNesting adds nothing.
void plain_parts(dd_column* c, std::vector<dd_column*>& out, int level = 0) {
  if (c->type != DDT_COMBINED) {
    out.push_back(c);
    return;
  }
  if (level >= kMaxNesting) return;
  for (dd_column** p = c->parts; p && *p; ++p) plain_parts(*p, out, level + 1);
}

// The in-references sent are those whose 0xE0 field is 0x40, 0x60 or 0x80, or whose 0x1C field is
// 0x08, 0x0C or 0x10. The count n_in and the list written later both use this test, so they agree.
bool in_ref_sent(int mode) {
  const int d = mode & 0xE0, u = mode & 0x1C;
  return d == 0x40 || d == 0x60 || d == 0x80 || u == 0x10 || u == 0x08 || u == 0x0C;
}

}  // namespace

extern "C" int client_send_dd_info_table(commu_block* b, STREAM* s) {
  dd_table* t = b->dd;
  if (!t) { tdb_errno = E_ILL_STATE; return -1; }
  std::vector<dd_column*> plain, combined;
  for (int i = 0; i < t->ncols; ++i) {
    dd_column* c = &t->columns[i];
    // A combined column without parts is left out of the count and the list alike.
    if (c->type == DDT_COMBINED) {
      if (c->parts && c->parts[0]) combined.push_back(c);
    } else if (!(c->flags & DDC_EXCLUDED)) {
      plain.push_back(c);
    }
  }
  // Parts and key columns are sent as indexes into this offset order. The stable sort keeps the
  // dictionary order of columns that share an offset, and position() returns the first of them.
  std::stable_sort(plain.begin(), plain.end(), [](dd_column* a, dd_column* c) { return a->offset < c->offset; });
  // A part whose offset matches no plain column (for example an excluded one) is logged and
  // written as -1. tdb_errno is set, but writing goes on.
  auto position = [&](const dd_column* c) -> int {
    for (size_t i = 0; i < plain.size(); ++i)
      if (plain[i]->offset == c->offset) return int(i);
    log_mesg(__FILE__, __LINE__, "DD corrupt", 0, "Cannot find column with offset %d", c->offset);
    tdb_errno = E_DD_CORRUPT;
    return -1;
  };
  // Relations hold a group count, then per group a length word and that many words: {2, 3,a,b,c,
  // 1,d} gives rel_words = 1 + 4 + 2 = 7.
  int rel_words = 0;
  if (t->relations) {
    const int groups = t->relations[0];
    rel_words = 1;
    for (int g = 0; g < groups; ++g) rel_words += 1 + t->relations[rel_words];
  }
  const bool refs = !b->no_refs;
  int n_in = 0;
  if (refs)
    for (int i = 0; i < t->nin; ++i) n_in += in_ref_sent(t->in_refs[i].mode);
  // Bit 1 is set when some loaded referencing table has 4 in its 0x1C field, and bit 2 when it has
  // 0x20 in its 0xE0 field.
  int ref_flags = 0;
  if (refs) {
    // The out-references of other tables to this one, as far as those are loaded.
    char full[10];
    snprintf(full, sizeof full, "%.8s.", t->name);
    int count = 0;
    dd_from_ref** list = ddto_ref_list(full, &count);
    for (int i = 0; list && i < count; ++i) {
      if (!list[i]) continue;
      if ((list[i]->refm & 0x1C) == 4) ref_flags |= 1;
      if ((list[i]->refm & 0xE0) == 0x20) ref_flags |= 2;
    }
  }
  sputc(DD_INFO_TABLE, s);
  w_long(s, b->s_id);
  char name[9] = {};
  // A fixed 9-byte field: at most 8 characters of the name, zero-padded.
  memcpy(name, t->name, strnlen(t->name, 8));
  if (b->dd_new) name[0] = char(toupper(static_cast<unsigned char>(name[0])));
  swrite_blok(name, 9, s);
  w_short(s, int32_t(plain.size()));
  w_short(s, int32_t(combined.size()));
  w_short(s, t->nkeys);
  w_short(s, rel_words);
  w_short(s, b->compnr);
  w_short(s, n_in);
  // With no_refs the out count is 0, which matches the skipped reference sections.
  w_short(s, refs ? t->nout : 0);
  w_short(s, ref_flags);
  for (dd_column* c : plain) {
    put_text(s, short_name(c->name));
    w_short(s, c->length);
    w_short(s, c->offset);
    sputc(c->type, s);
    sputc(c->flags, s);
    sputc(c->depth, s);
    sputc(c->domain ? c->domain->digv : 0, s);
    sputc(c->domain ? c->domain->diga : 0, s);
  }
  for (dd_column* c : combined) {
    put_text(s, short_name(c->name));
    std::vector<dd_column*> parts;
    plain_parts(c, parts);
    w_short(s, int32_t(parts.size()));
    for (dd_column* p : parts) w_short(s, position(p));
  }
  for (int k = 0; k < t->nkeys; ++k) {
    const dd_key* key = &t->keys[k];
    sputc(uint8_t(key->keyno), s);
    sputc(key->du, s);
    sputc(key->a, s);
    std::vector<dd_column*> parts;
    for (dd_column** p = key->parts; p && *p; ++p) plain_parts(*p, parts);
    w_short(s, int32_t(parts.size()));
    for (dd_column* c : parts) w_short(s, position(c));
  }
  for (int i = 0; i < rel_words; ++i) w_short(s, t->relations[i]);
  if (refs) {
    for (int i = 0; i < t->nin; ++i) {
      if (!in_ref_sent(t->in_refs[i].mode)) continue;
      put_ref_name(s, t->in_refs[i].name, b->dd_new);
      w_short(s, t->in_refs[i].mode);
    }
    for (int i = 0; i < t->nout; ++i) {
      put_ref_name(s, t->out_refs[i].name, b->dd_new);
      put_ref_name(s, t->out_refs[i].ref_name, b->dd_new);
      w_short(s, t->out_refs[i].refm);
    }
  }
  // Only the stream's error flag decides the result.
  return (s->flags & SF_ERR) ? -1 : 0;
}
