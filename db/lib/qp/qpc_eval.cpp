// Evaluation on the client of what no driver can do: operands and
// sub-expressions, comparisons by type, LIKE, IN, BETWEEN, EXISTS, tuples,
// the NULL value, company-number lists and sets, HAVING lists and averages.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "mal.h"
#include "qp_int.h"
#include "qpd.h"
#include "yy.h"
#include "zss.h"

namespace {

constexpr const char* kMod = "QP_EXPR";

// Every failure leaves a number behind: a fetch that fails must never look
// like the end of the data.
int fail() {
  qpc_errno(E_SQL_GENERAL);
  return -1;
}

int sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

bool is_num(const operand* o) { return o && (o->kind == QpLong || o->kind == QpDouble); }

int plan_group() { return Qpc_top ? Qpc_top->plan_mal : 0; }
int life_group() { return Qpc_top ? Qpc_top->life_mal : 0; }

void set_long(operand* o, int32_t v) {
  o->kind = QpLong;
  o->u.lval = v;
}

void set_double(operand* o, qp_value_buf* buf, double v, int decimals) {
  buf->dbl.diga = uint8_t(decimals);
  buf->dbl.rnd = 1;
  buf->dbl.value = v;
  o->kind = QpDouble;
  o->u.dval = &buf->dbl;
}

int eval_subexpr(operand** slot, qp_subexpr* s, qp_value_buf* buf);

bool literal_or_missing(const operand* o) {
  return !o || o->kind == QpString || o->kind == QpLong || o->kind == QpDouble;
}

bool is_constant(const qp_subexpr* s) {
  if (!s || s->op == QpRng) return false;
  if (s->op == QpParen) {
    if (literal_or_missing(s->o1)) return true;
    if (s->o1->kind != QpSubexpr) return false;
    const auto* in = static_cast<const qp_subexpr*>(s->o1->u.pval);
    return in && (in->result || is_constant(in));
  }
  return literal_or_missing(s->o1) && literal_or_missing(s->o2) && literal_or_missing(s->o3) &&
         literal_or_missing(s->o4);
}

// Keeps the value of a constant sub-expression on its record.
void cache_result(qp_subexpr* s, const operand* v) {
  if (s->result) {
    QP_ILLEGAL(kMod);
    return;
  }
  auto* o = static_cast<operand*>(mal_allocater(sizeof(operand), 0x24, life_group(), nullptr));
  if (!o) return;
  *o = *v;
  if (v->kind == QpString && v->u.sval) {
    o->u.sval = mal_strsave(v->u.sval, 0x04, plan_group());
    if (!o->u.sval) return;
  } else if (v->kind == QpDouble && v->u.dval) {
    auto* d = static_cast<qp_dbl*>(mal_allocater(sizeof(qp_dbl), 0x24, plan_group(), nullptr));
    if (!d) return;
    *d = *v->u.dval;
    o->u.dval = d;
  }
  s->result = o;
}

// Two operands evaluated side by side, each into its own buffer.
struct operand_pair {
  operand la{}, ra{};
  operand *a = &la, *b = &ra;
  qp_value_buf ab, bb;
  int eval(operand* x, operand* y) { return eval_operand(&a, x, &ab) != 0 || eval_operand(&b, y, &bb) != 0 ? -1 : 0; }
  bool has_null() const { return a->kind == QpNullValue || b->kind == QpNullValue; }
};

int arith(operand** slot, qp_subexpr* s, qp_value_buf* buf) {
  operand_pair p;
  if (p.eval(s->o1, s->o2) != 0) return fail();
  operand* out = *slot;
  if (p.has_null()) {
    out->kind = QpNullValue;
    return 0;
  }
  operand *a = p.a, *b = p.b;
  if (!is_num(a) || !is_num(b)) {
    get_double_from_operand(is_num(a) ? b : a, nullptr);  // reports the type
    return fail();
  }
  if (s->op != QpDiv && select_qptype(a->kind, b->kind) == QpLong) {
    // A sum, difference or product that leaves 32 bits is a double, never
    // wrapped: a driver computes it whole.
    const int64_t x = a->u.lval, y = b->u.lval;
    int64_t r = 0;
    switch (s->op) {
      case QpAdd: r = x + y; break;
      case QpSub: r = x - y; break;
      case QpMul: r = x * y; break;
      default:
        if (b->u.lval == 0) {
          sql_error("Modulo 0 in expression");
          return fail();
        }
        set_long(out, b->u.lval == -1 ? 0 : a->u.lval % b->u.lval);
        return 0;
    }
    if (r == int64_t(int32_t(r)))
      set_long(out, int32_t(r));
    else
      set_double(out, buf, double(r), 6);
    return 0;
  }
  int da = 0, db = 0;
  double x = get_double_from_operand(a, &da), y = get_double_from_operand(b, &db);
  int dec = da < db ? da : db;
  double r;
  switch (s->op) {
    case QpAdd: r = x + y; break;
    case QpSub: r = x - y; break;
    case QpMul: r = x * y; break;
    case QpDiv:
      if (y == 0.0) {
        sql_error("Divide by 0 in expression");
        return fail();
      }
      r = x / y;
      break;
    default: {
      double tx = trunc(x), ty = trunc(y);
      if (y == 0.0 || ty == 0.0) {
        sql_error("Modulo 0 in expression");
        return fail();
      }
      r = fmod(tx, ty);
    }
  }
  // What is no number (infinity less infinity) is NULL, as a driver has it.
  if (isnan(r))
    out->kind = QpNullValue;
  else
    set_double(out, buf, r, dec);
  return 0;
}

int concat(operand** slot, qp_subexpr* s, qp_value_buf* buf) {
  operand_pair p;
  if (p.eval(s->o1, s->o2) != 0) return fail();
  operand* out = *slot;
  if (p.has_null()) {
    out->kind = QpNullValue;
    return 0;
  }
  operand *a = p.a, *b = p.b;
  if (a->kind != QpString || b->kind != QpString || !a->u.sval || !b->u.sval) {
    fprintf(stderr, "Expected string type\n");
    return fail();
  }
  size_t na = strlen(a->u.sval), nb = strlen(b->u.sval);
  if (na + nb >= sizeof buf->text) {
    qpc_errno(E_SQL_TRUNC);
    return fail();
  }
  memcpy(buf->text, a->u.sval, na);
  memcpy(buf->text + na, b->u.sval, nb + 1);
  out->kind = QpString;
  out->u.sval = buf->text;
  return 0;
}

// The part of a text of len bytes that a subscript selects, as the driver
// takes it: positions count bytes from 1, position 0 stands just before the
// first byte and a negative one counts from the end (-1 the last byte); a
// negative length takes that many bytes before the position; without a length
// the part runs to the end. Sets the first byte (from 0) and the count.
void text_part(int64_t len, int64_t pos, bool has_len, int64_t n, int64_t* from, int64_t* count) {
  int64_t first = pos < 0 ? pos + len + 1 : pos;
  int64_t last = len + 1;  // one past the part
  if (has_len) {
    last = n >= 0 ? first + n : first;
    if (n < 0) first += n;
  }
  if (first < 1) first = 1;
  if (last > len + 1) last = len + 1;
  *from = first - 1;
  *count = last > first ? last - first : 0;
}

// A position or length: a long, or a double truncated; beyond any text, 2^60.
int64_t index_value(const operand* o) {
  constexpr int64_t kLimit = int64_t(1) << 60;
  if (o->kind == QpLong) return o->u.lval;
  const double d = o->u.dval ? o->u.dval->value : 0;
  return isnan(d) ? 0 : d >= double(kLimit) ? kLimit : d <= -double(kLimit) ? -kLimit : int64_t(d);
}

// Indexing: an element of an array column (NULL outside it), and of a string
// (an array's element, or the value) the part from a position. The indices
// are numbers; a NULL among them gives NULL.
int eval_index(operand** slot, qp_subexpr* s, qp_value_buf* buf) {
  int64_t ix[3] = {0, 0, 0};
  bool whole = true;  // the first index is a whole number (an element is chosen by one only)
  const bool given[3] = {s->o2 != nullptr, s->o3 != nullptr, s->o4 != nullptr};
  operand* ops[3] = {s->o2, s->o3, s->o4};
  for (int i = 0; i < 3; ++i) {
    if (!ops[i]) continue;
    operand n{};
    operand* np = &n;
    qp_value_buf nb;
    if (eval_operand(&np, ops[i], &nb) != 0) return fail();
    if (np->kind == QpNullValue) {
      (*slot)->kind = QpNullValue;
      return 0;
    }
    if (!is_num(np)) {
      get_long_from_operand(np);  // reports the type
      return fail();
    }
    ix[i] = index_value(np);
    if (i == 0) whole = np->kind == QpLong || (np->u.dval && np->u.dval->value == double(ix[0]));
  }
  if (!given[0]) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  operand* own = *slot;
  auto* col = s->o1 && s->o1->kind == QpcCol ? static_cast<struct qpc_column*>(s->o1->u.pval) : nullptr;
  const dd_column* dc = col ? col->dd : nullptr;
  const char* text = nullptr;
  int64_t len = 0;
  if (dc && dc->depth > 1) {
    const qpc_outcol* e = get_outcol(col);
    if (!e || !e->value) return fail();
    const int w = e->size / dc->depth;
    if (e->state == QS_NULL || !whole || ix[0] < 1 || ix[0] > dc->depth) {
      own->kind = QpNullValue;
      return 0;
    }
    if (w < 1 || w >= int(sizeof buf->text)) return fail();
    qp_holder h{&buf->dbl, buf->text};
    if (dbccol_to_operand(e->value + (ix[0] - 1) * w, e->type, w, &h, 0, own) != 0) return fail();
    if (own->kind != QpString || (!given[1] && !given[2])) return 0;
    // A part of the element: from the second index (1 without one).
    ix[0] = given[1] ? ix[1] : 1;
    text = own->u.sval;
    len = w;
  } else {
    if (eval_operand(slot, s->o1, buf) != 0) return fail();
    if ((*slot)->kind == QpNullValue) {
      own->kind = QpNullValue;
      *slot = own;
      return 0;
    }
    if ((*slot)->kind != QpString || !(*slot)->u.sval) {
      sql_error("Subscript for non-array column (%s) not allowed", dc ? dc->name : "-");
      return fail();
    }
    text = (*slot)->u.sval;
    len = int64_t(strlen(text));
    *slot = own;  // never write into an operand the slot was redirected to
  }
  int64_t from = 0, count = 0;
  text_part(len, ix[0], given[2], ix[2], &from, &count);
  if (count >= int64_t(sizeof buf->text)) {
    qpc_errno(E_SQL_TRUNC);
    return fail();
  }
  memmove(buf->text, text + from, size_t(count));
  buf->text[count] = 0;
  own->kind = QpString;
  own->u.sval = buf->text;
  *slot = own;
  return 0;
}

int eval_subexpr(operand** slot, qp_subexpr* s, qp_value_buf* buf) {
  if (!s) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  if (s->result) {
    **slot = *s->result;
    return 0;
  }
  int rc;
  switch (s->op) {
    case QpAdd: case QpSub: case QpMul: case QpDiv: case QpIntDiv: rc = arith(slot, s, buf); break;
    case QpConcat: rc = concat(slot, s, buf); break;
    case QpParen: rc = eval_operand(slot, s->o1, buf); break;
    case QpIndex: rc = eval_index(slot, s, buf); break;
    default: qpdump(0, "Unimplemented operator type %d in subexpr\n", s->op); return fail();
  }
  if (rc == 0 && is_constant(s)) cache_result(s, *slot);
  return rc;
}

// The element list of a tuple operand, or NULL.
const qpc_combined* tuple_of(const operand* o) {
  if (!o) return nullptr;
  if (o->kind == QpcCombined) return static_cast<const qpc_combined*>(o->u.pval);
  if (o->kind == QpcCombCol) {
    const auto* cc = static_cast<const qpc_comb_col*>(o->u.pval);
    return cc ? &cc->list : nullptr;
  }
  return nullptr;
}

// Whether the walk over tuple elements stops at c.
bool stops_at(int op, int c) {
  switch (op) {
    case QpHashGT: return c <= 0;
    case QpHashGE: case QpInrange: case QpNotInrange: return c < 0;
    case QpHashLT: return c >= 0;
    case QpHashLE: return c > 0;
    default: return c != 0;
  }
}

// Walks a list of three-digit company numbers; each is handed to fn, which
// stops the walk by returning true. 1 stopped, 0 end of list, -1 bad list (a
// group that is not three digits, or a separator other than a comma).
template <class F>
int walk_compnr_list(const char* text, F fn) {
  const char* p = text ? text : "";
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (*p) {
    if (!digit(p[0]) || !digit(p[1]) || !digit(p[2]) || (p[3] && p[3] != ',')) {
      sql_error("Incorrect format for companynr specification (%s)", text);
      return -1;
    }
    int32_t nr = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
    if (fn(nr)) return 1;
    p += p[3] ? 4 : 3;
  }
  return 0;
}

}  // namespace

extern "C" {

qpc_outcol* get_outcol_in_view(qpc_outcol* entries, int count, struct qpc_column* col, int kind) {
  int func = kind ? map_qpc_to_dbv_func(kind, col ? col->dd : nullptr) : 0;
  for (int i = 0; entries && i < count; ++i)
    if (entries[i].col == col && entries[i].func == func) return &entries[i];
  QP_ILLEGAL(kMod);
  return nullptr;
}

qpc_outcol* get_outcol(struct qpc_column* col) {
  const auto* v = col && col->table ? static_cast<db_view*>(col->table->view) : nullptr;
  if (!v) {
    QP_ILLEGAL(kMod);
    return nullptr;
  }
  return get_outcol_in_view(v->outcols, v->nr_outcols, col, 0);
}

int eval_operand(operand** slot, operand* op, qp_value_buf* buf) {
  if (!slot || !*slot || !op) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  switch (op->kind) {
    case QpString: case QpLong: case QpDouble: case QpSet: case QpNullValue:
      (*slot)->kind = op->kind;
      (*slot)->u = op->u;
      return 0;
    case QpSubexpr: return eval_subexpr(slot, static_cast<qp_subexpr*>(op->u.pval), buf);
    case QpcCol: {
      const qpc_outcol* e = get_outcol(static_cast<struct qpc_column*>(op->u.pval));
      if (!e || !e->value) return fail();
      // A NULL is the NULL value (its bytes are what an earlier row left).
      if (e->state == QS_NULL) {
        (*slot)->kind = QpNullValue;
        return 0;
      }
      qp_holder h{&buf->dbl, buf->text};
      if (e->size >= int(sizeof buf->text)) {
        sql_error("Converting dbs type %d to qp type %d not allowed\n", e->type, 0);
        return fail();
      }
      return dbccol_to_operand(e->value, e->type, e->size, &h, 0, *slot) == 0 ? 0 : fail();
    }
    case QpcHostvar: {
      auto* hv = static_cast<qpc_hostvar*>(op->u.pval);
      if (!hv) {
        QP_ILLEGAL(kMod);
        return fail();
      }
      *slot = &hv->value;
      return 0;
    }
    case QpcHaving: {
      // The group function's column in the grouped row being examined.
      const auto* g = static_cast<const qpc_group_col*>(op->u.pval);
      view* v = qpc_having_view;
      if (!g || !v || !v->store || !v->row) {
        QP_ILLEGAL(kMod);
        return fail();
      }
      int func = g->func ? map_qpc_to_dbv_func(g->func, g->col ? g->col->dd : nullptr) : 0;
      const qpc_outcol* e = nullptr;
      for (int i = 0; i < v->nr_columns && !e; ++i)
        if (v->columns[i].func == func && v->columns[i].col == g->col) e = &v->columns[i];
      for (int i = 0; i < v->nr_columns && !e && func == 7; ++i)
        if (v->columns[i].func == func && !v->columns[i].col) e = &v->columns[i];
      if (!e || e->rds_col < 0 || e->rds_col >= v->store->nr_cols) {
        QP_ILLEGAL(kMod);
        return fail();
      }
      const rdscol* sc = &v->store->col[e->rds_col];
      // A group function over NULLs only is the NULL value.
      if ((v->store->flags & RDS_STATE) && (sc->state & RDS_ST_MASK) == RDS_ST_NULL) {
        (*slot)->kind = QpNullValue;
        return 0;
      }
      if (int(sc->size) * (sc->depth < 1 ? 1 : sc->depth) >= int(sizeof buf->text)) return fail();
      qp_holder h{&buf->dbl, buf->text};
      buf->dbl.diga = 0xFF;
      buf->dbl.rnd = 1;
      if (rdscol_to_qpccol(*slot, v->store, e->rds_col, v->row, &h) != 0) return fail();
      if ((*slot)->kind == QpString) buf->text[int(sc->size) * (sc->depth < 1 ? 1 : sc->depth)] = 0;
      // A sum of longs that passed 32 bits is compared whole, as a double.
      if (const int w = func == 3 ? rds_wide_sum_entry(v->store, e->rds_col) : -1; w >= 0) {
        const int64_t sum = rds_wide_sum(v->store, w, v->row);
        if (sum != int64_t(int32_t(sum))) {
          buf->dbl.value = double(sum);
          (*slot)->kind = QpDouble;
          (*slot)->u.dval = &buf->dbl;
        }
      }
      return 0;
    }
    case QpcSubquery:
    case QpcSubqView: {
      auto* sub = static_cast<c_query*>(op->u.pval);
      auto* plan = sub ? static_cast<qpc_plan*>(sub->plan) : nullptr;
      view* v = plan ? plan->eval : nullptr;
      if (!v) {
        QP_ILLEGAL(kMod);
        return fail();
      }
      if (op->kind == QpcSubqView) {
        // The subquery runs for this use (once per execution when it uses
        // no row of an outer query).
        int r = run_subquery_view(v);
        if (r != 0) return r < 0 ? fail() : r;
        int kind = int(v->kind & VK_KIND);
        if (kind != VK_SINGLE && kind != VK_SET) {
          QP_ILLEGAL(kMod);
          return fail();
        }
      }
      if (!v->result) {
        QP_ILLEGAL(kMod);
        return fail();
      }
      *slot = v->result;
      return 0;
    }
    default: sql_error("Old->type %d not yet implemented\n", op->kind); return fail();
  }
}

int eval_num(operand** slot, operand* op) {
  operand* own = slot ? *slot : nullptr;
  qp_value_buf buf;
  if (eval_operand(slot, op, &buf) != 0) return fail();
  operand* r = *slot;
  if (r->kind == QpLong || r->kind == QpNullValue) return 0;
  int32_t v = get_long_from_operand(r);
  if (r->kind != QpDouble) return fail();
  // Never write into an operand the slot was redirected to.
  *slot = own;
  set_long(own, v);
  return 0;
}

int do_compare_part(const operand* a, const operand* b) {
  if (a && a->kind == QpString) {
    if (!b || b->kind != QpString || !a->u.sval || !b->u.sval) {
      fprintf(stderr, "Illegal type in do_compare %d\n", b ? b->kind : 0);
      return 0;
    }
    const auto* x = reinterpret_cast<const unsigned char*>(a->u.sval);
    const auto* y = reinterpret_cast<const unsigned char*>(b->u.sval);
    int c = sign(ZSSmbs_strcmp_with_padding(x, int(strlen(a->u.sval)), y, int(strlen(b->u.sval))));
    if (QP_DBG & 0x40) qpdump(0, "CmpStr '%s' and '%s' ret %d\n", a->u.sval, b->u.sval, c);
    return c;
  }
  if (!is_num(a) || !is_num(b)) {
    fprintf(stderr, "Illegal type in do_compare %d\n", is_num(a) ? (b ? b->kind : 0) : (a ? a->kind : 0));
    return 0;
  }
  if (select_qptype(a->kind, b->kind) == QpLong) {
    int32_t x = a->u.lval, y = b->u.lval;
    int c = x < y ? -1 : x > y ? 1 : 0;
    if (QP_DBG & 0x40) qpdump(0, "CmpLng %d and %d ret %d\n", x, y, c);
    return c;
  }
  int da = 0, db = 0;
  double x = get_double_from_operand(a, &da), y = get_double_from_operand(b, &db);
  int dec = da < db ? da : db;
  int c = qp_cmp_double(dec, x, y);
  if (QP_DBG & 0x40) qpdump(0, "CmpDbl %f and %f diga %d ret %d\n", x, y, dec, c);
  return c;
}

int do_compare_len(const operand* a, const operand* b, int len) {
  if (!a || !b || a->kind != QpString || b->kind != QpString || !a->u.sval || !b->u.sval) {
    QP_ILLEGAL(kMod);
    return 0;
  }
  int c = sign(qp_strcmp_len(a->u.sval, b->u.sval, len));
  if (QP_DBG & 0x40) qpdump(0, "CmpStr '%s' and '%s' ret %d\n", a->u.sval, b->u.sval, c);
  return c;
}

int do_compare(operand* left, operand* right, int op, int upper) {
  int c = 0;
  const qpc_combined* lt = tuple_of(left);
  if (lt) {
    const qpc_combined* rt = tuple_of(right);
    if (!rt || rt->count != lt->count) {
      QP_ILLEGAL(kMod);
      return fail();
    }
    // A NULL pair leaves the comparison unknown (false) where it decides; for
    // "<>" a later pair that differs still makes the tuples differ, as a
    // driver compares them.
    bool unknown = false;
    for (int i = 0; i < lt->count; ++i) {
      operand_pair p;
      if (p.eval(lt->elems[i], rt->elems[i]) != 0) return fail();
      if (p.has_null()) {
        if (op != QpNE) return 1;
        unknown = true;
        continue;
      }
      c = do_compare_part(p.a, p.b);
      if (upper) c = -c;
      if (stops_at(op, c)) break;
    }
    if (unknown && c == 0) return 1;
  } else {
    operand_pair p;
    if (p.eval(left, right) != 0) return fail();
    if (p.has_null()) return 1;
    c = do_compare_part(p.a, p.b);
    if (upper) c = -c;
  }
  bool r;
  switch (op) {
    case QpEQ: case QpRefSkip: case QpRefClear: case QpRefSetunref: case QpRefClrunref: r = c == 0; break;
    case QpNE: r = c != 0; break;
    case QpGT: case QpHashGT: r = c > 0; break;
    case QpGE: case QpHashGE: case QpBetween: case QpInrange: r = c >= 0; break;
    case QpLT: case QpHashLT: case QpNotBetween: case QpNotInrange: r = c < 0; break;
    case QpLE: case QpHashLE: r = c <= 0; break;
    default: QP_ILLEGAL(kMod); return fail();
  }
  return r ? 0 : 1;
}

int value_in_set(rds* set, const operand* v) {
  if (!set || set->nr_cols < 1 || !v) return 0;
  const rdscol* col = &set->col[0];
  size_t n = v->kind == QpString && v->u.sval ? strlen(v->u.sval) : 0;
  if (v->kind == QpString && n > size_t(col->size)) return 0;
  uint8_t row[RDS_MAX_SIZE + 1];
  if (set->row_size > RDS_MAX_SIZE) return 0;
  rds_start_get_seq(set);
  while (rds_get_seq(set, row) == 0) {
    const uint8_t* p = row + col->offset;
    switch (v->kind) {
      case QpString: {
        if (memcmp(p, v->u.sval, n) != 0) break;
        // The rest of the row is blank, or ends at a NUL.
        bool rest = true;
        for (size_t i = n; rest && i < size_t(col->size); ++i) {
          if (i == n && p[i] == 0) break;
          rest = p[i] == ' ';
        }
        if (rest) return 1;
        break;
      }
      case QpLong: {
        int32_t x = long_from_rds(set, row);
        int c = x == v->u.lval ? 0 : 1;
        if (QP_DBG & 0x40) qpdump(0, "CmpLongSet: %d %d ret %d\n", v->u.lval, x, c);
        if (c == 0) return 1;
        break;
      }
      case QpDouble:
        if (v->u.dval && qp_cmp_double(int8_t(v->u.dval->diga), v->u.dval->value, double_from_rds(set, row)) == 0)
          return 1;
        break;
      default: fprintf(stderr, "Unexpected type %d in SET\n", v->kind);
    }
  }
  return 0;
}

int compnr_in_list(int32_t nr, const char* text) {
  int r = walk_compnr_list(text, [&](int32_t x) {
    if (QP_DBG & 0x40) qpdump(0, "CmpComp %d and %d\n", nr, x);
    return x == nr;
  });
  if (r < 0) return fail();
  return r == 1 ? 0 : 1;
}

int make_compnr_set(qpc_compnr_set* holder, const char* text, int constant) {
  if (!holder) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  if (!holder->set) {
    holder->set = rds_open_set(4, QpLong, 0, 0);
    if (!holder->set) return fail();
  } else if (constant && (holder->set->flags & RDS_CONST)) {
    rds_start_get_seq(holder->set);
    return 0;
  } else {
    rds_reset(holder->set, 1);
  }
  rds* set = holder->set;
  uint8_t row[4];
  bool put_failed = false;
  int r = walk_compnr_list(text, [&](int32_t nr) {
    rds_set_long(&set->col[0], row, nr);
    if (rds_put_unique(set, row) < 0) put_failed = true;
    return put_failed;
  });
  if (r < 0 || put_failed) return fail();
  rds_start_get_seq(set);
  return 0;
}

namespace {

// The cases of eval_condition with large buffers of their own, kept out of its
// frame: a condition over a subquery evaluates the subquery's conditions in
// turn, one frame of eval_condition for every level of nesting.
[[gnu::noinline]] int eval_like(qpc_cond* c, operand* a, operand* b, qp_value_buf* ab, qp_value_buf* bb) {
  if (eval_operand(&a, c->left, ab) != 0 || eval_operand(&b, c->right, bb) != 0) return fail();
  if (a->kind == QpNullValue || b->kind == QpNullValue) return 1;
  if (a->kind != QpString || b->kind != QpString || !a->u.sval || !b->u.sval) return fail();
  // First byte cleared: for an empty pattern the compiler keeps an earlier
  // one it finds in the buffer (it reads no other byte it has not written).
  char pattern[1023];
  pattern[0] = 0;
  if (!yy_expr_compile_low_level(b->u.sval, pattern, pattern + sizeof pattern, 0)) {
    qpdump(0, "Error for compile\n");
    return fail();
  }
  bool match = yy_expr_step(a->u.sval, pattern) != 0;
  return match == (c->op == QpLike) ? 0 : 1;
}

[[gnu::noinline]] int next_compnr_of_set(struct qpc_table* t, rds* set) {
  uint8_t row[RDS_MAX_SIZE + 1];
  int r = rds_get_seq(set, row);
  if (r < 0) return fail();
  if (r == 1) return 1;
  t->compnr = int32_t(int16_t(long_from_rds(set, row) & 0xFFFF));
  return 0;
}

}  // namespace

int eval_condition(qpc_cond* c) {
  if (!c) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  operand la{}, ra{};
  operand *a = &la, *b = &ra;
  qp_value_buf ab, bb;
  switch (c->op) {
    case QpEQ: case QpNE: case QpGT: case QpGE: case QpLT: case QpLE: case QpHashGT: case QpHashGE: case QpHashLT: case QpHashLE:
    case QpRefSkip: case QpRefClear: case QpRefSetunref: case QpRefClrunref:
      return do_compare(c->left, c->right, c->op, 0);
    case QpLike:
    case QpNotLike: return eval_like(c, a, b, &ab, &bb);
    case QpIn:
    case QpNotIn: {
      // A subquery the planner evaluates on the client has become a QpcSubqView.
      if (!c->right || (c->right->kind != QpSet && c->right->kind != QpcSubquery && c->right->kind != QpcSubqView)) {
        QP_ILLEGAL(kMod);
        return fail();
      }
      int r = eval_operand(&b, c->right, &bb);
      if (r < 0) return fail();
      if (r == 1) return c->op == QpIn ? 1 : 0;
      if (b->kind != QpSet) {
        sql_error("Incorrect operand2 for IN operator (%d)", b->kind);
        QP_ILLEGAL(kMod);
        return fail();
      }
      if (eval_operand(&a, c->left, &ab) != 0) return fail();
      if (a->kind == QpNullValue) return 1;
      bool found = value_in_set(b->u.set, a) == 1;
      return found == (c->op == QpIn) ? 0 : 1;
    }
    case QpExists:
    case QpNotExists: {
      int r = eval_operand(&b, c->right, &bb);
      if (r < 0) return fail();
      // No row, or a NULL result, is no existence.
      bool exists = r == 0 && b->kind != QpNullValue && get_long_from_operand(b) != 0;
      return exists == (c->op == QpExists) ? 0 : 1;
    }
    case QpBetween: case QpNotBetween: case QpInrange: case QpNotInrange: {
      const qp_subexpr* s =
          c->right && c->right->kind == QpSubexpr ? static_cast<const qp_subexpr*>(c->right->u.pval) : nullptr;
      if (!s) {
        qpdump(0, "Expected Subexpr entry\n");
        return fail();
      }
      int low = do_compare(c->left, s->o1, c->op, 0);
      if (low < 0) return fail();
      bool negated = c->op == QpNotBetween || c->op == QpNotInrange;
      if (!negated && low != 0) return 1;
      if (negated && low == 0) return 0;
      return do_compare(c->left, s->o2, c->op, 1);
    }
    case QpDBView: {  // the next row of a db view
      if (!c->left || c->left->kind != QpcDbView || !c->left->u.pval) {
        fprintf(stderr, "Should not come here %s:%d operator %d\n", kMod, __LINE__, c->op);
        return fail();
      }
      int r = get_next_from_driver(static_cast<db_view*>(c->left->u.pval));
      return r < 0 ? fail() : r;
    }
    case QpcSubQueryExpr: {  // a client-evaluated subquery
      int r = eval_operand(&a, c->left, &ab);
      if (r < 0) return fail();
      return r == 1 || a->kind == QpNullValue ? 1 : 0;
    }
    case QpCompnr: {  // the company number of a table for this pass
      auto* t = c->left && c->left->kind == QpcCompnrTbl ? static_cast<struct qpc_table*>(c->left->u.pval) : nullptr;
      auto* h = c->right ? static_cast<qpc_compnr_set*>(c->right->u.pval) : nullptr;
      if (!t || !h) {
        QP_ILLEGAL(kMod);
        return fail();
      }
      if (h->set) return next_compnr_of_set(t, h->set);
      if (eval_operand(&b, h->value, &bb) != 0) return fail();
      if (b->kind != QpLong) {
        QP_ILLEGAL(kMod);
        return fail();
      }
      t->compnr = b->u.lval;
      return 0;
    }
    case QpCompnrChk: {  // a company number tested against a value, a list or a set
      const auto* spec = c->right && c->right->kind == QpCompnrOper
                             ? static_cast<const qpc_compnr_spec*>(c->right->u.pval)
                             : nullptr;
      if (!spec) {
        QP_ILLEGAL(kMod);
        return fail();
      }
      if (eval_operand(&a, c->left, &ab) != 0 || eval_operand(&b, spec->value, &bb) != 0) return fail();
      if (a->kind != QpLong) {
        QP_ILLEGAL(kMod);
        return fail();
      }
      switch (b->kind) {
        case QpString: return compnr_in_list(a->u.lval, b->u.sval);
        case QpLong: return a->u.lval == b->u.lval ? 0 : 1;
        case QpSet: return value_in_set(b->u.set, a) ? 0 : 1;
        default: QP_ILLEGAL(kMod); return fail();
      }
    }
    default:
      qpdump(0, "Unimplemented operator %d in eval_expression\n", c->op);
      fprintf(stderr, "Should not come here %s:%d operator %d\n", kMod, __LINE__, c->op);
      return fail();
  }
}

int evaluate_expr(expr_node* leaf) {
  if (!leaf || !(leaf->flags & EN_LEAF)) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  auto* c = static_cast<qpc_cond*>(leaf->child);
  if (QP_DBG & 0x10) final_dump(c, 0);
  return eval_condition(c);
}

int eval_having_expr(expr_node* list) {
  // An empty list has no OR level: an empty AND list, which holds.
  if (!list) return 0;
  bool all = (list->flags & EN_AND) != 0;
  for (expr_node* n = list; n; n = n->next) {
    int r = (n->flags & EN_LEAF) ? evaluate_expr(n) : eval_having_expr(static_cast<expr_node*>(n->child));
    if (r < 0) return fail();
    if (all && r != 0) return r;
    if (!all && r != 1) return r;
  }
  return all ? 0 : 1;
}

int count_avg(rds* r, const int16_t* avg_cols, int count_col, void* row) {
  if (!r || !avg_cols || !row || count_col < 0 || count_col >= r->nr_cols) {
    QP_ILLEGAL(kMod);
    return fail();
  }
  auto* p = static_cast<uint8_t*>(row);
  int32_t n = rds_get_long(&r->col[count_col], p);
  if (n < 1) n = 1;  // never divide by a count below one
  for (const int16_t* c = avg_cols; *c; ++c) {
    if (*c < 1 || *c > r->nr_cols) {
      QP_ILLEGAL(kMod);
      return fail();
    }
    const rdscol* col = &r->col[*c - 1];
    switch (col->type) {
      case RDS_BYTE: case RDS_SHORT: case RDS_LONG: {
        int32_t v = rds_get_long(col, p);
        rds_set_long(col, p, v / n);
        break;
      }
      case RDS_FLOAT: case RDS_DOUBLE: rds_set_double(col, p, rds_get_double(col, p) / n); break;
      default: fprintf(stderr, "Illegal type %d for AVG\n", col->type); return fail();
    }
  }
  return 0;
}

void fill_subq_operand(void) {}

}  // extern "C"
