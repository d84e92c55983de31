// Table files: the parser of one table's dictionary file and the loader behind
// ddtable (cache, shared store, disk), with the linking of references.
#include <stdio.h>
#include <stdlib.h>
#include <ctype.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fname.h"
#include "log.h"
#include "msgtext.h"
#include "install.h"
#include "server.h"
#include "qpd_int.h"
#include "shm.h"
#include "shmdir.h"
#include "stream.h"
#include "textutil.h"
#include "user.h"

namespace {

constexpr int kMaxDefault = 3095;  // characters of a default text
constexpr int kMaxCols = 1024;
constexpr int kMaxRefs = 32767;
constexpr int kMaxLGroupNumbers = 1024;  // numbers the L lines contribute

dd_table* spare_table = nullptr;
dd_table_entry* spare_entry = nullptr;

// Loads in progress: the parser of a table asks for the tables whose columns it
// names, which may ask for others, each on the stack of the one before. A
// table whose load would be the next beyond kMaxLoadsAtOnce is refused, so that
// a chain of such tables however long ends in a refusal and not in a stack
// overflow.
constexpr int kMaxLoadsAtOnce = 32;
int loads_in_progress = 0;
// The referencing tables to load once the load in progress is done (the
// load-referencing-tables mode), by the names of their referencing columns:
// loaded one after the other, not each inside the load of the table it refers
// to, whatever the length of a chain of references.
std::deque<std::string> referencing;
bool loading_referencing = false;

// Combined columns of the tables being parsed whose parts are not resolved
// yet. A part may be a column of another table, whose load may in turn take a
// combined column of a table still being parsed (as a part, a key part or a
// name of a list): that column is resolved there and then, so that it has its
// parts, length and offset. A column met
// again while its own parts are being resolved names itself through its parts
// (two combined columns that take each other, in one table or across tables).
struct PendingColumn {
  std::function<int()> resolve;  // 0, or -1 (reported, tdb_errno set)
  enum { kWaiting, kResolving, kDone, kFailed } state = kWaiting;
};
std::map<const dd_column*, PendingColumn*> unresolved;

// Registers a table's combined columns while its parser resolves them and
// takes them out on every way out.
struct Unresolved {
  std::vector<std::unique_ptr<PendingColumn>> mine;
  std::vector<const dd_column*> cols;
  PendingColumn* add(const dd_column* c) {
    mine.push_back(std::make_unique<PendingColumn>());
    cols.push_back(c);
    unresolved[c] = mine.back().get();
    return mine.back().get();
  }
  ~Unresolved() {
    for (const dd_column* c : cols) unresolved.erase(c);
  }
};

// The column of a full name as a part of a key or a combined column (as_part),
// or as a name of the L, A and S lists: a combined column of a table still being
// read is resolved first, so that it counts whole. An index column is no part:
// it stands for its key only once the keys are read, and has no length before.
enum class Take {
  kWhole,    // *out is the column
  kMissing,  // no such column
  kUnfit,    // an index column as a part, or a combined column whose parts take
             // it itself (being resolved, or failed)
  kFailed,   // its resolution failed now (reported, tdb_errno set)
};
Take take_column(const std::string& name, dd_column** out, bool as_part) {
  dd_column* p = ddcolumn(name.c_str());
  if (!p) return Take::kMissing;
  if (as_part && (p->flags & DDC_INDEX)) return Take::kUnfit;
  auto it = unresolved.find(p);
  if (it != unresolved.end()) {
    PendingColumn* pc = it->second;
    if (pc->state == PendingColumn::kResolving || pc->state == PendingColumn::kFailed) return Take::kUnfit;
    if (pc->state == PendingColumn::kWaiting && pc->resolve() != 0) return Take::kFailed;
  }
  *out = p;
  return Take::kWhole;
}

// Character k (from 1) of a line, 0 past its end.
char ch(const char* line, size_t len, size_t k) { return k - 1 < len ? line[k - 1] : 0; }
// The value of a sub-record line: from character 7, empty for a shorter line.
const char* value_of(const char* line, size_t len) { return len > 6 ? line + 6 : ""; }

void copy_cut(char* dst, size_t size, const char* src) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Name fields of a value: runs of 17 characters, trailing blanks removed.
std::vector<std::string> name_fields(const char* v) {
  std::vector<std::string> out;
  size_t len = strlen(v);
  for (size_t i = 0; i < len; i += DD_NAME_FIELD) {
    std::string f(v + i, std::min<size_t>(DD_NAME_FIELD, len - i));
    while (!f.empty() && f.back() == ' ') f.pop_back();
    out.push_back(f);
  }
  return out;
}

void corrupt() { tdb_errno = 512; }

// The columns a referencing column may stand for.
constexpr int kMaxRefColumns = 255;

// A NULL-terminated copy of a column list in the dictionary's memory.
dd_column** save_list(const std::vector<dd_column*>& v) {
  auto** out = static_cast<dd_column**>(dd_alloc((v.size() + 1) * sizeof(dd_column*)));
  if (!out) return nullptr;
  for (size_t i = 0; i < v.size(); ++i) out[i] = v[i];
  return out;
}

// The levels of a combined column's parts (1 for plain parts only), more than
// kDDMaxNesting for parts that do not end (a cycle among combined columns).
int combined_depth(const dd_column* c, std::map<const dd_column*, int>& known) {
  auto it = known.find(c);
  if (it != known.end()) return it->second < 0 ? kDDMaxNesting + 1 : it->second;
  known[c] = -1;
  int depth = 1;
  for (dd_column** p = c->parts; p && *p && depth <= kDDMaxNesting; ++p)
    if ((*p)->type == DDT_COMBINED && (*p)->parts) depth = std::max(depth, 1 + combined_depth(*p, known));
  known[c] = depth;
  return depth;
}

// What the parser keeps of a column until the end of section F.
struct Side {
  dd_domain* domain = nullptr;
  std::string parts;    // the C sub-record's value
  std::string deftext;  // the default text
};

struct Parser {
  STREAM* s;
  dd_table* t;
  char line[kDDLine + 1];
  size_t len = 0;
  bool eof = false;
  int line_no = 0;  // of the current line, from 1

  bool next() {
    if (!dd_read_line(s, line)) {
      line[0] = 0;
      len = 0;
      eof = true;
      return false;
    }
    ++line_no;
    len = strlen(line);
    return true;
  }
  bool sub() const { return !eof && line[0] == ':'; }
  bool main_is(char c) const { return !eof && line[0] == c; }
  char c(size_t k) const { return ch(line, len, k); }
  const char* val() const { return value_of(line, len); }

  int parse();
  int section_f(int ncols, int nout_counted);
  int section_i();
  int section_l();
  int section_r();
  void section_a();
  void section_s();
  bool column_of(const std::string& name, dd_column** out, int* pos);
};

int Parser::parse() {
  // Header.
  while (next() && sub()) {
    if (c(2) == 'R' && c(5) == 'U') copy_cut(t->ref_text_u, sizeof t->ref_text_u, val());
    if (c(2) == 'R' && c(5) == 'D') copy_cut(t->ref_text_d, sizeof t->ref_text_d, val());
  }
  // Section D.
  while (main_is('D')) {
    while (next() && (line[0] == ':' || line[0] == 'D')) {
    }
    if (eof) {
      corrupt();
      return -1;
    }
  }
  if (!main_is('F')) {
    corrupt();
    return -1;
  }
  long counted = long(count_items(s, "F;I")) + 3;
  int nout = count_items(s, "F,REFR");
  if (counted > kMaxCols || nout > kMaxRefs || nout < 0) {
    corrupt();
    return -1;
  }
  if (section_f(int(counted), nout) < 0) return -1;
  if (main_is('I') && t->nkeys != 0) {
    if (section_i() < 0) return -1;
    if (main_is('L') && section_l() < 0) return -1;
  } else if (main_is('I')) {
    t->relations = nullptr;
  } else if (main_is('L')) {
    if (section_l() < 0) return -1;
  }
  if (main_is('R') && section_r() < 0) return -1;
  char name[32];
  snprintf(name, sizeof name, "%s.%s%c", t->name, "Refcnt", 'u');
  t->refcntu_column = ddcolumn(name);
  snprintf(name, sizeof name, "%s.%s%c", t->name, "Refcnt", 'd');
  t->refcntd_column = ddcolumn(name);
  section_a();
  section_s();
  return 0;
}

int Parser::section_f(int ncols, int nout) {
  auto* cols = static_cast<dd_column*>(dd_alloc(size_t(ncols) * sizeof(dd_column)));
  dd_from_ref* refs = nout ? static_cast<dd_from_ref*>(dd_alloc(size_t(nout) * sizeof(dd_from_ref))) : nullptr;
  if (!cols || (nout && !refs)) {
    tdb_errno = 501;
    return -1;
  }
  std::vector<Side> side(static_cast<size_t>(ncols));
  unsigned char row[DD_MAX_ROWLENGTH + 8] = {};
  uint32_t running = 0, implicit = 0;
  int nf = 0;       // F lines
  int nrefs = 0;    // out-references made
  dd_from_ref* ref = nullptr;  // the latest out-reference
  for (;;) {
    // The F line of column nf is the current line.
    if (nf >= ncols - 2) {
      corrupt();
      return -1;
    }
    dd_column* col = &cols[nf];
    Side& sd = side[size_t(nf)];
    int depth = 0;
    // REFM and RF go to the table's latest out-reference, of this column or an earlier one.
    while (next() && sub()) {
      const char* v = val();
      if (c(2) == 'N') {
        copy_cut(col->name, sizeof col->name, v);
        sd.deftext.clear();
      } else if (c(2) == 'D' && c(3) == 'O') {
        sd.domain = dddomain_with_read(v);
        if (!sd.domain && (dd_info.mode & DD_NEW)) {
          init_dd_mode(1);
          sd.domain = dddomain_with_read(v);
          init_dd_mode(3);
        }
        if (!sd.domain) {
          log_mesg(__FILE__, __LINE__, "search domain", 0, "search domain '%s' failed\n", v);
          corrupt();
          return -1;
        }
      } else if (c(2) == 'D' && c(3) == 'E' && c(4) == 'P') {
        long d = atol(v);
        if (d < 0 || d > 255) {
          corrupt();
          return -1;
        }
        depth = int(d);
      } else if (c(2) == 'D' && c(3) == 'E' && c(4) == 'F') {
        sd.deftext.assign(v, strnlen(v, kMaxDefault));
      } else if (c(2) == 'D' && c(3) == 'B') {
        col->flags |= DDC_EXCLUDED;
      } else if (c(2) == 'F') {
        col->flags |= DDC_FMARK;
      } else if (c(2) == 'C') {
        col->type = DDT_COMBINED;
        sd.parts = v;
      } else if (c(2) == 'T') {
        col->type = DDT_COMBINED;
        col->length = 0;
      } else if (c(2) == 'R' && c(3) == 'E' && c(5) != 'M') {
        if (nrefs >= nout) {
          ref = nullptr;  // beyond the counted references: ignored with its REFM and RF
          continue;
        }
        ref = &refs[nrefs++];
        memcpy(ref->name, col->name, sizeof ref->name - 1);
        copy_cut(ref->ref_name, sizeof ref->ref_name, v);
        col->flags |= DDC_OUTREF;
      } else if (c(2) == 'R' && c(3) == 'E' && c(5) == 'M') {
        if (ref) ref->refm = dd_ref_mode(v);
      } else if (c(2) == 'R' && c(3) == 'F') {
        if (ref) copy_cut(ref->rf_text, sizeof ref->rf_text, v);
      }
    }
    // Complete the column.
    uint32_t length = col->length;
    if (col->type != DDT_COMBINED && sd.domain) {
      col->type = sd.domain->type;
      length = uint16_t(sd.domain->length);
      col->offset = uint16_t(running);
      if (depth > 1) {
        col->flags |= DDC_ARRAY;
        length *= uint32_t(depth);
      }
      if (depth == 0) depth = 1;
    }
    col->depth = uint8_t(depth);
    running += length;
    if (running > DD_MAX_ROW_DATA) {
      tdb_errno = 512;
      log_mesg(__FILE__, __LINE__, "row length", 0, "table %s exceeds max rowlength (=%d)", t->name,
               DD_MAX_ROWLENGTH);
      return -1;
    }
    col->length = uint16_t(length);
    if (!(col->flags & DDC_EXCLUDED)) implicit = running;
    if (col->type != DDT_COMBINED) fill_default(col, reinterpret_cast<char*>(row), sd.deftext.c_str());
    ++nf;
    if (!main_is('F')) break;
  }
  // End of the section: implicit and index columns.
  const int nkeys = ncols - nf - 2;
  if (nkeys < 0 || nkeys > 255) {
    corrupt();
    return -1;
  }
  t->implicit_offset = int16_t(implicit);
  t->default_row = static_cast<unsigned char*>(dd_alloc(running + 6));
  if (!t->default_row) {
    tdb_errno = 501;
    return -1;
  }
  memcpy(t->default_row, row, running);
  t->nkeys = uint8_t(nkeys);
  dd_column* dl = &cols[nf];
  dd_column* cn = &cols[nf + 1];
  snprintf(dl->name, sizeof dl->name, "%s.%s", t->name, "_dlock");
  dl->type = DDT_LONG;
  dl->length = 4;
  dl->depth = 1;
  dl->flags = DDC_EXCLUDED;
  dl->offset = uint16_t(implicit);
  dl->domain = dd_builtin_dlock();
  snprintf(cn->name, sizeof cn->name, "%s.%s", t->name, "_compnr");
  cn->type = DDT_INTEGER;
  cn->length = 2;
  cn->depth = 1;
  cn->flags = DDC_EXCLUDED;
  cn->offset = uint16_t(implicit + 4);
  cn->domain = dd_builtin_compnr();
  memset(t->default_row + implicit, 0, 4);
  t->default_row[implicit + 4] = 0xFF;
  t->default_row[implicit + 5] = 0xFF;
  t->row_length = int16_t(implicit + 6);
  for (int i = 0; i < nkeys; ++i) {
    dd_column* ix = &cols[nf + 2 + i];
    snprintf(ix->name, sizeof ix->name, "%s._index%d", t->name, nkeys - i);
    ix->flags = DDC_INDEX;
    ix->type = DDT_COMBINED;
    ix->length = uint16_t(nkeys - i);  // the key number until section I
  }
  // Sort the columns by their column part, keeping what belongs to each.
  std::vector<int> order(static_cast<size_t>(ncols));
  for (int i = 0; i < ncols; ++i) order[size_t(i)] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return strcmp(cols[a].name + 9, cols[b].name + 9) < 0; });
  auto* sorted = static_cast<dd_column*>(dd_alloc(size_t(ncols) * sizeof(dd_column)));
  if (!sorted) {
    tdb_errno = 501;
    return -1;
  }
  std::vector<Side> sorted_side(static_cast<size_t>(ncols));
  for (int i = 0; i < ncols; ++i) {
    sorted[i] = cols[order[size_t(i)]];
    sorted_side[size_t(i)] = std::move(side[size_t(order[size_t(i)])]);
  }
  for (int i = 0; i < ncols; ++i)
    if (sorted[i].type != DDT_COMBINED && !(sorted[i].flags & DDC_INDEX) && i < ncols &&
        sorted_side[size_t(i)].domain)
      sorted[i].domain = sorted_side[size_t(i)].domain;
  t->columns = sorted;
  t->ncols = int16_t(ncols);
  if (nrefs)
    std::sort(refs, refs + nrefs,
              [](const dd_from_ref& a, const dd_from_ref& b) { return strcmp(a.name + 9, b.name + 9) < 0; });
  t->out_refs = nrefs ? refs : nullptr;
  t->nout = int16_t(nrefs);
  // Combined columns get their parts, each combined part resolved before it is
  // counted (a part may be a combined column later in name order, or one of
  // another table).
  Unresolved pending;
  std::vector<PendingColumn*> entry(static_cast<size_t>(ncols), nullptr);
  auto child_missing = [] {
    tdb_errno = 512;
    log_mesg(__FILE__, __LINE__, "fill_child_column", 0,
             "Can't find child column - dictionary may contain conflicting versions or could be corrupted");
    return -1;
  };
  auto resolve = [&](int i) {
    dd_column* cc = &t->columns[i];
    std::vector<dd_column*> parts;
    uint32_t sum = 0;
    for (const std::string& n : name_fields(sorted_side[size_t(i)].parts.c_str())) {
      dd_column* p = nullptr;
      const Take got = take_column(n, &p, true);
      if (got == Take::kFailed) return -1;
      if (got != Take::kWhole) return child_missing();
      parts.push_back(p);
      sum += p->length;
    }
    if (parts.empty()) {
      cc->parts = nullptr;
      return 0;
    }
    // Its values are a row's bytes: a buffer of a row's values holds them.
    if (sum > DD_MAX_ROW_DATA) {
      tdb_errno = 512;
      log_mesg(__FILE__, __LINE__, "row length", 0, "table %s exceeds max rowlength (=%d)", t->name,
               DD_MAX_ROWLENGTH);
      return -1;
    }
    cc->parts = save_list(parts);
    if (!cc->parts) {
      tdb_errno = 501;
      return -1;
    }
    cc->offset = parts[0]->offset;
    cc->length = uint16_t(sum);
    for (dd_column* p : parts) p->flags |= (cc->flags & DDC_OUTREF) ? (DDC_PART | DDC_PART_OUTREF) : DDC_PART;
    return 0;
  };
  for (int i = 0; i < ncols; ++i) {
    const dd_column* cc = &t->columns[i];
    if (cc->type != DDT_COMBINED || (cc->flags & DDC_INDEX)) continue;
    PendingColumn* pc = pending.add(cc);
    entry[size_t(i)] = pc;
    pc->resolve = [&resolve, pc, i] {
      pc->state = PendingColumn::kResolving;
      const int r = resolve(i);
      pc->state = r == 0 ? PendingColumn::kDone : PendingColumn::kFailed;
      return r;
    };
  }
  for (int i = 0; i < ncols; ++i) {
    PendingColumn* pc = entry[size_t(i)];
    if (!pc || pc->state == PendingColumn::kDone) continue;
    if (pc->state == PendingColumn::kFailed || pc->resolve() != 0) return -1;
  }
  // Combined parts must end within the levels the row helpers follow from a
  // list of columns (the list itself one of them): combined columns that name
  // each other stand for no columns at all.
  std::map<const dd_column*, int> depth_of;  // -1 while being walked
  for (int i = 0; i < ncols; ++i) {
    const dd_column* cc = &t->columns[i];
    if (cc->type != DDT_COMBINED || (cc->flags & DDC_INDEX) || !cc->parts) continue;
    if (combined_depth(cc, depth_of) >= kDDMaxNesting) {
      tdb_errno = 512;
      log_mesg(__FILE__, __LINE__, "fill_child_column", 0,
               "Can't find child column - dictionary may contain conflicting versions or could be corrupted");
      return -1;
    }
  }
  // A referencing column names the columns of a key 1 (at most 247 bytes); one
  // that stands for more columns than the reference rules' lists hold is refused.
  for (int i = 0; i < ncols; ++i) {
    dd_column* cc = &t->columns[i];
    if (cc->type != DDT_COMBINED || !(cc->flags & DDC_OUTREF) || !cc->parts) continue;
    dd_column* flat[kDDListMax];
    list_column_columns(cc, flat);
    int n = 0;
    while (flat[n]) ++n;
    if (n > kMaxRefColumns) {
      tdb_errno = 512;
      log_mesg(__FILE__, __LINE__, "reference column", 0, "referencing column %s stands for %d columns (at most %d)",
               cc->name, n, kMaxRefColumns);
      return -1;
    }
  }
  return 0;
}

int Parser::section_i() {
  auto* keys = static_cast<dd_key*>(dd_alloc(size_t(t->nkeys) * sizeof(dd_key)));
  if (!keys) {
    tdb_errno = 501;
    return -1;
  }
  t->keys = keys;
  std::string key1;
  int k = 0;
  for (;;) {
    if (k >= t->nkeys) {
      corrupt();
      return -1;
    }
    dd_key* key = &keys[k];
    while (next() && sub()) {
      const char* v = val();
      if (c(2) == 'I') {
        key->keyno = int8_t(atoi(v));
      } else if (c(2) == 'A') {
        key->a = uint8_t(v[0] - '0');
      } else if (c(2) == 'D' && c(3) == 'U') {
        key->du = uint8_t(v[0] - '0');
      } else if (c(2) == 'K' && c(5) == 'F') {
        std::vector<dd_column*> parts;
        uint32_t sum = 0;
        for (const std::string& n : name_fields(v)) {
          dd_column* p = nullptr;
          const Take got = take_column(n, &p, true);
          if (got == Take::kFailed) return -1;
          if (got != Take::kWhole) {
            tdb_errno = 512;
            log_mesg(__FILE__, __LINE__, "column", 0, "column %s not found in DD", n.c_str());
            return -1;
          }
          parts.push_back(p);
          sum += p->length;
          if (sum > DD_MAX_KEYLENGTH) {
            tdb_errno = 512;
            log_mesg(__FILE__, __LINE__, "key length", 0, "table %s exceeds max indexlength (=%d) for index %d",
                     t->name, DD_MAX_KEYLENGTH, int(key->keyno));
            return -1;
          }
        }
        if (key->keyno == 1 && key1.empty() && !parts.empty()) key1 = parts[0]->name;
        key->parts = save_list(parts);
        if (!key->parts) {
          tdb_errno = 501;
          return -1;
        }
      } else if (c(2) == 'K' && c(5) == 'L') {
        if (key->keyno == 1) key1.assign(v, strnlen(v, DD_NAME_FIELD));
      }
    }
    ++k;
    if (!main_is('I')) break;
  }
  while (!key1.empty() && key1.back() == ' ') key1.pop_back();
  t->key1_column = key1.empty() ? nullptr : ddcolumn(key1.c_str());
  for (int i = 0; i < t->ncols; ++i) {
    dd_column* ix = &t->columns[i];
    if (!(ix->flags & DDC_INDEX)) continue;
    int keyno = ix->length;
    dd_key* key = key_desc(t, keyno);
    if (!key) {
      fprintf(stderr, "Illegal key %d\n", keyno);
      // Left out of every list rather than standing as a column at offset 0.
      ix->flags |= DDC_EXCLUDED;
      ix->length = 0;
      ix->parts = nullptr;
      continue;
    }
    bool combined = false;
    for (dd_column** p = key->parts; p && *p; ++p)
      if ((*p)->type == DDT_COMBINED) combined = true;
    dd_column** parts = key->parts;
    if (combined) {
      dd_column* flat[kDDListMax];
      list_all_columns(flat, key->parts);
      std::vector<dd_column*> v;
      for (dd_column** p = flat; *p; ++p) v.push_back(*p);
      parts = save_list(v);
      if (!parts) {
        tdb_errno = 501;
        return -1;
      }
    }
    uint32_t sum = 0;
    for (dd_column** p = parts; p && *p; ++p) sum += (*p)->length;
    ix->parts = parts;
    ix->length = uint16_t(sum);
    ix->type = DDT_COMBINED;
    ix->flags = DDC_INDEX;
    ix->depth = 1;
  }
  return 0;
}

// The column of a name field and its position in this table's columns.
bool Parser::column_of(const std::string& name, dd_column** out, int* pos) {
  dd_column* cc = nullptr;
  if (take_column(name, &cc, false) != Take::kWhole) return false;
  *out = cc;
  if (pos) {
    if (cc >= t->columns && cc < t->columns + t->ncols)
      *pos = int(cc - t->columns);
    else
      *pos = -1;
  }
  return true;
}

int Parser::section_l() {
  std::vector<int16_t> list(1, 0);  // number of groups, then the groups
  std::vector<bool> marked(size_t(t->ncols), false);
  bool open = false;
  size_t count_at = 0;
  auto close_group = [&] {
    if (!open) return;
    list[count_at] = int16_t(list.size() - count_at - 1);
    ++list[0];
    open = false;
  };
  while (main_is('L')) {
    while (next() && sub()) {
      if (!open) {
        open = true;
        count_at = list.size();
        list.push_back(0);
      }
      for (const std::string& n : name_fields(val())) {
        dd_column* cc;
        int pos;
        if (!column_of(n, &cc, &pos)) continue;
        // A combined column stands for its flattened parts; any other column for itself.
        dd_column* flat[kDDListMax];
        if (cc->type == DDT_COMBINED) {
          list_column_columns(cc, flat);
        } else {
          flat[0] = cc;
          flat[1] = nullptr;
        }
        for (dd_column** p = flat; *p; ++p) {
          int num = (*p >= t->columns && *p < t->columns + t->ncols) ? int(*p - t->columns) : -1;
          if (num < 0 || num >= t->ncols) {
            log_mesg(__FILE__, __LINE__, "Compute column offset", 0, "Column offset too large or too small.\n");
            corrupt();
            return -1;
          }
          if (list.size() >= size_t(kMaxLGroupNumbers)) {
            corrupt();
            return -1;
          }
          list.push_back(int16_t(num));
          marked[size_t(num)] = true;
        }
      }
    }
    close_group();
  }
  if (list[0] == 0) {
    t->relations = nullptr;
    return 0;
  }
  for (int i = 0; i < t->ncols; ++i) {
    const dd_column& cc = t->columns[i];
    if (marked[size_t(i)] || cc.type == DDT_COMBINED || (cc.flags & DDC_EXCLUDED)) continue;
    list.push_back(1);
    list.push_back(int16_t(i));
    ++list[0];
  }
  auto* rel = static_cast<int16_t*>(dd_alloc(list.size() * sizeof(int16_t)));
  if (!rel) {
    tdb_errno = 501;
    return -1;
  }
  memcpy(rel, list.data(), list.size() * sizeof(int16_t));
  t->relations = rel;
  return 0;
}

int Parser::section_r() {
  int nin = count_items(s, "REFC");
  if (nin > kMaxRefs) {
    corrupt();
    return -1;
  }
  dd_to_ref* in = nin ? static_cast<dd_to_ref*>(dd_alloc(size_t(nin) * sizeof(dd_to_ref))) : nullptr;
  if (nin && !in) {
    tdb_errno = 501;
    return -1;
  }
  int made = 0;
  while (main_is('R')) {
    while (next() && sub()) {
      if (c(2) != 'R' || made >= nin) continue;
      dd_to_ref* r = &in[made++];
      copy_cut(r->name, sizeof r->name, val());
      strip(r->name);
      const char* v = val();
      r->mode = dd_ref_mode(strlen(v) > DD_NAME_FIELD ? v + DD_NAME_FIELD : "");
    }
  }
  t->in_refs = made ? in : nullptr;
  t->nin = int16_t(made);
  return 0;
}

void Parser::section_a() {
  std::vector<dd_column*> list;
  bool a_line = main_is('A');
  if (a_line) {
    while (next() && sub()) {
      for (const std::string& n : name_fields(val())) {
        dd_column* cc;
        if (!column_of(n, &cc, nullptr)) continue;
        cc->flags |= DDC_ASECTION;
        if (list.size() < size_t(kDDListMax - 1)) list.push_back(cc);
      }
    }
    if (list.empty()) {
      t->a_ranges = nullptr;
      return;
    }
    std::stable_sort(list.begin(), list.end(), [](dd_column* a, dd_column* b) { return a->offset < b->offset; });
  } else {
    dd_column* sorted[kDDListMax];
    sort_columns_by_offset(t, sorted);
    for (dd_column** p = sorted; *p; ++p)
      if (*p != t->refcntu_column && *p != t->refcntd_column) list.push_back(*p);
  }
  auto* ranges = static_cast<dd_range*>(dd_alloc((list.size() + 1) * sizeof(dd_range)));
  if (!ranges) return;
  int n = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (n > 0 && ranges[n - 1].offset + ranges[n - 1].length == list[i]->offset) {
      ranges[n - 1].length = int16_t(ranges[n - 1].length + list[i]->length);
    } else {
      ranges[n].offset = int16_t(list[i]->offset);
      ranges[n].length = int16_t(list[i]->length);
      ++n;
    }
  }
  t->a_ranges = ranges;
}

void Parser::section_s() {
  t->s_columns = nullptr;
  if (!main_is('S')) return;
  std::vector<dd_column*> list;
  while (next() && sub()) {
    for (const std::string& n : name_fields(val())) {
      dd_column* cc;
      if (column_of(n, &cc, nullptr) && list.size() < size_t(kDDListMax - 1)) list.push_back(cc);
    }
  }
  if (!list.empty()) t->s_columns = save_list(list);
}

// Whether the file that opening the logical name lname would take (its first
// candidate that exists as something else than a folder and may be read) is no
// regular file: a FIFO, whose open would wait for a writer for ever, or a
// device. Reported. A candidate on another host is left to its file server.
bool opens_no_regular_file(const char* lname) {
  explode_state st;
  st.options = 0;
  char cand[512];
  bool refused = false;
  for (int more = _explode_fname("sopen", lname, cand, 0, &st); more;
       more = _explode_fname("sopen", lname, cand, 0, &st)) {
    if (strchr(cand, '!')) break;
    struct stat sb;
    if (stat(cand, &sb) != 0 || S_ISDIR(sb.st_mode)) continue;
    if (S_ISREG(sb.st_mode) && access(cand, R_OK) != 0) continue;
    refused = !S_ISREG(sb.st_mode);
    if (refused) log_mesg(__FILE__, __LINE__, "Read ddtable", 0, "%s is no regular file\n", cand);
    break;
  }
  return refused;
}

bool ends_with_new(const char* s) {
  size_t n = strlen(s);
  return n >= 4 && !strcmp(s + n - 4, ".new");
}

// The shared-store copy whose domain lists are this process's own, or NULL. The
// store is checked as it is read (qpd_shared.cpp): a record that does not fit
// ends the search with NULL, and the table is read from disk.
dd_table* matching_shared(dd_shared_table* chain) {
  dd_table* found = nullptr;
  std::vector<dd_domain_list*> lists;
  dd_shared_chain_walk(chain, [&](dd_shared_table* st) {
    if (!dd_shared_lists_of(st, &lists)) return true;
    for (dd_domain_list* l : lists)
      if (read_domain_list(l->package) != l) return false;
    dd_table* t = shm_addr::load(st->table);
    found = dd_shared_table_ok(t) ? t : nullptr;
    return true;
  });
  return found;
}

void drop_entry(dd_table_entry* e, dd_table* t) {
  hash_unlink(dd_info.tables, e);
  dd_forget_table_shortcut();
  memset(t, 0, sizeof *t);
  memset(e, 0, sizeof *e);
  spare_table = t;
  spare_entry = e;
}

bool store_fills() {
  int type = shmGetShmType();
  return (type == 1 && sds_load_possible()) || (type == 2 && shmIamSrddInit());
}

// Links the references of a table just loaded with those of the tables cached
// (its entry's in_ref_links already made).
void link_references(dd_table_entry* e) {
  dd_table* t = e->table;
  for (int i = 0; i < t->nout; ++i) {
    dd_from_ref* r = &t->out_refs[i];
    r->table = t;
    r->column = ddcolumn(r->name);
    char target[9];
    ddtablename_from_columnname(r->ref_name, target);
    dd_table_entry* other = local_ddtable(target);
    if (!other || !other->in_ref_links) continue;
    for (int j = 0; j < other->table->nin; ++j)
      if (!other->in_ref_links[j] && !strcmp(other->table->in_refs[j].name, r->name)) other->in_ref_links[j] = r;
  }
  // A referencing table that is not loaded yet fills its slot when it loads;
  // so does one being read now (its references name no table yet), which may
  // still fail: a reference of a failed load would keep the slot for good.
  for (int i = 0; i < t->nin; ++i) {
    const dd_to_ref* r = &t->in_refs[i];
    if (dd_info.mode & DD_LOADREFS) referencing.emplace_back(r->name);
    dd_from_ref* from = ddfrom_ref(r->name);
    e->in_ref_links[i] = from && from->table ? from : nullptr;
  }
}

// Loads the referencing tables that the loads just done have asked for; the
// outcome of the load that asked (got, tdb_errno when it failed) stays.
void load_referencing(const dd_table* got) {
  if (referencing.empty()) return;
  const int err = tdb_errno;
  loading_referencing = true;
  while (!referencing.empty()) {
    const std::string column = referencing.front();
    referencing.pop_front();
    char name[9];
    ddtablename_from_columnname(column.c_str(), name);
    if (!ddtable(name)) {
      log_mesg(__FILE__, __LINE__, "DD", 0, "DD for %s not found", column.c_str());
      tdb_errno = 0;
    }
  }
  loading_referencing = false;
  if (!got) tdb_errno = err;
}

dd_table* load_table(const char* name);

}  // namespace

void dd_forget_spares() {
  spare_table = nullptr;
  spare_entry = nullptr;
}

// Gives back the byte c just read; an unbuffered stream steps back instead.
static void give_back(int c, STREAM* s) {
  if (c != -1 && sungetc(c, s) == -1) sseek(s, -1, 1);
}

bool dd_read_line(STREAM* s, char* buf) {
  if (!sgets(buf, kDDLine + 1, s)) return false;
  // A line of the longest length stops before its line end: the end is this
  // line's, not an empty line of its own. A longer line goes on as the next.
  if (strlen(buf) == size_t(kDDLine)) {
    const int c = sgetc(s);
    if (c == '\r') {
      const int d = sgetc(s);
      if (d != '\n') {
        give_back(d, s);
        give_back(c, s);
      }
    } else if (c != '\n') {
      give_back(c, s);
    }
  }
  return true;
}

namespace {

bool blank_line(const char* line) { return line[strspn(line, " \t")] == 0; }

// Whether the parse, which ended at an empty (or blank) line, left more of the
// table behind it: the next line that is not empty is a sub-record or the main
// line of a section. Such a file is corrupt (reported); the table would lack
// what follows the empty line.
bool cut_by_empty_line(Parser& p, const char* fname) {
  if (p.eof || !blank_line(p.line)) return false;
  const int at = p.line_no;
  while (p.next() && blank_line(p.line)) {
  }
  if (p.eof || (p.line[0] != ':' && !strchr("DFILRAS", p.line[0]))) return false;
  log_mesg(__FILE__, __LINE__, "Read ddtable", 0, "%s line %d: empty line inside the table definition of %s",
           fname && *fname ? fname : "table file", at, p.t->name);
  return true;
}

}  // namespace

int dd_parse_table(STREAM* s, dd_table* t, const char* fname) {
  // Default-initialized: the line buffer (8 KB) is written by each read before
  // it is looked at, so it is not cleared first (which would touch every page).
  std::unique_ptr<Parser> p(new Parser);
  p->s = s;
  p->t = t;
  // An allocation that got no memory left a record, list or lookup of the
  // parse without what it should hold (a domain list, the row ranges, the S
  // list): the table is not taken.
  const unsigned long failures = dd_alloc_failures();
  const int r = p->parse();
  // A read that failed ended the file early: what was parsed is not the table.
  if (s->flags & SF_ERR) {
    const int e = errno;
    log_mesg(__FILE__, __LINE__, "Read ddtable", 0, "Error reading the definition of table %.8s: %s\n", t->name,
             strerror(e));
    tdb_errno = 512;
    return -1;
  }
  if (dd_alloc_failures() != failures) {
    tdb_errno = 501;
    return -1;
  }
  if (r == 0 && cut_by_empty_line(*p, fname)) {
    tdb_errno = 512;
    return -1;
  }
  return r;
}

int16_t dd_ref_mode(const char* text) {
  int code = 0;
  size_t n = strnlen(text, 5);
  code = n < 1 ? 3 : text[0] == '0' ? 1 : text[0] == '1' ? 2 : 3;
  if (n >= 2) {
    switch (text[1]) {
      case 'r': code |= 0x04; break;
      case 'c': code |= 0x08; break;
      case 'n': code |= 0x0C; break;
      case 't': code |= 0x10; break;
      default: code |= 0x14; break;
    }
    switch (n >= 3 ? text[2] : 0) {
      case 'r': code |= 0x20; break;
      case 'c': code |= 0x40; break;
      case 'n': code |= 0x60; break;
      case 't': code |= 0x80; break;
      default: code |= 0xA0; break;
    }
    if (n >= 4 && text[3] == '0') code |= 0x100;
    if (n >= 5 && text[4] == '1') code |= 0x1000;
  }
  return int16_t(code);
}

extern "C" {

int count_items(STREAM* s, const char* spec) {
  if (!s || !spec) return 0;
  int32_t at = stream_stell(s, 0);
  char line[kDDLine + 1];
  int n = 0;
  const char* comma = strchr(spec, ',');
  if (comma) {
    const char letter = spec[0];
    const char* tag = comma + 1;
    const size_t tl = strlen(tag);
    while (dd_read_line(s, line)) {
      if (line[0] == ':') {
        if (!strncmp(line + 1, tag, tl)) ++n;
      } else if (line[0] != letter) {
        break;
      }
    }
  } else if (strlen(spec) == 1 || (strlen(spec) == 3 && spec[1] == ';')) {
    const char a = spec[0];
    const char b = spec[1] == ';' ? spec[2] : 0;
    bool second = false;
    while (dd_read_line(s, line)) {
      if (line[0] == ':') continue;
      if (!second && line[0] == a) {
        ++n;
      } else if (b && line[0] == b) {
        second = true;
        ++n;
      } else {
        break;
      }
    }
  } else {
    const size_t tl = strlen(spec);
    while (dd_read_line(s, line))
      if (line[0] == ':' && !strncmp(line + 1, spec, tl)) ++n;
  }
  // A read that failed stays failed for the caller: the seek back would clear it.
  const bool failed = s->flags & SF_ERR;
  const int e = errno;
  sseek(s, at, 0);
  if (failed) {
    s->flags |= SF_ERR;
    errno = e;
  }
  return n;
}

dd_table* ddtable(const char* name) {
  if (!name || !*name || name[0] == ' ' || strlen(name) != 8 || strchr(name, '.')) return nullptr;
  // The name goes into the logical name of the file: only letters, digits and
  // '_', which mean nothing there (';', "${", '/' could lead to any file).
  for (int i = 0; i < 8; ++i)
    if (!isalnum(static_cast<unsigned char>(name[i])) && name[i] != '_') return nullptr;
  if (!dd_info.alloc) {
    fputs("local_DD uninitialized (call init_local_dd)\n", stderr);
    return nullptr;
  }
  if (dd_table* t = ddtable_local(name)) return t;
  if (store_fills()) return nullptr;
  if (loads_in_progress >= kMaxLoadsAtOnce) {
    tdb_errno = 512;
    log_mesg(__FILE__, __LINE__, "DD", 0, "table %s: more than %d tables loaded at once", name, kMaxLoadsAtOnce);
    return nullptr;
  }
  // A table that another one's parser asks for leaves the other's new_loaded
  // as it was: a table is new by its own file and its domain lists.
  const uint32_t new_loaded = dd_info.new_loaded;
  ++loads_in_progress;
  dd_table* t = load_table(name);
  --loads_in_progress;
  if (loads_in_progress > 0) dd_info.new_loaded = new_loaded;
  if (loads_in_progress == 0 && !loading_referencing) load_referencing(t);
  return t;
}

}  // extern "C"

namespace {

// ddtable for a table that is not cached: from the shared store or its file.
dd_table* load_table(const char* name) {
  const int type = shmGetShmType();
  char lname[64];
  if (dd_info.mode & DD_NEW)
    snprintf(lname, sizeof lname, "F_TRDD:d%s.new;F_TRDD:d%s", name, name);
  else
    snprintf(lname, sizeof lname, "F_TRDD:d%s", name);
  STREAM* s = nullptr;
  if (opens_no_regular_file(lname)) {
    tdb_errno = 513;
    return nullptr;
  }
  if (type == 2) {
    if (!get_explode_fname(lname)) {
      tdb_errno = 513;
      return nullptr;
    }
  } else {
    s = tolm_sopen(lname, "r");
    if (!s) {
      tdb_errno = 513;
      return nullptr;
    }
  }
  char phys[256];
  get_last_exploded_fname(phys, sizeof phys);
  dd_info.new_loaded = ends_with_new(phys) ? 1 : 0;
  dd_table* shared = nullptr;
  if (type == 2) {
    shared = matching_shared(static_cast<dd_shared_table*>(shmGetObjectByFN(phys)));
  } else {
    struct stat st;
    if (stream_fstat(s, &st) != 0) {
      log_mesg(__FILE__, __LINE__, "Read ddtable", 0, "stream_fstat failed\n");
      sclose(s);
      return nullptr;
    }
    shared = matching_shared(static_cast<dd_shared_table*>(sds_search(phys, &st)));
  }
  dd_table* t = spare_table ? spare_table : static_cast<dd_table*>(dd_alloc(sizeof(dd_table)));
  dd_table_entry* e = spare_entry ? spare_entry : static_cast<dd_table_entry*>(dd_alloc(sizeof(dd_table_entry)));
  if (!t || !e) {
    tdb_errno = 501;
    if (s) sclose(s);
    return nullptr;
  }
  spare_table = nullptr;
  spare_entry = nullptr;
  memset(t, 0, sizeof *t);
  memset(e, 0, sizeof *e);
  t->mode_bits = uint8_t(dd_info.mode & (DD_NEW | DD_CURRENT));
  memcpy(t->name, name, 8);
  if (DEBUG_LEVEL & 0x8000) {
    if (type == 2 && shared)
      fprintf(stderr, "Table dump %s load from srdd (no disk check done)\n", phys);
    else
      fprintf(stderr, "Table dump %s load from %s\n", phys, shared ? "srdd" : "disk");
  }
  if (shared) {
    e->table = shared;
    spare_table = t;  // not needed: the store's copy is used
  } else {
    e->table = t;
  }
  hash_link(dd_info.tables, e);
  if (!shared) {
    if (type == 2) {
      s = tolm_sopen(lname, "r");
      if (!s) {
        tdb_errno = 513;
        drop_entry(e, t);
        return nullptr;
      }
    }
    if (dd_parse_table(s, t, phys) != 0) {
      drop_entry(e, t);
      sclose(s);
      return nullptr;
    }
  }
  // The slots of its in-references (a table without them would take no
  // reference to it into account).
  const int nin = e->table->nin;
  const bool refused = (dd_info.mode & DD_NEW) && !dd_info.new_loaded;
  if (!refused && nin > 0)
    e->in_ref_links = static_cast<dd_from_ref**>(dd_alloc(size_t(nin) * sizeof(dd_from_ref*)));
  if (refused || (nin > 0 && !e->in_ref_links)) {
    tdb_errno = refused ? 513 : 501;
    hash_unlink(dd_info.tables, e);
    dd_forget_table_shortcut();
    if (!shared) {
      memset(t, 0, sizeof *t);
      spare_table = t;
    }
    memset(e, 0, sizeof *e);
    spare_entry = e;
    if (s) sclose(s);
    return nullptr;
  }
  if (s) sclose(s);
  link_references(e);
  return e->table;
}

}  // namespace

extern "C" {

int read_dd_table_in_sds(const char* pacc, const char* fname) {
  if (!fname || fname[0] != 'd' || !dd_info.alloc) return -1;
  // One plain part of a name (no alternative, option, path or trailing blank
  // that could lead to another file), and never a file of the new definitions.
  const size_t n = strlen(fname);
  if (!plain_name_part(fname) || (n >= 4 && strcasecmp(fname + n - 4, ".new") == 0)) return -1;
  char lname[600];
  snprintf(lname, sizeof lname, "{package=%s}F_TRDD:%s", pacc ? pacc : "", fname);
  if (opens_no_regular_file(lname)) return -1;
  STREAM* s = tolm_sopen(lname, "r");
  if (!s) return -1;
  const int type = shmGetShmType();
  struct stat st {};
  if (type == 1 && stream_fstat(s, &st) != 0) {
    log_mesg(__FILE__, __LINE__, "Read ddtable", 0, "stream_fstat failed\n");
    sclose(s);
    return -1;
  }
  char phys[256];
  get_last_exploded_fname(phys, sizeof phys);
  auto* chain = static_cast<dd_shared_table*>(type == 1 ? sds_search(phys, &st) : shmGetObjectByFN(phys));
  if (chain && !shm_addr::rec(chain)) {
    shm_region_damaged("read_dd_table_in_sds");
    sclose(s);
    return -1;
  }
  if (matching_shared(chain)) {
    sclose(s);
    return 2;
  }
  auto* t = static_cast<dd_table*>(dd_alloc(sizeof(dd_table)));
  auto* e = static_cast<dd_table_entry*>(dd_alloc(sizeof(dd_table_entry)));
  if (!t || !e) {
    sclose(s);
    return -1;
  }
  t->mode_bits = DD_CURRENT;
  snprintf(t->name, sizeof t->name, "%.8s", fname + 1);
  e->table = t;
  hash_link(dd_info.tables, e);  // so that the parser's own lookups find the table
  int parsed = dd_parse_table(s, t, phys);
  hash_unlink(dd_info.tables, e);
  dd_forget_table_shortcut();
  sclose(s);
  if (parsed != 0) return -1;
  std::vector<dd_domain_list*> lists;
  for (int i = 0; i < t->ncols && lists.size() < 127; ++i) {
    const dd_column& c = t->columns[i];
    if (c.type == DDT_COMBINED || !c.domain) continue;
    dd_domain_list* l = dddomain_list_from_domain(c.domain);
    if (l && std::find(lists.begin(), lists.end(), l) == lists.end()) lists.push_back(l);
  }
  auto* shared = static_cast<dd_shared_table*>(dd_alloc(sizeof(dd_shared_table)));
  auto** saved = static_cast<dd_domain_list**>(dd_alloc((lists.size() + 1) * sizeof(dd_domain_list*)));
  if (!shared || !saved) return -1;
  for (size_t i = 0; i < lists.size(); ++i) saved[i] = lists[i];
  shared->table = t;
  shared->domain_lists = saved;
  if (chain) {
    shared->next = chain->next;
    chain->next = shared;
    return 0;
  }
  if (type == 1) return dd_enter_in_sds(phys, &st, shared);
  int r = shmAddObjectToShm(pacc, t->name, phys, 1, shared);
  return r < 0 ? r : 0;
}

const char* qpdDDGetEnv(void) {
  static std::string env;
  static bool made = false;
  if (made) return env.c_str();
  made = true;
  // Whole, however long: a cut text names another installation or no package
  // combination.
  const char* rem = getenv("TSE_REM");
  if (rem && *rem) {
    env = std::string(rem) + " " + user_info.pacc;
  } else {
    const char* dir = get_tse();
    std::string tse = dir ? dir : "";
    str_tolower(tse.data());
    char host[256] = "";
    GetHostName(host, sizeof host);
    str_tolower(host);
    env = tse + "@" + host + " " + user_info.pacc;
  }
  return env.c_str();
}

}  // extern "C"
