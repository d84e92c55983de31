// Database client: the buffered writes and the reference rules around them and
// around clearing and dropping tables. A write adjusts its flags to what the
// driver does itself, checks the permission, runs the rules before, hands its
// record to the buffer (dbc_bfrd.h), which knows nothing of references, and
// runs the rules after. Referenced rows are checked and counted through zero or
// signed counter changes (action 64) on foreign cursors; referencing rows are
// reached through nested queries (refer_func).
#include "dbc_ref.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dbc.h"
#include "dbc_be.h"
#include "dbc_bfrd.h"
#include "dbc_compnr.h"
#include "dbc_dlock.h"
#include "dbc_qp.h"
#include "dbc_roles.h"
#include "fpformat.h"
#include "log.h"
#include "mal.h"
#include "tdb.h"
#include "user.h"

namespace {

bool dbg(int bit) { return (tdb_info.debug & bit) != 0; }
bool ref_trace() { return (DEBUG_LEVEL & 0x100) || dbg(8); }

dd_table* table_of(internal_cursor* ic) { return ic->st->tc->table; }

int check_mode(int m) { return m & 3; }
int update_mode(int m) { return (m >> 2) & 7; }
int delete_mode(int m) { return (m >> 5) & 7; }

void* zalloc(size_t n) { return mal_allocater(long(n), MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr); }

const char* error_pattern(int err) {
  switch (err) {
    case E_REFERENCE: return "Unmappable error for reference %s";
    case E_REF_UNDEFINED: return "Undefined reference for column %s";
    case E_REF_EXISTS: return "There are still references for this table (%s)";
    case E_REF_MISSING: return "Reference does not exist: %s";
    case E_REF_TABLE: return "Parent table not found for reference %s";
    case E_NO_REFCNT: return "No reference counter(s) in table %s";
    case E_REFCNT_UPDATE: return "Error in update reference counter %s";
    default: return nullptr;
  }
}

// The reference state of a company cursor, made on first use.
ref_state* state_of(company_cursor* cc) {
  if (!cc->refs) {
    cc->refs = static_cast<ref_state*>(zalloc(sizeof(ref_state)));
    if (cc->refs) cc->refs->nin = -1;
  }
  return cc->refs;
}

bool refs_off(internal_cursor* ic) { return ic->cc->refs && ic->cc->refs->excluded == REF_EXCLUDED_ALL; }

// Reports a reference error: the number's text around the detail becomes the
// cursor's reference error and the message of the current error.
int report(internal_cursor* ic, int err, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int report(internal_cursor* ic, int err, const char* fmt, ...) {
  char detail[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(detail, sizeof detail, fmt, ap);
  va_end(ap);
  if (err == E_LOCKED) err = 601;
  char text[1200];
  if (const char* p = error_pattern(err)) snprintf(text, sizeof text, p, detail);
  else snprintf(text, sizeof text, "%s", detail);
  if (ref_state* rs = state_of(ic->cc)) {
    mal_free(rs->error);
    rs->error = mal_strsave(text, MAL_DEFAULT | MAL_FREEABLE, 0);
  }
  set_tdb_msg("%s", text);
  tdb_errno = err;
  if (ref_trace()) fprintf(stderr, "Cursor %s (error %d): >>%s<<\n", table_of(ic)->name, err, text);
  return -1;
}

// The packed values of a column (its parts for a combined column) in a row.
std::vector<uint8_t> values_of(const uint8_t* row, dd_column* col) {
  std::vector<uint8_t> buf(DD_MAX_ROWLENGTH);
  dd_column* one[2] = {col, nullptr};
  char* end = tdb_extract_cols(reinterpret_cast<char*>(buf.data()), reinterpret_cast<const char*>(row), one);
  buf.resize(size_t(end - reinterpret_cast<char*>(buf.data())));
  return buf;
}

// The packed values of a column as text.
std::string values_text(dd_column* col, const uint8_t* values) {
  std::vector<char> text(TDB_TRACE_TEXT);
  dd_column* one[2] = {col, nullptr};
  row_from_column(one, values, text.data());
  return text.data();
}

// Empty key values of the columns, appended to out: 0 or -1 (215).
int nullify_key(dd_column* const* cols, std::vector<uint8_t>& out) {
  for (dd_column* const* p = cols; p && *p; ++p) {
    dd_column* c = *p;
    switch (c->type) {
      case DDT_COMBINED:
        if (nullify_key(c->parts, out) != 0) return -1;
        break;
      case DDT_BYTE: case DDT_ENUM:
        out.insert(out.end(), 1, 0);
        break;
      case DDT_INTEGER:
        out.insert(out.end(), 2, 0);
        break;
      case DDT_LONG: case DDT_DATE: case DDT_K: case DDT_U: case DDT_V: case DDT_SET: case DDT_FLOAT:
        out.insert(out.end(), 4, 0);
        break;
      case DDT_DOUBLE:
        out.insert(out.end(), 8, 0);
        break;
      case DDT_STRING: case DDT_MBSTRING:
        out.insert(out.end(), c->length, ' ');
        break;
      default:
        log_mesg(__FILE__, __LINE__, "nullify_key", 0, "unknown type in nullify_key 0%o\n", c->type);
        tdb_errno = E_ILL_STATE;
        return -1;
    }
  }
  return 0;
}


// The filled test over packed values; at advances past the columns.
int key_filled(dd_column* const* cols, const uint8_t** at) {
  for (dd_column* const* p = cols; p && *p; ++p) {
    dd_column* c = *p;
    const uint8_t* v = *at;
    int filled = 1;
    switch (c->type) {
      case DDT_COMBINED: {
        const int r = key_filled(c->parts, at);
        if (r != 1) return r;
        continue;
      }
      case DDT_BYTE: case DDT_ENUM:
        filled = v[0] != 0;
        break;
      case DDT_INTEGER:
        filled = (v[0] | v[1]) != 0;
        break;
      case DDT_LONG: case DDT_DATE: case DDT_K: case DDT_U: case DDT_V: case DDT_SET:
        filled = be_get32(v) != 0;
        break;
      case DDT_FLOAT:
        filled = float_out(v) != 0.0f;
        break;
      case DDT_DOUBLE:
        filled = double_out(v) != 0.0;
        break;
      case DDT_STRING: case DDT_MBSTRING:
        filled = 0;
        for (int i = 0; i < c->length; ++i)
          if (v[i] != ' ') { filled = 1; break; }
        break;
      default:
        log_mesg(__FILE__, __LINE__, "dbc_chk_key_filled", 0, "unknown type in dbc_chk_key_filled 0%o\n", c->type);
        tdb_errno = E_ILL_STATE;
        return -1;
    }
    if (!filled) return 0;
    *at += c->length;
  }
  return 1;
}

// Whether a reference is followed for these flags.
bool handled(const ref_state* rs, const dd_from_ref* ref, int flags) {
  if (ref == rs->excluded) return false;
  if ((ref->refm & 0x100) && !(flags & 0x10000)) return false;
  return true;
}
bool handled(const ref_state* rs, const ref_entry& e, int flags) {
  return !(e.flags & REF_IGNORED) && handled(rs, e.ref, flags);
}
// An in-reference entry: the excluded reference keeps a cursor from going
// back to the row that started its cascade, which is an out-reference; as an
// in-reference (a table that refers to itself) it leads on to the next level.
bool handled_in(const ref_entry& e, int flags) {
  if (e.flags & REF_IGNORED) return false;
  return !(e.ref->refm & 0x100) || (flags & 0x10000);
}


// A reference in physical mode whose company, mapped through the table's
// mapping, is not the table's physical company.
bool ignored_by_phys(dd_table* t, int16_t phys, const dd_from_ref* ref, int compnr) {
  if (!(ref->refm & 0x1000)) return false;
  return int16_t(compnrLogicToPhysic(compnrGetCompnrData(t->name), compnr)) != phys;
}

// The in-reference entries of a table in physical company phys: per
// referencing reference, in list order, the referencing table's companies for
// phys and for every logical company mapped onto it (last to first), without
// repeats and without negative ones.
void in_entries(dd_table* t, int16_t phys, std::vector<ref_entry>& made) {
  // The referencing tables are loaded first so that the links are there.
  for (int i = 0; i < t->nin; ++i) {
    char name[9];
    snprintf(name, sizeof name, "%.8s", t->in_refs[i].name);
    const int kept = tdb_errno;
    ddtable(name);
    tdb_errno = kept;
  }
  char full[10];
  snprintf(full, sizeof full, "%.8s.", t->name);
  int count = 0;
  dd_from_ref** links = ddto_ref_list(full, &count);
  int16_t* logicals = nullptr;
  const int nlog = compnrGetLogicCompnrs(compnrGetCompnrData(t->name), phys, &logicals);
  for (int i = 0; links && i < count; ++i) {
    dd_from_ref* ref = links[i];
    if (!ref || !ref->table) continue;
    CompnrData* rmap = compnrGetCompnrData(ref->table->name);
    std::vector<int16_t> comps;
    auto add = [&](int logical) {
      const int16_t c = int16_t(compnrLogicToPhysic(rmap, logical));
      if (c < 0) return;
      for (int16_t k : comps)
        if (k == c) return;
      comps.push_back(c);
    };
    add(phys);
    for (int k = nlog - 1; k >= 0; --k) add(logicals[k]);
    for (int16_t c : comps) {
      ref_entry e{};
      e.ref = ref;
      e.compnr = c;
      e.flags = int16_t(ignored_by_phys(t, phys, ref, c) ? REF_IGNORED : 0);
      made.push_back(e);
    }
  }
}

bool same_driver(const server_spec* a, const server_spec* b) {
  if (a == b) return true;
  if (!a || !b || a->type != b->type) return false;
  if (strcmp(a->name ? a->name : "", b->name ? b->name : "") != 0) return false;
  if (a->type & SRV_REMOTE_TDEF) return false;
  return strcmp(a->specs ? a->specs : "", b->specs ? b->specs : "") == 0;
}

// Whether the rows of a table in a company are read through this driver.
bool read_through(const server_spec* mine, const char* table, int compnr) {
  return same_driver(mine, get_dbc_read_driver(table, compnr));
}

// The tables reached through cascading and restricted in-references of one kind
// (1 delete, 2 update) from the table of ic, all read through the driver mine:
// 1, 0, or -1. Each referencing table is opened as an internal cursor in the
// company of its entry, walked through its own in-references, and closed.
int walk_cascades(internal_cursor* ic, int kind, const server_spec* mine,
                  std::vector<std::pair<dd_table*, int16_t>>& seen) {
  if (init_ref_to(ic) != 0) return -1;
  const ref_state* rs = ic->cc->refs;
  for (int i = 0; i < rs->nin; ++i) {
    const ref_entry e = rs->in[i];
    if (e.flags & REF_IGNORED) continue;
    const int m = kind == 1 ? delete_mode(e.ref->refm) : update_mode(e.ref->refm);
    if (m < 2 || m > 4) continue;
    dd_table* rt = e.ref->table;
    bool known = false;
    for (auto& p : seen) known |= p.first == rt && p.second == e.compnr;
    if (known) continue;
    if (seen.size() >= 2000) {
      log_mesg(__FILE__, __LINE__, "Table list", 0, "Used table list exceeded");
      tdb_errno = E_ILL_STATE;
      return -1;
    }
    seen.emplace_back(rt, e.compnr);
    internal_cursor* rc = nullptr;
    if (tdb_open_internal(&rc, rt, e.compnr, nullptr, 0, ic->st->session->trans) != 0) return -1;
    int r = read_through(mine, rt->name, e.compnr) ? 1 : 0;
    if (r > 0 && m != 4) r = walk_cascades(rc, kind, mine, seen);
    const int kept = tdb_errno;
    if (tdb_close_internal(rc) != 0 && r >= 0) return -1;
    if (r <= 0) {
      tdb_errno = kept;
      return r;
    }
  }
  return 1;
}

// An out-reference other than the excluded one whose counters follow deletes
// or key changes, handled for these flags.
bool counted_here(const ref_state* rs, const dd_from_ref* ref, int flags) {
  if (ref == rs->excluded) return false;
  if ((ref->refm & 0xE0) != 0x20 && (ref->refm & 0x1C) != 4) return false;
  return !(ref->refm & 0x100) || (flags & 0x10000);
}

// The reference abilities follow the reference mode of the cursor, which is
// that of its open: a cursor opened before references were disabled keeps its
// reference work, one opened after does none. For the latter the drivers say
// they do all of it only when they were told "NO REFS" and so do nothing; a
// driver attached before would do it in its own file, and is not asked to.
bool quiet_drivers(internal_cursor* ic) {
  if (!tdb_info.refs_disabled) return false;
  for (internal_cursor* p = ic; p; p = p->next_driver)
    if (!p->st->session->server->no_refs) return false;
  return true;
}

int set_up(internal_cursor* ic) {
  if (init_ref_from(ic) != 0) return -1;
  return init_ref_to(ic);
}

bool key1_changed(dd_table* t, const uint8_t* a, const uint8_t* b) {
  dd_key* k = key_desc(t, 1);
  return k && tdb_compare_key_in_row(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), k) != 0;
}

// Opens an internal cursor on the referencing table of a reference in a
// company; its excluded reference is that reference.
int open_referencing(internal_cursor* ic, dd_table* rt, int compnr, dd_from_ref* ref, internal_cursor** out) {
  if (tdb_open_internal(out, rt, compnr, nullptr, 0, ic->st->session->trans) != 0) return -1;
  ref_state* rs = state_of((*out)->cc);
  if (!rs) {
    tdb_close_internal(*out);
    tdb_errno = E_MEMORY;
    return -1;
  }
  if (rs->excluded != REF_EXCLUDED_ALL) rs->excluded = ref;
  return 0;
}

// Looks at the referencing rows of one in-reference entry (kinds 1 to 3).
int lookup(internal_cursor* ic, const ref_entry& e, const uint8_t* old_row, const uint8_t* new_row, int kind,
           int flags) {
  dd_from_ref* ref = e.ref;
  char rname[9];
  snprintf(rname, sizeof rname, "%.8s", ref->name);
  dd_table* rt = ddtable(rname);
  if (!rt) {
    log_mesg(__FILE__, __LINE__, "DD_TABLE", 0, "DD of %s not found\n", rname);
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  dd_column* refcol = ddcolumn(ref->ref_name);
  if (!refcol) return report(ic, 607, "%s->%.8s", ref->name, ref->ref_name);
  std::vector<uint8_t> oldv = values_of(old_row, refcol), newv;
  if (new_row) {
    newv = values_of(new_row, refcol);
  } else if (kind == 3) {
    dd_column* one[2] = {refcol, nullptr};
    if (nullify_key(one, newv) != 0) return -1;
  }
  internal_cursor* rc = nullptr;
  if (open_referencing(ic, rt, e.compnr, ref, &rc) != 0) {
    if (tdb_errno == E_NO_TABLE) { tdb_errno = 0; return 0; }
    return report(ic, tdb_errno, "%s->%s", ref->name, ref->ref_name);
  }
  dd_column* cols[256];
  list_column_columns(ref->column, cols);
  int r = refer_func(rc, oldv.data(), newv.empty() ? nullptr : newv.data(), cols, kind, flags);
  if (r != 0) {
    if (tdb_errno == E_NO_TABLE) {
      tdb_errno = 0;
      r = 0;
    } else {
      const int err = tdb_errno;
      report(ic, err, "%s->%s ; %s", ref->name, ref->ref_name, values_text(refcol, oldv.data()).c_str());
      r = ((kind == 1 || kind == 3) && err == 605) ? 1 : -1;
    }
  }
  const int kept = tdb_errno;
  if (tdb_close_internal(rc) != 0 && r == 0) return -1;
  tdb_errno = kept;
  return r;
}

// One change of a referenced row's counters by dir (+1, -1, or 0 for the
// existence check alone) for the referencing value.
int counter_change(internal_cursor* ic, ref_entry& e, const uint8_t* values, int flags, int dir) {
  dd_from_ref* ref = e.ref;
  const int cm = check_mode(ref->refm);
  if (cm == 3) return 0;
  if (cm == 2) {
    dd_column* one[2] = {ref->column, nullptr};
    const int f = dbc_chk_key_filled(one, values);
    if (f < 0) return -1;
    if (f == 0) return 0;
  }
  ref_foreign* fc = init_foreign_cursor(&e, ic);
  if (!fc) return -1;
  dd_table* pt = table_of(fc->ic);
  dd_key* key = key_desc(pt, 1);
  if (!key) {
    log_mesg(__FILE__, __LINE__, "Keydesc", 0, "Key description failed");
    tdb_errno = E_ILL_STATE;
    return -1;
  }
  memset(fc->row, 0, size_t(pt->row_length) + 1);
  tdb_fill_key(reinterpret_cast<char*>(fc->row), reinterpret_cast<const char*>(values), key);
  if (pt->refcntu_column) be_put32(fc->row + pt->refcntu_column->offset, 1);
  if (pt->refcntd_column) be_put32(fc->row + pt->refcntd_column->offset, 1);
  int bits = dir > 0 ? 0x100 : dir < 0 ? 0x200 : 0;
  if (dir) {
    if (delete_mode(ref->refm) == 1) bits |= 0x800;
    if (update_mode(ref->refm) == 1) bits |= 0x400;
  }
  if (tdb_exec_row_1(fc->ic, fc->row, DB_REFCNT_51, flags | bits) == 0) return 0;
  int err = tdb_errno;
  if (err == E_BUFFERED) err = ic->st->session->trans->detail_errno;
  if (dir < 0 && (err == E_NO_REC || err == E_NO_TABLE)) {
    tdb_errno = 0;
    return 0;
  }
  if (err == E_NO_REC) err = 606;
  return report(ic, err, "%s->%s [%s]", ref->name, ref->ref_name, values_text(ref->column, values).c_str());
}

// Counter changes of the out-references for a write.
int counters(internal_cursor* ic, const uint8_t* old_row, const uint8_t* new_row, int action, int flags) {
  if (flags & 0x200000) return 0;
  ref_state* rs = ic->cc->refs;
  for (int i = 0; i < rs->nout; ++i) {
    ref_entry& e = rs->out[i];
    if (!handled(rs, e, flags)) continue;
    const int m = e.ref->refm;
    if (delete_mode(m) != 1 && update_mode(m) != 1) continue;
    dd_column* col = e.ref->column;
    if (action == BFRD_INSERT) {
      if (counter_change(ic, e, values_of(new_row, col).data(), flags, 1) != 0) return -1;
    } else if (action == BFRD_DELETE) {
      if (counter_change(ic, e, values_of(old_row, col).data(), flags, -1) != 0) return -1;
    } else if (action == BFRD_UPDATE && compare_column(reinterpret_cast<const char*>(old_row),
                                               reinterpret_cast<const char*>(new_row), col) != 0) {
      if (counter_change(ic, e, values_of(old_row, col).data(), flags, -1) != 0) return -1;
      if (counter_change(ic, e, values_of(new_row, col).data(), flags, 1) != 0) return -1;
    }
  }
  return 0;
}

// ---- the buffered writes' own helpers

bool has_audit(internal_cursor* ic) { return ic->cc->audit != nullptr; }

// The record's flag adjustments that depend on the driver's reference abilities.
int32_t adjust_flags(internal_cursor* ic, int32_t flags, int action) {
  // The driver's reference abilities count only without an audit driver; the
  // bits below are cleared in any case.
  if (!has_audit(ic)) {
    if (server_updates_refcnt(ic) > 0) flags |= 0x200000;
    else flags &= ~0x200000;
    if (action == BFRD_DELETE || action == BFRD_UPDATE) {
      if (server_checks_runtime(ic, action) > 0) flags |= 0x100000;
      else flags &= ~0x100000;
    }
  }
  if (action == BFRD_INSERT) flags &= ~(0x1000 | 0x4000);
  if (action == BFRD_DELETE) flags &= ~(0x2000 | 0x8000);
  return flags;
}

// A write from the moment its first record goes to the buffer. A failure after
// that point leaves the transaction only an abort when something of the write
// stays, at a driver (an exchange was taken since) or in a buffer (a record or
// counter change was stored since, and the buffers hold rows): its commit
// would keep part of the write. A failed flush that dropped every row leaves
// nothing, and a write that stored nothing leaves the rows buffered before it
// as they were: the transaction stays as it was.
class WriteMark {
 public:
  explicit WriteMark(internal_cursor* ic)
      : t_(ic->st->session->trans), taken_(t_ ? t_->taken : 0), stored_(t_ ? t_->stored : 0) {}
  // The write failed: -1, with tdb_errno as it was.
  int fail() const {
    if (t_ && !t_->doomed && (t_->taken != taken_ || (t_->stored != stored_ && tdb_trans_holds_rows(t_))))
      t_->doomed = tdb_errno ? tdb_errno : E_ILL_STATE;
    return -1;
  }

 private:
  tdb_trans* t_;
  int32_t taken_;
  int32_t stored_;
};

// A write whose refusal by the driver counts as done (a duplicate skipped, a
// row that is gone already) sends its records at once, and a flush that fails
// drops every buffered row: the rows of earlier actions are sent first, so
// that such a refusal drops the write's own rows alone.
int send_earlier_rows(internal_cursor* ic) {
  tdb_trans* t = ic->st->session->trans;
  if (!t || !t->rows_before_action || !tdb_trans_holds_rows(t)) return 0;
  return flush_updates(ic->st->session);
}

// The kept copy of the row named in its _dlock.
dlock_entry* kept_copy(internal_cursor* ic, const uint8_t* row) {
  const int32_t id = get_dlock_from_row(table_of(ic), row);
  dlock_entry* e = get_dlock_row(ic, id);
  if (!e && !tdb_errno) tdb_errno = E_NOT_LOCKED;
  return e;
}

}  // namespace

extern "C" {

int init_ref_from(internal_cursor* ic) {
  company_cursor* cc = ic->cc;
  ref_state* rs = state_of(cc);
  if (!rs) { tdb_errno = E_MEMORY; return -1; }
  if (rs->from_ready) return 0;
  dd_table* t = table_of(ic);
  if (t->nout > 0 && !rs->out) {
    rs->out = static_cast<ref_entry*>(zalloc(sizeof(ref_entry) * size_t(t->nout)));
    if (!rs->out) return report(ic, E_MEMORY, "Not enough memory for references");
  }
  int n = 0;
  for (int i = 0; i < t->ncols && n < t->nout; ++i) {
    dd_column* c = &t->columns[i];
    if (!(c->flags & DDC_OUTREF)) continue;
    dd_from_ref* ref = ddfrom_ref(c->name);
    if (!ref) return report(ic, 602, "%s", c->name);
    ref_entry& e = rs->out[n++];
    e.ref = ref;
    e.fc = nullptr;
    e.flags = 0;
    e.compnr = int16_t((ref->refm & 0x1000) ? cc->physical : cc->logical);
  }
  rs->nout = n;
  rs->from_ready = 1;
  return 0;
}

int init_ref_to(internal_cursor* ic) {
  company_cursor* cc = ic->cc;
  ref_state* rs = state_of(cc);
  if (!rs) { tdb_errno = E_MEMORY; return -1; }
  if (rs->to_ready) return 0;
  dd_table* t = table_of(ic);
  const int16_t phys = int16_t(compnrLogicToPhysic(compnrGetCompnrData(t->name), cc->logical));
  if (phys < 0) { tdb_errno = E_COMPNR; return -1; }
  std::vector<ref_entry> made;
  in_entries(t, phys, made);
  if (!made.empty()) {
    rs->in = static_cast<ref_entry*>(zalloc(sizeof(ref_entry) * made.size()));
    if (!rs->in) return report(ic, E_MEMORY, "Not enough memory for references");
    memcpy(rs->in, made.data(), sizeof(ref_entry) * made.size());
  }
  rs->nin = int32_t(made.size());
  rs->to_ready = 1;
  return 0;
}

void init_ref_counts(company_cursor* cc, dd_table* t, int* upd_counter, int* del_counter) {
  *upd_counter = -1;
  *del_counter = -1;
  if (cc && cc->refs && cc->refs->to_ready) {
    for (int i = 0; i < cc->refs->nin; ++i) {
      const int m = cc->refs->in[i].ref->refm;
      if (update_mode(m) == 1) *upd_counter = 0;
      if (delete_mode(m) == 1) *del_counter = 0;
    }
    return;
  }
  for (int i = 0; t && i < t->nin; ++i) {
    if (update_mode(t->in_refs[i].mode) == 1) *upd_counter = 0;
    if (delete_mode(t->in_refs[i].mode) == 1) *del_counter = 0;
  }
}

int ref_ignored_by_phys_ref_mode(internal_cursor* ic, const dd_from_ref* ref, int compnr) {
  return ignored_by_phys(table_of(ic), int16_t(ic->cc->physical), ref, compnr) ? 1 : 0;
}

ref_foreign* init_foreign_cursor(ref_entry* e, internal_cursor* ic) {
  if (e->fc) return e->fc;
  dd_from_ref* ref = e->ref;
  dd_table* pt = ddtable_from_columnname(ref->ref_name);
  if (!pt) {
    report(ic, 607, "%s->%.8s", ref->name, ref->ref_name);
    return nullptr;
  }
  tdb_trans* tr = ic->st->session->trans;
  for (tdb_session* s = tr ? tr->sessions : ic->st->session; s; s = tr ? s->next_in_trans : nullptr)
    for (ref_foreign* f = static_cast<ref_foreign*>(s->ref_cursors); f; f = f->next)
      if (table_of(f->ic) == pt && f->ic->cc->logical == uint16_t(e->compnr)) {
        ++f->uses;
        if (dbg(8)) fprintf(stderr, "RefCursor found for %s (total %d)\n", pt->name, f->uses);
        e->fc = f;
        return f;
      }
  if (dbg(8)) fprintf(stderr, "No RefCursor found for %s\n", pt->name);
  ref_foreign* f = static_cast<ref_foreign*>(zalloc(sizeof(ref_foreign)));
  uint8_t* row = static_cast<uint8_t*>(zalloc(size_t(pt->row_length) + 1));
  if (!f || !row) {
    mal_free(f);
    mal_free(row);
    report(ic, E_MEMORY, "%s (%d bytes)", pt->name, 16);
    return nullptr;
  }
  internal_cursor* fic = nullptr;
  if (tdb_open_internal(&fic, pt, e->compnr, nullptr, 0, tr) != 0) {
    mal_free(f);
    mal_free(row);
    report(ic, tdb_errno, "%s->%s", ref->name, ref->ref_name);
    return nullptr;
  }
  disable_all_references(fic);
  f->ic = fic;
  f->row = row;
  f->uses = 1;
  // The record hangs on the session of its own cursor, whose life it shares:
  // the session of the cursor that asked for it may go before the other
  // tables that take it (the idle schedule releases it).
  tdb_session* holder = fic->st->session;
  f->next = static_cast<ref_foreign*>(holder->ref_cursors);
  holder->ref_cursors = f;
  e->fc = f;
  return f;
}

int dbc_empty_key_values(dd_column* const* cols, uint8_t* out, int cap) {
  std::vector<uint8_t> v;
  if (nullify_key(cols, v) != 0) return -1;
  if (int(v.size()) > cap) {
    tdb_errno = E_ILL_ARG;
    return -1;
  }
  memcpy(out, v.data(), v.size());
  return int(v.size());
}

int dbc_chk_key_filled(dd_column** cols, const uint8_t* values) {
  const uint8_t* at = values;
  return key_filled(cols, &at);
}

const char* tdb_get_ref_error(internal_cursor* ic) {
  return ic && ic->cc && ic->cc->refs && ic->cc->refs->error ? ic->cc->refs->error : "";
}

void disable_all_references(internal_cursor* ic) {
  if (ref_state* rs = state_of(ic->cc)) rs->excluded = REF_EXCLUDED_ALL;
}

void tdb_disable_references(void) { tdb_info.refs_disabled = 1; }

int tdb_reference_duration(dd_table* t, int action) {
  if (!t || (action != DB_DELETE && action != DB_UPDATE)) return -1;
  for (int i = 0; i < t->nin; ++i) {
    const int m = action == DB_DELETE ? delete_mode(t->in_refs[i].mode) : update_mode(t->in_refs[i].mode);
    if (m < 2 || m > 4) continue;
    char name[9];
    snprintf(name, sizeof name, "%.8s", t->in_refs[i].name);
    dd_table* rt = ddtable(name);
    dd_column* col = rt ? ddcolumn(t->in_refs[i].name) : nullptr;
    if (!col) return -1;
    dd_column* cols[2] = {col, nullptr};
    const int full = tdb_qp.fts_on_columns(rt, cols);
    if (full < 0) return -1;
    if (full) return 1;
  }
  return 0;
}

int tdb_reference_before(internal_cursor* ic, const uint8_t* old_row, const uint8_t* new_row, int action,
                         int flags) {
  if (refs_off(ic) || action < BFRD_INSERT || action > BFRD_UPDATE) return 0;
  if (set_up(ic) != 0) return -1;
  ref_state* rs = ic->cc->refs;
  dd_table* t = table_of(ic);
  // Referenced rows must exist.
  if ((action == BFRD_INSERT || action == BFRD_UPDATE) && !(flags & 0x200000)) {
    for (int i = 0; i < rs->nout; ++i) {
      ref_entry& e = rs->out[i];
      if (!handled(rs, e, flags) || check_mode(e.ref->refm) == 3) continue;
      if (action == BFRD_UPDATE && compare_column(reinterpret_cast<const char*>(old_row),
                                          reinterpret_cast<const char*>(new_row), e.ref->column) == 0)
        continue;
      if (counter_change(ic, e, values_of(new_row, e.ref->column).data(), flags, 0) != 0) return -1;
    }
  }
  // Restricted references stop deletes and key changes. The row (the old one of
  // an update) is locked in the driver first, so that no reference to it can
  // come while the references are looked at.
  const uint8_t* row = action == BFRD_UPDATE ? old_row : new_row;
  if ((action == BFRD_DELETE || (action == BFRD_UPDATE && key1_changed(t, old_row, new_row))) && !(flags & 0x100000)) {
    std::vector<uint8_t> scratch(TDB_ROW_MAX, 0);
    memcpy(scratch.data(), row, size_t(t->row_length));
    if (place_physic_lock(ic, scratch.data()) != 0) return -1;
    for (int i = 0; i < rs->nin; ++i) {
      ref_entry& e = rs->in[i];
      if (!handled_in(e, flags)) continue;
      const int m = action == BFRD_DELETE ? delete_mode(e.ref->refm) : update_mode(e.ref->refm);
      if (m != 4) continue;
      char rname[9];
      snprintf(rname, sizeof rname, "%.8s", e.ref->name);
      if (!ddtable(rname)) {
        log_mesg(__FILE__, __LINE__, "ref_to_before", 0, "DD of %s not found\n", rname);
        tdb_errno = action == BFRD_DELETE ? E_ILL_STATE : E_DD_MISSING;
        return -1;
      }
      const int r = lookup(ic, e, row, nullptr, 1, flags);
      if (r < 0) return -1;
      if (r > 0) {
        tdb_errno = 605;
        return -1;
      }
    }
  }
  return 0;
}

int tdb_reference_counters(internal_cursor* ic, const uint8_t* old_row, const uint8_t* new_row, int action,
                           int flags) {
  if (refs_off(ic) || action < BFRD_INSERT || action > BFRD_UPDATE) return 0;
  if (set_up(ic) != 0) return -1;
  return counters(ic, old_row, new_row, action, flags);
}

int tdb_reference_after(internal_cursor* ic, const uint8_t* old_row, const uint8_t* new_row, int action,
                        int flags) {
  if (refs_off(ic)) return 0;
  if (set_up(ic) != 0) return -1;
  ref_state* rs = ic->cc->refs;
  dd_table* t = table_of(ic);
  if (counters(ic, old_row, new_row, action, flags) != 0) return -1;
  if (action == BFRD_DELETE) {
    for (int i = 0; i < rs->nin; ++i) {
      ref_entry& e = rs->in[i];
      if (!handled_in(e, flags)) continue;
      const int m = delete_mode(e.ref->refm);
      int r = 0;
      if (m == 2) r = lookup(ic, e, old_row, nullptr, 2, flags);
      else if (m == 3) r = lookup(ic, e, old_row, nullptr, 3, flags);
      if (r < 0) return -1;
    }
  } else if (action == BFRD_UPDATE && key1_changed(t, old_row, new_row)) {
    int sum = 0;
    bool counted = false;
    for (int i = 0; i < rs->nin; ++i) {
      ref_entry& e = rs->in[i];
      if (!handled_in(e, flags)) continue;
      const int m = update_mode(e.ref->refm);
      int r = 0;
      if (m == 2) {
        r = lookup(ic, e, old_row, new_row, 3, flags);
        if (r < 0) return -1;
      } else if (m == 3) {
        r = lookup(ic, e, old_row, nullptr, 3, flags);
        if (r < 0) return -1;
        sum += r;
        if (r > 0 && delete_mode(e.ref->refm) == 1) counted = true;
      }
    }
    if (counted && sum != 0 && t->refcntd_column) {
      // The row's Refcntd is lowered by the refused nullifies. Counters reach
      // the stored row only as counter changes (an update row carries the read
      // copy's counters, which a driver does not take over), so the correction
      // is sum changes of -1 on Refcntd of this row's key.
      std::vector<uint8_t> row(TDB_ROW_MAX, 0);
      memcpy(row.data(), new_row, size_t(t->row_length));
      be_put32(row.data() + t->refcntd_column->offset, 1);
      if (t->refcntu_column) be_put32(row.data() + t->refcntu_column->offset, 1);
      if (ref_trace()) fprintf(stderr, "Update refcnt '%s' because of %d nullify's\n", t->name, sum);
      dd_from_ref* kept = rs->excluded;
      rs->excluded = REF_EXCLUDED_ALL;
      int rc = 0;
      for (int k = 0; k < sum && rc == 0; ++k) rc = tdb_exec_row_1(ic, row.data(), DB_REFCNT_51, flags | 0x200 | 0x800);
      rs->excluded = kept;
      if (rc != 0) return report(ic, 609, "%s (error %d)", t->name, tdb_errno);
    }
  }
  return 0;
}

int reference_for_table_oper(internal_cursor* ic, int action, int* flags) {
  if ((*flags & 0x400) || refs_off(ic)) return 0;
  if (set_up(ic) != 0) return -1;
  ref_state* rs = ic->cc->refs;
  bool needed = false;
  for (int i = 0; i < rs->nout && !needed; ++i) {
    const int m = rs->out[i].ref->refm;
    needed = delete_mode(m) == 1 || update_mode(m) == 1;
  }
  for (int i = 0; i < rs->nin && !needed; ++i) {
    const int m = delete_mode(rs->in[i].ref->refm);
    needed = m >= 1 && m <= 4;
  }
  if (!needed) return 0;
  const bool whole = action == TBL_DROP_TABLE || *flags == 1;  // commits of its own
  const bool every51 = action == TBL_DROP_TABLE || (*flags & 1);
  if (!ic->cc->audit && server_updates_refcnt(ic) > 0 && server_checks_runtime(ic, BFRD_DELETE) > 0 &&
      cascade_childs_in_server(ic, 1) > 0) {
    *flags |= 0x380000;
    return bfrd_table_record(ic, action == TBL_DROP_TABLE ? BU_DROP : BU_CLEAR, *flags,
                             action == TBL_DROP_TABLE || (*flags & 1)) == 0
               ? 1
               : -1;
  }
  tdb_trans* tr = ic->st->session->trans;
  dd_table* t = table_of(ic);
  std::vector<uint8_t> row(TDB_ROW_MAX, 0);
  if (tdb_exec_row_1(ic, row.data(), DB_FIRST_LOCKED, 0) != 0) {
    // An empty table leaves the action to the caller. Either way, clearing with
    // commits of its own and dropping end the transaction's other work first:
    // it is aborted, not committed with the table action.
    const bool empty = tdb_errno == E_EOF || tdb_errno == E_NO_REC;
    if (empty) tdb_errno = 0;
    if (every51) {
      const int kept = tdb_errno;
      const std::string msg = get_tdb_msg();
      const int rc = tdb_exec_db(TRN_ABORT_TRANS, tr->id);
      if (kept) tdb_errno = kept;
      if (empty && rc != 0) return -1;  // an abort that failed is no success
      if (!empty) set_tdb_msg("%s", msg.c_str());
    }
    return empty ? 0 : -1;
  }
  bool failed = false;
  // The rows deleted since the start or the last commit: a failure after one
  // leaves the transaction only an abort (the clear did part of its work).
  WriteMark mark(ic);
  bool deleted = false;
  for (int n = 1;; ++n) {
    if (tdb_exec_row_1(ic, row.data(), DB_DELETE_51, 0) != 0) { failed = true; break; }
    deleted = true;
    reset_tdb_msg();
    if (every51 && n % 51 == 0) {
      if (tdb_exec_db(TRN_COMMIT_TRANS, tr->id) != 0) { failed = true; deleted = false; break; }
      mark = WriteMark(ic);
      deleted = false;
    }
    if (tdb_exec_row_1(ic, row.data(), DB_NEXT_LOCKED, 0) != 0) {
      if (tdb_errno == E_EOF || tdb_errno == E_NO_REC) tdb_errno = 0;
      else failed = true;
      break;
    }
  }
  if (failed) {
    // The log line and the abort below keep the failure's message.
    const std::string msg = get_tdb_msg();
    const int kept = tdb_errno;
    log_mesg(__FILE__, __LINE__, "clear failed", 0,
             "Clearance of table for clear table failed because of problem during reference counter update "
             "(table: %s%03d)",
             t->name, ic->cc->physical);
    tdb_errno = kept;
    if (!whole && deleted) mark.fail();
    if (whole) {
      tdb_exec_db(TRN_ABORT_TRANS, tr->id);
      if (kept) tdb_errno = kept;
    }
    set_tdb_msg("%s", msg.c_str());
    return -1;
  }
  if (whole && tdb_exec_db(TRN_COMMIT_TRANS, tr->id) != 0) return -1;
  return action == TBL_CLEAR_TABLE ? 1 : 0;
}

int server_updates_refcnt(internal_cursor* ic) {
  if (refs_off(ic)) return quiet_drivers(ic) ? 1 : 0;
  session_table* st = ic->st;
  if (st->ref_answers & 1) return 1;
  if (st->ref_answers & 2) return 0;
  if (set_up(ic) != 0) return -1;
  dd_table* t = table_of(ic);
  const server_spec* mine = get_dbc_read_driver(t->name, ic->cc->physical);
  ref_state* rs = ic->cc->refs;
  bool yes = true;
  for (int i = 0; i < rs->nout && yes; ++i) {
    dd_table* pt = ddtable_from_columnname(rs->out[i].ref->ref_name);
    if (!pt) { yes = false; break; }
    const int16_t p = int16_t(compnrLogicToPhysic(compnrGetCompnrData(pt->name), rs->out[i].compnr));
    yes = p >= 0 && read_through(mine, pt->name, p);
  }
  st->ref_answers |= yes ? 1 : 2;
  return yes ? 1 : 0;
}

int server_checks_runtime(internal_cursor* ic, int action) {
  if (refs_off(ic)) return quiet_drivers(ic) ? 1 : 0;
  session_table* st = ic->st;
  const uint16_t yes_bit = action == BFRD_DELETE ? 4 : 16, no_bit = action == BFRD_DELETE ? 8 : 32;
  if (st->ref_answers & yes_bit) return 1;
  if (st->ref_answers & no_bit) return 0;
  if (set_up(ic) != 0) return -1;
  dd_table* t = table_of(ic);
  const server_spec* mine = get_dbc_read_driver(t->name, ic->cc->physical);
  ref_state* rs = ic->cc->refs;
  bool yes = true;
  for (int i = 0; i < rs->nin && yes; ++i) {
    const int m = rs->in[i].ref->refm;
    const bool restricted = action == BFRD_DELETE ? (m & 0xE0) == 0x80 : (m & 0x1C) == 0x10;
    if (restricted) yes = read_through(mine, rs->in[i].ref->table->name, rs->in[i].compnr);
  }
  st->ref_answers |= yes ? yes_bit : no_bit;
  return yes ? 1 : 0;
}

int cascade_childs_in_server(internal_cursor* ic, int kind) {
  if (refs_off(ic)) return quiet_drivers(ic) ? 1 : 0;
  if (init_ref_to(ic) != 0) return -1;
  ref_state* rs = ic->cc->refs;
  bool any = false;
  for (int i = 0; i < rs->nin && !any; ++i) {
    const int m = kind == 1 ? delete_mode(rs->in[i].ref->refm) : update_mode(rs->in[i].ref->refm);
    any = m == 2 || m == 3;
  }
  if (!any) return 1;
  int8_t& cached = ic->st->cascade[kind == 1 ? 0 : 1];
  if (cached) return cached == 1 ? 1 : 0;
  dd_table* t = table_of(ic);
  const server_spec* mine = get_dbc_read_driver(t->name, ic->cc->physical);
  std::vector<std::pair<dd_table*, int16_t>> seen;
  seen.emplace_back(t, int16_t(ic->cc->physical));
  const int r = walk_cascades(ic, kind, mine, seen);
  if (r < 0) return -1;
  cached = r ? 1 : 2;
  return r;
}

int tdb_has_refs_to_handle(internal_cursor* ic, int flags) {
  if (refs_off(ic)) return 0;
  if (init_ref_from(ic) != 0) return -1;
  ref_state* rs = ic->cc->refs;
  for (int i = 0; i < rs->nout; ++i)
    if (counted_here(rs, rs->out[i].ref, flags)) return 1;
  return 0;
}

int tdb_ref_column_changed(internal_cursor* ic, const uint8_t* a, const uint8_t* b, int flags) {
  if (refs_off(ic)) return 0;
  if (init_ref_from(ic) != 0) return -1;
  ref_state* rs = ic->cc->refs;
  for (int i = 0; i < rs->nout; ++i)
    if (counted_here(rs, rs->out[i].ref, flags) &&
        compare_column(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), rs->out[i].ref->column))
      return 1;
  return 0;
}

void dbc_free_ref_state(company_cursor* cc) {
  if (!cc || !cc->refs) return;
  mal_free(cc->refs->out);
  mal_free(cc->refs->in);
  mal_free(cc->refs->error);
  mal_free(cc->refs);
  cc->refs = nullptr;
}

void dbc_free_ref_cursors(tdb_session* s) {
  while (ref_foreign* f = static_cast<ref_foreign*>(s->ref_cursors)) {
    s->ref_cursors = f->next;
    mal_free(f->row);
    mal_free(f);
  }
}

// ---- the buffered writes

int bfrd_insert(internal_cursor* ic, uint8_t* row, int flags, int flush) {
  flags = adjust_flags(ic, flags, BFRD_INSERT);
  if (tdb_action_allowed(ic, BFRD_INSERT, row) != 0) return -1;
  std::vector<uint8_t> rec = bfrd_record(ic, BU_INSERT, flags, row);
  if (tdb_reference_before(ic, nullptr, row, BFRD_INSERT, flags) < 0) return -1;
  bool skipped = false;
  int rc;
  const int to_handle = (flags & 0x200000) ? 0 : tdb_has_refs_to_handle(ic, flags);
  if (to_handle < 0) return -1;
  if ((flags & 0x10) && to_handle && send_earlier_rows(ic) != 0) return -1;
  const WriteMark mark(ic);
  if ((flags & 0x10) && to_handle) {
    // A duplicate must be known before the counters move.
    flags &= ~0x10;
    bfrd_record_flags(rec, flags);
    rc = tdb_do_exec_row(ic, rec.data(), flags, 1);
    if (rc != 0 && tdb_errno == E_BUFFERED && ic->st->session->trans->detail_errno == E_DUPL) {
      tdb_errno = 0;
      rc = 0;
      skipped = true;
    }
  } else {
    rc = tdb_do_exec_row(ic, rec.data(), flags, flush);
  }
  if (rc != 0) return mark.fail();
  // The table is touched; reads open on it go on from their position afresh.
  tdb_touch_table(ic->st, 1);
  if (skipped) return 0;
  return tdb_reference_after(ic, nullptr, row, BFRD_INSERT, flags & ~0x40F000) < 0 ? mark.fail() : 0;
}

int bfrd_delete(internal_cursor* ic, uint8_t* row, int flags, int flush) {
  flags = adjust_flags(ic, flags, BFRD_DELETE);
  dlock_entry* e = kept_copy(ic, row);
  if (!e) return -1;
  if (e->flags & DLOCK_UPDATED) flags |= 0x40000;
  if (tdb_action_allowed(ic, BFRD_DELETE, row) != 0) return -1;
  std::vector<uint8_t> rec = bfrd_record(ic, BU_DELETE, flags, e->row);
  if (tdb_reference_before(ic, nullptr, e->row, BFRD_DELETE, flags) < 0) return -1;
  bool skip_after = false;
  int rc;
  const int cascade = has_audit(ic) ? 0 : cascade_childs_in_server(ic, 1);
  if (cascade < 0) return -1;
  const int to_handle = (cascade > 0 || (flags & 0x200000)) ? 0 : tdb_has_refs_to_handle(ic, flags);
  if (to_handle < 0) return -1;
  // The driver deletes the dependent rows of a code-6 record, and skips a row
  // that is gone when flag 4 allows it; the counters of its parents are ours:
  // such a row is asked of the driver at once, and a gone one moves none.
  const int gone_ok = cascade > 0 && (flags & 4) && !(flags & 0x200000) ? tdb_has_refs_to_handle(ic, flags) : 0;
  if (gone_ok < 0) return -1;
  if ((gone_ok || (cascade == 0 && (flags & 4) && to_handle)) && send_earlier_rows(ic) != 0) return -1;
  bool gone = false;
  const WriteMark mark(ic);
  if (cascade > 0) {
    bfrd_record_code(rec, BU_CPLX_DEL);
    if (gone_ok) {
      flags &= ~4;
      bfrd_record_flags(rec, flags);
      rc = tdb_do_exec_row(ic, rec.data(), flags, 1);
      if (rc != 0 && tdb_errno == E_BUFFERED && ic->st->session->trans->detail_errno == E_NO_REC) {
        tdb_errno = 0;
        rc = 0;
        gone = true;
      }
    } else {
      rc = tdb_do_exec_row(ic, rec.data(), flags, flush);
    }
    skip_after = true;
  } else if ((flags & 4) && to_handle) {
    flags &= ~4;
    bfrd_record_flags(rec, flags);
    rc = tdb_do_exec_row(ic, rec.data(), flags, 1);
    if (rc != 0 && tdb_errno == E_BUFFERED && ic->st->session->trans->detail_errno == E_NO_REC) {
      tdb_errno = 0;
      rc = 0;
      skip_after = true;
    }
  } else {
    rc = tdb_do_exec_row(ic, rec.data(), flags, flush);
  }
  if (rc != 0) return mark.fail();
  tdb_touch_table(ic->st, 1);
  // The driver cascades a code-6 record; the counters of its parents are still ours.
  if (cascade > 0 && !gone)
    return tdb_reference_counters(ic, e->row, row, BFRD_DELETE, flags & ~0x40F000) < 0 ? mark.fail() : 0;
  if (skip_after) return 0;
  return tdb_reference_after(ic, e->row, row, BFRD_DELETE, flags & ~0x40F000) < 0 ? mark.fail() : 0;
}

int bfrd_update(internal_cursor* ic, uint8_t* row, int flags, int flush) {
  dd_table* t = table_of(ic);
  dlock_entry* e = kept_copy(ic, row);
  if (!e) return -1;
  if (e->flags & DLOCK_UPDATED) flags |= 0x40000;
  if (tdb_action_allowed(ic, BFRD_UPDATE, e->row) != 0) return -1;
  if (!(flags & 0x20000)) {
    if (memcmp(row, e->row, size_t(t->implicit_offset)) == 0) {
      if (dbg(2))
        fprintf(stderr, "<-> EXE_ROW_CNTR on cursor %p (%s%03d) - row not modified\n", static_cast<void*>(ic),
                t->name, ic->cc->physical);
      return 0;
    }
    if (tdb_action_allowed(ic, BFRD_UPDATE, row) != 0) return -1;
    flags = adjust_flags(ic, flags, BFRD_UPDATE);
    if (tdb_reference_before(ic, e->row, row, BFRD_UPDATE, flags) < 0) return -1;
  }
  std::vector<uint8_t> before = bfrd_record(ic, BU_UPD_OLD, flags, e->row);
  std::vector<uint8_t> after = bfrd_record(ic, BU_UPD_NEW, flags, row);
  bool skip_after = false;
  int rc;
  const int cascade = has_audit(ic) ? 0 : cascade_childs_in_server(ic, 2);
  if (cascade < 0) return -1;
  // What the tests below need is known before the first record goes.
  int urgent = 0;
  if (cascade == 0 && !(flags & 0x200000)) {
    const int changed = (flags & (4 | 0x40)) ? tdb_ref_column_changed(ic, e->row, row, flags) : 0;
    if (changed < 0) return -1;
    if (changed) urgent |= flags & (4 | 0x40);
    if (flags & 0x10) {
      const int h = tdb_has_refs_to_handle(ic, flags);
      if (h < 0) return -1;
      if (h) urgent |= 0x10;
    }
  }
  // The driver cascades a code-7 record, and skips a row that is gone when
  // flag 4 allows it; the counters of its parents are ours: such a row whose
  // referencing columns change is asked of the driver at once, and a gone one
  // moves none.
  const int gone_ok =
      cascade > 0 && (flags & 4) && !(flags & 0x200000) ? tdb_ref_column_changed(ic, e->row, row, flags) : 0;
  if (gone_ok < 0) return -1;
  if ((urgent || gone_ok) && send_earlier_rows(ic) != 0) return -1;
  bool gone = false;
  const WriteMark mark(ic);
  if (cascade > 0) {
    if (gone_ok) {
      flags &= ~4;
      bfrd_record_flags(before, flags);
      bfrd_record_flags(after, flags);
    }
    rc = tdb_do_exec_row(ic, before.data(), 0, 0);
    bfrd_record_code(after, BU_CPLX_UPD);
    if (rc == 0) rc = tdb_do_exec_row(ic, after.data(), flags, gone_ok ? 1 : flush);
    if (gone_ok && rc != 0 && tdb_errno == E_BUFFERED && ic->st->session->trans->detail_errno == E_NO_REC) {
      tdb_errno = 0;
      rc = 0;
      gone = true;
    }
    skip_after = true;
  } else {
    // Checks the driver answers at once when the counters are ours.
    if (urgent) {
      flags &= ~urgent;
      bfrd_record_flags(before, flags);
      bfrd_record_flags(after, flags);
      rc = tdb_do_exec_row(ic, before.data(), 0, 0);
      if (rc == 0) rc = tdb_do_exec_row(ic, after.data(), flags, 1);
      if (rc != 0 && tdb_errno == E_BUFFERED && ic->st->session->trans->detail_errno == E_NO_REC) {
        tdb_errno = 0;
        rc = 0;
        skip_after = true;
      }
    } else {
      rc = tdb_do_exec_row(ic, before.data(), 0, 0);
      if (rc == 0) rc = tdb_do_exec_row(ic, after.data(), flags, flush);
    }
  }
  if (rc != 0) return mark.fail();
  tdb_touch_table(ic->st, 1);
  // The updated row is the saved position, and its copy the cursor's.
  if (ssts_call(2, row, DB_UPDATE, ic) != 0) return mark.fail();
  ic->cc->state->dlock = get_dlock_from_row(t, row);
  if (cascade > 0 && !gone && tdb_reference_counters(ic, e->row, row, BFRD_UPDATE, flags & ~0x40F000) < 0)
    return mark.fail();
  if (!skip_after && tdb_reference_after(ic, e->row, row, BFRD_UPDATE, flags & ~0x40F000) < 0) return mark.fail();
  if (!(flags & 0x20000)) {
    if (dbg(4)) {
      fprintf(stderr, "Dlock before copy on table %s%03d\n", t->name, ic->cc->physical);
      print_row_from_table(t, e->row, "");
    }
    if (dlock_update_row(ic, e, row) < 0) return mark.fail();
  }
  return 0;
}

}  // extern "C"
