// The search for a chain of references from one table to another.
#include <string.h>

#include "qpd_int.h"

namespace {

// The cache entry of the table of a column.
dd_table_entry* entry_of(const dd_column* c) {
  char name[9];
  return local_ddtable(ddtablename_from_column(c, name));
}

// References on the chain being searched; a chain never grows past it.
constexpr int kArea = 20;

struct Search {
  dd_from_ref* chain[kArea] = {};
  dd_from_ref** route = nullptr;
  int best = 99;

  // Search from column f towards target column t at depth d with r references
  // left; a hit stores its references at route[d] and below.
  bool from(const dd_column* f, const dd_column* t, int d, int r) {
    if (r < 1 || !t || d >= kArea) return false;
    dd_table_entry* e = entry_of(t);
    if (!e || !e->in_ref_links) return false;
    const int n = e->table->nin;
    for (int i = 0; i < n; ++i) {
      dd_from_ref* link = e->in_ref_links[i];
      if (link && link->column == f) {
        if (d >= best) return false;
        route[d] = link;
        best = d;
        return true;
      }
    }
    if (r - 1 < 1) return false;
    bool found = false;
    for (int i = 0; i < n; ++i) {
      dd_from_ref* link = e->in_ref_links[i];
      if (!link) continue;
      for (int k = 0; k < d; ++k)
        if (chain[k] == link) return found;
      chain[d] = link;
      if (link->table && from(f, link->table->key1_column, d + 1, r - 1)) {
        route[d] = link;
        found = true;
      }
    }
    return found;
  }
};

bool is_part_of(const dd_column* combined, const dd_column* c) {
  if (combined->type != DDT_COMBINED || !combined->parts) return false;
  for (dd_column** p = combined->parts; *p; ++p)
    if (*p == c) return true;
  return false;
}

// One step for stopping column c towards target: the depth of the chain found,
// or -1.
int step(dd_column* c, const dd_column* target, dd_from_ref** route, int exact, int maxdepth) {
  Search s;
  s.route = route;
  bool hit = false;
  if ((c->flags & DDC_OUTREF) && s.from(c, target, 0, maxdepth)) {
    hit = true;
    if (s.best == 0 || !exact) return s.best;
  }
  dd_table_entry* e = entry_of(c);
  if (!e) return hit ? s.best : -1;
  dd_table* t = e->table;
  const dd_column* last_combined = nullptr;
  if (c->flags & DDC_PART_OUTREF) {
    for (int i = 0; i < t->nout; ++i) {
      dd_column* rc = t->out_refs[i].column;
      if (!rc || !is_part_of(rc, c)) continue;
      last_combined = rc;
      if (s.from(rc, target, 0, maxdepth)) {
        hit = true;
        if (s.best == 0) return 0;
      }
    }
  }
  for (int i = 0; i < t->nout; ++i) {
    dd_column* rc = t->out_refs[i].column;
    if (!rc || rc == c || rc == last_combined) continue;
    if (s.from(rc, target, 0, maxdepth)) {
      hit = true;
      if (s.best == 0) return 0;
    }
  }
  return hit ? s.best : -1;
}

}  // namespace

extern "C" int ref_route(dd_table* from, dd_column* to, dd_column** path, dd_from_ref** route, int exact,
                         int maxdepth) {
  if (!from || !to || !route || !from->columns || from->ncols < 1) return -1;
  dd_table_entry* te = entry_of(to);
  if (!te) return -1;
  dd_column* stops[kArea];
  int nstops = 0;
  if (!path || !path[0]) {
    stops[nstops++] = &from->columns[0];
  } else {
    const int n = get_nr_columns(path);
    if (n > kArea - 1) return -1;
    if (strncmp(path[0]->name, from->name, 8) != 0) {
      if (!from->key1_column) return -1;
      stops[nstops++] = from->key1_column;
    }
    for (int i = 0; i < n; ++i) stops[nstops++] = path[i];
  }
  const dd_column* target = te->table->key1_column;
  int total = 0;
  for (int i = nstops - 1; i >= 0; --i) {
    int depth = step(stops[i], target, route, exact, maxdepth);
    if (depth < 0) return -1;
    route += depth + 1;
    total += depth + 1;
    target = stops[i];
  }
  return total;
}
