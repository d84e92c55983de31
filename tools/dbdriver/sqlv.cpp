// The stand-in driver's db views as SQLite statements: the compiler of
// conditions, operands, subqueries, grouping and order; parameters; the row
// writer; the SQL functions of the statements.
#include "sqlv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "pattern.h"
#include "upd.h"

namespace sqlv {

namespace {

// Every compile error leaves by dbv::Bad with its text; no caller gets a value back after it.
[[noreturn]] void bad(const std::string& what) { throw dbv::Bad{what}; }

// Reads n bytes big-endian, e.g. bytes 00 00 01 02 give 258; callers cast to int16_t or int32_t
// where the value is signed.
uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Types 6 and 14 are strings and 4 and 5 reals; ty_of takes every other type as an integer.
bool is_text(int type) { return type == 6 || type == 14; }
bool is_real(int type) { return type == 4 || type == 5; }

// Sets with more values than this go into a temporary table.
constexpr size_t kInlineSet = 200;

// kNone is a value whose type is not known at compile time, such as a subquery result without a
// value; numeric and same_kind let it stand beside either kind.
enum Ty { kNone, kInt, kReal, kText, kRow };

// A compiled operand: its SQL, its type and, for strings, its width and whether
// the SQL value already has it (columns hold their text without the blanks).
struct X {
  std::string sql;
  Ty ty = kNone;
  int width = 0;
  // False only where the SQL gives a column's text as stored without its trailing blanks; padded()
  // then wraps it in lm_pad to width.
  bool padded = true;
  // wrapped() puts parentheses around every operand that is not simple before an operator or
  // COLLATE is added.
  bool simple = false;  // a column or a parameter: no parentheses needed
  std::vector<X> elems;  // kRow
};

// Strings map to kText, types 4 and 5 to kReal, everything else to kInt.
Ty ty_of(int type) { return is_text(type) ? kText : is_real(type) ? kReal : kInt; }

// A value of the statement or of the request as a bound value (other kinds
// are refused where they occur), written over v (whose text keeps its room).
void set_constant(Value& v, const dbv::Operand& o) {
  // Every field is cleared first, so a refreshed parameter keeps nothing of its former value, and
  // a kind other than the three below leaves it NULL.
  v.kind = Value::kNull;
  v.i = 0;
  v.d = 0;
  v.s.clear();
  switch (o.kind) {
    case dbv::T_STRING: v.kind = Value::kText; v.s.assign(o.text); break;
    case dbv::T_LONG: v.kind = Value::kInt; v.i = o.lval; break;
    case dbv::T_DOUBLE: v.kind = Value::kReal; v.d = o.dval; break;
    default: break;
  }
}
Value constant_value(const dbv::Operand& o) {
  Value v;
  set_constant(v, o);
  return v;
}

// The operand at a position of the host variables or subquery results; one
// not sent is T_NOP.
const dbv::Operand& operand_at(const std::vector<dbv::Operand>* all, int pos) {
  // The shared default operand, returned for a missing list or a position out of range; callers
  // only read it.
  static const dbv::Operand none;
  if (!all || pos < 0 || size_t(pos) >= all->size()) return none;
  return (*all)[size_t(pos)];
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Compiles one statement once: the constructor marks subquery tables and company-conditioned
// tables, then builds each table's restriction and logical company SQL; select() or change()
// builds the text and moves out_ away, so each Compiler serves one call.
class Compiler {
 public:
  Compiler(const dbv::Statement& st, const std::vector<Table>& tables, const Companies& co, const Values& v,
           std::string set_prefix)
      : st_(st), tables_(tables), co_(co), v_(v), prefix_(std::move(set_prefix)) {
    // Tables and the statement's table list correspond index by index; every alias t<i> and every
    // per-table vector relies on that.
    if (tables_.size() != st_.tables.size()) bad("tables of the view not known");
    sub_.assign(tables_.size(), false);
    conditioned_.assign(tables_.size(), false);
    // The scans must come before prepare_table, which reads conditioned_ to choose each table's
    // restriction.
    scan_query(st_.query);
    // The operands of an UPDATE are scanned too, so the tables of their subqueries are marked as
    // well.
    for (auto& u : st_.update) scan_operand(u.second);
    for (size_t i = 0; i < tables_.size(); ++i) prepare_table(int(i));
  }

  Compiled select() {
    std::vector<const dbv::OutCol*> cols;
    for (const dbv::OutCol& c : st_.outcols) cols.push_back(&c);
    // Output columns go in number order, those with the same number keeping their declared order;
    // each Emit records in first the result column where its elements begin.
    std::stable_sort(cols.begin(), cols.end(),
                     [](const dbv::OutCol* a, const dbv::OutCol* b) { return a->number < b->number; });
    bool aggregated = !st_.query.group_by.empty();
    // Group functions among the columns make the select aggregated even without GROUP BY; the
    // HAVING checks below depend on it.
    for (const dbv::OutCol* c : cols) aggregated |= (c->func >= 1 && c->func <= 7) || c->func == 10;
    std::string list;
    int next = 0;
    for (const dbv::OutCol* c : cols) {
      Emit e;
      e.number = c->number;
      e.type = c->type;
      e.size = c->size;
      e.depth = c->depth < 1 ? 1 : c->depth;
      e.first = next;
      e.func = c->func;
      // A stored column's value (a name that is no column fails the compile
      // below; _compnr is no stored value unless the table has such a column).
      if ((c->func == 0 || c->func == 1 || c->func == 2) && size_t(c->table) < tables_.size() &&
          (c->name != "_compnr" || find_column(c->table, c->name))) {
        // Only a stored value keeps its table; write_row and misfit refuse such a value when it is
        // no number where one is due, while a computed value is converted.
        e.table = c->table;
      }
      for (const std::string& x : outcol_sql(*c)) {
        list += (next ? ", " : "") + x;
        ++next;
      }
      out_.emit.push_back(e);
    }
    // Without output columns the select still yields one row per match.
    if (list.empty()) list = "1";
    std::string sql = "SELECT " + list + from_where(outer_tables(), st_.query.where);
    if (!st_.query.group_by.empty()) {
      std::string g;
      for (int n : st_.query.group_by) {
        const dbv::OutCol& c = outcol(n, "GROUP BY");
        // Grouping by a group function is refused; a func 8 column groups by its table's logical
        // company.
        if (c.func != 0 && c.func != 8) bad("GROUP BY on a group function");
        for (const std::string& x : ordering_sql(c)) g += (g.empty() ? "" : ", ") + x;
      }
      if (!g.empty()) sql += " GROUP BY " + g;
    }
    // Group functions without GROUP BY over no rows give a row only when every
    // column is a count (0), as where the client groups.
    // An existence test always has its row (0 without rows).
    bool counts = true, exists = false;
    // counts stays true only when every column is of func 7, 9 or 10; a func 10 column alone makes
    // it true too.
    for (const dbv::OutCol* c : cols) {
      counts &= c->func == 7 || c->func == 10 || c->func == 9;
      exists |= c->func == 10;
    }
    counts |= exists;
    std::string having;
    // E.g. "min(x)" without GROUP BY over no rows gives no row because of count(*) > 0, while
    // "count(*)" alone gives one row of 0.
    if (aggregated && st_.query.group_by.empty() && !counts) having = "count(*) > 0";
    if (!st_.query.having.empty()) {
      // HAVING needs grouping or a group function; its conditions are compiled with agg true, so
      // T_HAVING operands are allowed in them.
      if (!aggregated) bad("HAVING without grouping");
      having += (having.empty() ? "" : " AND ") + parts(st_.query.having, true);
    }
    if (!having.empty()) sql += " HAVING " + having;
    if (!st_.query.order_by.empty()) {
      std::string o;
      for (auto& [n, desc] : st_.query.order_by) {
        const dbv::OutCol& c = outcol(n, "ORDER BY");
        for (const std::string& x : ordering_sql(c)) o += (o.empty() ? "" : ", ") + x + (desc ? " DESC" : "");
      }
      if (!o.empty()) sql += " ORDER BY " + o;
    }
    out_.sql = sql;
    // out_ is moved out, so a second select() or change() on this Compiler would start from an
    // empty result.
    return std::move(out_);
  }

  // Selects the rowid, the stored company number and every element of every column of table 0, in
  // the table's column order, for the rows that the change applies to.
  Compiled change() {
    if (tables_.empty()) bad("a change without its table");
    const std::vector<int> outer = outer_tables();
    // Exactly one outer table, table 0, may be changed; further tables may appear only in
    // subqueries.
    if (outer.size() != 1 || outer[0] != 0) bad("a DELETE or UPDATE of " + std::to_string(outer.size()) + " tables");
    std::string list = "t0.rowid, t0.\"_compnr\"";
    for (const dbv::Column& c : tables_[0].cols)
      for (int e = 0; e < c.depth; ++e) list += ", t0." + element(c, e);
    out_.sql = "SELECT " + list + from_where(outer, st_.query.where);
    return std::move(out_);
  }

 private:
  // ---- the tables -------------------------------------------------------------

  void scan_operand(const dbv::Operand& o) {
    // A subquery's tables are marked sub_ and left out of the outer FROM; the subquery lists them
    // itself through from_where.
    if (o.kind == dbv::T_SUBQUERY && o.subquery) {
      for (int t : o.subquery->tables) sub_[size_t(t)] = true;
      scan_query(*o.subquery);
    }
    for (const dbv::Operand& e : o.elems) scan_operand(e);
  }
  void scan_expr(const dbv::Expr& e) {
    for (const dbv::Expr& i : e.items) scan_expr(i);
    // Tables whose company number is the left side of an operator 28 or 30, which condition()
    // compiles through companies(), are marked as conditioned.
    if (!e.list && (e.op == 28 || e.op == 30) && e.left.kind == dbv::T_COMPNR_TBL)
      conditioned_[size_t(e.left.table)] = true;
    scan_operand(e.left);
    scan_operand(e.right);
  }
  void scan_query(const dbv::Query& q) {
    for (const dbv::Expr& e : q.where) scan_expr(e);
    for (const dbv::Expr& e : q.having) scan_expr(e);
  }

  // The tables of the outer FROM: all those that no subquery names.
  std::vector<int> outer_tables() const {
    std::vector<int> out;
    for (size_t i = 0; i < tables_.size(); ++i)
      if (!sub_[i]) out.push_back(int(i));
    return out;
  }

  // Aliases come from the statement's table index, so a subquery and the outer query refer to a
  // table by the same name.
  std::string alias(int t) const { return "t" + std::to_string(t); }

  // The rows of each table are those of its company: the view's, the allowed
  // ones (table 0), or, under a company condition, whatever the condition picks.
  void prepare_table(int t) {
    // Three cases: a conditioned table sees every company not dropped, its number mapped to the
    // logical one; table 0 with allowed companies sees those; any other table sees the view's
    // company only.
    const Table& tb = tables_[size_t(t)];
    const std::string a = alias(t), col = a + ".\"_compnr\"";
    std::string restrict, logical;
    // Maps each physical number to its logical one and leaves any other number as it is, e.g.
    // "CASE t0."_compnr" WHEN ?1 THEN ?2 ELSE t0."_compnr" END".
    auto case_of = [&](const std::vector<std::pair<int, int>>& pairs) {
      std::string s = "CASE " + col;
      for (auto& [p, l] : pairs) s += " WHEN " + fixed_int(p) + " THEN " + fixed_int(l);
      return s + " ELSE " + col + " END";
    };
    // Empty when no company is dropped, so the restriction then has no such part.
    auto not_dropped = [&]() {
      return co_.dropped ? col + " NOT IN (SELECT compnr FROM \"_dropped\" WHERE name = " + fixed_text(tb.name) + ")"
                         : std::string();
    };
    if (conditioned_[size_t(t)]) {
      const auto pairs = co_.logical(tb.name);
      // Without a mapping for the table the stored number is the logical one.
      logical = pairs.empty() ? col : case_of(pairs);
      restrict = not_dropped();
    } else if (t == 0 && v_.allowed) {
      std::vector<std::pair<int, int>> pairs;
      std::string in;
      // Allowed companies that share a physical number appear once with the first logical number:
      // allowed 1 and 2 both stored as 5 give "IN (5)" and 5 shown as 1.
      for (int c : *v_.allowed) {
        const int p = co_.physical(tb.name, c);
        if (std::none_of(pairs.begin(), pairs.end(), [&](auto& x) { return x.first == p; })) pairs.push_back({p, c});
      }
      for (auto& pr : pairs) in += (in.empty() ? "" : ", ") + fixed_int(pr.first);
      restrict = col + " IN (" + in + ")";
      if (co_.dropped) restrict += " AND " + not_dropped();
      logical = case_of(pairs);
    } else {
      // A single company: the stored number is compared, and the logical one is a constant.
      restrict = col + " = " + fixed_int(co_.physical(tb.name, v_.compnr));
      logical = fixed_int(v_.compnr);
    }
    // restrict_ and logical_ are indexed by table, so a table's entries are found by its index.
    restrict_.push_back(restrict);
    logical_.push_back(logical);
  }

  // The tables are joined by commas, each with its restriction, and the WHERE conditions follow,
  // all joined by AND; an empty result means no WHERE.
  std::string from_where(const std::vector<int>& tables, const std::vector<dbv::Expr>& where) {
    std::string from, conds;
    for (int t : tables) {
      from += std::string(from.empty() ? " FROM " : ", ") + quoted(tables_[size_t(t)].name) + " AS " + alias(t);
      if (!restrict_[size_t(t)].empty()) conds += (conds.empty() ? "" : " AND ") + restrict_[size_t(t)];
    }
    if (!where.empty()) conds += (conds.empty() ? "" : " AND ") + parts(where, false);
    return from + (conds.empty() ? "" : " WHERE " + conds);
  }

  // ---- parameters ----------------------------------------------------------------

  std::string param(Param p) {
    // Parameters are numbered from 1 in the order they are added, and the text names each as ?N,
    // so the order of parts in the text does not matter.
    out_.params.push_back(std::move(p));
    if (out_.params.size() > 32000) bad("more than 32000 values in one view");
    return "?" + std::to_string(out_.params.size());
  }
  std::string fixed(Value v) {
    Param p;
    p.v = std::move(v);
    return param(std::move(p));
  }
  std::string fixed_int(int64_t i) {
    Value v;
    v.kind = Value::kInt;
    v.i = i;
    return fixed(v);
  }
  std::string fixed_text(const std::string& s) {
    Value v;
    v.kind = Value::kText;
    v.s = s;
    return fixed(v);
  }

  // A constant of the statement, or the value of a host variable or subquery
  // result (origin and pos), as a parameter.
  X constant(const dbv::Operand& o, const char* what, Param::Origin origin = Param::kStatement, int pos = 0) {
    // The value is copied into the parameter now; origin and pos let refresh() put in a later
    // execution's host variable or subquery result without recompiling.
    X x;
    x.simple = true;
    switch (o.kind) {
      case dbv::T_STRING:
        x.ty = kText;
        // A string constant is as wide as its bytes, which a concatenation or a padding then uses.
        x.width = int(o.text.size());
        break;
      case dbv::T_LONG: x.ty = kInt; break;
      case dbv::T_DOUBLE: x.ty = kReal; break;
      // Such a value binds as NULL and its type stays open.
      case dbv::T_NOP: case dbv::T_NULL: x.ty = kNone; break;  // a subquery result without a value
      case dbv::T_SET: bad(std::string("a value set as ") + what);
      default: bad(std::string(what) + " of kind " + std::to_string(o.kind));
    }
    Param p;
    p.v = constant_value(o);
    p.origin = origin;
    p.pos = pos;
    x.sql = param(std::move(p));
    return x;
  }

  // uses grows to hold pos, unused positions being kUnread, and each keeps the strongest use
  // noted, by the order of Compiled::Use.
  static void note(std::vector<Compiled::Use>& uses, int pos, Compiled::Use use) {
    if (uses.size() <= size_t(pos)) uses.resize(size_t(pos) + 1, Compiled::kUnread);
    if (uses[size_t(pos)] < use) uses[size_t(pos)] = use;
  }
  const dbv::Operand& hostvar(int pos, Compiled::Use use) {
    // A host variable beyond the list or of kind T_NOP cannot be compiled.
    if (!v_.hostvars || size_t(pos) >= v_.hostvars->size() || (*v_.hostvars)[size_t(pos)].kind == dbv::T_NOP)
      bad("host variable " + std::to_string(pos) + " has no value");
    note(out_.hostvar_use, pos, use);
    return (*v_.hostvars)[size_t(pos)];
  }
  const dbv::Operand& subq(int pos, Compiled::Use use) {
    // Only the position is checked against nsubq; a result without a value gives the T_NOP
    // operand.
    if (size_t(pos) >= size_t(st_.nsubq)) bad("subquery result " + std::to_string(pos) + " of " + std::to_string(st_.nsubq));
    note(out_.subq_use, pos, use);
    return operand_at(v_.subq, pos);
  }
  // A host variable or subquery result stands for its value (the whole of it
  // may shape the text).
  const dbv::Operand& resolved(const dbv::Operand& o) {
    // kWhole: the value decides the text itself (a set, a list of company numbers, a subquery), so
    // same_text reuses the text only for an equal operand.
    if (o.kind == dbv::T_HOSTVAR) return hostvar(o.pos, Compiled::kWhole);
    if (o.kind == dbv::T_SUBQ_VAR) return subq(o.pos, Compiled::kWhole);
    return o;
  }

  // ---- operands ------------------------------------------------------------------

  const dbv::Column* find_column(int t, const std::string& name) const {
    for (const dbv::Column& c : tables_[size_t(t)].cols)
      if (c.name == name) return &c;
    return nullptr;
  }

  static std::string element(const dbv::Column& c, int e) {
    return c.depth > 1 ? quoted(c.name + "_" + std::to_string(e + 1)) : quoted(c.name);
  }

  // A column operand: its SQL, type and width per element.
  X column(int t, const std::string& name) {
    X x;
    // A table without a stored _compnr gives its logical company expression instead.
    if (name == "_compnr" && !find_column(t, name)) {
      x.sql = logical_[size_t(t)];
      x.ty = kInt;
      return x;
    }
    const dbv::Column* c = find_column(t, name);
    if (!c) bad("no column " + name);
    x.ty = ty_of(c->type);
    // The width of one element: length divided by depth, e.g. a string of length 30 and depth 3
    // has elements of 10.
    const int w = c->length / (c->depth ? c->depth : 1);
    // That example gives "(lm_pad(t0."c_1", 10) || lm_pad(t0."c_2", 10) || lm_pad(t0."c_3", 10))"
    // of width 30, already padded.
    if (c->depth > 1 && x.ty == kText) {
      // A string array is the text of all its elements.
      for (int e = 0; e < c->depth; ++e)
        x.sql += (e ? " || " : "(") + std::string("lm_pad(") + alias(t) + "." + element(*c, e) + ", " +
                 std::to_string(w) + ")";
      x.sql += ")";
      x.width = c->length;
      return x;
    }
    // A single column, or the first element of a number array, is one stored value; a single text
    // column lacks its trailing blanks, so padded is false.
    x.sql = alias(t) + "." + element(*c, 0);  // a number array is its first element
    x.width = w;
    x.padded = x.ty != kText;
    x.simple = true;
    return x;
  }

  X aggregate(int func, int t, const std::string& name) {
    X x;
    x.ty = kInt;
    // A COUNT without a column counts rows; with one, that column's values.
    if ((func == 7 && name.empty()) || func == 10) {
      x.sql = func == 7 ? "count(*)" : "(count(*) > 0)";
      return x;
    }
    X c = column(t, name);
    if (c.ty == kRow) bad("a group function over a tuple");
    switch (func) {
      case 0: return c;
      case 1: case 2:
        x = c;
        // min and max keep the column's type and width; strings compare blank-padded through
        // COLLATE RTRIM.
        x.sql = std::string(func == 1 ? "min(" : "max(") + collated(c) + ")";
        x.simple = false;
        return x;
      case 3: case 4: case 5: case 6:
        if (c.ty == kText) bad("a sum or average of a string");
        // Func 3 and 5 are integers, 4 and 6 reals; func 5 divides sum by count, which SQLite does
        // in integers for integer values, e.g. 7 over 2 rows gives 3.
        x.ty = func == 3 || func == 5 ? kInt : kReal;
        // A sum over no value is NULL, as the client's: a sum of doubles is a
        // double where there is one.
        x.sql = func == 3 ? "sum(" + c.sql + ")"
                : func == 4 ? "(CASE WHEN count(" + c.sql + ") > 0 THEN total(" + c.sql + ") END)"
                : func == 5 ? "(sum(" + c.sql + ") / count(" + c.sql + "))"
                            : "avg(" + c.sql + ")";
        return x;
      case 7: x.sql = "count(" + c.sql + ")"; return x;
      default: bad("group function " + std::to_string(func));
    }
  }

  X input(int k) {
    if (size_t(k) >= layout_.incols.size()) {
      // The input layout is worked out on first use and kept.
      if (layout_.incols.empty() && !st_.incols.empty()) layout_ = input_layout(st_);
      if (size_t(k) >= layout_.incols.size())
        bad("input column " + std::to_string(k) + " of " + std::to_string(st_.incols.size()));
    }
    const InputLayout::Slot& s = layout_.incols[size_t(k)];
    Param p;
    p.source = Param::kInput;
    p.slot = s;
    X x;
    x.sql = param(p);
    x.simple = true;
    x.ty = ty_of(s.type);
    // A string input is the whole of its elements, so its width is size times depth.
    x.width = s.size * s.depth;
    return x;
  }

  static bool numeric(const X& x) { return x.ty == kInt || x.ty == kReal || x.ty == kNone; }

  X subexpr(const dbv::Operand& o, bool agg) {
    X x;
    // Kinds 150 to 154 are +, -, *, lm_div and lm_mod of two numbers; 155 concatenates two
    // strings, each padded to its width first.
    if (o.kind >= 150 && o.kind <= 155) {
      X a = value(o.elems[0], agg), b = value(o.elems[1], agg);
      if (o.kind == 155) {
        if ((a.ty != kText && a.ty != kNone) || (b.ty != kText && b.ty != kNone)) bad("concatenation of a number");
        x.ty = kText;
        x.sql = "(" + padded(a) + " || " + padded(b) + ")";
        x.width = a.width + b.width;
        return x;
      }
      if (!numeric(a) || !numeric(b)) bad("arithmetic on a string or tuple");
      // The type is open if either side's is, an integer only when both are, a real otherwise;
      // lm_div is always real.
      x.ty = a.ty == kNone || b.ty == kNone ? kNone : a.ty == kInt && b.ty == kInt ? kInt : kReal;
      switch (o.kind) {
        case 150: x.sql = "(" + a.sql + " + " + b.sql + ")"; break;
        case 151: x.sql = "(" + a.sql + " - " + b.sql + ")"; break;
        case 152: x.sql = "(" + a.sql + " * " + b.sql + ")"; break;
        case 153: x.sql = "lm_div(" + a.sql + ", " + b.sql + ")"; x.ty = kReal; break;
        default: x.sql = "lm_mod(" + a.sql + ", " + b.sql + ")"; break;
      }
      return x;
    }
    if (o.kind == 158) {
      // Indexing: an element of an array column, a part of a string.
      const dbv::Operand& base = o.elems[0];
      X first = value(o.elems[1], agg);
      if (!numeric(first)) bad("an index that is not a number");
      // An absent index, of kind T_NOP, gives an empty text, which the cases below treat as not
      // given.
      auto optional = [&](const dbv::Operand& e) {
        if (e.kind == dbv::T_NOP) return std::string();
        X i = value(e, agg);
        if (!numeric(i)) bad("an index that is not a number");
        return i.sql;
      };
      const std::string second = optional(o.elems[2]), size = optional(o.elems[3]);
      const dbv::Column* c = base.kind == dbv::T_COL ? find_column(base.table, base.text) : nullptr;
      // An array element is chosen by a CASE on the index; an index outside 1 to depth gives NULL,
      // as the CASE has no ELSE.
      if (c && c->depth > 1) {
        x.ty = ty_of(c->type);
        const int w = c->length / c->depth;
        x.sql = "CASE " + first.sql;
        for (int e = 0; e < c->depth; ++e)
          x.sql += " WHEN " + std::to_string(e + 1) + " THEN " + alias(base.table) + "." + element(*c, e);
        x.sql += " END";
        x.width = w;
        x.padded = x.ty != kText;
        // Taking a part of a string element pads the element to its width first, so the positions
        // count over the full width.
        if (x.ty == kText && (!second.empty() || !size.empty())) {
          x.sql = "lm_part(lm_pad(" + x.sql + ", " + std::to_string(w) + "), " + (second.empty() ? "1" : second) +
                  (size.empty() ? "" : ", " + size) + ")";
          x.padded = true;
        }
        return x;
      }
      // Any other base must be a string, which takes one index and an optional size.
      X b = value(base, agg);
      if (b.ty != kText) bad("Subscript for non-array column (" + base.text + ") not allowed");
      if (!second.empty()) bad("a second index on a string");
      x.ty = kText;
      x.sql = "lm_part(" + padded(b) + ", " + first.sql + (size.empty() ? "" : ", " + size) + ")";
      x.width = b.width;
      return x;
    }
    if (o.kind == 156) bad("a range outside BETWEEN or INRANGE");
    bad("sub-expression " + std::to_string(o.kind));
  }

  X value(const dbv::Operand& o, bool agg) {
    switch (o.kind) {
      case dbv::T_STRING: case dbv::T_LONG: case dbv::T_DOUBLE: return constant(o, "a value");
      case dbv::T_COL: return column(o.table, o.text);
      case dbv::T_HAVING:
        // A group function is allowed only where agg is true, which parts() passes for HAVING
        // alone.
        if (!agg) bad("a group function outside HAVING");
        if (o.func == 0 && o.text.empty()) bad("a HAVING column without a name");
        if (!o.text.empty() && size_t(o.table) >= tables_.size()) bad("table index " + std::to_string(o.table));
        return aggregate(o.func, o.table, o.text);
      case dbv::T_HOSTVAR: return constant(hostvar(o.pos, Compiled::kShape), "a host variable", Param::kHostvar, o.pos);
      case dbv::T_SUBQ_VAR: return constant(subq(o.pos, Compiled::kShape), "a subquery result", Param::kSubq, o.pos);
      case dbv::T_COMPNR_TBL: {
        X x;
        x.sql = logical_[size_t(o.table)];
        x.ty = kInt;
        return x;
      }
      // A company operand compiles as the operand it holds.
      case dbv::T_COMPNR_OPER: return value(o.elems[0], agg);
      case dbv::T_SUBQUERY: return scalar_subquery(o);
      // A tuple holds plain operands; compare, each and first_of take it element by element.
      case dbv::T_COMBINED: {
        X x;
        x.ty = kRow;
        for (const dbv::Operand& e : o.elems) {
          x.elems.push_back(value(e, agg));
          if (x.elems.back().ty == kRow) bad("nested tuples");
        }
        if (x.elems.empty()) bad("an empty tuple");
        return x;
      }
      case dbv::T_INCOL: return input(o.pos);
      // Every case below ends by throwing, so value never falls through.
      case dbv::T_NOP: bad("missing operand");
      case dbv::T_SET: bad("a value set outside IN");
      default: return subexpr(o, agg);
    }
  }

  // Pads an unpadded string to its width, e.g. a column of width 10 becomes lm_pad(t0."c", 10).
  static std::string padded(const X& x) {
    return x.padded ? x.sql : "lm_pad(" + x.sql + ", " + std::to_string(x.width) + ")";
  }
  static std::string wrapped(const X& x) { return x.simple ? x.sql : "(" + x.sql + ")"; }
  // Strings compare blank-padded. A comparison takes the explicit collation of
  // either side; on the side of the values it leaves a column's index usable
  // for tuples too.
  static std::string collated(const X& x) { return x.ty == kText ? wrapped(x) + " COLLATE RTRIM" : x.sql; }

  // ---- conditions ----------------------------------------------------------------

  static const char* sql_op(int op) {
    // Op 6 and any other number reach the default "<=".
    switch (op) {
      case 1: return "=";
      case 2: return "<>";
      case 3: return ">";
      case 4: return ">=";
      case 5: return "<";
      default: return "<=";
    }
  }

  static void same_kind(const X& a, const X& b) {
    // An operand of open type may stand beside either kind.
    if (a.ty == kNone || b.ty == kNone) return;
    if ((a.ty == kText) != (b.ty == kText)) bad("a string compared with a number");
  }

  // a op b for op 1 to 6; tuples compare in order, the first differing element deciding.
  std::string compare(int op, const X& a, const X& b) {
    // Tuples become SQLite row values, compared from the first element on; COLLATE RTRIM goes on
    // the right side only, leaving the left side as plain columns.
    if (a.ty == kRow || b.ty == kRow) {
      if (a.ty != b.ty || a.elems.size() != b.elems.size()) bad("tuples of different sizes");
      // A one-element tuple compares as a single value.
      if (a.elems.size() == 1) return compare(op, a.elems[0], b.elems[0]);
      std::string l, r;
      for (size_t i = 0; i < a.elems.size(); ++i) {
        const X& x = a.elems[i];
        const X& y = b.elems[i];
        same_kind(x, y);
        const bool text = x.ty == kText || y.ty == kText;
        l += (i ? ", " : "") + x.sql;
        r += (i ? ", " : "") + (text ? wrapped(y) + " COLLATE RTRIM" : y.sql);
      }
      return "(" + l + ") " + sql_op(op) + " (" + r + ")";
    }
    same_kind(a, b);
    if (a.ty == kText || b.ty == kText) return wrapped(a) + " " + sql_op(op) + " " + wrapped(b) + " COLLATE RTRIM";
    return wrapped(a) + " " + sql_op(op) + " " + wrapped(b);
  }

  // Element by element: every element pair holds op.
  std::string each(int op, const X& a, const X& b, const char* join) {
    // E.g. op 4 on (a, b) and (x, y) gives "(a >= x AND b >= y)"; two plain values compare once.
    if (a.ty != kRow && b.ty != kRow) return compare(op, a, b);
    if (a.ty != b.ty || a.elems.size() != b.elems.size()) bad("tuples of different sizes");
    std::string s;
    for (size_t i = 0; i < a.elems.size(); ++i) s += (i ? join : "") + compare(op, a.elems[i], b.elems[i]);
    return "(" + s + ")";
  }

  // Element by element in order, as the client walks a list: the first
  // element that is NULL or holds op decides (NULL: false), none: false.
  std::string first_of(int op, const X& a, const X& b) {
    // E.g. op 5 with l = (1, NULL) and lo = (0, 0): the first element does not hold 1 < 0, the
    // second is NULL, so the result is 0.
    if (a.ty != b.ty || a.elems.size() != b.elems.size()) bad("tuples of different sizes");
    std::string s = "(CASE";
    for (size_t i = 0; i < a.elems.size(); ++i)
      s += " WHEN " + wrapped(a.elems[i]) + " IS NULL THEN 0 WHEN " + compare(op, a.elems[i], b.elems[i]) + " THEN 1";
    return s + " ELSE 0 END)";
  }

  // The values of a value set (a row store of one column).
  std::vector<Value> set_values(const dbv::Operand& o) {
    // The store holds its byte count, then its row count, then the rows of set_row_size bytes
    // each; a byte count of 0 is an empty set.
    std::vector<Value> out;
    const std::string& s = o.set_store;
    if (s.size() < 4) bad("value set without its store");
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const uint32_t n = be(p, 4);
    if (n == 0) return out;
    const uint32_t rows = be(p + 4, 4);
    const size_t size = size_t(o.set_row_size);
    // The least row size each type needs: one byte for types 1, 6 and 7, two for type 2, eight for
    // type 5, four for the rest.
    const int width = o.set_type == 1 ? 1 : o.set_type == 2 ? 2 : o.set_type == 5 ? 8 : o.set_type >= 6 ? 1 : 4;
    // The byte count must equal rows times size and the store be exactly 8 bytes more; otherwise
    // the set is refused with its numbers.
    if (o.set_type < 1 || o.set_type > 7 || size < size_t(width) || size_t(n) != size * rows || s.size() != 8 + size_t(n))
      bad("value set of type " + std::to_string(o.set_type) + ", " + std::to_string(rows) + " rows of " +
          std::to_string(size) + " bytes in " + std::to_string(n));
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* v = p + 8 + size_t(r) * size;
      Value x;
      switch (o.set_type) {
        case 1: x.kind = Value::kInt; x.i = v[0]; break;
        case 2: x.kind = Value::kInt; x.i = int16_t(be(v, 2)); break;
        case 3: x.kind = Value::kInt; x.i = int32_t(be(v, 4)); break;
        case 4: x = value_of(4, v, 4); break;
        case 5: x = value_of(5, v, 8); break;
        // Strings take the whole row as their bytes.
        default: x = value_of(6, v, size); break;
      }
      out.push_back(x);
    }
    return out;
  }

  // "IN (values)": parameters, or a temporary table for a large set.
  std::string value_list(std::vector<Value> vals) {
    // Up to kInlineSet values become parameters; more go to a temporary table named from prefix_
    // and the set's index, recorded in out_.sets with their values.
    if (vals.size() <= kInlineSet) {
      std::string s;
      for (Value& v : vals) s += (s.empty() ? "" : ", ") + fixed(std::move(v));
      return "(" + s + ")";
    }
    const std::string name = prefix_ + "_" + std::to_string(out_.sets.size());
    out_.sets.push_back({name, std::move(vals)});
    return "(SELECT v FROM temp." + quoted(name) + ")";
  }

  std::string membership(int op, const X& l, const dbv::Operand& right) {
    if (l.ty == kRow) bad("a tuple in IN");
    const dbv::Operand& r = resolved(right);
    // Op 13 asks for membership, 14 for its negation.
    const bool in = op == 13;
    std::string list;
    if (r.kind == dbv::T_SUBQUERY) {
      const std::string sub = subquery(r, kInMode);
      if (in) return collated(l) + " IN (" + sub + ")";
      // A NULL of the subquery is no member; NOT IN a subquery without a
      // member holds, also for a NULL.
      const std::string members = "(SELECT v FROM (" + sub + ") WHERE v IS NOT NULL)";
      // E.g. NOT IN a subquery giving only NULL holds for any left value, NULL included; with
      // members, a NULL left value does not hold.
      return "(NOT EXISTS " + members + " OR (" + wrapped(l) + " IS NOT NULL AND " + collated(l) + " NOT IN " +
             members + "))";
    }
    if (r.kind == dbv::T_SET) {
      list = value_list(set_values(r));
    } else if (r.kind == dbv::T_NOP || r.kind == dbv::T_NULL) {
      // No rows: IN gives false, NOT IN true.
      list = "()";  // a subquery without rows
    } else {
      X v = constant(r, "a set");
      list = "(" + v.sql + ")";
      same_kind(l, v);
    }
    if (in) return collated(l) + " IN " + list;
    if (list == "()") return "1";  // NOT IN nothing holds, also for a NULL
    // A NULL left value is in no list, and NOT IN here is false for it.
    return "(" + wrapped(l) + " IS NOT NULL AND " + collated(l) + " NOT IN " + list + ")";
  }

  // Company numbers: a number, a list text of three-digit numbers, a set, a subquery.
  std::string companies(const X& l, const dbv::Operand& right) {
    // Company numbers may stand inside a company operand; a host variable or subquery result is
    // taken whole.
    const dbv::Operand& r = resolved(right.kind == dbv::T_COMPNR_OPER ? right.elems[0] : right);
    switch (r.kind) {
      case dbv::T_LONG: return wrapped(l) + " = " + fixed_int(r.lval);
      case dbv::T_STRING: {
        std::vector<Value> vals;
        const std::string& t = r.text;
        for (size_t i = 0;;) {
          // The text must be three-digit numbers separated by commas, such as "001,002,150"; "1,2"
          // or a trailing comma is refused.
          if (i + 3 > t.size() || !isdigit(uint8_t(t[i])) || !isdigit(uint8_t(t[i + 1])) || !isdigit(uint8_t(t[i + 2])) ||
              (i + 3 < t.size() && t[i + 3] != ','))
            bad("Incorrect format for companynr specification '" + t + "'");
          Value v;
          v.kind = Value::kInt;
          v.i = (t[i] - '0') * 100 + (t[i + 1] - '0') * 10 + (t[i + 2] - '0');
          vals.push_back(v);
          if (i + 3 == t.size()) break;
          i += 4;
        }
        return wrapped(l) + " IN " + value_list(vals);
      }
      case dbv::T_SET: return wrapped(l) + " IN " + value_list(set_values(r));
      case dbv::T_SUBQUERY: return wrapped(l) + " IN (" + subquery(r, kInMode) + ")";
      // A missing value matches no company.
      case dbv::T_NOP: case dbv::T_NULL: return "0";
      default: {
        X v = value(r, false);
        if (v.ty != kInt && v.ty != kReal) bad("a company number that is not a number");
        return wrapped(l) + " = " + wrapped(v);
      }
    }
  }

  std::string condition(const dbv::Expr& e, bool agg) {
    if (e.list) {
      std::string s;
      // A list's items are joined by AND or OR as its kind says, and the whole is put in
      // parentheses.
      for (const dbv::Expr& i : e.items) s += (s.empty() ? "" : e.list == dbv::T_AND ? " AND " : " OR ") + condition(i, agg);
      return "(" + s + ")";
    }
    const int op = e.op;
    switch (op) {
      case 1: case 2: case 3: case 4: case 5: case 6:
        return compare(op, value(e.left, agg), value(e.right, agg));
      case 23: case 24: case 25: case 26:  // a step of a reference: the values are equal
        return compare(1, value(e.left, agg), value(e.right, agg));
      case 7: case 8: case 9: case 10:
        // Ops 7 to 10 are ops 3 to 6 taken element by element.
        return each(op - 4, value(e.left, agg), value(e.right, agg), " AND ");
      case 11: case 12: {
        X l = value(e.left, agg), r = value(e.right, agg);
        if ((l.ty != kText && l.ty != kNone) || (r.ty != kText && r.ty != kNone)) bad("LIKE on a number");
        // The text is padded to its width; the pattern goes to lm_like as it stands.
        const std::string m = "lm_like(" + padded(l) + ", " + r.sql + ")";
        return op == 11 ? m : "NOT " + m;
      }
      case 13: case 14: return membership(op, value(e.left, agg), e.right);
      case 15: case 16: {
        const dbv::Operand& r = resolved(e.right);
        if (r.kind == dbv::T_SUBQUERY) return std::string(op == 15 ? "" : "NOT ") + "EXISTS (" + subquery(r, kExistsMode) + ")";
        if (r.kind == dbv::T_NOP || r.kind == dbv::T_NULL) return op == 15 ? "0" : "1";
        X v = constant(r, "an existence");
        // A constant exists when it is not 0.
        return "(" + v.sql + (op == 15 ? " <> 0)" : " = 0)");
      }
      case 17: case 20: case 21: case 22: {
        // Each range operator needs a range operand, kind 156, with its two bounds.
        if (e.right.kind != 156 || e.right.elems.size() != 2) bad("Expected Subexpr entry");
        X l = value(e.left, agg), lo = value(e.right.elems[0], agg), hi = value(e.right.elems[1], agg);
        // Op 21 on a tuple holds when every element lies within its bounds.
        if (op == 21 && l.ty == kRow) return "(" + each(4, l, lo, " AND ") + " AND " + each(6, l, hi, " AND ") + ")";
        // Out of range: an element below its lower bound, or one above its
        // upper bound, before any NULL.
        if (op == 22 && l.ty == kRow) return "(" + first_of(5, l, lo) + " OR " + first_of(3, l, hi) + ")";
        // Ops 17 and 21 hold inside lo to hi, bounds included; 20 and 22 hold outside it.
        if (op == 17 || op == 21) return "(" + compare(4, l, lo) + " AND " + compare(6, l, hi) + ")";
        return "(" + compare(5, l, lo) + " OR " + compare(3, l, hi) + ")";
      }
      case 28: case 30: return companies(value(e.left, agg), e.right);
      default: bad("operator " + std::to_string(op));
    }
  }

  std::string parts(const std::vector<dbv::Expr>& ps, bool agg) {
    std::string s;
    for (const dbv::Expr& e : ps) s += (s.empty() ? "" : " AND ") + condition(e, agg);
    return s;
  }

  // ---- subqueries ----------------------------------------------------------------

  enum Mode { kScalarMode, kInMode, kExistsMode };

  std::string subquery(const dbv::Operand& o, Mode mode) {
    const dbv::Query& q = *o.subquery;
    // A subquery may not group.
    if (!q.group_by.empty() || q.has_having) bad("GROUP BY in a subquery");
    // An existence test selects nothing in particular.
    const std::string expr = mode == kExistsMode || o.func == 10 ? "1"
                             : o.func == 0                        ? column(o.table, o.text).sql
                                                                  : aggregate(o.func, o.table, o.text).sql;
    // The subquery's own tables come through from_where with their restrictions; in membership the
    // alias v lets the NULL filter read its value.
    return "SELECT " + expr + (mode == kInMode ? " AS v" : "") + from_where(q.tables, q.where);
  }

  // A one-value subquery: its only row's value, NULL without a row, an error
  // with two rows or more.
  X scalar_subquery(const dbv::Operand& o) {
    const dbv::Query& q = *o.subquery;
    if (!q.group_by.empty() || q.has_having) bad("GROUP BY in a subquery");
    X x;
    if (o.func == 0) {
      X c = column(o.table, o.text);
      x.ty = c.ty;
      x.width = c.width;
      x.padded = c.padded;
      // min() of the only row is that row's value and NULL without rows; two rows or more call
      // lm_fail, which fails the statement.
      x.sql = "(SELECT CASE WHEN count(*) > 1 THEN lm_fail('Subquery should return just 1 result') ELSE min(" + c.sql +
              ") END" + from_where(q.tables, q.where) + ")";
      return x;
    }
    X a = aggregate(o.func, o.table, o.text);
    x.ty = a.ty;
    x.width = a.width;
    x.padded = a.padded;
    x.sql = "(SELECT " + a.sql + from_where(q.tables, q.where) + ")";
    return x;
  }

  // ---- output columns ------------------------------------------------------------

  const dbv::OutCol& outcol(int number, const char* what) const {
    for (const dbv::OutCol& c : st_.outcols)
      if (c.number == number) return c;
    bad(std::string(what) + " on column " + std::to_string(number) + " not selected");
  }

  // The result columns of an output column, one per element.
  std::vector<std::string> outcol_sql(const dbv::OutCol& c) {
    // Func 8 is the table's logical company.
    if (c.func == 8) return {logical_[size_t(c.table)]};
    // Func 9 is the row number of an input map: a parameter read per input row at the map's place,
    // or a compile error without such a map.
    if (c.func == 9) {
      if (layout_.rownr.empty()) layout_ = input_layout(st_);
      for (auto& [at, outnr] : layout_.rownr)
        if (outnr == c.number) {
          Param p;
          p.source = Param::kInput;
          p.rownr = true;
          p.slot.at = at;
          // Type 3 of 4 bytes, which value_of reads as a signed big-endian integer.
          p.slot.type = 3;
          p.slot.size = 4;
          return {param(p)};
        }
      bad("row number column " + std::to_string(c.number) + " of no input map");
    }
    if (c.func != 0) {
      // check_size compares sizes only for func 0; for a group function it checks only that the
      // column exists.
      if (c.func != 7 && c.func != 10) check_size(c);
      return {aggregate(c.func, c.table, c.name).sql};
    }
    const dbv::Column* col = find_column(c.table, c.name);
    if (!col) {
      if (c.name == "_compnr") return {logical_[size_t(c.table)]};
      bad("no column " + c.name);
    }
    check_size(c);
    std::vector<std::string> out;
    for (int e = 0; e < col->depth; ++e) out.push_back(alias(c.table) + "." + element(*col, e));
    return out;
  }

  // A plain column's element size and depth must match the table's, e.g. an output of 10 x 3
  // against a table column of length 30 and depth 3.
  void check_size(const dbv::OutCol& c) const {
    const dbv::Column* col = find_column(c.table, c.name);
    if (!col) bad("no column " + c.name);
    if (c.func != 0) return;
    if (col->length / col->depth != c.size || col->depth != c.depth)
      bad("output column " + c.name + " of " + std::to_string(c.size) + " x " + std::to_string(c.depth) +
          " bytes, the table's of " + std::to_string(col->length / col->depth) + " x " + std::to_string(col->depth));
  }

  // What an output column sorts and groups by.
  std::vector<std::string> ordering_sql(const dbv::OutCol& c) {
    // A row number column adds nothing to grouping or order.
    if (c.func == 9) return {};
    if (c.func == 8 || (c.func == 0 && c.name == "_compnr" && !find_column(c.table, c.name)))
      return {logical_[size_t(c.table)]};
    if (c.func != 0) {
      X a = aggregate(c.func, c.table, c.name);
      return {collated(a)};
    }
    const dbv::Column* col = find_column(c.table, c.name);
    if (!col) bad("no column " + c.name);
    std::vector<std::string> out;
    for (int e = 0; e < col->depth; ++e)
      out.push_back(alias(c.table) + "." + element(*col, e) + (is_text(col->type) ? " COLLATE RTRIM" : ""));
    return out;
  }

  // References to the caller's data: a Compiler may not outlive them.
  const dbv::Statement& st_;
  const std::vector<Table>& tables_;
  const Companies& co_;
  const Values& v_;
  std::string prefix_;
  std::vector<bool> sub_, conditioned_;
  std::vector<std::string> restrict_, logical_;
  InputLayout layout_;
  Compiled out_;
};

// Maps a column type to the store type: single strings longer than 8 bytes to 7, other strings to
// 6, and unknown types to 3; write_row uses the same test for its long strings.
int store_type(int type, int size, int depth) {
  switch (type) {
    case 1: case 11: return 1;
    case 2: return 2;
    case 4: return 4;
    case 5: return 5;
    case 6: case 14: return depth == 1 && size > 8 ? 7 : 6;
    default: return 3;
  }
}

}  // namespace

// Numbers each store column, input columns and each map's row-number column, by its number, and
// places them one after another in the row.
InputLayout input_layout(const dbv::Statement& st) {
  InputLayout l;
  // Every store column once: the row-number column of each map and the input columns.
  struct C {
    int number, type, size, depth;
    // Input columns keep their running number; map m is stored as -1 - m, e.g. map 0 as -1 and map
    // 2 as -3.
    int incol;  // running number, or -1 - map
  };
  std::vector<C> cols;
  for (size_t i = 0; i < st.incols.size(); ++i)
    cols.push_back({st.incols[i].number, st.incols[i].type, st.incols[i].size, st.incols[i].depth, int(i)});
  for (size_t m = 0; m < st.maps.size(); ++m) cols.push_back({st.maps[m].first, 3, 4, 1, -1 - int(m)});
  std::sort(cols.begin(), cols.end(), [](const C& a, const C& b) { return a.number < b.number; });
  l.incols.resize(st.incols.size());
  l.rownr.resize(st.maps.size());
  size_t at = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    const C& c = cols[i];
    // After sorting, the numbers must run 0, 1, 2 and on: a gap or a duplicate is refused.
    if (c.number != int(i)) bad("input store column " + std::to_string(c.number) + " out of place");
    if (c.depth < 1 || c.size < 1 || c.size * c.depth > 30960) bad("input column of " + std::to_string(c.size) + " bytes");
    const int t = store_type(c.type, c.size, c.depth);
    l.store_types.push_back(t);
    l.store_sizes.push_back(c.size);
    l.store_depths.push_back(c.depth);
    // An input slot records its offset, type, size, depth and store column index, the latter
    // turned into its NULL flag's offset below.
    if (c.incol >= 0) l.incols[size_t(c.incol)] = {at, c.type, c.size, c.depth, i};
    else l.rownr[size_t(-1 - c.incol)] = {at, st.maps[size_t(-1 - c.incol)].second};
    at += size_t(c.size) * size_t(c.depth);
  }
  // The NULL flags follow the row, one per store column.
  for (InputLayout::Slot& s : l.incols) s.null_at += at;
  return l;
}

// The store holds a byte count, a row count and the rows from offset 8; a byte count of 0 is no
// rows.
std::vector<std::string> input_rows(const InputLayout& l, const std::string& store) {
  if (store.size() < 4) bad("input store without its size");
  const auto* p = reinterpret_cast<const uint8_t*>(store.data());
  if (be(p, 4) == 0) return {};
  std::vector<upd::Column> cols;
  for (size_t i = 0; i < l.store_types.size(); ++i) cols.push_back({l.store_types[i], l.store_sizes[i], l.store_depths[i]});
  try {
    return upd::decode(cols, store.substr(8), be(p + 4, 4), true);
  } catch (const upd::Bad& b) {
    // A decode failure is passed on as a compile error of the view.
    bad("input rows: " + b.what);
  }
}

namespace {

void conditioned_in(const dbv::Query& q, std::vector<bool>& out);
// The same scan as the Compiler's, without marking subquery tables and ignoring table indexes
// beyond the list.
void conditioned_in(const dbv::Operand& o, std::vector<bool>& out) {
  if (o.kind == dbv::T_SUBQUERY && o.subquery) conditioned_in(*o.subquery, out);
  for (const dbv::Operand& e : o.elems) conditioned_in(e, out);
}
void conditioned_in(const dbv::Expr& e, std::vector<bool>& out) {
  for (const dbv::Expr& i : e.items) conditioned_in(i, out);
  if (!e.list && (e.op == 28 || e.op == 30) && e.left.kind == dbv::T_COMPNR_TBL && size_t(e.left.table) < out.size())
    out[size_t(e.left.table)] = true;
  conditioned_in(e.left, out);
  conditioned_in(e.right, out);
}
void conditioned_in(const dbv::Query& q, std::vector<bool>& out) {
  for (const dbv::Expr& e : q.where) conditioned_in(e, out);
  for (const dbv::Expr& e : q.having) conditioned_in(e, out);
}

}  // namespace

std::vector<bool> company_conditioned(const dbv::Statement& st) {
  std::vector<bool> out(st.tables.size(), false);
  conditioned_in(st.query, out);
  return out;
}

Compiled compile_select(const dbv::Statement& st, const std::vector<Table>& tables, const Companies& co,
                        const Values& v, const std::string& set_prefix) {
  return Compiler(st, tables, co, v, set_prefix).select();
}

Compiled compile_change(const dbv::Statement& st, const std::vector<Table>& tables, const Companies& co,
                        const Values& v, const std::string& set_prefix) {
  return Compiler(st, tables, co, v, set_prefix).change();
}

namespace {

// Compares every field, the double by its bits, and tuples element by element; any operand with a
// subquery counts as different.
bool same_operand(const dbv::Operand& a, const dbv::Operand& b) {
  if (a.kind != b.kind || a.text != b.text || a.lval != b.lval || memcmp(&a.dval, &b.dval, sizeof a.dval) != 0 ||
      a.decimals != b.decimals || a.rounding != b.rounding || a.table != b.table || a.func != b.func ||
      a.pos != b.pos || a.set_type != b.set_type || a.set_row_size != b.set_row_size || a.set_count != b.set_count ||
      a.set_store != b.set_store || a.elems.size() != b.elems.size() || a.subquery || b.subquery)
    return false;
  for (size_t i = 0; i < a.elems.size(); ++i)
    if (!same_operand(a.elems[i], b.elems[i])) return false;
  return true;
}

// kWhole needs an equal operand, kShape the same kind and, for a string, the same length, whose
// width the text uses; kUnread asks nothing.
bool same_uses(const std::vector<Compiled::Use>& uses, const std::vector<dbv::Operand>* was,
               const std::vector<dbv::Operand>* now) {
  for (size_t i = 0; i < uses.size(); ++i) {
    const dbv::Operand& a = operand_at(was, int(i));
    const dbv::Operand& b = operand_at(now, int(i));
    if (uses[i] == Compiled::kWhole && !same_operand(a, b)) return false;
    if (uses[i] == Compiled::kShape &&
        (a.kind != b.kind || (a.kind == dbv::T_STRING && a.text.size() != b.text.size())))
      return false;
  }
  return true;
}

}  // namespace

bool same_text(const Compiled& c, const Values& was, const Values& now) {
  // A text with temporary tables, another company or another list of allowed companies is never
  // reused.
  if (!c.sets.empty() || was.compnr != now.compnr || !was.allowed != !now.allowed ||
      (was.allowed && *was.allowed != *now.allowed))
    return false;
  // A host variable whose count differs is out of range in one of them.
  const auto size = [](const std::vector<dbv::Operand>* v) { return v ? v->size() : 0; };
  if (size(was.hostvars) != size(now.hostvars) || size(was.subq) != size(now.subq)) return false;
  return same_uses(c.hostvar_use, was.hostvars, now.hostvars) && same_uses(c.subq_use, was.subq, now.subq);
}

// Statement constants keep their values; each host variable or subquery parameter takes its value
// from now, NULL when it has none there.
void refresh(Compiled& c, const Values& now) {
  for (Param& p : c.params)
    if (p.origin != Param::kStatement)
      set_constant(p.v, operand_at(p.origin == Param::kHostvar ? now.hostvars : now.subq, p.pos));
}

// Types 1 and 11 are unsigned bytes, 2 a signed 16-bit and any other number a signed 32-bit
// big-endian integer; 4 and 5 are a float and a double stored least significant byte first.
Value value_of(int type, const uint8_t* p, size_t bytes) {
  Value v;
  switch (type) {
    case 1: case 11: v.kind = Value::kInt; v.i = p[0]; break;
    case 2: v.kind = Value::kInt; v.i = int16_t(be(p, 2)); break;
    case 4: {
      uint32_t bits = 0;
      for (int i = 0; i < 4; ++i) bits |= uint32_t(p[i]) << (8 * i);
      float f;
      memcpy(&f, &bits, 4);
      v.kind = Value::kReal;
      v.d = f;
      break;
    }
    case 5: {
      uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits |= uint64_t(p[i]) << (8 * i);
      memcpy(&v.d, &bits, 8);
      v.kind = Value::kReal;
      break;
    }
    case 6: case 14:  // strings: the bytes as they stand
      v.kind = Value::kText;
      v.s.assign(reinterpret_cast<const char*>(p), bytes);
      break;
    default: v.kind = Value::kInt; v.i = int32_t(be(p, 4)); break;
  }
  return v;
}

bool bind(sqlite3_stmt* st, const Compiled& c, const std::string* input_row, bool inputs_only) {
  // Parameters the text came to leave unused (a company number not asked for) beyond its last.
  const size_t used = std::min(c.params.size(), size_t(sqlite3_bind_parameter_count(st)));
  Value from_input;
  for (size_t i = 0; i < used; ++i) {
    const Param& p = c.params[i];
    // With inputs_only the other parameters keep the bindings they already have, as SQLite keeps
    // them across a reset.
    if (inputs_only && p.source != Param::kInput) continue;
    const Value* v = &p.v;
    if (p.source == Param::kInput) {
      // A string input takes size times depth bytes, a number one element's size.
      const size_t bytes = size_t(p.slot.size) * size_t(is_text(p.slot.type) ? p.slot.depth : 1);
      // A missing or too short input row fails the binding.
      if (!input_row || p.slot.at + bytes > input_row->size()) return false;
      from_input =
          value_of(p.rownr ? 3 : p.slot.type, reinterpret_cast<const uint8_t*>(input_row->data()) + p.slot.at, bytes);
      // A NULL input column is bound as NULL: it equals nothing.
      if (!p.rownr && p.slot.null_at < input_row->size() && (*input_row)[p.slot.null_at]) from_input.kind = Value::kNull;
      v = &from_input;
    }
    const int n = int(i + 1);
    int rc;
    switch (v->kind) {
      case Value::kInt: rc = sqlite3_bind_int64(st, n, v->i); break;
      case Value::kReal: rc = sqlite3_bind_double(st, n, v->d); break;
      case Value::kText:
        // A text of the plan is bound where the plan holds it; one of an input
        // row is copied.
        rc = sqlite3_bind_text(st, n, v->s.data(), int(v->s.size()), v == &p.v ? SQLITE_STATIC : SQLITE_TRANSIENT);
        break;
      default: rc = sqlite3_bind_null(st, n); break;
    }
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

// Works out why a value does not fit its output column, by the same tests as write_row; empty when
// it fits, and NULL always fits.
std::string misfit(int type, int size, sqlite3_stmt* st, int col, bool stored) {
  const int kind = sqlite3_column_type(st, col);
  if (kind == SQLITE_NULL) return "";
  char b[200];
  // The stored text, for a message: its first characters.
  auto text = [&]() {
    const auto* t = static_cast<const char*>(sqlite3_column_blob(st, col));
    const size_t n = size_t(sqlite3_column_bytes(st, col));
    // At most 40 bytes are shown, control characters as "?", with "..." when cut.
    std::string s(t ? t : "", std::min(n, size_t(40)));
    for (char& ch : s)
      if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
    return "'" + s + (n > 40 ? "...'" : "'");
  };
  if (is_text(type)) {
    const auto* t = static_cast<const char*>(sqlite3_column_blob(st, col));
    size_t n = size_t(sqlite3_column_bytes(st, col));
    while (n > 0 && t[n - 1] == ' ') --n;
    if (n <= size_t(size)) return "";
    snprintf(b, sizeof b, " of %zu characters is longer than %d", n, size);
    return "value " + text() + b;
  }
  // Text in a numeric column is refused only for a stored value; a computed one is converted.
  if (kind != SQLITE_INTEGER && kind != SQLITE_FLOAT) return stored ? "value " + text() + " is not a number" : "";
  if (is_real(type)) {
    const double d = sqlite3_column_double(st, col);
    // A finite double beyond the largest float does not fit type 4; infinities and NaN pass.
    if (type == 4 && std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) {
      snprintf(b, sizeof b, "value %.17g does not fit a float", d);
      return b;
    }
    return "";
  }
  int64_t x;
  if (kind == SQLITE_FLOAT) {
    const double d = sqlite3_column_double(st, col);
    // Above about 9.2e18 or NaN does not fit any integer; a fraction is refused only for a stored
    // value.
    if (!(std::fabs(d) < 9.2e18)) {
      snprintf(b, sizeof b, "value %.17g is out of range", d);
      return b;
    }
    if (stored && d != std::trunc(d)) {
      snprintf(b, sizeof b, "value %.17g is not a whole number", d);
      return b;
    }
    x = int64_t(std::trunc(d));
  } else {
    x = sqlite3_column_int64(st, col);
  }
  // Bytes are unsigned, wider integers signed.
  const int n = size < 1 ? 4 : size;
  // A size of 8 or more holds every 64-bit value; e.g. size 2 gives -32768 to 32767 and size 1
  // gives 0 to 255.
  if (n >= 8) return "";
  const int64_t lo = n == 1 ? 0 : -(int64_t(1) << (8 * n - 1));
  const int64_t hi = n == 1 ? 255 : (int64_t(1) << (8 * n - 1)) - 1;
  if (x >= lo && x <= hi) return "";
  snprintf(b, sizeof b, "value %lld is out of range %lld to %lld", static_cast<long long>(x),
           static_cast<long long>(lo), static_cast<long long>(hi));
  return b;
}

namespace {

// The items of the row, after the entry number when there is one.
void write_row(std::string& out, const uint32_t* number, const Compiled& c, sqlite3_stmt* st) {
  // Without output columns the row is the entry number, if any, and a fixed three-byte item-less
  // row.
  if (c.emit.empty()) {
    if (number) {
      // The entry number is written big-endian.
      const char b[4] = {char(*number >> 24), char(*number >> 16), char(*number >> 8), char(*number)};
      out.append(b, 4);
    }
    out += std::string("\x00\x01\x30", 3);  // a row without items
    return;
  }
  // The row is written into a buffer of its own and appended whole: a value
  // that does not fit leaves nothing of it in out, the reason worked out (the
  // slow way) for the message.
  auto refuse = [&](size_t k, int col) {
    // Misfit carries the output column index, the result column and misfit()'s reason.
    const Emit& e = c.emit[k];
    throw Misfit{k, col, misfit(e.type, e.size, st, col, e.table >= 0)};
  };
  // The buffer and the vectors below are static, kept across rows and calls, so a long result
  // reuses one allocation.
  static std::unique_ptr<char[]> buf;
  static size_t cap = 0;
  size_t at = 0;
  // Room for n more bytes at buf + at.
  auto room = [&](size_t n) {
    if (at + n <= cap) return;
    // Grows to at least twice the room plus 256, e.g. from 0 to 256 for the first row.
    const size_t grown = std::max(at + n, cap * 2 + 256);
    std::unique_ptr<char[]> b(new char[grown]);
    if (at) memcpy(b.get(), buf.get(), at);
    buf = std::move(b);
    cap = grown;
  };
  // The values of an output column's elements and their types: each value
  // asked of the statement once.
  static std::vector<sqlite3_value*> vals;
  // vals and kinds hold one entry per element and grow to the largest depth seen.
  static std::vector<int> kinds;
  if (number) {
    room(4);
    char* p = buf.get();
    p[0] = char(*number >> 24), p[1] = char(*number >> 16), p[2] = char(*number >> 8), p[3] = char(*number);
    at = 4;
  }
  for (size_t k = 0; k < c.emit.size(); ++k) {
    const Emit& e = c.emit[k];
    const bool last = k + 1 == c.emit.size();
    const bool stored = e.table >= 0;
    const int depth = e.depth < 1 ? 1 : e.depth;
    // Each element's value and type is read from the statement once, before anything is written.
    if (kinds.size() < size_t(depth)) kinds.resize(size_t(depth)), vals.resize(size_t(depth));
    bool null = false;
    for (int i = 0; i < depth; ++i) {
      vals[size_t(i)] = sqlite3_column_value(st, e.first + i);
      null |= (kinds[size_t(i)] = sqlite3_value_type(vals[size_t(i)])) == SQLITE_NULL;
    }
    // The most one element takes: a string its width (and a length), a number
    // 8 bytes or its size.
    room(3 + size_t(depth) * (std::max(size_t(e.size), size_t(8)) + 2));
    // The pointer is taken after room(), which may move the buffer.
    char* p = buf.get() + at;
    *p++ = char(uint16_t(e.number + 1) >> 8);
    *p++ = char(e.number + 1);
    // One NULL element makes the whole item NULL: its number and flag byte, no value.
    if (null) {
      *p++ = char(last ? 0x14 : 0x04);  // NULL
      at = size_t(p - buf.get());
      continue;
    }
    *p++ = char(last ? 0x11 : 0x01);
    // Strings of a single element wider than 8 bytes get a two-byte length and no padding; other
    // strings are blank-padded to their size.
    const bool long_string = is_text(e.type) && e.depth == 1 && e.size > 8;
    for (int i = 0; i < depth; ++i) {
      const int col = e.first + i;
      sqlite3_value* v = vals[size_t(i)];
      if (is_text(e.type)) {
        const auto* b = static_cast<const char*>(sqlite3_value_blob(v));
        size_t n = b ? size_t(sqlite3_value_bytes(v)) : 0;
        // At most trailing blanks may lie beyond the column's width.
        while (n > 0 && b[n - 1] == ' ') --n;
        // After trailing blanks are cut, a longer string is refused.
        if (n > size_t(e.size)) refuse(k, col);
        if (long_string) {
          *p++ = char(n >> 8);
          *p++ = char(n);
        }
        if (n) memcpy(p, b, n);
        p += n;
        if (!long_string) {
          memset(p, ' ', size_t(e.size) - n);
          p += size_t(e.size) - n;
        }
      } else if (is_real(e.type)) {
        // A stored real must be stored as a number; a computed value is converted by
        // sqlite3_value_double.
        if (stored && kinds[size_t(i)] != SQLITE_INTEGER && kinds[size_t(i)] != SQLITE_FLOAT) refuse(k, col);
        const double d = sqlite3_value_double(v);
        uint64_t bits = 0;
        int n = 8;
        if (e.type == 4) {
          // A finite double beyond the largest float does not fit type 4.
          if (std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) refuse(k, col);
          const float f = float(d);
          uint32_t b32;
          memcpy(&b32, &f, 4);
          bits = b32;
          n = 4;
        } else {
          memcpy(&bits, &d, 8);
        }
        // Least significant byte first, whatever this machine's order.
        for (int j = 0; j < n; ++j) *p++ = char(bits >> (8 * j));
      } else {
        int64_t x;
        if (kinds[size_t(i)] == SQLITE_FLOAT) {
          const double d = sqlite3_value_double(v);
          // A double integer must lie within about 9.2e18, and a stored one must be whole; a
          // computed fraction is truncated.
          if (!(std::fabs(d) < 9.2e18) || (stored && d != std::trunc(d))) refuse(k, col);
          x = int64_t(std::trunc(d));
        } else {
          if (stored && kinds[size_t(i)] != SQLITE_INTEGER) refuse(k, col);
          x = sqlite3_value_int64(v);
        }
        // A size below 1 counts as 4 bytes.
        const int n = e.size < 1 ? 4 : e.size;
        // Bytes are unsigned, wider integers signed.
        if (n < 8 && (n == 1 ? (x < 0 || x > 255) : (x < -(int64_t(1) << (8 * n - 1)) || x >= int64_t(1) << (8 * n - 1))))
          refuse(k, col);
        // A size above 8 is filled with zero bytes before the 8 value bytes.
        if (n > 8) {
          memset(p, 0, size_t(n - 8));
          p += n - 8;
        }
        const int m = std::min(n, 8);
        // Most significant byte first, e.g. size 2 and 258 give bytes 01 02.
        for (int j = 0; j < m; ++j) *p++ = char(uint64_t(x) >> (8 * (m - 1 - j)));
      }
    }
    at = size_t(p - buf.get());
  }
  // The row reaches out only after each item fitted; a refused value throws before this.
  out.append(buf.get(), at);
}

}  // namespace

void put_row(std::string& out, const Compiled& c, sqlite3_stmt* st) { write_row(out, nullptr, c, st); }

void put_entry(std::string& out, uint32_t number, const Compiled& c, sqlite3_stmt* st) {
  write_row(out, &number, c, st);
}

// ---- functions ---------------------------------------------------------------------

namespace {

// Set by any lm_ function that fails; clear_function_failure and function_failed let the caller
// tell such a failure from another.
bool function_failure = false;

void fail_function(sqlite3_context* ctx, const char* text) {
  function_failure = true;
  sqlite3_result_error(ctx, text, -1);
}

// Pads a text with blanks to w bytes, never shortens it, and leaves it as it is for w above 2^20;
// NULL stays NULL.
void f_pad(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int n = sqlite3_value_bytes(argv[0]);
  const int64_t w = sqlite3_value_int64(argv[1]);
  std::string s(t ? t : "", size_t(n));
  if (w > int64_t(s.size()) && w <= 1 << 20) s.resize(size_t(w), ' ');
  sqlite3_result_text(ctx, s.data(), int(s.size()), SQLITE_TRANSIENT);
}

// lm_part(text, position [, length]): the part of a text that a subscript
// takes. Positions count bytes from 1; position 0 stands just before the
// first byte and a negative one counts from the end (-1 the last byte); a
// negative length takes the bytes before the position; without a length the
// part runs to the end. A NULL argument gives NULL; an empty text an empty part.
void f_part(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int64_t len = sqlite3_value_bytes(argv[0]);
  // Positions and lengths beyond any text are as good as 2^60.
  auto bounded = [](sqlite3_value* v) {
    const int64_t limit = int64_t(1) << 60;
    // Integers beyond 2^60 are clamped to it; doubles are cut toward zero and NaN counts as 0.
    if (sqlite3_value_numeric_type(v) == SQLITE_INTEGER) return std::clamp(int64_t(sqlite3_value_int64(v)), -limit, limit);
    const double d = sqlite3_value_double(v);
    return std::isnan(d) ? 0 : d >= double(limit) ? limit : d <= -double(limit) ? -limit : int64_t(d);
  };
  int64_t first = bounded(argv[1]);
  // E.g. "abcde" with position -2 and length -2: first 4, last 4, first 2, giving "bc"; position 0
  // and length 2 give "a".
  if (first < 0) first += len + 1;  // -1: the last byte
  int64_t last = len + 1;           // one past the part
  if (argc > 2) {
    const int64_t count = bounded(argv[2]);
    last = count >= 0 ? first + count : first;
    if (count < 0) first += count;
  }
  first = std::max<int64_t>(first, 1);
  last = std::min<int64_t>(last, len + 1);
  // An empty or reversed part gives an empty text.
  if (!t || last <= first) return sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
  sqlite3_result_text(ctx, t + first - 1, int(last - first), SQLITE_TRANSIENT);
}

// NULL text or pattern gives NULL; otherwise 1 or 0.
void f_like(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  // The compiled pattern is kept with the statement while its text stays.
  auto* p = static_cast<pattern::Pattern*>(sqlite3_get_auxdata(ctx, 1));
  if (!p) {
    const auto* re = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    try {
      p = new pattern::Pattern(std::string(re ? re : "", size_t(sqlite3_value_bytes(argv[1]))));
    } catch (const pattern::Error& e) {
      return fail_function(ctx, e.text.c_str());
    }
    sqlite3_set_auxdata(ctx, 1, p, [](void* x) { delete static_cast<pattern::Pattern*>(x); });
    // Read back because SQLite may free it at once; then the result is out of memory.
    p = static_cast<pattern::Pattern*>(sqlite3_get_auxdata(ctx, 1));
    if (!p) return sqlite3_result_error_nomem(ctx);
  }
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  sqlite3_result_int(ctx, p->matches(std::string(t ? t : "", size_t(sqlite3_value_bytes(argv[0])))) ? 1 : 0);
}

bool both_integers(sqlite3_value** argv) {
  return sqlite3_value_numeric_type(argv[0]) == SQLITE_INTEGER && sqlite3_value_numeric_type(argv[1]) == SQLITE_INTEGER;
}

void f_div(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  const double b = sqlite3_value_double(argv[1]);
  // Division by zero fails the function, and so the statement.
  if (b == 0) return fail_function(ctx, "Divide by 0 in expression");
  sqlite3_result_double(ctx, sqlite3_value_double(argv[0]) / b);
}

void f_mod(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  // Doubles are truncated to integers first.
  const bool ints = both_integers(argv);
  const double da = sqlite3_value_double(argv[0]), db = sqlite3_value_double(argv[1]);
  // Doubles of magnitude 9.2e18 or more cannot be cut to a 64-bit integer and fail.
  if (!ints && (std::fabs(da) >= 9.2e18 || std::fabs(db) >= 9.2e18)) return fail_function(ctx, "Modulo overflow");
  const int64_t a = ints ? sqlite3_value_int64(argv[0]) : int64_t(std::trunc(da));
  const int64_t b = ints ? sqlite3_value_int64(argv[1]) : int64_t(std::trunc(db));
  if (b == 0) return fail_function(ctx, "Modulo 0 in expression");
  // Anything modulo -1 is 0, which also keeps INT64_MIN % -1 from overflowing.
  const int64_t r = b == -1 ? 0 : a % b;
  // Two integers give an integer, else a double: 7.9 mod 2 gives 7 % 2, so 1.0.
  if (ints) sqlite3_result_int64(ctx, r);
  else sqlite3_result_double(ctx, double(r));
}

// Fails with its argument as the message, or "failed" when it has none.
void f_fail(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  fail_function(ctx, t ? t : "failed");
}

}  // namespace

void clear_function_failure() { function_failure = false; }
bool function_failed() { return function_failure; }

void prepare_connection(sqlite3* db) {
  // Automatic indexes are switched off on this connection before the functions are registered.
  sqlite3_exec(db, "PRAGMA automatic_index=OFF", nullptr, nullptr, nullptr);
  // The string functions are registered as deterministic; lm_fail is registered without that flag.
  const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function(db, "lm_pad", 2, det, nullptr, f_pad, nullptr, nullptr);
  sqlite3_create_function(db, "lm_like", 2, det, nullptr, f_like, nullptr, nullptr);
  sqlite3_create_function(db, "lm_part", 2, det, nullptr, f_part, nullptr, nullptr);
  sqlite3_create_function(db, "lm_part", 3, det, nullptr, f_part, nullptr, nullptr);
  sqlite3_create_function(db, "lm_div", 2, det, nullptr, f_div, nullptr, nullptr);
  sqlite3_create_function(db, "lm_mod", 2, det, nullptr, f_mod, nullptr, nullptr);
  sqlite3_create_function(db, "lm_fail", 1, SQLITE_UTF8, nullptr, f_fail, nullptr, nullptr);
}

}  // namespace sqlv
