// Compile actions of the query language: queries, select parts, tables and
// columns, name resolution, conditions, IN sets, combined values and the type
// rules.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "mal.h"
#include "qpc_int.h"

namespace {
// Module name that QP_ILLEGAL reports carry from this file.
constexpr const char* kMod = "QPC_COMP";

bool is_comb(const operand* o) { return o && (o->kind == QpcCombined || o->kind == QpcCombCol); }

// The element list of a combined value; for a combined column it is the list embedded in its
// qpc_comb_col record.
qpc_combined* comb_list(operand* o) {
  if (!o || !o->u.pval) return nullptr;
  if (o->kind == QpcCombined) return static_cast<qpc_combined*>(o->u.pval);
  if (o->kind == QpcCombCol) return &static_cast<qpc_comb_col*>(o->u.pval)->list;
  return nullptr;
}

// Dictionary entry of a plain column operand; null for every other kind.
dd_column* col_of(const operand* o) {
  if (!o || o->kind != QpcCol || !o->u.pval) return nullptr;
  return static_cast<struct qpc_column*>(o->u.pval)->dd;
}

bool enum_column(const dd_column* c) { return c && (c->type == DDT_ENUM || c->type == DDT_SET); }

// Whether a pattern ends in the anchor '$': one that no backslash escapes and
// that is no byte of a four-byte internal character.
bool ends_in_anchor(const char* s) {
  // Example: "ab$" gives true; "ab\$" gives false because the backslash escapes the dollar; "a$b"
  // gives false because each later character sets anchor again.
  bool anchor = false;
  for (size_t i = 0; s[i];) {
    const bool escaped = s[i] == '\\';
    if (escaped) ++i;
    if (!s[i]) break;
    // A four-byte internal character is skipped whole and clears the anchor, so none of its bytes
    // can be read as '$'.
    if (static_cast<unsigned char>(s[i]) == 0x9B) {
      for (int k = 0; k < 4 && s[i]; ++k) ++i;
      anchor = false;
      continue;
    }
    anchor = !escaped && s[i] == '$';
    ++i;
  }
  return anchor;
}

}  // namespace

extern "C" {

// Compile state shared by the actions: context 1 is WHERE and 2 is HAVING, and too_deep holds the
// nesting error back once it has been reported.
qpc_state qpc_st;

// Memory lives in the life group of the top-level state; without that state nothing is allocated
// and null is returned.
void* qpc_alloc(size_t n) {
  if (!Qpc_top) return nullptr;
  return mal_allocater(long(n), 0x24, Qpc_top->life_mal, nullptr);
}

char* qpc_strsave(const char* s) {
  if (!s || !Qpc_top) return nullptr;
  return mal_strsave(s, 0x04, Qpc_top->life_mal);
}

// Only kind and the pointer value are set; a null result means the allocation failed.
operand* qpc_operand(int kind, void* value) {
  auto* o = static_cast<operand*>(qpc_alloc(sizeof(operand)));
  if (o) {
    o->kind = kind;
    o->u.pval = value;
  }
  return o;
}

qpc_cond* qpc_new_cond(operand* l, operand* r, int op) {
  auto* c = static_cast<qpc_cond*>(qpc_alloc(sizeof(qpc_cond)));
  if (c) {
    c->left = l;
    c->right = r;
    c->op = op;
  }
  return c;
}

// A new leaf is flagged as a leaf joined by AND; merge_list may change its level later.
expr_node* qpc_leaf(qpc_cond* c) {
  if (!c || !Qpc_top) return nullptr;
  expr_node* n = get_new_expr_node(Qpc_top->life_mal);
  if (n) {
    n->flags = EN_LEAF | EN_AND;
    n->child = c;
  }
  return n;
}

// out must have room for every part plus a terminator. The count is the number of parts, and 0
// when the key is missing or listing fails.
int qpc_key_parts(const dd_key* k, dd_column** out) {
  out[0] = nullptr;
  if (!k || !list_all_columns(out, k->parts)) return 0;
  int n = 0;
  while (out[n]) ++n;
  return n;
}

// Three cases. An index pseudo-column named _indexN gives the parts of key N (for example _index2
// gives key 2). A plain column gives itself. A combined column gives its parts.
int qpc_col_parts(const dd_table* t, dd_column* col, dd_column** out) {
  out[0] = nullptr;
  if (!col) return 0;
  if (col->flags & DDC_INDEX) {
    const char* part = qpc_colpart(col->name);
    return strncmp(part, "_index", 6) == 0 ? qpc_key_parts(key_desc(t, atoi(part + 6)), out) : 0;
  }
  if (col->type != DDT_COMBINED) {
    out[0] = col;
    out[1] = nullptr;
    return 1;
  }
  if (!list_all_columns(out, col->parts)) return 0;
  int n = 0;
  while (out[n]) ++n;
  return n;
}

// ---- queries and select parts --------------------------------------------------------

c_query* get_new_c_query(int32_t mal_id) {
  if (!Qpc_top) return nullptr;
  // Each query is appended to the end of the top-level chain, so the chain keeps the order of
  // creation.
  auto* q = static_cast<c_query*>(mal_allocater(sizeof(c_query), 0x24, mal_id, nullptr));
  if (!q) return nullptr;
  c_query** pp = &Qpc_top->first_query;
  while (*pp) pp = &(*pp)->next;
  *pp = q;
  return q;
}

qpc_sel_part* make_select(const char* name, uint32_t kind) {
  auto* p = static_cast<qpc_sel_part*>(qpc_alloc(sizeof(qpc_sel_part)));
  if (!p) return nullptr;
  p->name = name ? qpc_strsave(name) : nullptr;
  p->kind = kind;
  return p;
}

// Parts are appended in order; the target is stored only when one is given.
void add_select(c_query* q, qpc_sel_part* p, const char* target) {
  if (!q || !p) return;
  if (target) p->target = qpc_strsave(target);
  qpc_sel_part** pp = &q->sel_parts;
  while (*pp) pp = &(*pp)->next;
  *pp = p;
}

// An untargeted part whose kind matches in the low six bits is reused when it has no name or the
// same name; a null name therefore matches only unnamed parts. Otherwise a new part is made and
// appended.
qpc_sel_part* get_select_part(c_query* q, const char* name, uint32_t kind) {
  for (qpc_sel_part* p = q->sel_parts; p; p = p->next) {
    if (p->target || (p->kind & 0x3F) != (kind & 0x3F)) continue;
    if (!p->name || (name && strcmp(p->name, name) == 0)) return p;
  }
  qpc_sel_part* p = make_select(name, kind);
  add_select(q, p, nullptr);
  return p;
}

// ---- tables and columns ---------------------------------------------------------------

struct qpc_table* qpc_table(c_query* q, const char* ddname, const char* name, int mode, void*) {
  // Mode bits: 1 looks up an existing table by name, 2 creates a missing one, 4 reports errors,
  // and 8 marks it for update.
  if (!q || !ddname) return nullptr;
  if (!name) name = ddname;
  if (mode & 1)
    for (struct qpc_table* t = q->tables; t; t = t->next)
      if (strcmp(t->name, name) == 0) {
        // A name stands for one table: written again for another dictionary
        // table, the other would silently drop out of the query.
        if ((mode & 4) && t->dd && strcmp(t->dd->name, ddname) != 0) {
          // Two dictionary tables under one name are refused only when errors are reported (mode
          // 4).
          sql_error("Table name '%s' stands for '%s' and '%s'", name, t->dd->name, ddname);
          return nullptr;
        }
        return t;
      }
  if (!(mode & 2)) return nullptr;
  dd_table* dd = ddtable(ddname);
  if (!dd) {
    if (mode & 4) sql_error("Unknown table '%s'", ddname);
    return nullptr;
  }
  auto* t = static_cast<struct qpc_table*>(qpc_alloc(sizeof(struct qpc_table)));
  if (!t) return nullptr;
  t->query = q;
  t->dd = dd;
  // A name equal to the dictionary name shares the dictionary string and is not copied.
  t->name = strcmp(name, dd->name) == 0 ? dd->name : qpc_strsave(name);
  // Tables are pushed at the head, so q->tables runs newest first while nr counts up in creation
  // order.
  t->nr = q->nr_tables++;
  if ((mode & 8) || (q->flags & CQ_FOR_UPDATE)) t->flags |= QT_FOR_UPDATE;
  t->next = q->tables;
  q->tables = t;
  if (QP_DBG & 0x2) qpdump(0, "Table added: '%s' (DD '%s')\n", t->name, dd->name);
  if (parse_mode & 2) sql_where_used(dd->name, 2);
  return t;
}

// One record per table and dictionary column, so two column operands name the same column exactly
// when their pointers are equal.
struct qpc_column* qpc_column(struct qpc_table* t, dd_column* dc) {
  if (!t || !dc) return nullptr;
  for (struct qpc_column* c = t->columns; c; c = c->next)
    if (c->dd == dc) return c;
  auto* c = static_cast<struct qpc_column*>(qpc_alloc(sizeof(struct qpc_column)));
  if (!c) return nullptr;
  c->table = t;
  c->dd = dc;
  c->next = t->columns;
  t->columns = c;
  return c;
}

// The search starts at q and moves outward through its parents only when enclosing is set. A
// qualified name takes the first table of that name at a level. An unqualified name must belong to
// exactly one table of the first level that has it.
struct qpc_column* find_column(c_query* q, const char* name, int enclosing, int make_table) {
  if (!q || !name) return nullptr;
  // Until a correlation is found, the query counts as local.
  if (!(q->flags & CQ_CORRELATED)) q->flags |= CQ_LOCAL;
  const char* dot = strchr(name, '.');
  std::string tn = dot ? std::string(name, size_t(dot - name)) : std::string();
  const char* tname = tn.c_str();
  struct qpc_table* hit_t = nullptr;
  dd_column* hit_c = nullptr;
  for (c_query* s = q; s; s = s->parent) {
    if (dot) {
      for (struct qpc_table* t = s->tables; t; t = t->next) {
        if (strcmp(t->name, tname) != 0) continue;
        dd_column* dc = ddcolumn_by_ddtable(t->dd, dot + 1);
        if (!dc) {
          sql_error("Table '%s' has no column '%s'", tname, dot + 1);
          return nullptr;
        }
        hit_t = t;
        hit_c = dc;
        break;
      }
    } else {
      for (struct qpc_table* t = s->tables; t; t = t->next) {
        dd_column* dc = ddcolumn_by_ddtable(t->dd, name);
        if (!dc) continue;
        if (hit_t) {
          // Two tables at one level that both have the column make the name ambiguous, which is an
          // error.
          sql_error("Column '%s' not uniquely defined ('%s' and '%s')", name, hit_t->name, t->name);
          return nullptr;
        }
        hit_t = t;
        hit_c = dc;
      }
    }
    if (hit_t) {
      // A hit at an outer level makes q correlated instead of local.
      if (s != q) q->flags = (q->flags & ~uint32_t(CQ_LOCAL)) | CQ_CORRELATED;
      break;
    }
    if (!enclosing) break;
  }
  if (!hit_t) {
    // Only a qualified name can create a missing table, and only when make_table is set. Its
    // column is then looked up with ddcolumn on the whole name.
    if (!make_table) return nullptr;
    if (dot) {
      hit_t = qpc_table(q, tname, tname, 2, nullptr);
      hit_c = hit_t ? ddcolumn(name) : nullptr;
    }
    if (!hit_t || !hit_c) {
      sql_error("Unknown column '%s'", name);
      return nullptr;
    }
    // A column of a table created here is local to q.
    q->flags = (q->flags & ~uint32_t(CQ_CORRELATED)) | CQ_LOCAL;
  }
  if (parse_mode & 2) sql_where_used(hit_c->name, 3);
  return qpc_column(hit_t, hit_c);
}

int search_col(c_query* q, operand* out, const char* name) {
  // find_column returns null both for an unknown name and after reporting an error. The error
  // count tells the two apart, so only an unknown name is tried as an enum keyword.
  int before = sql_error_count();
  struct qpc_column* c = find_column(q, name, 1, 0);
  if (c) {
    // In HAVING a column becomes a group column with function 0.
    if (qpc_st.context == 2) {
      out->kind = QpcHaving;
      out->u.pval = add_group_col(c->table, c, 0);
    } else if (c->dd->type == DDT_COMBINED) {
      make_comb_col(out, c);
    } else {
      out->kind = QpcCol;
      out->u.pval = c;
    }
    return 0;
  }
  if (sql_error_count() != before) return -1;
  int32_t v = 0;
  dd_domain* d = dddomain_from_enum_keyw(name, &v);
  if (d) {
    auto* e = static_cast<qpc_enum*>(qpc_alloc(sizeof(qpc_enum)));
    if (!e) return -1;
    e->domain = d;
    e->value = v;
    out->kind = QpEnum;
    out->u.pval = e;
    return 0;
  }
  sql_error("Unknown column '%s'", name);
  return -1;
}

// The column that an EXISTS subquery selects: the up refcount column, else the down one, else the
// first part of key 1. Null when none exists.
struct qpc_column* get_dummy_col_for_table(struct qpc_table* t) {
  if (!t || !t->dd) return nullptr;
  dd_column* dc = t->dd->refcntu_column ? t->dd->refcntu_column : t->dd->refcntd_column;
  if (!dc) {
    dd_key* k = key_desc(t->dd, 1);
    dc = k && k->parts ? k->parts[0] : nullptr;
  }
  return qpc_column(t, dc);
}

int add_set_spec(c_query* q, const char* name, operand* value) {
  struct qpc_column* c = find_column(q, name, 1, 0);
  if (!c) {
    sql_error("Unknown column '%s'", name);
    return -1;
  }
  // The SET target must be a single plain column: neither combined nor an array.
  if (c->dd->type == DDT_COMBINED) {
    sql_error("Combined columns are not supported in the SET clause");
    return -1;
  }
  if (c->dd->depth > 1) {
    sql_error("Array columns are not supported in the SET clause");
    return -1;
  }
  operand* co = qpc_operand(QpcCol, c);
  if (!co || check_operand_types(co, value) < 0) return -1;
  auto* e = static_cast<qpc_set_entry*>(qpc_alloc(sizeof(qpc_set_entry)));
  if (!e) return -1;
  e->col = c;
  e->value = value;
  // Entries are pushed at the head, so the list runs in the reverse order of the SET clause.
  e->next = q->set_list;
  q->set_list = e;
  return 0;
}

// ---- conditions ------------------------------------------------------------------------

int subquery_result(c_query* sub, int op) {
  if (!sub) return -1;
  // Comparisons from QpEQ to QpHashLE, IN and NOT IN need exactly one selected column in the
  // subquery.
  if ((op >= QpEQ && op <= QpHashLE) || op == QpIn || op == QpNotIn) {
    int n = 0;
    for (qpc_sel_part* p = sub->sel_parts; p; p = p->next) ++n;
    if (n != 1) {
      sql_error("Subquery may return only one column for operator '%s'", oper_name(op));
      return -1;
    }
    return 0;
  }
  if (op == QpExists || op == QpNotExists) {
    qpc_sel_part* p = make_select(nullptr, 0x14F);
    if (!p) return -1;
    // The newest table of the subquery gives the dummy column, and the select list is replaced by
    // that single part.
    p->source = get_dummy_col_for_table(sub->tables);
    sub->sel_parts = p;
    return 0;
  }
  sql_error("Invalid operator %d for subquery", op);
  return -1;
}

// The nesting of sub-expressions in an operand: 0 for a value. Its operands
// were bounded when it was made, so the recursion is too.
static int nesting(const operand* o) {
  // Example: a value gives 0, a+b gives 1, and (a+b)*c gives 2.
  if (!o || o->kind != QpSubexpr || !o->u.pval) return 0;
  const auto* s = static_cast<const qp_subexpr*>(o->u.pval);
  int d = 0;
  for (const operand* x : {s->o1, s->o2, s->o3, s->o4}) d = std::max(d, nesting(x));
  return d + 1;
}

int qpc_nesting_ok(operand* const* ops, int n) {
  for (int i = 0; i < n; ++i)
    if (nesting(ops[i]) >= QPC_MAX_NESTING) {
      // The error is reported once; too_deep stays set and silences later refusals.
      if (!qpc_st.too_deep) sql_error("Expression nested deeper than %d levels", int(QPC_MAX_NESTING));
      qpc_st.too_deep = 1;
      return 0;
    }
  return 1;
}

operand* make_sub_expr(operand* a, operand* b, int code) {
  // Refused, the expression stays as deep as it was.
  operand* const ops[2] = {a, b};
  // When the result would be too deep, a is returned as it stands and b is dropped; no new
  // sub-expression is made.
  if (!qpc_nesting_ok(ops, 2)) return a;
  auto* s = static_cast<qp_subexpr*>(qpc_alloc(sizeof(qp_subexpr)));
  if (!s) return nullptr;
  s->op = uint8_t(code);
  s->o1 = a;
  s->o2 = b;
  int ta = get_qp_type(a);
  if (b) {
    int tb = get_qp_type(b);
    // Operands of type 4 match any type; this matches qpc_type_check, where type 4 belongs to host
    // variables.
    if (ta != tb && ta != 4 && tb != 4) sql_error("Type incompatibility: %s and %s", type_description(ta), type_description(tb));
  }
  s->type = get_qp_type_detail(a);
  if (code >= QpAdd && code <= QpIntDiv) {
    if (ta != 3 && ta != 4) {
      sql_error("Type incompatibility for %s (type %d expected [NUMBER])", "numeric operation", ta);
      // Type 1 marks an error result; qpc_type_check rejects it later without reporting it again.
      s->type = 1;
    }
  } else if (code == QpConcat) {
    if (ta != 2 && ta != 4) {
      sql_error("Type incompatibility for %s (type %d expected [STRING])", "string operation", ta);
      s->type = 1;
    }
  } else if (code < QpRng || code > QpIndex) {
    sql_error("Undefined operator %d in make_sub_expr\n", code);
  }
  return qpc_operand(QpSubexpr, s);
}

// The operands of a sub-expression and the elements of a value set are
// checked as well: a group function inside an expression in WHERE, or a
// subquery in HAVING, would reach the drivers and the client as an operand
// they cannot evaluate there.
int operand_allowed(const operand* op) {
  // Context 1 is WHERE and 2 is HAVING; any other context is reported as illegal. An empty operand
  // is always allowed.
  if (!op || op->kind == 0) return 1;
  if (qpc_st.context == 1) {
    if (!qp_where_oper(op->kind)) {
      sql_error("Operand %s not allowed in WHERE", oper_name(op->kind));
      return 0;
    }
  } else if (qpc_st.context == 2) {
    if (!qp_having_oper(op->kind)) {
      sql_error("Operand %s not allowed in HAVING", oper_name(op->kind));
      return 0;
    }
  } else {
    QP_ILLEGAL(kMod);
    return 0;
  }
  if (op->kind == QpSubexpr && op->u.pval) {
    auto* s = static_cast<const qp_subexpr*>(op->u.pval);
    // Every slot of a sub-expression must pass, empty slots included.
    return operand_allowed(s->o1) && operand_allowed(s->o2) && operand_allowed(s->o3) && operand_allowed(s->o4);
  }
  if (op->kind == QpcCombined && op->u.pval) {
    auto* l = static_cast<const qpc_combined*>(op->u.pval);
    for (int i = 0; l->elems && i < l->count; ++i)
      if (!operand_allowed(l->elems[i])) return 0;
  }
  return 1;
}

int operator_allowed(int op) {
  if (qpc_st.context == 1) {
    if (qp_where_oper(op)) return 1;
    sql_error("Operator %s not allowed in WHERE", oper_name(op));
    return 0;
  }
  if (qpc_st.context == 2) {
    if (qp_having_oper(op)) return 1;
    sql_error("Operator %s not allowed in HAVING", oper_name(op));
    return 0;
  }
  QP_ILLEGAL(kMod);
  return 0;
}

int comparison_predicate(qpc_cond* c) {
  if (!c) return -1;
  // The subquery's result shape is checked first; for EXISTS this builds its select part.
  if (c->right && c->right->kind == QpcSubquery &&
      subquery_result(static_cast<c_query*>(c->right->u.pval), c->op) < 0)
    return -1;
  if (check_compnr_expr(c) < 0) return -1;
  switch (c->op) {
    // LIKE, BETWEEN and INRANGE operands are not type-checked here.
    case QpLike: case QpBetween: case QpNotBetween: case QpInrange: case QpNotInrange: return 0;
    default: return check_operand_types(c->left, c->right);
  }
}

// ---- IN sets -------------------------------------------------------------------------

int add_in_const_set(qpc_cond* c, const qp_token* tok) {
  // Called once for each constant of an IN list. The first call creates the set, with its value
  // size taken from the left operand. Example: a 10-byte string column gives size 10, and the
  // literal 'abc' gives size 3.
  if (!c || !tok) return -1;
  operand* l = c->left;
  dd_column* lc = col_of(l);
  int kind = lc ? tdbtype_to_qpctype(lc->type) : l ? l->kind : 0;
  if (!c->right) {
    int size;
    if (lc) {
      switch (lc->type) {
        case DDT_BYTE: case DDT_INTEGER: case DDT_ENUM: size = 4; break;
        case DDT_FLOAT: size = 8; break;
        default: size = lc->length;
      }
    } else if (l && l->kind == QpString) {
      // The text's length; an empty text is one blank long (a set holds
      // values of one byte at least), which only blank constants match.
      size = int(strlen(l->u.sval ? l->u.sval : ""));
      if (size == 0) size = 1;
    } else if (l && l->kind == QpLong) {
      size = 4;
    } else if (l && l->kind == QpDouble) {
      size = 8;
    } else {
      size = -1;
    }
    rds* r = nullptr;
    // Only sets of strings, longs or doubles with a positive size can be opened.
    if (size > 0 && (kind == QpString || kind == QpLong || kind == QpDouble)) r = rds_open_set(size, kind, 0, 0);
    if (!r) {
      sql_error("Illegal operand (type %d) in set predicate", l ? l->kind : 0);
      // On failure the right side becomes a set operand with no set, so every later constant
      // returns -1 without a second message.
      c->right = qpc_operand(QpSet, nullptr);
      return -1;
    }
    c->right = qpc_operand(QpSet, r);
    if (!c->right) return -1;
  }
  rds* r = c->right->u.set;
  if (!r) return -1;  // reported on the first constant
  const int size = r->col[0].size;
  uint8_t row[RDS_MAX_SIZE + 1];
  memset(row, 0, size_t(size));
  const char* text = tok->text ? tok->text : "";
  switch (tok->code) {
    case 313: {  // IDENT
      int32_t v = 0;
      dd_domain* d = dddomain_from_enum_keyw(text, &v);
      if (!d) {
        sql_error("Invalid set element: '%s'", text);
        return -1;
      }
      // An enum keyword is accepted only for a long column of the same domain.
      if (!lc || lc->domain != d || kind != QpLong) {
        sql_error("Invalid enum set elt: '%s'", text);
        return -1;
      }
      rds_set_long(&r->col[0], row, v);
      break;
    }
    case 314: {  // STRING
      if (kind != QpString) {
        sql_error("Type incompatibility for %s (type %d expected [STRING])", "set", kind);
        return -1;
      }
      operand* s = qpc_string_literal(tok);
      const char* v = s && s->u.sval ? s->u.sval : "";
      size_t n = strlen(v);
      // Example: with size 3, 'ab  ' drops its trailing blank and is stored as "ab ", while 'abcd'
      // is skipped without error and adds nothing.
      if (n > size_t(size)) {
        // Longer than the set's values: only trailing blanks may go.
        for (size_t i = size_t(size); i < n; ++i)
          if (v[i] != ' ') return 0;
        n = size_t(size);
      }
      // Shorter texts are padded with blanks to the set's size.
      memset(row, ' ', size_t(size));
      memcpy(row, v, n);
      break;
    }
    case 315:    // REAL
    case 316: {  // INTEGER
      operand* v = tok->code == 315 ? qpc_real_literal(tok, 0) : qpc_long_literal(tok, 0);
      if (!v) return -1;
      if (kind == QpLong) {
        if (v->kind == QpLong) {
          rds_set_long(&r->col[0], row, v->u.lval);
        } else {
          // A real equals a long only when it is a whole number within 32
          // bits: 1.5 or 1e20 matches no value and is no element of the set.
          const double d = v->u.dval->value;
          // Example: 3.0 is stored as 3, while 1.5 or 1e20 is skipped without error.
          if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != double(qp_dtol(d))) return 0;
          rds_set_long(&r->col[0], row, qp_dtol(d));
        }
      } else if (kind == QpDouble) {
        rds_set_double(&r->col[0], row, v->kind == QpLong ? double(v->u.lval) : v->u.dval->value);
      } else {
        sql_error("Type incompatibility for %s (type %d expected [NUMBER])", "set", kind);
        return -1;
      }
      break;
    }
    default: sql_error("Invalid set element: '%s'", text); return -1;
  }
  // Returns -1 only when storing the row fails.
  return rds_put_unique(r, row) < 0 ? -1 : 0;
}

void qpc_close_in_set(qpc_cond* c) {
  // Only NOT IN over a set that ended up with no entries is rewritten.
  if (!c || c->op != QpNotIn || !c->right || c->right->kind != QpSet || !c->right->u.set) return;
  if (c->right->u.set->tot_entry != 0) return;
  // Every constant of the list could equal no value of the left operand
  // (a real that is no whole number in a set of longs, a text longer than
  // the values). NOT IN of an empty set would hold for a NULL as well, as
  // NOT IN a subquery without rows does; NOT IN these constants holds for
  // every value that is not NULL, as the value compared with itself does
  // wherever it is evaluated.
  c->op = QpEQ;
  // Example: x NOT IN (1.5) on an integer column leaves an empty set and becomes x = x.
  c->right = c->left;
}

// A LIKE pattern gets '^' and '$' anchors unless it already has them. Example: "ab" becomes "^ab$"
// and "^ab" becomes "^ab$". n+3 bytes leave room for both anchors and the terminator.
void qpc_like_pattern(operand* pat) {
  if (!pat || pat->kind != QpString || !pat->u.sval) return;
  const char* s = pat->u.sval;
  size_t n = strlen(s);
  bool head = s[0] != '^', tail = !ends_in_anchor(s);
  char* out = static_cast<char*>(qpc_alloc(n + 3));
  if (!out) return;
  size_t k = 0;
  if (head) out[k++] = '^';
  memcpy(out + k, s, n);
  k += n;
  if (tail) out[k++] = '$';
  out[k] = 0;
  pat->u.sval = out;
}

// ---- combined values -------------------------------------------------------------------

operand* make_combined(operand* op) {
  // A list of plain columns of one table becomes a combined column when key_for_cols finds a key
  // for them. Any other element, a second table, or no key (mode left at 5) leaves the operand as
  // it was.
  qpc_combined* l = op && op->kind == QpcCombined ? static_cast<qpc_combined*>(op->u.pval) : nullptr;
  if (!l || l->count < 1) return op;
  struct qpc_table* t = nullptr;
  dd_column* cols[QPC_MAX_SET + 1];
  for (int i = 0; i < l->count; ++i) {
    operand* e = l->elems[i];
    if (!e || e->kind != QpcCol) return op;
    auto* c = static_cast<struct qpc_column*>(e->u.pval);
    if (!c || !c->dd || (t && c->table != t)) return op;
    t = c->table;
    cols[i] = c->dd;
  }
  cols[l->count] = nullptr;
  int mode = 5, eq = 0, key = 1;
  key_for_cols(t->dd, cols, &mode, &eq, &key);
  if (mode == 5) return op;
  // The synthetic column carries the key number, mode and eq but no dictionary entry. It is
  // allocated directly, not through qpc_column, so it is not in the table's column list.
  auto* syn = static_cast<struct qpc_column*>(qpc_alloc(sizeof(struct qpc_column)));
  auto* cc = static_cast<qpc_comb_col*>(qpc_alloc(sizeof(qpc_comb_col)));
  if (!syn || !cc) return op;
  syn->table = t;
  syn->keyno = int16_t(key);
  syn->mode = uint8_t(mode);
  syn->eq = uint8_t(eq);
  cc->col = qpc_operand(QpcCol, syn);
  // The list is copied by value, so the element array is shared with the old combined value.
  cc->list = *l;
  op->kind = QpcCombCol;
  op->u.pval = cc;
  return op;
}

void make_comb_col(operand* out, struct qpc_column* col) {
  auto* cc = static_cast<qpc_comb_col*>(qpc_alloc(sizeof(qpc_comb_col)));
  // out is changed only when every allocation succeeds; otherwise it keeps its old kind and value.
  if (!cc || !col || !col->dd) return;
  dd_column* flat[QPC_MAX_SET + 1];
  int n = qpc_col_parts(col->table ? col->table->dd : nullptr, col->dd, flat);
  cc->col = qpc_operand(QpcCol, col);
  cc->list.count = n;
  cc->list.elems = static_cast<operand**>(qpc_alloc(sizeof(operand*) * size_t(n + 1)));
  if (!cc->list.elems) return;
  for (int i = 0; i < n; ++i) cc->list.elems[i] = qpc_operand(QpcCol, qpc_column(col->table, flat[i]));
  out->kind = QpcCombCol;
  out->u.pval = cc;
}

// ---- type rules ------------------------------------------------------------------------

int define_enum(dd_column* col, operand* op) {
  // A non-enum operand gives 0 and is left alone. Otherwise the domain is checked when a column is
  // given, and the constant becomes a long; 1 means a reported domain mismatch.
  if (!op || op->kind != QpEnum) return 0;
  auto* e = static_cast<qpc_enum*>(op->u.pval);
  if (col && col->domain != e->domain) {
    char a[32], b[32];
    sql_error("Incompatible domains %s and %s (column %s)\n", dddomainname_from_domain(e->domain, a),
              dddomainname_from_domain(col->domain, b), col->name);
    return 1;
  }
  op->kind = QpLong;
  op->u.lval = e->value;
  return 0;
}

// Two combined values are compared element by element up to the shorter length. A combined value
// against a plain one is a mismatch.
int qpc_type_check(operand* a, operand* b, int report) {
  qpc_combined* la = comb_list(a);
  qpc_combined* lb = comb_list(b);
  if (is_comb(a) && is_comb(b)) {
    int n = la && lb ? (la->count < lb->count ? la->count : lb->count) : 0;
    for (int i = 0; i < n; ++i)
      if (!qpc_type_check(la->elems[i], lb->elems[i], report)) return 0;
    return 1;
  }
  if (is_comb(a) || is_comb(b)) {
    if (report) sql_error("Type mismatch: combined and non-combined");
    return 0;
  }
  // A sub-expression is checked through its operands against the other side. For an index only the
  // base is compared, since its other slots are subscripts.
  if (a && a->kind == QpSubexpr && a->u.pval) {
    auto* s = static_cast<qp_subexpr*>(a->u.pval);
    if (!qpc_type_check(s->o1, b, report)) return 0;
    return s->op == QpIndex || !s->o2 || qpc_type_check(s->o2, b, report);
  }
  if (b && b->kind == QpSubexpr && b->u.pval) {
    auto* s = static_cast<qp_subexpr*>(b->u.pval);
    if (!qpc_type_check(a, s->o1, report)) return 0;
    return s->op == QpIndex || !s->o2 || qpc_type_check(a, s->o2, report);
  }
  int ta = get_qp_type(a), tb = get_qp_type(b);
  // An error type fails without a message, because it was reported when it arose.
  if (ta == 1 || tb == 1) return 0;
  if (ta == 4 || tb == 4) {
    operand* h = ta == 4 ? a : b;
    int other = ta == 4 ? tb : ta;
    if (h && h->kind == QpcHostvar && (other == 2 || other == 3))
      static_cast<qpc_hostvar*>(h->u.pval)->tclass = uint8_t(other);
    return 1;
  }
  if (ta == tb) {
    dd_column* ca = col_of(a);
    dd_column* cb = col_of(b);
    // A constant of another domain fails here, reported once.
    if (a && a->kind == QpEnum && define_enum(enum_column(cb) ? cb : nullptr, a)) return 0;
    if (b && b->kind == QpEnum && define_enum(enum_column(ca) ? ca : nullptr, b)) return 0;
    return 1;
  }
  if (report) sql_error("Type incompatibility: %s and %s", type_description(ta), type_description(tb));
  return 0;
}

int check_operand_types(operand* l, operand* r) {
  if (!qpc_type_check(l, r, 1)) return -1;
  dd_column* cl = col_of(l);
  dd_column* cr = col_of(r);
  // Enum constants are converted to longs when qpc_type_check has not already done it.
  if (l && l->kind == QpEnum && define_enum(enum_column(cr) ? cr : nullptr, l)) return -1;
  if (r && r->kind == QpEnum && define_enum(enum_column(cl) ? cl : nullptr, r)) return -1;
  return 0;
}

// Returns 0 after a reported error, 2 for a string base (the string type code of the errors
// above), and otherwise the base's detailed type.
int chk_indexing(qp_subexpr* s) {
  if (!s) return 0;
  operand* base = s->o1;
  dd_column* col = col_of(base);
  const char* cname = col ? col->name : "-";
  bool str = (base && base->kind == QpString) || (col && col->type == DDT_STRING);
  bool array = col && col->depth > 1;
  if (str) {
    // On a string, a third operand needs an array column.
    if (s->o3 && !array) {
      sql_error("Subscript for non-array column (%s) not allowed", cname);
      return 0;
    }
    return 2;
  }
  if (s->o3 || s->o4) {
    sql_error("Substring for non-string column not allowed");
    return 0;
  }
  // Only a column says whether it is an array; a host variable or an
  // expression takes its index as it comes.
  if (col && !array) {
    sql_error("Subscript for non-array column (%s) not allowed", cname);
    return 0;
  }
  return get_qp_type_detail(base);
}

// ---- condition lists -------------------------------------------------------------------

expr_node* merge_list(expr_node* a, expr_node* b, int level) {
  // The two lists are joined at the given level. A list of several nodes at another level is
  // wrapped in a new node of that level so it stays one operand. A single node just takes the
  // level flag and, for OR, drops its AND flag.
  if (!a || !b || !Qpc_top) return nullptr;
  auto bring = [&](expr_node* n) -> expr_node* {
    if (n->next) {
      if ((n->flags & EN_LEVEL) == level) return n;
      expr_node* w = get_new_expr_node(Qpc_top->life_mal);
      if (!w) return nullptr;
      w->flags = uint8_t(level);
      w->child = n;
      return w;
    }
    if (level == EN_OR) n->flags &= uint8_t(~EN_AND);
    n->flags |= uint8_t(level);
    return n;
  };
  a = bring(a);
  b = bring(b);
  if (!a || !b) return nullptr;
  expr_node* last = b;
  while (last->next) last = last->next;
  // b's nodes come first, then a's, and the head of b is returned.
  last->next = a;
  return b;
}

}  // extern "C"
