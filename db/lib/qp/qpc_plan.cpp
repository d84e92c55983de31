// Join order and index choice: the table matrix of a statement, dependencies,
// the ordering loop with its levels and tie-breaks, the cross-dependency
// report, the matrix dump, and the key chosen for a list of columns.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "log.h"
#include "mal.h"
#include "qpc_int.h"
#include "tdb.h"

// Orders the tables of a statement for the join using an n-by-n matrix whose cell [a][b] holds the
// strongest dependency of table a on table b, then placing tables round by round. set_dependency
// writes straight into the matrix or, before one exists, into a list on Qpc_top that
// make_table_matrix replays. reorder_tables publishes the matrix in qpc_walk_matrix while
// calc_table_dependency runs for each table, then loops: each round places every table with no
// remaining dependency, or the cheapest one at level 2 or 3, and other levels end in a
// cross-dependency report. key_for_cols turns columns into a key, search mode and cost.
extern "C" qpc_matrix* qpc_walk_matrix;

namespace {
constexpr const char* kMod = "QPC_PLAN";
constexpr uint8_t kPlaced = 0x63;
// Statements with more tables are refused in make_table_matrix.
constexpr int kMaxTables = 255;

int index_of(const qpc_matrix* m, const struct qpc_table* t) {
  for (int i = 0; i < m->n; ++i)
    if (m->entries[i].table == t) return i;
  return -1;
}

// Labels for the cross-dependency report only; any value other than 4, 5 or 6 prints as a fixed
// order.
const char* dep_kind(int v) {
  switch (v) {
    case 4: return "Refers to";
    case 5: return "Subquery";
    case 6: return "Compnr";
    default: return "Fixed order";
  }
}

// The table on which every ORDER BY element of the query is defined, or NULL.
struct qpc_table* order_table(c_query* q) {
  struct qpc_table* t = nullptr;
  if (!q || !q->order_by) return nullptr;
  for (qpc_order_elt* e = q->order_by; e; e = e->next) {
    qpc_sel_part* p = e->part;
    // Any element that is a count, is not a column, is a whole record or has no source
    // disqualifies the whole ORDER BY, as does an element on a second table.
    if (!p || (p->kind & SP_FUNC) == SP_COUNT || !(p->kind & SP_COLUMN) || (p->kind & SP_RECORD) || !p->source)
      return nullptr;
    auto* c = static_cast<struct qpc_column*>(p->source);
    if (t && c->table != t) return nullptr;
    t = c->table;
  }
  return t;
}

void place(qpc_matrix* m, int i, int order) {
  m->entries[i].mark = kPlaced;
  struct qpc_table* t = m->entries[i].table;
  t->flags |= QT_PLACED;
  t->order = uint16_t(order);
  // Zeroing column i removes every other table's dependency on the placed table, so the next
  // round's row maxima fall; e.g. if A's only dependency is on B with value 4, placing B drops A's
  // mark to 0.
  for (int r = 0; r < m->n; ++r) m->cells[r * m->n + i] = 0;
  if (QP_DBG & 0x200) {
    qpdump(0, "New Matrix after handling Table: %s\n", t->name);
    dump_table_matrix(m);
  }
}

// Returns the lowest-cost entry whose mark equals level, or -1 when none does; on equal cost the
// ORDER BY table replaces an earlier pick, otherwise the first in matrix order stays.
int cheapest(c_query* main, qpc_matrix* m, int level, struct qpc_table* ot) {
  int best = -1, best_cost = 0;
  for (int i = 0; i < m->n; ++i) {
    if (m->entries[i].mark != level) continue;
    int c = calc_table_cost(main, m->entries[i].table);
    if (best < 0 || c < best_cost || (c == best_cost && m->entries[i].table == ot)) {
      if (best >= 0 && c == best_cost && (QP_DBG & 0x200))
        qpdump(0, "Order by defined on table %s; handle this table first\n", ot->name);
      best = i;
      best_cost = c;
    }
  }
  return best;
}

// Depth-first search for a cycle over cells of at least the level; on success
// the cycle's tables are in path from path[from] to the end.
bool find_cycle(const qpc_matrix* m, int level, int i, std::string& state, std::basic_string<int>& path,
                size_t* from) {
  // state is '\0' for unvisited, 'v' while on the current path and 'c' once finished; reaching a
  // 'v' node closes a cycle, and from becomes that node's place in path.
  state[size_t(i)] = 'v';
  path.push_back(i);
  for (int j = 0; j < m->n; ++j) {
    // Cells below the level and placed tables are skipped, so the search sees only the
    // dependencies that blocked the round.
    if (m->cells[i * m->n + j] < level || m->entries[j].mark == kPlaced) continue;
    if (state[size_t(j)] == 'v') {
      for (size_t k = 0; k < path.size(); ++k)
        if (path[k] == j) *from = k;
      return true;
    }
    if (state[size_t(j)] == 0 && find_cycle(m, level, j, state, path, from)) return true;
  }
  state[size_t(i)] = 'c';
  path.pop_back();
  return false;
}

void cross_dependency(qpc_matrix* m, int level) {
  std::string text = "Unsupported cross dependency detected in query:";
  text += "\n";
  text += Qpc_top && Qpc_top->text ? Qpc_top->text : "< unknown >";
  std::string state(size_t(m->n), '\0');
  for (int i = 0; i < m->n; ++i) {
    if (m->entries[i].mark == kPlaced || state[size_t(i)]) continue;
    std::basic_string<int> path;
    size_t from = 0;
    // Only the first cycle found is reported; the loop breaks after it.
    if (!find_cycle(m, level, i, state, path, &from)) continue;
    for (size_t k = from; k < path.size(); ++k) {
      // Each table is paired with the next on the path, and the last wraps back to path[from];
      // e.g. path 0,2,5 with from 1 reports 2 on 5 and then 5 on 2.
      int a = path[k], b = path[k + 1 < path.size() ? k + 1 : from];
      text += "\nTable ";
      text += m->entries[a].table->name;
      text += " depends on table ";
      text += m->entries[b].table->name;
      text += " (";
      text += dep_kind(m->cells[a * m->n + b]);
      text += ")";
    }
    break;
  }
  sql_error("%s", text.c_str());
  log_mesg(__FILE__, __LINE__, "SQL cross dependency", 0, "%s", text.c_str());
}

// Columns of a list with combined columns (other than index columns) replaced
// by their parts.
dd_column** flat_cols(const dd_table* t, dd_column* dc, dd_column** out) {
  // Index columns are passed whole so that key_for_cols can take the key from the column's name.
  if (dc->type == DDT_COMBINED && !(dc->flags & DDC_INDEX)) {
    qpc_col_parts(t, dc, out);
    return out;
  }
  out[0] = dc;
  out[1] = nullptr;
  return out;
}

}  // namespace

extern "C" {

qpc_matrix* make_table_matrix(c_query* first) {
  int n = 0;
  for (c_query* q = first; q; q = q->next)
    for (struct qpc_table* t = q->tables; t; t = t->next) ++n;
  // With no table there is nothing to order, and a single table gets order 1 without a matrix.
  if (n == 0) return nullptr;
  if (n == 1) {
    for (c_query* q = first; q; q = q->next)
      if (q->tables) q->tables->order = 1;
    return nullptr;
  }
  if (n > kMaxTables) {
    qpc_errno(E_QUERY);
    sql_error("Too many tables in query (max. %d)", kMaxTables);
    return nullptr;
  }
  auto* m = static_cast<qpc_matrix*>(qpc_alloc(sizeof(qpc_matrix)));
  if (!m) return nullptr;
  m->n = int16_t(n);
  // cells is row-major: cells[a*n+b] is table a's dependency on table b.
  m->cells = static_cast<uint8_t*>(qpc_alloc(size_t(n) * size_t(n)));
  m->entries = static_cast<qpc_matrix_entry*>(qpc_alloc(sizeof(qpc_matrix_entry) * size_t(n)));
  if (!m->cells || !m->entries) return nullptr;
  int i = 0;
  for (c_query* q = first; q; q = q->next)
    for (struct qpc_table* t = q->tables; t; t = t->next) {
      // order holds the matrix index for now; place later overwrites it with the round number.
      t->order = uint16_t(i);
      m->entries[i++].table = t;
    }
  // Replays the dependencies set_dependency recorded before any matrix existed.
  if (Qpc_top && Qpc_top->dep_list)
    for (int k = 0; k < Qpc_top->dep_list->count; ++k) {
      const qpc_dep& d = Qpc_top->dep_list->deps[k];
      set_dependency(m, d.a, d.b, d.value);
    }
  return m;
}

void set_dependency(qpc_matrix* m, struct qpc_table* a, struct qpc_table* b, int value) {
  if (!a || !b) return;
  if (QP_DBG & 0x200) qpdump(0, "Table '%s' depends on '%s' val %d\n", a->name, b->name, value);
  if (!m) {
    if (!Qpc_top) return;
    qpc_dep_list* l = Qpc_top->dep_list;
    if (!l) l = Qpc_top->dep_list = static_cast<qpc_dep_list*>(qpc_alloc(sizeof(qpc_dep_list)));
    if (!l) return;
    // Without a matrix the dependency is appended to Qpc_top's list, which grows ten entries at a
    // time; repeats are kept and merged on replay by the maximum rule below.
    if (l->count == l->cap) {
      auto* d = static_cast<qpc_dep*>(qpc_alloc(sizeof(qpc_dep) * size_t(l->cap + 10)));
      if (!d) return;
      if (l->deps) memcpy(d, l->deps, sizeof(qpc_dep) * size_t(l->count));
      l->deps = d;
      l->cap += 10;
    }
    l->deps[l->count++] = {a, b, value};
    return;
  }
  int ia = index_of(m, a), ib = index_of(m, b);
  if (ia < 0 || ib < 0) {
    QP_ILLEGAL(kMod);
    return;
  }
  uint8_t& cell = m->cells[ia * m->n + ib];
  // A cell keeps the strongest value seen: 3 then 5 leaves 5, and 5 then 3 also leaves 5.
  if (value > cell) cell = uint8_t(value);
}

void dump_table_matrix(qpc_matrix* m) {
  if (!m) return;
  std::string head = "Table      Nr Id Cst Dep |", rule = "---------- -- -- --- --- +";
  char buf[64];
  for (int j = 0; j < m->n; ++j) {
    snprintf(buf, sizeof buf, " %2d |", j + 1);
    head += buf;
    rule += "----+";
  }
  qpdump(0, "%s\n", head.c_str());
  qpdump(0, "%s\n", rule.c_str());
  for (int i = 0; i < m->n; ++i) {
    struct qpc_table* t = m->entries[i].table;
    std::string line;
    // A table whose name is the dictionary's own string is shown in parentheses.
    if (t->dd && t->name == t->dd->name)
      snprintf(buf, sizeof buf, "(%s)", t->dd->name);
    else
      snprintf(buf, sizeof buf, "%-10s", t->name);
    line = buf;
    if (line.size() < 10) line.resize(10, ' ');
    snprintf(buf, sizeof buf, " %2d %2d %3d %3d |", i + 1, t->order, t->cost, m->entries[i].mark);
    line += buf;
    for (int j = 0; j < m->n; ++j) {
      snprintf(buf, sizeof buf, " %2d |", m->cells[i * m->n + j]);
      line += buf;
    }
    qpdump(0, "%s\n", line.c_str());
  }
  qpdump(0, "%s\n", rule.c_str());
}

int reorder_tables(c_query* main, qpc_matrix* m) {
  if (!m) {
    if (main && main->tables) main->tables->order = 1;
    return 0;
  }
  qpc_walk_matrix = m;
  if (QP_DBG & 0x200) {
    qpdump(0, "Initial Matrix\n");
    dump_table_matrix(m);
  }
  // Marks and QT_PLACED are cleared before dependencies are calculated, so every table starts
  // unplaced.
  for (int i = 0; i < m->n; ++i) {
    m->entries[i].mark = 0;
    m->entries[i].table->flags &= ~uint32_t(QT_PLACED);
  }
  for (int i = 0; i < m->n; ++i)
    if (calc_table_dependency(main, m->entries[i].table) < 0) {
      qpc_walk_matrix = nullptr;
      return -1;
    }
  // qpc_walk_matrix is cleared on both exits so it does not outlive this call.
  qpc_walk_matrix = nullptr;
  if (QP_DBG & 0x200) {
    qpdump(0, "After Calculating Dependencies\n");
    dump_table_matrix(m);
  }
  struct qpc_table* ot = order_table(main);
  for (int order = 1;; ++order) {
    // Each unplaced table's mark becomes its strongest remaining dependency, and level the
    // smallest mark; 98 is left only when every table is placed, and any level above 6 ends the
    // loop.
    int level = 98;
    for (int i = 0; i < m->n; ++i) {
      if (m->entries[i].mark == kPlaced) continue;
      int mark = 0;
      for (int j = 0; j < m->n; ++j)
        if (m->cells[i * m->n + j] > mark) mark = m->cells[i * m->n + j];
      m->entries[i].mark = uint8_t(mark);
      if (mark < level) level = mark;
    }
    if (level > 6) break;
    if (level == 0) {
      // Every free table is placed in this one round, cheapest first, and all share the same order
      // number; their marks turn to kPlaced, so cheapest stops finding them.
      for (int i; (i = cheapest(main, m, 0, ot)) >= 0;) place(m, i, order);
      continue;
    }
    // At level 2 or 3 only one table is placed per round, so its zeroed column can free other
    // tables before the next pick.
    if (level == 2 || level == 3) {
      int i = cheapest(main, m, level, ot);
      if (i < 0) {
        qpc_errno(E_ILL_STATE);
        log_mesg(__FILE__, __LINE__, "Illegal", 0, "No cheapest table");
        return -1;
      }
      place(m, i, order);
      continue;
    }
    // Levels 1 and 4 to 6 cannot be resolved here; the cycle is reported and the statement fails.
    cross_dependency(m, level);
    qpc_errno(E_QUERY);
    tdb_errno = E_QUERY;
    return -1;
  }
  if (QP_DBG & 0x200) {
    qpdump(0, "After Ordering Tables\n");
    dump_table_matrix(m);
  }
  return 0;
}

void key_for_cols(const dd_table* t, dd_column* const* cols, int* mode, int* eq, int* key) {
  *mode = 5;
  *eq = 0;
  *key = 1;
  // The defaults mean no usable key (mode 5, no equal parts, key 1) and are returned for NULL or
  // empty input.
  if (!t || !cols || !cols[0]) return;
  int n = 0;
  while (cols[n]) ++n;
  dd_column* flat[QPC_MAX_SET + 1];
  if (n == 1) {
    const char* part = qpc_colpart(cols[0]->name);
    // A single column named _index followed by a digit names its key by number; e.g. _index2 uses
    // key 2 with mode 1, or mode 2 when that key's du is set.
    if (strncmp(part, "_index", 6) == 0 && part[6] >= '0' && part[6] <= '9') {
      dd_key* k = key_desc(t, atoi(part + 6));
      if (k) {
        *mode = k->du ? 2 : 1;
        *eq = qpc_key_parts(k, flat);
        *key = k->keyno;
        return;
      }
    }
  }
  for (int i = 0; i < t->nkeys; ++i) {
    const dd_key& k = t->keys[i];
    int np = qpc_key_parts(&k, flat);
    int m = 0;
    while (m < np && m < n && flat[m] == cols[m]) ++m;
    if (m == 0) continue;
    int cand;
    // Modes rank matches, lower better: 1 is a full key without du and ends the search, 2 a full
    // key with du, 3 all columns forming a key prefix, 4 a shorter prefix. Between two 3s or two
    // 4s the longer prefix wins; e.g. columns a,b against keys (a,c) then (a,b,c) give mode 4 with
    // eq 1, then mode 3 with eq 2.
    if (m == np) {
      if (!k.du) {
        *mode = 1;
        *eq = n;
        *key = k.keyno;
        return;
      }
      cand = 2;
    } else {
      cand = m == n ? 3 : 4;
    }
    if (cand < *mode || (cand == *mode && (cand == 3 || cand == 4) && m > *eq)) {
      *mode = cand;
      *eq = m;
      *key = k.keyno;
    }
  }
}

int fts_on_columns(const dd_table* t, dd_column* const* cols) {
  int mode, eq, key;
  key_for_cols(t, cols, &mode, &eq, &key);
  // A full table scan is reported only when no key matches the leading column at all.
  return mode == 5 ? 1 : 0;
}

int qpc_cost_of_column(struct qpc_column* c) {
  if (!c) return 8;
  // A mode of 0 marks a column not yet costed; the result is cached in mode, eq and keyno, so
  // later calls only map the mode. A NULL column costs 8.
  if (!c->mode) {
    int mode = 5, eq = 0, key = 1;
    if (c->dd && c->table) {
      dd_column* cols[QPC_MAX_SET + 2];
      key_for_cols(c->table->dd, flat_cols(c->table->dd, c->dd, cols), &mode, &eq, &key);
    }
    c->mode = uint8_t(mode);
    c->eq = uint8_t(eq);
    c->keyno = int16_t(key);
    if (QP_DBG & 0x40)
      qpdump(0, "Srch mode for %s: index %d mode %d eq %d\n", c->dd ? c->dd->name : "-", c->keyno, c->mode, c->eq);
  }
  return map_mode_to_cost(c->mode);
}

}  // extern "C"
