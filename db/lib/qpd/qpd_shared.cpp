// Checks of the records that the shared dictionary store holds. The store lies
// in the installation's shared-memory region, which every local user may write,
// and its records are used in place by the lookups, the row helpers, the client
// and the query processor. Before a table or a domain list of the store is taken,
// every address in it is checked to lie inside the region with room for what it
// points at, every text to end inside its field or its limit, every list and
// chain to end within what the region (or the parser's own limits) allow, and
// every count and offset to stay within what the parser of the dictionary files
// can produce. A record that fails is not used: the region is reported as
// damaged and the file is read from disk.
#include <stdint.h>
#include <string.h>

#include <functional>
#include <set>
#include <vector>

#include "qpd_int.h"
#include "shm.h"
#include "yy.h"

namespace {

using shm_addr::load;

constexpr size_t kMaxLists = 128;  // domain lists of one stored table, with the NULL

// The text in a fixed field ends inside it.
template <size_t N>
bool field_ok(const char (&f)[N]) {
  return strnlen(f, N) < N;
}

// The text at p ends inside the region within max characters (its NUL after them).
bool text_ok(const char* p, size_t max) { return p && shm_text_length(p, max == SIZE_MAX ? max : max + 1) >= 0; }

struct Checker {
  std::set<const void*> domains_done, columns_done;

  bool expr(const yy_expr* e) {
    if (!e || e == YY_EXPR_ZERO || e == YY_EXPR_ONE) return true;
    const yy_token* t = reinterpret_cast<const yy_token*>(e);
    for (size_t left = shm_addr::max_walk(sizeof(yy_token));; ++t) {
      if (!left-- || !shm_addr::rec(t)) return false;
      const int32_t code = load(t->code);
      if (code == YY_TK_END) return true;
      if (code == YY_TK_STRING || code == YY_TK_IDENT || code == YY_TK_PATTERN) {
        const int64_t off = load(t->value.off);
        const uintptr_t at = reinterpret_cast<uintptr_t>(t) + static_cast<uintptr_t>(off);
        if (off < 0 || off > int64_t(shm_region_size()) || !text_ok(reinterpret_cast<const char*>(at), SIZE_MAX))
          return false;
      }
    }
  }

  // The five packed attribute texts: L, IL, O, IF, then DM.
  bool attrs(const char* p) {
    if (!p) return true;
    for (size_t i = 0; i < 5; ++i) {
      const long n = shm_text_length(p, (i < 4 ? kDDMaxAttr : kDDMaxDm) + 1);
      if (n < 0) return false;
      p += n + 1;
    }
    return true;
  }

  bool enum_defs(const dd_enum_def* first) {
    size_t left = shm_addr::max_walk(sizeof(dd_enum_def));
    for (const dd_enum_def* b = first; b; b = load(b->next)) {
      if (!left-- || !shm_addr::rec(b)) return false;
      const uint8_t count = load(b->count), longest = load(b->max_desc_len);
      const dd_enum_const* c = load(b->constants);
      if (count && !shm_addr::array(c, count)) return false;
      for (uint8_t i = 0; i < count; ++i)
        if (!text_ok(load(c[i].keyword), kDDMaxKeyword) || !text_ok(load(c[i].description), longest)) return false;
    }
    return true;
  }

  bool domain(const dd_domain* d) {
    if (domains_done.count(d)) return true;
    if (!shm_addr::rec(d) || !field_ok(d->name) || !attrs(load(d->attrs)) || !expr(load(d->range))) return false;
    const uint8_t type = load(d->type);
    if ((type == DDT_ENUM || type == DDT_SET) && !enum_defs(load(d->enum_defs))) return false;
    domains_done.insert(d);
    return true;
  }

  // A NULL-terminated list of columns (NULL itself allowed) of at most
  // kDDListMax - 1 entries, each a whole column; *length: the sum of theirs.
  bool column_list(dd_column* const* list, int level, uint32_t* length = nullptr) {
    if (length) *length = 0;
    if (!list) return true;
    for (size_t i = 0;; ++i) {
      if (i >= size_t(kDDListMax) || !shm_addr::rec(&list[i])) return false;
      const dd_column* c = load(list[i]);
      if (!c) return true;
      if (!column(c, level)) return false;
      if (length) *length += load(c->length);
    }
  }

  // A column wherever it lies: its parts, or its domain, and a place inside the
  // longest row.
  bool column(const dd_column* c, int level) {
    if (columns_done.count(c)) return true;
    if (level > kDDMaxNesting || !shm_addr::rec(c) || !field_ok(c->name)) return false;
    if (load(c->type) == DDT_COMBINED) {
      if (!column_list(load(c->parts), level + 1)) return false;
    } else {
      const dd_domain* d = load(c->domain);
      if ((d && !domain(d)) || load(c->offset) + load(c->length) > DD_MAX_ROWLENGTH) return false;
    }
    columns_done.insert(c);
    return true;
  }

  // NULL or one whole column.
  bool column_or_null(const dd_column* c) { return !c || column(c, 0); }

  bool table(const dd_table* t) {
    if (!shm_addr::rec(t) || !field_ok(t->name) || !field_ok(t->ref_text_u) || !field_ok(t->ref_text_d))
      return false;
    const int ncols = load(t->ncols), nkeys = load(t->nkeys), nout = load(t->nout), nin = load(t->nin);
    const int implicit = load(t->implicit_offset), row_length = load(t->row_length);
    if (ncols < 2 || ncols > kDDListMax || nkeys > ncols - 2 || nout < 0 || nin < 0 || implicit < 0 ||
        row_length != implicit + 6 || row_length > DD_MAX_ROWLENGTH)
      return false;
    const dd_column* cols = load(t->columns);
    if (!shm_addr::array(cols, size_t(ncols))) return false;
    int row_end = row_length;
    for (int i = 0; i < ncols; ++i) {
      const dd_column& c = cols[i];
      if (!column(&c, 0)) return false;
      if (load(c.type) == DDT_COMBINED) continue;
      const int end = load(c.offset) + load(c.length);
      // Stored columns lie in the row; excluded ones may lie behind the data.
      if ((!(load(c.flags) & DDC_EXCLUDED) && end > implicit) || end > DD_MAX_ROWLENGTH) return false;
      if (end > row_end) row_end = end;
    }
    if (!shm_addr::array(load(t->default_row), size_t(row_end))) return false;
    if (!column_or_null(load(t->key1_column)) || !column_or_null(load(t->refcntu_column)) ||
        !column_or_null(load(t->refcntd_column)))
      return false;
    if (const dd_key* keys = load(t->keys)) {
      if (!shm_addr::array(keys, size_t(nkeys))) return false;
      for (int i = 0; i < nkeys; ++i) {
        uint32_t length = 0;
        if (!column_list(load(keys[i].parts), 0, &length) || length > DD_MAX_KEYLENGTH) return false;
      }
    }
    if (!relations(load(t->relations), ncols) || !ranges(load(t->a_ranges))) return false;
    if (const dd_from_ref* out = load(t->out_refs)) {
      if (!shm_addr::array(out, size_t(nout))) return false;
      for (int i = 0; i < nout; ++i) {
        const dd_from_ref& r = out[i];
        if (!field_ok(r.name) || !field_ok(r.ref_name) || !field_ok(r.rf_text) ||
            !column_or_null(load(r.column)) || (load(r.table) && !shm_addr::rec(load(r.table))))
          return false;
      }
    } else if (nout) {
      return false;
    }
    if (const dd_to_ref* in = load(t->in_refs)) {
      if (!shm_addr::array(in, size_t(nin))) return false;
      for (int i = 0; i < nin; ++i)
        if (!field_ok(in[i].name)) return false;
    } else if (nin) {
      return false;
    }
    return column_list(load(t->s_columns), 0);
  }

  // The number of groups, then each group's count and its column numbers.
  bool relations(const int16_t* r, int ncols) {
    if (!r) return true;
    size_t at = 0;
    auto word = [&](int16_t* v) {
      if (at > size_t(2 * kDDListMax + 1) || !shm_addr::rec(&r[at])) return false;
      *v = load(r[at++]);
      return true;
    };
    int16_t groups;
    if (!word(&groups) || groups < 0) return false;
    for (int g = 0; g < groups; ++g) {
      int16_t n, col;
      if (!word(&n) || n < 0) return false;
      for (int k = 0; k < n; ++k)
        if (!word(&col) || col < 0 || col >= ncols) return false;
    }
    return true;
  }

  // Row ranges, ended by one of length 0.
  bool ranges(const dd_range* r) {
    if (!r) return true;
    for (size_t i = 0;; ++i) {
      if (i > size_t(kDDListMax) || !shm_addr::rec(&r[i])) return false;
      if (load(r[i].length) == 0) return true;
    }
  }

  bool domain_list(const dd_domain_list* l) {
    if (!shm_addr::rec(l) || !field_ok(l->package)) return false;
    const uint16_t count = load(l->count);
    const dd_domain* d = load(l->domains);
    if (!count) return true;
    if (!shm_addr::array(d, count)) return false;
    for (uint16_t i = 0; i < count; ++i)
      if (!domain(&d[i])) return false;
    return true;
  }
};

}  // namespace

bool dd_shared_domain_list_ok(const dd_domain_list* l) {
  if (!l) return true;
  if (Checker().domain_list(l)) return true;
  shm_region_damaged("read_domain_list");
  return false;
}

bool dd_shared_table_ok(const dd_table* t) {
  if (Checker().table(t)) return true;
  shm_region_damaged("ddtable");
  return false;
}

bool dd_shared_chain_walk(dd_shared_table* chain, const std::function<bool(dd_shared_table*)>& fn) {
  size_t left = shm_addr::max_walk(sizeof(dd_shared_table));
  for (dd_shared_table* s = chain; s; s = load(s->next)) {
    if (!left-- || !shm_addr::rec(s)) {
      shm_region_damaged("ddtable");
      return false;
    }
    if (fn(s)) return true;
  }
  return false;
}

bool dd_shared_lists_of(dd_shared_table* s, std::vector<dd_domain_list*>* out) {
  out->clear();
  dd_domain_list** lists = load(s->domain_lists);
  for (size_t i = 0; lists; ++i) {
    if (i >= kMaxLists || !shm_addr::rec(&lists[i])) {
      shm_region_damaged("ddtable");
      return false;
    }
    dd_domain_list* l = load(lists[i]);
    if (!l) break;
    if (!shm_addr::rec(l) || !field_ok(l->package)) {
      shm_region_damaged("ddtable");
      return false;
    }
    out->push_back(l);
  }
  return true;
}
