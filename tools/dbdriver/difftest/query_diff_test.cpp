// Queries generated from a grammar of the query language's shapes, run through
// the client (sql_parse, sql_exec, sql_fetch) over two stand-in drivers (one
// serving two tables, one serving the third) and run directly in SQLite over the
// same rows: the rows must agree as multisets, and in order where ORDER BY
// decides it; a query that succeeds reports no error. UPDATE and DELETE
// statements are compared by what they leave: the table read back whole, group
// functions over it, or sums that may pass 32 bits (the driver's error 205 where
// one does, whoever groups).
//
// The seed and the number of queries are fixed here; LANMOR_DIFF_SEED and
// LANMOR_DIFF_COUNT choose others (a long run: LANMOR_DIFF_COUNT=100000). A
// difference fails with the query, both results and the seed. Queries that use
// CURRENT_DATE subtract from it what brings it among the rows' dates, so their
// texts depend on the day they run.
#include <gtest/gtest.h>
#include <regex.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../drivercounts.h"
#include "dates.h"
#include "dbc.h"
#include "qp.h"
#include "qpd.h"
#include "tdb.h"
#include "testsupport.h"
#include "user.h"

namespace {

// ---- the tables --------------------------------------------------------------

// Column kinds: L long, I short, B byte, D double, T date (a day number), S string.
struct Col {
  const char* name;
  char kind;
  int width;  // strings
};
struct Tab {
  const char* name;
  char letter;
  int driver;  // 0: the shared driver (one.db), 1: the one of its own (two.db)
  std::vector<Col> cols;
  const char* key;
};
const Tab kTabs[3] = {
    {"tqxdf001", 'a', 0,
     {{"ka", 'L', 0}, {"nm", 'S', 4}, {"tx", 'S', 12}, {"qt", 'I', 0}, {"bt", 'B', 0}, {"am", 'D', 0}, {"dt", 'T', 0},
      {"kb", 'L', 0}},
     "ka"},
    {"tqxdf002", 'b', 0, {{"kb", 'L', 0}, {"nm", 'S', 4}, {"qt", 'L', 0}, {"am", 'D', 0}}, "kb"},
    {"tqxdf003", 'c', 1,
     {{"kc", 'L', 0}, {"kb", 'L', 0}, {"nm", 'S', 4}, {"tx", 'S', 12}, {"qt", 'I', 0}, {"dt", 'T', 0}},
     "kc"},
};
const int kCompanies[2] = {0, 7};
// The company whose rows hold NULLs.
const int kNullCompany = 3;
// The company with the same rows in tqxdf001 and tqxdf003 and none in tqxdf002.
const int kEmptyCompany = 6;

bool numeric(char k) { return k != 'S'; }

// A small generator with a seed of its own.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  }
  int pick(int n) { return int(next() % uint64_t(n)); }
  bool chance(int percent) { return pick(100) < percent; }
  template <class T>
  const T& of(const std::vector<T>& v) {
    return v[size_t(pick(int(v.size())))];
  }
};

const std::vector<std::string> kNames = {"", "a", "ab", "ab", "abc", "b", "ba", " a", "zz", "a b", "abcd", "B"};
// The words of the query language (a string that spells one is a string).
const std::vector<std::string> kKeywords = {
    "select", "delete", "update", "from", "count", "avg", "max", "min", "sum", "date", "date.num", "date.to.num",
    "where", "order", "group", "by", "having", "or", "and", "not", "asc", "desc", "between", "inrange", "exists", "in",
    "like", "referred", "refers", "to", "path", "unref", "skip", "clear", "setunref", "clearunref", "for", "using",
    "as", "prepared", "set", "with", "rows", "retry", "repeat", "last", "row", "empty", "timestamp", "current_date",
    "current_timestamp", "hint", "use", "index", "on", "array", "fetching", "size", "all", "first", "buffer",
    "ordered", "no", "hints"};
// Strings of the rows that only some generated queries name: words of the
// language and the marks "*" and "{" of patterns.
const std::vector<std::string> kSpecialNames = {"**a", "{{", "or", "in", "*{", "no"};
const std::vector<std::string> kSpecialTexts = {"**ab", "{{2}", "select", "from where", "*{x", "Or"};
const std::vector<std::string> kTexts = {"", "hello world", "hello", "x", "  lead", "a.b", "zz top", "abc def ghi",
                                         "hello world"};

// A value of a row: its SQL literal (strings padded to their width for the
// reference, as the client sees them) and, for the drivers' files, as stored.
struct Val {
  std::string ref, stored;
};

std::string quote(const std::string& s) { return "'" + s + "'"; }

Val make_value(Rng& r, const Col& c, int key) {
  auto num = [](double v) {
    char b[32];
    snprintf(b, sizeof b, "%.17g", v);
    return Val{b, b};
  };
  auto integer = [](long v) { return Val{std::to_string(v), std::to_string(v)}; };
  switch (c.kind) {
    case 'L':
      if (key) return integer(key);
      return integer(1 + r.pick(c.name[0] == 'k' && c.name[1] == 'b' ? 12 : 20));
    case 'I': return integer(r.chance(5) ? (r.chance(50) ? -32768 : 32767) : r.pick(11) - 5);
    case 'B': {
      static const int bytes[] = {0, 1, 5, 127, 128, 200, 255};
      return integer(bytes[r.pick(7)]);
    }
    case 'D': return num((r.pick(81) - 40) * 0.25);
    case 'T': return integer(738000 + r.pick(21) - 10);
    default: {
      std::string s = c.width == 4 ? r.of(kNames) : r.of(kTexts);
      std::string padded = s;
      padded.resize(size_t(c.width), ' ');
      // The drivers' files hold some strings with their blanks and some without.
      return Val{quote(padded), quote(r.chance(50) ? s : padded)};
    }
  }
}

// ---- the reference's functions -------------------------------------------------

// The system's LIKE patterns in the reference: POSIX extended expressions for
// the elements the generated patterns use (literals, ".", "*", classes, counts).
void f_regexp(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const char* re = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  if (!text || !re) return sqlite3_result_null(ctx);
  static std::map<std::string, std::unique_ptr<regex_t, void (*)(regex_t*)>> cache;
  auto it = cache.find(re);
  if (it == cache.end()) {
    std::unique_ptr<regex_t, void (*)(regex_t*)> rx(new regex_t, [](regex_t* x) {
      regfree(x);
      delete x;
    });
    if (regcomp(rx.get(), re, REG_EXTENDED | REG_NOSUB) != 0) return sqlite3_result_error(ctx, "bad pattern", -1);
    it = cache.emplace(re, std::move(rx)).first;
  }
  sqlite3_result_int(ctx, regexec(it->second.get(), text, 0, nullptr, 0) == 0);
}

// ---- queries -----------------------------------------------------------------

// A host variable and its value.
struct Host {
  std::string name;
  char kind;  // L, D, S
  long l = 0;
  double d = 0;
  std::string s;
};

// One item of the select list: how its value compares and prints.
struct Item {
  char kind;  // N integer, R real, S string
};

struct Query {
  std::string sys, ref;  // the system's text, the reference's SQL
  std::vector<Item> items;
  std::vector<std::pair<int, bool>> order;  // item, descending
  std::vector<Host> hosts;
  int compnr = 0;
  bool change = false;  // UPDATE or DELETE: ref_read reads the table back
  std::string sys_read, ref_read;
  std::set<std::string> shapes;
  int parts = 0;  // items behind the others without a variable (a combined column's parts)
  // The item of a change's read back that holds a sum of longs: a row of the
  // reference whose sum does not fit 32 bits is the driver's error 205 (-1: none).
  int sum_item = -1;
};

// An expression in both languages, with its kind (N, R, S) and string width.
struct Ex {
  std::string sys, ref;
  char kind;
  int width = 0;
};

struct Scope {
  std::vector<std::pair<const Tab*, std::string>> tables;  // visible tables with their aliases
};

class Gen {
 public:
  // base: the company of the queries that read no other (0, or the one with NULLs).
  Gen(uint64_t seed, int32_t today, int base = 0) : r(seed), today_(today), base_(base) {}
  Rng r;

  // A query whose main shape is the given one (so that every shape appears).
  Query query(int shape);
  Query change(int shape);

  static const std::vector<std::string>& shapes() {
    static const std::vector<std::string> all = {
        "comparison", "and_or_not", "between", "inrange", "in_list", "like", "hash", "tuple", "arithmetic",
        "concatenation", "host_variable", "join_one_driver", "join_two_drivers", "three_tables", "in_subquery",
        "exists", "one_value_subquery", "correlated", "subquery_other_driver", "group_by", "group_functions",
        "having", "order_by", "order_by_joined", "company_condition", "company_column", "other_company",
        "shared_variable", "current_date", "having_variable", "keyword_string", "like_special", "in_aggregate",
        "combined_column", "order_by_position", "group_by_combined", "group_by_aggregated",
        "exists_joined", "exists_client_condition", "nested_correlated", "exists_grouped"};
    return all;
  }

 private:
  Query q_;
  int32_t today_;  // the day number of CURRENT_DATE
  int base_;
  int host_no_ = 0, alias_no_ = 0;
  bool correlated_ = false;  // the query has its correlated subquery

 public:
  struct Cond {
    std::string sys, ref;
  };

 private:

  const Col& col_of(const Tab& t, char kind_class) {
    // kind_class: 'n' numeric, 's' string, 'i' integer, '*' any.
    for (;;) {
      const Col& c = t.cols[size_t(r.pick(int(t.cols.size())))];
      if (kind_class == '*' || (kind_class == 's' && c.kind == 'S') || (kind_class == 'n' && numeric(c.kind)) ||
          (kind_class == 'i' && numeric(c.kind) && c.kind != 'D'))
        return c;
    }
  }
  Ex column(const std::pair<const Tab*, std::string>& t, const Col& c) {
    const std::string n = t.second + "." + c.name;
    return {n, n, c.kind == 'S' ? 'S' : c.kind == 'D' ? 'R' : 'N', c.width};
  }
  Ex any_column(const Scope& s, char kind_class) {
    const auto& t = s.tables[size_t(r.pick(int(s.tables.size())))];
    return column(t, col_of(*t.first, kind_class));
  }
  // A word of the language at most width long (0: any), in any case.
  std::string keyword(int width = 0) {
    q_.shapes.insert("keyword_string");
    for (;;) {
      std::string w = r.of(kKeywords);
      if (width && int(w.size()) > width) continue;
      for (char& ch : w)
        if (r.chance(30)) ch = char(toupper(static_cast<unsigned char>(ch)));
      return w;
    }
  }
  // A constant of an expression's kind; numbers may be negative except in IN lists.
  Ex constant(char kind, bool sign = true) {
    if (kind == 'S') {
      const std::string s = r.chance(15)   ? (r.chance(30) ? r.of(kSpecialNames) : keyword())
                            : r.chance(50) ? r.of(kNames)
                                           : r.of(kTexts);
      return {quote(s), quote(s), 'S', int(s.size())};
    }
    if (kind == 'R' || r.chance(15)) {
      double v = (r.pick(sign ? 41 : 21) - (sign ? 20 : 0)) * 0.25;
      char b[32];
      snprintf(b, sizeof b, "%.2f", v);
      return {b, b, 'R'};
    }
    static const int ints[] = {0, 1, 2, 3, 5, 7, 10, 127, 200, 738000, 738005};
    long v = ints[r.pick(11)];
    if (sign && r.chance(30)) v = -v;
    return {std::to_string(v), std::to_string(v), 'N'};
  }
  // A host variable of the kind: often one that the query already uses (in
  // another condition, view, subquery or driver), else a new one.
  Ex host(char kind) {
    std::vector<const Host*> same;
    for (const Host& x : q_.hosts)
      if ((x.kind == 'S') == (kind == 'S')) same.push_back(&x);
    if (!same.empty() && r.chance(40)) {
      const Host& x = *same[size_t(r.pick(int(same.size())))];
      q_.shapes.insert("shared_variable");
      if (x.kind == 'S') return {":" + x.name, quote(x.s), 'S'};
      if (x.kind == 'L') return {":" + x.name, std::to_string(x.l), 'N'};
      char b[32];
      snprintf(b, sizeof b, "%.2f", x.d);
      return {":" + x.name, b, 'R'};
    }
    Host h;
    h.name = "h" + std::to_string(++host_no_);
    if (kind == 'S') {
      h.kind = 'S';
      h.s = r.of(kNames);
      q_.hosts.push_back(h);
      return {":" + h.name, quote(h.s), 'S'};
    }
    if (kind == 'R' || r.chance(20)) {
      h.kind = 'D';
      h.d = (r.pick(41) - 20) * 0.25;
      q_.hosts.push_back(h);
      char b[32];
      snprintf(b, sizeof b, "%.2f", h.d);
      return {":" + h.name, b, 'R'};
    }
    h.kind = 'L';
    h.l = r.pick(21) - 5;
    q_.hosts.push_back(h);
    return {":" + h.name, std::to_string(h.l), 'N'};
  }
  // CURRENT_DATE less what brings it to about base (a day number among the
  // rows' dates, or a small count), within spread.
  Ex current_date(int32_t base, int spread) {
    q_.shapes.insert("current_date");
    const int32_t k = today_ - base - (r.pick(2 * spread + 1) - spread);
    return {"(CURRENT_DATE - " + std::to_string(k) + ")", "(" + std::to_string(today_) + " - " + std::to_string(k) + ")",
            'N'};
  }
  // A comparison of a numeric column with the current date, or with a host
  // variable: of a date column near the rows' dates, of another near its values.
  Cond dated(const Scope& s) {
    const auto& t = s.tables[size_t(r.pick(int(s.tables.size())))];
    const Col* c = nullptr;
    for (const Col& x : t.first->cols)
      if (x.kind == 'T') c = &x;
    if (!c || r.chance(25)) c = &col_of(*t.first, 'i');
    Ex a = column(t, *c);
    Ex d = current_date(c->kind == 'T' ? 738000 : 5, c->kind == 'T' ? 12 : 6);
    const std::string op = op_text(r.pick(6));
    return {a.sys + " " + op + " " + d.sys, a.ref + " " + op + " " + d.ref};
  }

  // A numeric expression: a column, possibly with arithmetic.
  Ex number(const Scope& s, bool arith) {
    Ex a = any_column(s, 'n');
    if (!arith) return a;
    q_.shapes.insert("arithmetic");
    switch (r.pick(6)) {
      case 0: {
        Ex b = constant('N');
        return {"(" + a.sys + " + " + b.sys + ")", "(" + a.ref + " + " + b.ref + ")", a.kind == 'R' || b.kind == 'R' ? 'R' : 'N'};
      }
      case 1: {
        Ex b = any_column(s, 'n');
        return {"(" + a.sys + " - " + b.sys + ")", "(" + a.ref + " - " + b.ref + ")", a.kind == 'R' || b.kind == 'R' ? 'R' : 'N'};
      }
      case 2: {
        const int k = 1 + r.pick(3);
        return {"(" + a.sys + " * " + std::to_string(k) + ")", "(" + a.ref + " * " + std::to_string(k) + ")", a.kind};
      }
      case 3: {
        const int k = 2 + r.pick(3);
        return {"(" + a.sys + " / " + std::to_string(k) + ")",
                "(CAST(" + a.ref + " AS REAL) / " + std::to_string(k) + ")", 'R'};
      }
      case 4: {
        Ex i = any_column(s, 'i');
        const int k = 2 + r.pick(4);
        return {"(" + i.sys + " \\ " + std::to_string(k) + ")", "(" + i.ref + " % " + std::to_string(k) + ")", 'N'};
      }
      default: {
        Ex b = any_column(s, 'n');
        return {"((" + a.sys + " + " + b.sys + ") * 2)", "((" + a.ref + " + " + b.ref + ") * 2)",
                a.kind == 'R' || b.kind == 'R' ? 'R' : 'N'};
      }
    }
  }
  static bool same_class(const Ex& x, const Col& c) {
    if (c.kind == 'S') return x.kind == 'S' && x.width == c.width;
    return x.kind != 'S' && (x.kind == 'R') == (c.kind == 'D');
  }
  static std::string op_text(int op) {
    static const char* ops[] = {"=", "<>", ">", ">=", "<", "<="};
    return ops[op];
  }

  std::string alias(const Tab& t) { return std::string("x") + t.letter + std::to_string(++alias_no_); }

  // The company rows of a table come from, unless a company condition names them.
  std::string company_of(const std::string& alias) const { return alias + "._compnr = " + std::to_string(q_.compnr); }


  Cond comparison(const Scope& s, int shape);
  Cond subquery(const Scope& s, int kind);
  Cond aggregate_in(const Scope& s);
  Cond nested_subquery(const Scope& s, int variant);
  Cond condition(const Scope& s, int depth, int shape);
  Cond where(const Scope& s, int shape, int terms);
};

std::string join(const std::vector<std::string>& v, const std::string& sep) {
  std::string out;
  for (const std::string& x : v) out += (out.empty() ? "" : sep) + x;
  return out;
}

Gen::Cond Gen::comparison(const Scope& s, int shape) {
  const std::string& name = shapes()[size_t(shape)];
  if (name == "between") {
    q_.shapes.insert("between");
    const bool str = r.chance(30);
    Ex x = str ? any_column(s, 's') : number(s, r.chance(20));
    Ex lo = constant(x.kind == 'S' ? 'S' : 'N'), hi = constant(x.kind == 'S' ? 'S' : 'N');
    const bool neg = r.chance(40);
    const std::string op = neg ? " NOT BETWEEN " : " BETWEEN ";
    return {x.sys + op + lo.sys + " AND " + hi.sys, x.ref + op + lo.ref + " AND " + hi.ref};
  }
  if (name == "inrange") {
    q_.shapes.insert("inrange");
    Ex a = any_column(s, 'n'), b = any_column(s, '*');
    Ex la = constant('N'), lb = constant(b.kind == 'S' ? 'S' : 'N'), ha = constant('N'), hb = constant(b.kind == 'S' ? 'S' : 'N');
    const bool neg = r.chance(40);
    // As the client walks the list: in range, every element there and within
    // its bounds; out of range, the first element below its lower bound (or
    // above its upper one) before any NULL. Neither (NULL here, also under a
    // NOT) where a NULL comes first.
    auto first = [&](const char* op, const Ex& l1, const Ex& l2) {
      return "(CASE WHEN " + a.ref + " IS NULL THEN 0 WHEN " + a.ref + op + l1.ref + " THEN 1 WHEN " + b.ref +
             " IS NULL THEN 0 WHEN " + b.ref + op + l2.ref + " THEN 1 ELSE 0 END)";
    };
    const std::string ref = "(CASE WHEN " + first(" < ", la, lb) + " OR " + first(" > ", ha, hb) +
                            " THEN 0 WHEN (" + a.ref + " >= " + la.ref + " AND " + a.ref + " <= " + ha.ref + " AND " +
                            b.ref + " >= " + lb.ref + " AND " + b.ref + " <= " + hb.ref + ") THEN 1 END)";
    return {"{" + a.sys + ", " + b.sys + "}" + (neg ? " NOT INRANGE " : " INRANGE ") + "{" + la.sys + ", " + lb.sys +
                "} AND {" + ha.sys + ", " + hb.sys + "}",
            neg ? "NOT " + ref : ref};
  }
  if (name == "in_list") {
    q_.shapes.insert("in_list");
    const bool str = r.chance(40);
    Ex x = str ? any_column(s, 's') : any_column(s, 'n');
    // Constants of the column's kind, and some of another width: reals in a
    // set of longs (of which only whole numbers can match), texts longer
    // than the column (which match only where the rest is blank).
    std::vector<std::string> vals;
    const int n = 1 + r.pick(4);
    for (int i = 0; i < n; ++i) {
      if (x.kind == 'S') {
        if (r.chance(25))
          vals.push_back(quote(r.chance(40) ? r.of(x.width == 4 ? kSpecialNames : kSpecialTexts) : keyword(x.width)));
        else
          vals.push_back(quote(x.width == 4 && !r.chance(10) ? r.of(kNames) : r.of(kTexts)));
        continue;
      }
      vals.push_back(constant(x.kind, false).sys);
    }
    const bool neg = r.chance(40);
    const std::string list = "(" + join(vals, ", ") + ")";
    return {x.sys + (neg ? " NOT IN " : " IN ") + list, x.ref + (neg ? " NOT IN " : " IN ") + list};
  }
  if (name == "like" || name == "like_special") {
    q_.shapes.insert("like");
    // The system's pattern and the same in POSIX extended expressions.
    struct Pat {
      const char *sys, *posix;
    };
    static const std::vector<Pat> pats = {
        {"a.*", "a.*"}, {".*b.*", ".*b.*"}, {"ab *", "ab *"}, {"a[bc].*", "a[bc].*"}, {"[^a].*", "[^a].*"},
        {" .*", " .*"}, {".*", ".*"}, {"a*b.*", "a*b.*"}, {"[a-b]{2}.*", "[a-b]{2}.*"}, {"....", "...."},
        {"hello.*", "hello.*"}, {".*o.*", ".*o.*"}, {"x *", "x *"}, {"[a-z]* *", "[a-z]* *"}, {"zz.*", "zz.*"},
        {"a b *", "a b *"}, {"hello world *", "hello world *"}};
    // A "*" or "{" that stands for itself (at the start, after "^" or after a
    // mark that stands for itself), the empty pattern, words of the language.
    static const std::vector<Pat> special = {
        {"**a.*", "\\*\\*a.*"},      {"{{.*", "\\{\\{.*"},        {"*{.*", "\\*\\{.*"},
        {"{{2} *", "\\{\\{2\\} *"},  {"**", "\\*\\*"},            {"*", "\\*"},
        {"", ""},                       {"{ *", "\\{ *"},            {"*a*b *", "\\*a*b *"},
        {"in *", "in *"},               {"or.*", "or.*"},              {"Select *", "Select *"},
        {"x**", "x*"},                  {"{{2}", "\\{\\{2\\}"},      {"^*{ *", "\\*\\{ *"}};
    Ex x = any_column(s, 's');
    const bool sp = name == "like_special" || r.chance(30);
    if (sp) q_.shapes.insert("like_special");
    const Pat& p = sp ? r.of(special) : r.of(pats);
    const bool neg = r.chance(30);
    return {x.sys + (neg ? " NOT LIKE " : " LIKE ") + quote(p.sys),
            std::string(neg ? "NOT " : "") + "lm_regexp(" + x.ref + ", " + quote(std::string("^") + p.posix + "$") +
                ")"};
  }
  if (name == "keyword_string") {
    // A word of the language as a string, compared with a string column.
    Ex a = any_column(s, 's');
    const std::string w = keyword();
    const std::string op = op_text(r.pick(6));
    return {a.sys + " " + op + " " + quote(w), a.ref + " " + op + " " + quote(w)};
  }
  if (name == "hash" || name == "tuple") {
    q_.shapes.insert(name);
    Ex a = any_column(s, '*'), b = any_column(s, '*');
    Ex ca = constant(a.kind == 'S' ? 'S' : 'N'), cb = constant(b.kind == 'S' ? 'S' : 'N');
    if (name == "hash") {
      static const char* ops[] = {"#>", "#>=", "#<", "#<="};
      static const char* plain[] = {">", ">=", "<", "<="};
      const int op = r.pick(4);
      return {"{" + a.sys + ", " + b.sys + "} " + ops[op] + " {" + ca.sys + ", " + cb.sys + "}",
              "(" + a.ref + " " + plain[op] + " " + ca.ref + " AND " + b.ref + " " + plain[op] + " " + cb.ref + ")"};
    }
    const std::string op = op_text(r.pick(6));
    return {"{" + a.sys + ", " + b.sys + "} " + op + " {" + ca.sys + ", " + cb.sys + "}",
            "(" + a.ref + ", " + b.ref + ") " + op + " (" + ca.ref + ", " + cb.ref + ")"};
  }
  if (name == "concatenation") {
    q_.shapes.insert("concatenation");
    Ex a = any_column(s, 's');
    Ex lit = constant('S');
    const std::string op = op_text(r.pick(6));
    Ex rhs = r.chance(50) ? constant('S') : any_column(s, 's');
    // The reference's concatenation has no collation of its own.
    return {"(" + a.sys + " & " + lit.sys + ") " + op + " " + rhs.sys,
            "((" + a.ref + " || " + lit.ref + ") COLLATE RTRIM) " + op + " " + rhs.ref};
  }
  if (name == "current_date") {
    Cond c = dated(s);
    return {c.sys, c.ref};
  }
  if (name == "host_variable") {
    q_.shapes.insert("host_variable");
    Ex a = r.chance(30) ? any_column(s, 's') : any_column(s, 'n');
    Ex h = host(a.kind == 'S' ? 'S' : a.kind);
    const std::string op = op_text(r.pick(6));
    return {a.sys + " " + op + " " + h.sys, a.ref + " " + op + " " + h.ref};
  }
  // A plain comparison: a column or expression with a constant or another column.
  q_.shapes.insert("comparison");
  const std::string op = op_text(r.pick(6));
  if (r.chance(30)) {
    Ex a = any_column(s, 's');
    Ex b = r.chance(50) ? constant('S') : any_column(s, 's');
    return {a.sys + " " + op + " " + b.sys, a.ref + " " + op + " " + b.ref};
  }
  Ex a = number(s, name == "arithmetic" || r.chance(15));
  Ex b = r.chance(60) ? constant(a.kind) : number(s, r.chance(20));
  return {a.sys + " " + op + " " + b.sys, a.ref + " " + op + " " + b.ref};
}

// kind: 0 IN, 1 EXISTS, 2 one value.
Gen::Cond Gen::subquery(const Scope& s, int kind) {
  // The subquery's table: on the outer tables' driver or, sometimes, on the other.
  const int outer_driver = s.tables.front().first->driver;
  const bool other = r.chance(35);
  std::vector<const Tab*> choice;
  for (const Tab& t : kTabs)
    if ((t.driver != outer_driver) == other) choice.push_back(&t);
  const Tab& t = *choice[size_t(r.pick(int(choice.size())))];
  if (other) q_.shapes.insert("subquery_other_driver");
  const std::string a = alias(t);
  Scope own;
  own.tables.push_back({&t, a});
  std::vector<std::string> sys_w, ref_w = {company_of(a)};
  // Correlated with an outer table, or not: one correlated subquery a query,
  // over at most two tables, anywhere in its WHERE.
  bool correlation = false;
  if (!correlated_ && s.tables.size() < 3 && (kind == 1 || r.chance(50))) {
    correlated_ = correlation = true;
    q_.shapes.insert("correlated");
    const auto& o = s.tables[size_t(r.pick(int(s.tables.size())))];
    const char* on = r.chance(70) ? "kb" : "nm";
    const std::string op = r.chance(80) ? "=" : op_text(r.pick(6));
    sys_w.push_back(a + "." + on + " " + op + " " + o.second + "." + on);
    ref_w.push_back(a + "." + on + " " + op + " " + o.second + "." + on);
  }
  if (r.chance(60)) {
    // A plain comparison, or one with a host variable (perhaps the outer
    // query's) or the current date.
    const int how = r.pick(20);
    Cond c = how < 12 ? comparison(own, 0) : how < 17 ? comparison(own, 10) : dated(own);
    sys_w.push_back(c.sys);
    ref_w.push_back(c.ref);
  }
  const std::string sw = sys_w.empty() ? "" : " WHERE " + join(sys_w, " AND ");
  const std::string rw = " WHERE " + join(ref_w, " AND ");
  const std::string from = " FROM " + std::string(t.name) + " " + a;
  if (kind == 1) {
    q_.shapes.insert("exists");
    const bool neg = r.chance(40);
    return {std::string(neg ? "NOT " : "") + "EXISTS (SELECT " + a + "." + t.key + from + sw + ")",
            std::string(neg ? "NOT " : "") + "EXISTS (SELECT 1" + from + rw + ")"};
  }
  if (kind == 0) {
    q_.shapes.insert("in_subquery");
    // Values and set of one kind: membership in a set the client builds cuts
    // doubles to integers for an integer value and finds no text longer than
    // the set's rows.
    const Col* c = &col_of(t, '*');
    Ex x = any_column(s, '*');
    for (int tries = 0; !same_class(x, *c); ++tries) {
      if (tries > 20) c = &col_of(t, 'i');
      x = any_column(s, tries > 20 ? 'i' : '*');
    }
    const bool neg = r.chance(40);
    // A NULL of the subquery is no member, also where a NOT turns IN into
    // NOT IN.
    const std::string col = a + "." + c->name;
    return {x.sys + (neg ? " NOT IN " : " IN ") + "(SELECT " + col + from + sw + ")",
            x.ref + (neg ? " NOT IN " : " IN ") + "(SELECT " + col + from + rw + " AND " + col + " IS NOT NULL)"};
  }
  q_.shapes.insert("one_value_subquery");
  const int f = r.pick(3);
  std::string sel_sys, sel_ref;
  char kind_of = 'N';
  if (f == 0) {
    sel_sys = "COUNT(*)";
    sel_ref = "count(*)";
  } else {
    const Col& c = col_of(t, '*');
    sel_sys = std::string(f == 1 ? "MAX(" : "MIN(") + a + "." + c.name + ")";
    sel_ref = std::string(f == 1 ? "max(" : "min(") + a + "." + c.name + ")";
    kind_of = c.kind == 'S' ? 'S' : 'N';
  }
  Ex x = any_column(s, kind_of == 'S' ? 's' : 'n');
  const std::string op = op_text(r.pick(6));
  return {x.sys + " " + op + " (SELECT " + sel_sys + from + sw + ")", x.ref + " " + op + " (SELECT " + sel_ref + from + rw + ")"};
}

// A value IN or NOT IN the group function of a subquery over a table of the
// shared driver joined with the one of its own (so grouped on the client):
// COUNT(*), MIN, MAX or SUM over its rows.
Gen::Cond Gen::aggregate_in(const Scope& s) {
  q_.shapes.insert("in_aggregate");
  q_.shapes.insert("in_subquery");
  q_.shapes.insert("subquery_other_driver");
  const Tab& p = kTabs[r.pick(2)];
  const Tab& u = kTabs[2];
  const std::string a = alias(p), b = alias(u);
  std::vector<std::string> sys_w = {a + ".kb = " + b + ".kb"}, ref_w = {company_of(a), company_of(b), sys_w[0]};
  // Correlated with an outer table (the query's one correlated subquery), or not.
  if (!correlated_ && s.tables.size() < 3 && r.chance(30)) {
    correlated_ = true;
    q_.shapes.insert("correlated");
    const auto& o = s.tables[size_t(r.pick(int(s.tables.size())))];
    const std::string op = r.chance(70) ? "=" : op_text(r.pick(6));
    const std::string c = (r.chance(50) ? a : b) + ".kb " + op + " " + o.second + ".kb";
    sys_w.push_back(c);
    ref_w.push_back(c);
  }
  Scope both;
  both.tables.push_back({&p, a});
  both.tables.push_back({&u, b});
  if (r.chance(50)) {
    Cond c = comparison(both, 0);
    sys_w.push_back(c.sys);
    ref_w.push_back(c.ref);
  }
  const int f = r.pick(4);
  std::string sel_sys, sel_ref;
  Ex x;
  if (f == 0) {
    sel_sys = "COUNT(*)";
    sel_ref = "count(*)";
    x = any_column(s, 'i');
  } else {
    // Values and set of one kind, as for the other IN subqueries.
    const auto& t = both.tables[size_t(r.pick(2))];
    const Col* c = &col_of(*t.first, f == 3 ? 'i' : '*');
    x = any_column(s, '*');
    for (int tries = 0; !same_class(x, f == 3 ? Col{"", 'L', 0} : *c); ++tries) {
      if (tries > 20) c = &col_of(*t.first, 'i');
      x = any_column(s, tries > 20 ? 'i' : '*');
    }
    const char* fn = f == 1 ? "MIN" : f == 2 ? "MAX" : "SUM";
    const char* fr = f == 1 ? "min" : f == 2 ? "max" : "sum";
    sel_sys = std::string(fn) + "(" + t.second + "." + c->name + ")";
    sel_ref = std::string(fr) + "(" + t.second + "." + c->name + ")";
  }
  // Group functions other than COUNT over no rows give no row (the reference:
  // a row of NULL, unless a HAVING takes it away).
  const bool neg = r.chance(40);
  // A group function over NULLs only is NULL, no member.
  const std::string group_ref = f != 0 ? " HAVING count(*) > 0 AND " + sel_ref + " IS NOT NULL" : "";
  const std::string from = " FROM " + std::string(p.name) + " " + a + ", " + u.name + " " + b;
  return {x.sys + (neg ? " NOT IN " : " IN ") + "(SELECT " + sel_sys + from + " WHERE " + join(sys_w, " AND ") + ")",
          x.ref + (neg ? " NOT IN " : " IN ") + "(SELECT " + sel_ref + from + " WHERE " + join(ref_w, " AND ") +
              group_ref + ")"};
}

// Subqueries with more than one level of work: 0 EXISTS or NOT EXISTS over
// two tables (of one driver or of both); 1 EXISTS or NOT EXISTS with a
// condition the client evaluates (an IN subquery of the other driver that
// uses the subquery's row); 2 an IN, EXISTS or one-value subquery whose own
// IN subquery uses a row of the outermost query (correlated two levels deep);
// 3 EXISTS or NOT EXISTS whose select list is a group function, over a table
// of the shared driver and the one of its own, so grouped on the client.
// Each takes the query's one correlated subquery when it is still free.
Gen::Cond Gen::nested_subquery(const Scope& s, int variant) {
  const bool may_correlate = !correlated_ && s.tables.size() < 3;
  const auto& o = s.tables[size_t(r.pick(int(s.tables.size())))];
  auto outer_link = [&](const std::string& x) {
    correlated_ = true;
    q_.shapes.insert("correlated");
    const char* on = r.chance(75) ? "kb" : "nm";
    const std::string op = r.chance(75) ? "=" : op_text(r.pick(6));
    return x + "." + on + " " + op + " " + o.second + "." + on;
  };
  auto other_of = [&](const Tab& t) -> const Tab& {
    std::vector<const Tab*> v;
    for (const Tab& u : kTabs)
      if (u.driver != t.driver) v.push_back(&u);
    return *v[size_t(r.pick(int(v.size())))];
  };
  auto from = [](const Tab& t, const std::string& a) { return std::string(t.name) + " " + a; };
  std::vector<std::string> sys_w, ref_w;
  auto both = [&](const std::string& c) {
    sys_w.push_back(c);
    ref_w.push_back(c);
  };
  auto maybe_comparison = [&](const Scope& sc, int percent) {
    if (!r.chance(percent)) return;
    Cond c = comparison(sc, 0);
    sys_w.push_back(c.sys);
    ref_w.push_back(c.ref);
  };
  const bool neg = r.chance(40);
  const std::string no = neg ? "NOT " : "";
  if (variant == 0) {
    q_.shapes.insert("exists");
    q_.shapes.insert("exists_joined");
    const Tab& p = kTabs[r.pick(2)];
    const bool two = r.chance(60);
    const Tab& u = two ? kTabs[2] : kTabs[p.letter == 'a' ? 1 : 0];
    if (two) q_.shapes.insert("subquery_other_driver");
    const std::string a = alias(p), b = alias(u);
    ref_w = {company_of(a), company_of(b)};
    both(a + ".kb = " + b + ".kb");
    if (may_correlate && r.chance(70)) both(outer_link(r.chance(50) ? a : b));
    Scope sc;
    sc.tables = {{&p, a}, {&u, b}};
    maybe_comparison(sc, 60);
    const std::string f = " FROM " + from(p, a) + ", " + from(u, b) + " WHERE ";
    return {no + "EXISTS (SELECT " + a + "." + p.key + f + join(sys_w, " AND ") + ")",
            no + "EXISTS (SELECT 1" + f + join(ref_w, " AND ") + ")"};
  }
  if (variant == 3) {
    // What EXISTS tests is whether a row meets the conditions, whatever the
    // select list: a group over no row is no row (the reference's SELECT 1).
    // The client's error callback stays silent (client_rows).
    q_.shapes.insert("exists");
    q_.shapes.insert("exists_grouped");
    q_.shapes.insert("subquery_other_driver");
    const Tab& p = kTabs[r.pick(2)];
    const Tab& u = kTabs[2];
    const std::string a = alias(p), b = alias(u);
    ref_w = {company_of(a), company_of(b)};
    both(a + ".kb = " + b + ".kb");
    if (may_correlate && r.chance(70)) both(outer_link(r.chance(50) ? a : b));
    Scope sc;
    sc.tables = {{&p, a}, {&u, b}};
    maybe_comparison(sc, 50);
    std::string fn;
    switch (r.pick(5)) {
      case 0: fn = "COUNT(*)"; break;
      case 1: fn = "MAX(" + any_column(sc, '*').sys + ")"; break;
      case 2: fn = "MIN(" + any_column(sc, '*').sys + ")"; break;
      case 3: fn = "SUM(" + any_column(sc, 'i').sys + ")"; break;
      default: fn = "AVG(" + any_column(sc, 'n').sys + ")"; break;
    }
    const std::string f = " FROM " + (r.chance(50) ? from(p, a) + ", " + from(u, b) : from(u, b) + ", " + from(p, a)) +
                          " WHERE ";
    return {no + "EXISTS (SELECT " + fn + f + join(sys_w, " AND ") + ")",
            no + "EXISTS (SELECT 1" + f + join(ref_w, " AND ") + ")"};
  }
  if (variant == 1) {
    q_.shapes.insert("exists");
    q_.shapes.insert("exists_client_condition");
    q_.shapes.insert("subquery_other_driver");
    const Tab& x = kTabs[r.pick(3)];
    const Tab& y = other_of(x);
    const std::string a = alias(x), b = alias(y);
    ref_w = {company_of(a)};
    // The outer row in the subquery's own condition, or only in the inner one.
    const int link = may_correlate ? r.pick(5) : 0;
    if (link >= 2) both(outer_link(a));
    Scope sx, sy;
    sx.tables = {{&x, a}};
    sy.tables = {{&y, b}};
    maybe_comparison(sx, 40);
    static const char* cols[] = {"kb", "qt", "nm"};
    const std::string c = cols[r.pick(3)];
    std::vector<std::string> in_sys = {b + ".kb = " + a + ".kb"}, in_ref = {company_of(b), in_sys[0]};
    if (link == 1) {
      in_sys.push_back(outer_link(b));
      in_ref.push_back(in_sys.back());
    }
    correlated_ = true;  // the inner subquery runs for each row of the middle one
    if (r.chance(50)) {
      Cond k = comparison(sy, 0);
      in_sys.push_back(k.sys);
      in_ref.push_back(k.ref);
    }
    const std::string in_neg = r.chance(40) ? " NOT IN " : " IN ";
    sys_w.push_back(a + "." + c + in_neg + "(SELECT " + b + "." + c + " FROM " + from(y, b) + " WHERE " +
                    join(in_sys, " AND ") + ")");
    // A NULL of a subquery is no member (also under NOT IN): the reference's
    // sets leave NULLs out, here and in the sets below.
    ref_w.push_back(a + "." + c + in_neg + "(SELECT " + b + "." + c + " FROM " + from(y, b) + " WHERE " +
                    join(in_ref, " AND ") + " AND " + b + "." + c + " IS NOT NULL)");
    std::string f = " FROM " + from(x, a);
    if (r.chance(30)) {
      // Beside a second table of the same driver, unjoined: the view's rows
      // span chunks, and the client may leave it part way.
      std::vector<const Tab*> same;
      for (const Tab& t : kTabs)
        if (t.driver == x.driver) same.push_back(&t);
      const Tab& w = *same[size_t(r.pick(int(same.size())))];
      const std::string d = alias(w);
      f += ", " + from(w, d);
      ref_w.push_back(company_of(d));
    }
    f += " WHERE ";
    return {no + "EXISTS (SELECT " + a + "." + x.key + f + join(sys_w, " AND ") + ")",
            no + "EXISTS (SELECT 1" + f + join(ref_w, " AND ") + ")"};
  }
  // Two levels deep: the inner subquery uses the outermost row.
  if (!may_correlate) return subquery(s, r.pick(3));
  q_.shapes.insert("nested_correlated");
  const Tab& x = kTabs[r.pick(3)];
  const Tab& y = r.chance(60) ? other_of(x) : kTabs[r.pick(3)];
  if (y.driver != x.driver || x.driver != o.first->driver) q_.shapes.insert("subquery_other_driver");
  const std::string a = alias(x), b = alias(y);
  std::vector<std::string> in_sys = {r.chance(70) ? b + ".qt " + (r.chance(60) ? "=" : op_text(r.pick(6))) + " " +
                                                        o.second + ".qt"
                                                  : outer_link(b)},
                           in_ref = {company_of(b), in_sys[0]};
  correlated_ = true;
  q_.shapes.insert("correlated");
  if (r.chance(40)) {
    Scope sy;
    sy.tables = {{&y, b}};
    Cond k = comparison(sy, 0);
    in_sys.push_back(k.sys);
    in_ref.push_back(k.ref);
  }
  const std::string in_neg = r.chance(35) ? " NOT IN " : " IN ";
  ref_w = {company_of(a)};
  both(a + ".kb" + in_neg + "(SELECT " + b + ".kb FROM " + from(y, b) + " WHERE ");
  sys_w.back() += join(in_sys, " AND ") + ")";
  ref_w.back() += join(in_ref, " AND ") + " AND " + b + ".kb IS NOT NULL)";
  Scope sx;
  sx.tables = {{&x, a}};
  maybe_comparison(sx, 40);
  const std::string f = " FROM " + from(x, a) + " WHERE ";
  const std::string sw = join(sys_w, " AND "), rw = join(ref_w, " AND ");
  switch (r.pick(3)) {
    case 0: {
      q_.shapes.insert("in_subquery");
      // Tested on the client (its left side an expression) or by the driver.
      const std::string left = r.chance(50) ? "(" + o.second + ".kb + 0)" : o.second + ".kb";
      return {left + (neg ? " NOT IN " : " IN ") + "(SELECT " + a + ".kb" + f + sw + ")",
              left + (neg ? " NOT IN " : " IN ") + "(SELECT " + a + ".kb" + f + rw + " AND " + a + ".kb IS NOT NULL)"};
    }
    case 1:
      q_.shapes.insert("exists");
      return {no + "EXISTS (SELECT " + a + "." + x.key + f + sw + ")", no + "EXISTS (SELECT 1" + f + rw + ")"};
    default: {
      q_.shapes.insert("one_value_subquery");
      const std::string op = op_text(r.pick(6));
      const bool count = r.chance(50);
      const std::string sel_sys = count ? "COUNT(*)" : "MAX(" + a + ".qt)", sel_ref = count ? "count(*)" : "max(" + a + ".qt)";
      return {o.second + ".qt " + op + " (SELECT " + sel_sys + f + sw + ")",
              o.second + ".qt " + op + " (SELECT " + sel_ref + f + rw + ")"};
    }
  }
}

Gen::Cond Gen::condition(const Scope& s, int depth, int shape) {
  const std::string& name = shapes()[size_t(shape)];
  if (name == "exists_joined") return nested_subquery(s, 0);
  if (name == "exists_client_condition") return nested_subquery(s, 1);
  if (name == "nested_correlated") return nested_subquery(s, 2);
  if (name == "exists_grouped") return nested_subquery(s, 3);
  if (name == "in_subquery" || name == "correlated" || name == "subquery_other_driver") {
    if (name == "correlated" && r.chance(25)) return nested_subquery(s, 2);
    return subquery(s, 0);
  }
  if (name == "exists") return r.chance(60) ? subquery(s, 1) : nested_subquery(s, r.pick(2));
  if (name == "in_aggregate") return aggregate_in(s);
  if (name == "one_value_subquery") return subquery(s, 2);
  if (name == "and_or_not" && depth < 2) {
    q_.shapes.insert("and_or_not");
    // Any condition but the query-level shapes, subqueries included; not the
    // "#" comparisons, which the language does not negate.
    auto inner = [&]() {
      for (;;) {
        int k = r.pick(16);
        k = k < 11 ? k : k + 3;
        if (shapes()[size_t(k)] != "hash") return k;
      }
    };
    Cond a = condition(s, depth + 1, inner()), b = condition(s, depth + 1, inner());
    switch (r.pick(3)) {
      case 0: return {"(" + a.sys + " OR " + b.sys + ")", "(" + a.ref + " OR " + b.ref + ")"};
      case 1: return {"NOT (" + a.sys + " OR " + b.sys + ")", "NOT (" + a.ref + " OR " + b.ref + ")"};
      default: return {"NOT (" + a.sys + " AND " + b.sys + ")", "NOT (" + a.ref + " AND " + b.ref + ")"};
    }
  }
  return comparison(s, shape);
}

Query Gen::query(int shape) {
  q_ = Query();
  host_no_ = alias_no_ = 0;
  correlated_ = false;
  const std::string& main = shapes()[size_t(shape)];
  q_.compnr = main == "other_company" || r.chance(15) ? 7 : base_;
  if (q_.compnr) q_.shapes.insert("other_company");
  // The tables: one, two on one driver, two on two drivers, or three.
  int ntab = 1 + r.pick(2);
  bool two_drivers = r.chance(40);
  if (main == "join_one_driver") ntab = 2, two_drivers = false;
  if (main == "join_two_drivers" || main == "order_by_joined" || main == "shared_variable") ntab = 2, two_drivers = true;
  if (main == "three_tables") ntab = 3;
  Scope s;
  if (ntab == 3) {
    for (const Tab& t : kTabs) s.tables.push_back({&t, std::string(1, t.letter)});
  } else if (ntab == 2) {
    if (two_drivers) {
      const int first = r.pick(2);
      s.tables.push_back({&kTabs[first], std::string(1, kTabs[first].letter)});
      s.tables.push_back({&kTabs[2], "c"});
      if (r.chance(50)) std::swap(s.tables[0], s.tables[1]);
    } else {
      s.tables.push_back({&kTabs[0], "a"});
      s.tables.push_back({&kTabs[1], "b"});
    }
  } else {
    int t = r.pick(3);
    // A combined column is of tqxdf001 or tqxdf003.
    if (t == 1 && (main == "combined_column" || main == "group_by_combined")) t = r.chance(50) ? 0 : 2;
    s.tables.push_back({&kTabs[t], std::string(1, kTabs[t].letter)});
  }
  std::set<int> drivers;
  for (auto& t : s.tables) drivers.insert(t.first->driver);
  if (s.tables.size() == 2) q_.shapes.insert(drivers.size() == 2 ? "join_two_drivers" : "join_one_driver");
  if (s.tables.size() == 3) q_.shapes.insert("three_tables");

  std::vector<std::string> sys_w, ref_w;
  // Company conditions name the companies of a table's rows.
  std::set<std::string> conditioned;
  if (main == "company_condition" || r.chance(8)) {
    q_.shapes.insert("company_condition");
    const auto& t = s.tables[size_t(r.pick(int(s.tables.size())))];
    conditioned.insert(t.second);
    if (r.chance(50)) {
      const int c = r.pick(2) ? 7 : base_;
      sys_w.push_back(t.second + "._compnr = " + std::to_string(c));
      ref_w.push_back(t.second + "._compnr = " + std::to_string(c));
    } else {
      const std::string both = "._compnr IN (" + std::to_string(base_) + ", 7)";
      sys_w.push_back(t.second + both);
      ref_w.push_back(t.second + both);
    }
  }
  for (auto& t : s.tables)
    if (!conditioned.count(t.second)) ref_w.push_back(company_of(t.second));
  // Join conditions keep the joins small.
  for (size_t i = 1; i < s.tables.size(); ++i) {
    const auto& x = s.tables[i - 1];
    const auto& y = s.tables[i];
    const bool kb = true;
    std::string on = r.chance(75) ? "kb" : "nm";
    if (!kb) on = "nm";
    const std::string op = r.chance(85) ? "=" : op_text(r.pick(6));
    sys_w.push_back(x.second + "." + on + " " + op + " " + y.second + "." + on);
    ref_w.push_back(x.second + "." + on + " " + op + " " + y.second + "." + on);
  }
  // One variable (or the current date) in the views of both drivers.
  if (main == "shared_variable") {
    q_.shapes.insert("shared_variable");
    if (r.chance(30)) {
      for (const auto& t : s.tables) {
        Scope one;
        one.tables.push_back(t);
        Cond c = dated(one);
        sys_w.push_back(c.sys);
        ref_w.push_back(c.ref);
      }
    } else {
      const bool str = r.chance(25);
      Ex h = host(str ? 'S' : 'N');
      for (const auto& t : s.tables) {
        Ex a = column(t, col_of(*t.first, str ? 's' : (h.kind == 'R' ? 'n' : 'i')));
        const std::string op = op_text(r.pick(6));
        sys_w.push_back(a.sys + " " + op + " " + h.sys);
        ref_w.push_back(a.ref + " " + op + " " + h.ref);
      }
      q_.shapes.insert("host_variable");
    }
  }
  const int terms = r.pick(3) + (main == "company_condition" || main == "company_column" ? 0 : 1);
  for (int i = 0; i < terms; ++i) {
    const int sh = i == 0 ? shape : r.pick(int(shapes().size()));
    Cond c = condition(s, 0, sh);
    sys_w.push_back(c.sys);
    ref_w.push_back(c.ref);
  }

  // The select list.
  const bool having_main = main == "having" || main == "having_variable";
  const bool grouped = main == "group_by" || having_main || main == "group_functions" ||
                       main == "group_by_combined" || main == "group_by_aggregated" || r.chance(15);
  std::vector<std::string> sys_items, ref_items, sys_group, ref_group;
  std::vector<std::string> sys_names;  // what ORDER BY names an item by
  std::vector<int> positions;          // an item's place in the written list (0: a part behind it)
  std::vector<Ex> aggregated;          // the columns of the group functions
  bool counts = true;                  // every group function is a COUNT
  auto add_item = [&](const std::string& sys, const std::string& ref, char kind, const std::string& order_name) {
    sys_items.push_back(sys + " :v" + std::to_string(q_.items.size() + 1));
    ref_items.push_back(ref);
    q_.items.push_back({kind});
    sys_names.push_back(order_name);
    positions.push_back(int(sys_items.size()));
  };
  // A combined column written without a variable: its parts (kb, nm) are
  // delivered behind the written items, in the order of the combined column;
  // its place counts for ORDER BY positions.
  struct Combined {
    std::string alias;
    int position;
  };
  std::vector<Combined> combined;
  std::set<std::string> combined_of;
  auto add_combined = [&]() {
    std::vector<std::string> with;
    for (const auto& t : s.tables)
      if (t.first->letter != 'b' && !combined_of.count(t.second)) with.push_back(t.second);
    if (with.empty()) return false;
    const std::string a = with[size_t(r.pick(int(with.size())))];
    combined_of.insert(a);
    q_.shapes.insert("combined_column");
    sys_items.push_back(a + ".kbn");
    combined.push_back({a, int(sys_items.size())});
    return true;
  };
  const bool with_combined = main == "combined_column" || main == "group_by_combined" || r.chance(8);
  if (grouped) {
    q_.shapes.insert("group_functions");
    if (main == "group_by_combined" || (with_combined && r.chance(50))) {
      // GROUP BY the combined column: by its parts.
      if (add_combined()) {
        q_.shapes.insert("group_by_combined");
        const std::string& a = combined.back().alias;
        sys_group.push_back(a + ".kbn");
        ref_group.push_back(a + ".kb");
        ref_group.push_back(a + ".nm");
      }
    }
    const int ng = main == "group_by" || having_main ? 1 + r.pick(2) : r.pick(3);
    // The parts of a combined column it groups by are in the list already.
    std::set<std::string> seen;
    for (const Combined& c : combined) seen.insert({c.alias + ".kb", c.alias + ".nm"});
    for (int i = 0; i < ng; ++i) {
      Ex g = any_column(s, '*');
      if (!seen.insert(g.sys).second) continue;
      add_item(g.sys, g.ref, g.kind, g.sys);
      sys_group.push_back(g.sys);
      ref_group.push_back(g.ref);
    }
    if (main == "group_by_aggregated" || r.chance(10)) {
      // GROUP BY a column that the list names only under MAX or SUM.
      Ex g = any_column(s, '*');
      if (seen.insert(g.sys).second) {
        q_.shapes.insert("group_by_aggregated");
        const bool sum = g.kind != 'S' && r.chance(50);
        counts = false;
        aggregated.push_back(g);
        const std::string pos = std::to_string(sys_items.size() + 1);
        add_item(std::string(sum ? "SUM(" : "MAX(") + g.sys + ")", std::string(sum ? "sum(" : "max(") + g.ref + ")",
                 g.kind, pos);
        sys_group.push_back(g.sys);
        ref_group.push_back(g.ref);
      }
    }
    if (!sys_group.empty()) q_.shapes.insert("group_by");
    const int na = 1 + r.pick(3);
    for (int i = 0; i < na; ++i) {
      const int f = r.pick(5);
      const std::string pos = std::to_string(sys_items.size() + 1);
      if (f == 0) {
        add_item("COUNT(*)", "count(*)", 'N', pos);
        continue;
      }
      counts = false;
      if (f <= 2) {
        Ex c = any_column(s, '*');
        aggregated.push_back(c);
        add_item(std::string(f == 1 ? "MIN(" : "MAX(") + c.sys + ")", std::string(f == 1 ? "min(" : "max(") + c.ref + ")",
                 c.kind, pos);
      } else {
        Ex c = any_column(s, 'n');
        aggregated.push_back(c);
        if (f == 3) add_item("SUM(" + c.sys + ")", "sum(" + c.ref + ")", c.kind, pos);
        else if (c.kind == 'R') add_item("AVG(" + c.sys + ")", "avg(" + c.ref + ")", 'R', pos);
        else add_item("AVG(" + c.sys + ")", "(sum(" + c.ref + ") / count(" + c.ref + "))", 'N', pos);
      }
    }
  } else {
    const int n = 1 + r.pick(3);
    std::set<std::string> seen;
    const int at = with_combined ? r.pick(n + 1) : -1;
    for (int i = 0; i <= n; ++i) {
      if (i == at) add_combined();
      if (i == n) break;
      Ex c = any_column(s, '*');
      if (!seen.insert(c.sys).second) continue;
      add_item(c.sys, c.ref, c.kind, c.sys);
    }
    if (main == "company_column" || r.chance(10)) {
      q_.shapes.insert("company_column");
      const auto& t = s.tables[size_t(r.pick(int(s.tables.size())))];
      add_item(t.second + "._compnr", t.second + "._compnr", 'N', t.second + "._compnr");
    }
  }
  // The parts of the combined columns, behind the written items.
  std::vector<std::vector<int>> combined_items;
  for (const Combined& c : combined) {
    combined_items.push_back({});
    for (const char* part : {"kb", "nm"}) {
      combined_items.back().push_back(int(q_.items.size()));
      ref_items.push_back(c.alias + "." + part);
      q_.items.push_back({part[0] == 'k' ? 'N' : 'S'});
      sys_names.push_back(c.alias + "." + part);
      positions.push_back(0);
    }
  }
  q_.parts = int(combined.size()) * 2;
  std::string having_sys, having_ref;
  if (!sys_group.empty() && (having_main || r.chance(30))) {
    q_.shapes.insert("having");
    // A group function over a column that a group function of the select list
    // names, or a COUNT; compared with a constant, a host variable or (for a
    // count or a date) the current date.
    const bool variable = main == "having_variable" || r.chance(35);
    if (variable) q_.shapes.insert("having_variable");
    std::vector<Ex> over;
    for (const Ex& a : aggregated) over.push_back(a);
    const int k = over.empty() ? 0 : r.pick(3);
    if (k == 0) {
      const int n = r.pick(3);
      Ex v{std::to_string(n), std::to_string(n), 'N'};
      if (variable) v = r.chance(30) ? current_date(n, 1) : host('N');
      having_sys = "COUNT(*) > " + v.sys;
      having_ref = "count(*) > " + v.ref;
    } else {
      Ex c = over[size_t(r.pick(int(over.size())))];
      const bool sum = k == 1 && c.kind != 'S';
      Ex v = constant(c.kind == 'S' ? 'S' : 'N');
      if (variable) {
        const bool date = c.sys.size() > 3 && c.sys.compare(c.sys.size() - 3, 3, ".dt") == 0 && !sum;
        v = date && r.chance(50) ? current_date(738000, 12) : host(c.kind == 'S' ? 'S' : c.kind);
      }
      const std::string op = op_text(r.pick(6));
      having_sys = std::string(sum ? "SUM(" : "MAX(") + c.sys + ") " + op + " " + v.sys;
      having_ref = std::string(sum ? "sum(" : "max(") + c.ref + ") COLLATE RTRIM " + op + " " + v.ref;
    }
  }
  // ORDER BY some items, by name or (a combined column always when it is
  // chosen) by their places in the list.
  std::vector<std::string> sys_order, ref_order;
  const bool by_position = main == "order_by_position" || r.chance(10);
  if (main == "order_by" || main == "order_by_joined" || by_position || r.chance(40)) {
    q_.shapes.insert("order_by");
    const int n = 1 + r.pick(2);
    std::set<int> used;
    for (int i = 0; i < n; ++i) {
      if (!combined.empty() && r.chance(by_position ? 50 : 25)) {
        // A combined column sorts by its parts.
        const int c = r.pick(int(combined.size()));
        bool again = false;
        for (int k : combined_items[size_t(c)]) again = again || !used.insert(k).second;
        if (again) continue;
        const bool desc = r.chance(40);
        q_.shapes.insert("order_by_position");
        sys_order.push_back((r.chance(70) ? std::to_string(combined[size_t(c)].position)
                                          : combined[size_t(c)].alias + ".kbn") +
                            (desc ? " DESC" : ""));
        for (int k : combined_items[size_t(c)]) q_.order.push_back({k, desc});
        continue;
      }
      int k = r.pick(int(q_.items.size()));
      if (main == "order_by_joined")
        for (size_t j = 0; j < sys_names.size(); ++j)
          if (sys_names[j].rfind("c.", 0) == 0) k = int(j);
      // A company column without a company condition is the query's company
      // number, which the client does not sort by (215).
      const std::string& nm = sys_names[size_t(k)];
      if (nm.size() > 8 && nm.compare(nm.size() - 8, 8, "._compnr") == 0 && !conditioned.count(nm.substr(0, nm.size() - 8)))
        continue;
      if (!used.insert(k).second) continue;
      if (sys_names[size_t(k)].rfind("c.", 0) == 0 && drivers.size() == 2) q_.shapes.insert("order_by_joined");
      const bool desc = r.chance(40);
      std::string by = sys_names[size_t(k)];
      if (by_position && positions[size_t(k)] > 0) {
        by = std::to_string(positions[size_t(k)]);
        q_.shapes.insert("order_by_position");
      }
      sys_order.push_back(by + (desc ? " DESC" : ""));
      q_.order.push_back({k, desc});
    }
  }
  std::vector<std::string> from_sys;
  for (auto& t : s.tables) from_sys.push_back(std::string(t.first->name) + " " + t.second);
  q_.sys = "SELECT " + join(sys_items, ", ") + " FROM " + join(from_sys, ", ");
  if (!sys_w.empty()) q_.sys += " WHERE " + join(sys_w, " AND ");
  if (!sys_group.empty()) q_.sys += " GROUP BY " + join(sys_group, ", ");
  if (!having_sys.empty()) q_.sys += " HAVING " + having_sys;
  if (!sys_order.empty()) q_.sys += " ORDER BY " + join(sys_order, ", ");
  const std::string ref_from = " FROM " + join(from_sys, ", ") + " WHERE " + join(ref_w, " AND ");
  q_.ref = "SELECT " + join(ref_items, ", ") + ref_from;
  if (!ref_group.empty()) q_.ref += " GROUP BY " + join(ref_group, ", ");
  // Group functions without GROUP BY over no rows give a row only when every
  // item is a COUNT (then 0), wherever they are grouped.
  if (grouped && ref_group.empty() && !counts) having_ref = "count(*) > 0";
  if (!having_ref.empty()) q_.ref += " HAVING " + having_ref;
  return q_;
}

// An UPDATE or DELETE on the shared driver's tables, with its subquery on the
// same driver. shape % 3 chooses the subquery; shape / 3 % 3 what is read
// back: the table whole, group functions over its columns (by the driver, or
// on the client joined with the other driver's table), or, after an UPDATE
// that sets tqxdf002.qt to a value near 2^31 / 2 or past it, sums of that
// column by the driver or on the client.
Query Gen::change(int shape) {
  q_ = Query();
  host_no_ = alias_no_ = 0;
  correlated_ = false;
  q_.change = true;
  q_.compnr = r.chance(20) ? 7 : base_;
  const int read = shape / 3 % 3;
  const Tab& t = read == 2 ? kTabs[1] : kTabs[r.pick(2)];
  const std::string a = t.name;  // the statement names its table without alias
  Scope s;
  s.tables.push_back({&t, a});
  std::vector<std::string> sys_w, ref_w;
  // Subqueries on the same driver: the whole statement goes to one driver.
  const int kind = shape % 3;
  // Before group functions are read back, often a range of keys (the rows
  // with NULLs have the keys 0 and -1), which no NULL keeps out.
  const bool by_key = read == 1 && r.chance(40);
  if (by_key) {
    q_.shapes.insert("key_range");
    const std::string k = a + "." + t.key + " <= " + std::to_string(r.pick(13));
    sys_w.push_back(k);
    ref_w.push_back(k);
  } else if (r.chance(85)) {
    const Tab& u = kTabs[t.name == std::string("tqxdf001") ? 1 : 0];
    const std::string b = alias(u);
    const std::string from = " FROM " + std::string(u.name) + " " + b;
    std::string corr_sys, corr_ref = " WHERE " + b + "._compnr = " + std::to_string(q_.compnr);
    if (kind != 0 || r.chance(50)) {
      corr_sys = " WHERE " + b + ".kb = " + a + ".kb";
      corr_ref += " AND " + b + ".kb = " + a + ".kb";
      q_.shapes.insert("correlated");
    }
    if (kind == 0) {
      q_.shapes.insert("in_subquery");
      const bool neg = r.chance(30);
      sys_w.push_back(a + ".kb" + (neg ? " NOT IN " : " IN ") + "(SELECT " + b + ".kb" + from + corr_sys + ")");
      ref_w.push_back(a + ".kb" + (neg ? " NOT IN " : " IN ") + "(SELECT " + b + ".kb" + from + corr_ref + " AND " + b +
                      ".kb IS NOT NULL)");
    } else if (kind == 1) {
      q_.shapes.insert("exists");
      const bool neg = r.chance(30);
      sys_w.push_back(std::string(neg ? "NOT " : "") + "EXISTS (SELECT " + b + ".kb" + from + corr_sys + ")");
      ref_w.push_back(std::string(neg ? "NOT " : "") + "EXISTS (SELECT 1" + from + corr_ref + ")");
    } else {
      q_.shapes.insert("one_value_subquery");
      sys_w.push_back(a + ".qt >= (SELECT MIN(" + b + ".qt)" + from + corr_sys + ")");
      ref_w.push_back(a + ".qt >= (SELECT min(" + b + ".qt)" + from + corr_ref + ")");
    }
  }
  if (!by_key && r.chance(60)) {
    Cond c = comparison(s, 0);
    sys_w.push_back(c.sys);
    ref_w.push_back(c.ref);
  }
  ref_w.push_back(a + "._compnr = " + std::to_string(q_.compnr));
  const std::string sw = sys_w.empty() ? "" : " WHERE " + join(sys_w, " AND ");
  if (read != 2 && r.chance(50)) {
    q_.shapes.insert("delete");
    q_.sys = "DELETE FROM " + a + sw;
    q_.ref = "DELETE FROM " + a + " WHERE " + join(ref_w, " AND ");
  } else {
    q_.shapes.insert("update");
    // A column outside key 1, set to a value that fits it.
    std::string col, val;
    if (t.name == std::string("tqxdf001")) {
      static const char* cols[] = {"qt", "nm", "am", "bt"};
      col = cols[r.pick(4)];
    } else {
      static const char* cols[] = {"qt", "nm", "am"};
      col = cols[r.pick(3)];
    }
    if (col == "nm") val = quote(r.of(kNames));
    else if (col == "am") val = "2.75";
    else if (col == "bt") val = "200";
    else val = std::to_string(r.pick(9) - 4);
    if (read == 2) {
      static const char* wide[] = {"1500000000", "-1500000000", "2147483647", "-2147483647", "1100000000",
                                   "-1100000001"};
      col = "qt";
      val = wide[r.pick(6)];
    }
    q_.sys = "UPDATE " + a + " SET " + col + " = " + val + sw;
    q_.ref = "UPDATE " + a + " SET " + col + " = " + val + " WHERE " + join(ref_w, " AND ");
  }
  std::vector<std::string> sys_items, ref_items;
  auto item = [&](const std::string& sys, const std::string& ref, char kind) {
    sys_items.push_back(sys + " :v" + std::to_string(sys_items.size() + 1));
    ref_items.push_back(ref);
    q_.items.push_back({kind});
  };
  const std::string company = std::to_string(q_.compnr);
  if (read == 0) {
    // The table read back whole.
    for (const Col& c : t.cols)
      item(a + "." + c.name, a + "." + c.name, c.kind == 'S' ? 'S' : c.kind == 'D' ? 'R' : 'N');
    q_.sys_read = "SELECT " + join(sys_items, ", ") + " FROM " + a;
    q_.ref_read = "SELECT " + join(ref_items, ", ") + " FROM " + a + " WHERE " + a + "._compnr = " + company;
    return q_;
  }
  // Group functions by the driver (one table) or on the client (joined with
  // the other driver's table), with or without a group key of that table.
  const bool two = r.chance(50);
  const bool keyed = two && r.chance(40);
  const std::string tables = " FROM " + a + " x" + (two ? ", tqxdf003 c" : "");
  const std::string sys_from = tables + (two ? " WHERE x.kb = c.kb" : "");
  const std::string ref_from = tables + " WHERE x._compnr = " + company +
                               (two ? " AND c._compnr = " + company + " AND x.kb = c.kb" : "");
  if (keyed) item("c.nm", "c.nm", 'S');
  bool counts = true;  // every item a COUNT
  if (read == 1) {
    // What the change left, NULLs among it (the company with NULLs).
    q_.shapes.insert("aggregate_read");
    const int n = 1 + r.pick(4);
    for (int i = 0; i < n; ++i) {
      const Col& c = t.cols[size_t(r.pick(int(t.cols.size())))];
      const std::string x = std::string("x.") + c.name;
      const int f = r.pick(c.kind == 'S' ? 2 : c.kind == 'D' ? 3 : 4);
      counts = false;
      if (f == 0) item("MIN(" + x + ")", "min(" + x + ")", c.kind == 'S' ? 'S' : c.kind == 'D' ? 'R' : 'N');
      else if (f == 1) item("MAX(" + x + ")", "max(" + x + ")", c.kind == 'S' ? 'S' : c.kind == 'D' ? 'R' : 'N');
      else if (c.kind == 'D') item("AVG(" + x + ")", "avg(" + x + ")", 'R');
      else if (f == 2) item("AVG(" + x + ")", "(sum(" + x + ") / count(" + x + "))", 'N');
      else item("SUM(" + x + ")", "sum(" + x + ")", 'N');
    }
    if (r.chance(40)) item("COUNT(*)", "count(*)", 'N');
  } else {
    // Sums past 32 bits: the driver refuses a sum that does not fit its
    // column with 205, and so does the client.
    q_.shapes.insert("sum_past_32_bits");
    q_.shapes.insert(two ? "sum_past_32_bits_two_drivers" : "sum_past_32_bits_one_driver");
    if (!keyed && !two && r.chance(50)) item("x.nm", "x.nm", 'S');
    q_.sum_item = int(q_.items.size());
    item("SUM(x.qt)", "sum(x.qt)", 'N');
    counts = false;
    if (r.chance(50)) item("AVG(x.qt)", "(sum(x.qt) / count(x.qt))", 'N');
    if (r.chance(50)) item("COUNT(*)", "count(*)", 'N');
  }
  std::string group, ref_group;
  if (keyed) group = " GROUP BY c.nm";
  if (sys_items.size() > 0 && ref_items[0] == "x.nm") group = " GROUP BY x.nm";
  ref_group = group;
  if (!group.empty() && r.chance(30)) {
    group += " HAVING COUNT(*) > 1";
    ref_group += " HAVING count(*) > 1";
  } else if (group.empty() && !counts) {
    // Group functions without GROUP BY over no rows give a row only when
    // every item is a COUNT.
    ref_group = " HAVING count(*) > 0";
  }
  q_.sys_read = "SELECT " + join(sys_items, ", ") + sys_from + group;
  q_.ref_read = "SELECT " + join(ref_items, ", ") + ref_from + ref_group;
  return q_;
}

// ---- running -------------------------------------------------------------------

// The client's error reports of the query in hand.
std::string reported;
void error_report(int, const char* text) {
  reported += text ? text : "";
  reported += "; ";
}

// A delivered row: one text per select item.
using Row = std::vector<std::string>;
std::vector<Row> fetched;
Row current;
std::vector<Item> current_items;

// The items without a variable (the parts of a combined column) come behind
// the others, in the order the client asks for them.
int next_part = 0;
void* crt_extvar(const char* name, uint8_t*, void*, int32_t*, int32_t) {
  // Every other item has a target :vN.
  if (name[0] != 'v') return next_part > 0 ? reinterpret_cast<void*>(intptr_t(next_part++)) : nullptr;
  return reinterpret_cast<void*>(intptr_t(atoi(name + 1)));
}

std::string number_text(double d) {
  char b[40];
  snprintf(b, sizeof b, "%.12g", d == 0 ? 0.0 : d);
  return b;
}

void put_extvar(void* h, const void* src, int type, int size, const int32_t*) {
  const size_t i = size_t(intptr_t(h)) - 1;
  if (i >= current.size()) return;
  const auto* p = static_cast<const uint8_t*>(src);
  std::string v;
  if (type == 6 || type == 14) {
    v.assign(static_cast<const char*>(src), size_t(size));
    v.erase(v.find_last_not_of(' ') + 1);
  } else if (type == 4 || type == 5) {
    uint64_t bits = 0;
    double d;
    if (size == 4) {
      uint32_t b = 0;
      for (int k = 0; k < 4; ++k) b |= uint32_t(p[k]) << (8 * k);
      float f;
      memcpy(&f, &b, 4);
      d = f;
    } else {
      for (int k = 0; k < 8; ++k) bits |= uint64_t(p[k]) << (8 * k);
      memcpy(&d, &bits, 8);
    }
    v = number_text(d);
  } else {
    int64_t x = 0;
    for (int k = 0; k < size; ++k) x = x << 8 | p[k];
    if (type != 1 && type != 11) {
      if (size == 2) x = int16_t(x);
      if (size == 4) x = int32_t(x);
    }
    v = current_items[i].kind == 'R' ? number_text(double(x)) : std::to_string(x);
  }
  current[i] = v;
}

// A value of the reference as the client would deliver it (NULL as its filler).
std::string ref_text(sqlite3_stmt* st, int c, char kind) {
  switch (sqlite3_column_type(st, c)) {
    case SQLITE_NULL: return kind == 'S' ? "" : "0";
    case SQLITE_INTEGER:
      return kind == 'R' ? number_text(double(sqlite3_column_int64(st, c))) : std::to_string(sqlite3_column_int64(st, c));
    case SQLITE_FLOAT:
      return kind == 'N' ? std::to_string(int64_t(std::trunc(sqlite3_column_double(st, c))))
                         : number_text(sqlite3_column_double(st, c));
    default: {
      std::string v = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
      v.erase(v.find_last_not_of(' ') + 1);
      return v;
    }
  }
}

std::string rows_text(const std::vector<Row>& rows) {
  std::string s;
  for (const Row& r : rows) {
    s += "  |";
    for (const std::string& v : r) s += v + "|";
    s += "\n";
  }
  return s.empty() ? "  (no rows)\n" : s;
}

// -1, 0, 1 by the comparison rules of the item's kind.
int compare_item(const std::string& a, const std::string& b, char kind) {
  if (kind == 'S') {
    // Blank padded, byte by byte.
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      const uint8_t x = i < a.size() ? uint8_t(a[i]) : ' ', y = i < b.size() ? uint8_t(b[i]) : ' ';
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
  const double x = atof(a.c_str()), y = atof(b.c_str());
  return x < y ? -1 : x > y ? 1 : 0;
}

class Diff : public ::testing::Test {
 protected:
  // One installation, one logon and one session for the whole suite: a
  // process logs on once.
  static void SetUpTestSuite() {
    inst_ = new testsupport::TempInstall("qdiff", {"lib", "dict"});
    inst_->mkdir("data");
    one_ = inst_->path() + "/data/one.db";
    two_ = inst_->path() + "/data/two.db";
    testsupport::write_file(inst_->path() + "/lib/tabledef6.2",
                            "tqxdf001,tqxdf002:*:oracle(${TSE}/data/one.db)\ntqxdf003:*:informix(${TSE}/data/two.db)\n");
    unsetenv("DBDRIVER_LOG");
    unsetenv("DBDRIVER_SWITCHES");
    unsetenv("DBDRIVER_TARGET");
    // The drivers count their requests (read by the tests of exchanges).
    counts_file_ = inst_->path() + "/data/counts";
    setenv("DBDRIVER_COUNTS", counts_file_.c_str(), 1);
    if (sqlite3_open(":memory:", &ref_) != SQLITE_OK) return;
    sqlite3_create_function(ref_, "lm_regexp", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, f_regexp, nullptr, nullptr);
    // This SQLite's automatic indexes miss rows of a blank-padded string equality.
    if (!exec(ref_, "PRAGMA automatic_index=OFF") || !fill()) return;
    user_info.usertype = 'S';
    strcpy(user_info.pacc, "Install");
    if (tdb_logon("tester") != 0) {
      setup_error_ = "logon failed, tdb_errno " + std::to_string(tdb_errno);
      return;
    }
    strcpy(user_info.pacc, "b61");
    init_local_dd();
    id_ = tdb_start_session("lanmor");
    if (id_ <= 0) {
      setup_error_ = "no session, tdb_errno " + std::to_string(tdb_errno);
      return;
    }
    sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func_t>(crt_extvar));
    sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func_t>(put_extvar));
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func_t>(error_report));
    ready_ = true;
  }
  static void TearDownTestSuite() {
    if (id_ > 0) tdb_stop_session(id_);
    tdb_logoff();
    unsetenv("DBDRIVER_COUNTS");
    drivercounts::unmap(counts_);
    counts_ = nullptr;
    sqlite3_close(ref_);
    delete inst_;
    inst_ = nullptr;
    ref_ = nullptr;
    id_ = 0;
    ready_ = false;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << setup_error_;
    alarm(900);  // drivers that stop answering end the test
    const char* seed = getenv("LANMOR_DIFF_SEED");
    const char* count = getenv("LANMOR_DIFF_COUNT");
    seed_ = seed && *seed ? strtoull(seed, nullptr, 10) : 20240537;
#ifdef NDEBUG
    count_ = 3000;
#else
    count_ = 600;  // the sanitizer build
#endif
    if (count && *count) count_ = atoi(count);
  }
  void TearDown() override { alarm(0); }

  static bool exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return true;
    setup_error_ = std::string(err ? err : "") + "\n" + sql;
    ADD_FAILURE() << setup_error_;
    sqlite3_free(err);
    return false;
  }

  // Inserts rows of table t into the reference and into its driver's file
  // (no INSERT once ok is false; ok false after a failed one), the values
  // drawn from g: in company 0, 24, 10 or 18 rows (half in company 7) with
  // keys from 1; or, special, four (two in company 7) with the keys after
  // those, whose strings spell words of the language or hold the marks of
  // patterns.
  static void insert_rows(Rng& g, const Tab& t, bool special, sqlite3* const files[2], bool& ok) {
    std::string ref_rows, file_rows;
    for (int company : kCompanies) {
      const int n = (t.letter == 'a' ? 24 : t.letter == 'b' ? 10 : 18) / (company ? 2 : 1);
      const int first = special ? n + 1 : 1, last = special ? n + (company ? 2 : 4) : n;
      for (int k = first; k <= last; ++k) {
        std::string rv, fv;
        for (const Col& c : t.cols) {
          Val v = make_value(g, c, std::string(c.name) == t.key ? k : 0);
          if (special && c.kind == 'S') {
            const std::string s = g.of(c.width == 4 ? kSpecialNames : kSpecialTexts);
            std::string padded = s;
            padded.resize(size_t(c.width), ' ');
            v = Val{quote(padded), quote(g.chance(50) ? s : padded)};
          }
          rv += v.ref + ", ";
          fv += v.stored + ", ";
        }
        ref_rows += (ref_rows.empty() ? "" : ", ") + ("(" + rv + std::to_string(company) + ")");
        file_rows += (file_rows.empty() ? "" : ", ") + ("(" + fv + std::to_string(company) + ")");
      }
    }
    ok = ok && exec(ref_, "INSERT INTO " + std::string(t.name) + " VALUES " + ref_rows);
    ok = ok && exec(files[t.driver], "INSERT INTO " + std::string(t.name) + " VALUES " + file_rows);
  }

  // Company 3 holds company 0's rows and, behind them, rows with NULLs drawn
  // from g: the keys 0 and -1 (first in key order, so first in their groups)
  // and two after the others; every column but the key NULL by chance, all
  // of the first row's. Only the queries over NULLs read company 3. Company 6
  // has the same rows but none of tqxdf002.
  static void insert_null_rows(Rng& g, const Tab& t, sqlite3* const files[2], bool& ok) {
    std::string cols;
    for (const Col& c : t.cols) cols += std::string(c.name) + ", ";
    const std::string copy = "INSERT INTO " + std::string(t.name) + " SELECT " + cols + std::to_string(kNullCompany) +
                             " FROM " + t.name + " WHERE _compnr = 0";
    ok = ok && exec(ref_, copy) && exec(files[t.driver], copy);
    const int n = t.letter == 'a' ? 24 : t.letter == 'b' ? 10 : 18;
    std::string rows;
    const int keys[] = {0, -1, n + 5, n + 6};
    for (size_t i = 0; i < 4; ++i) {
      std::string v;
      for (const Col& c : t.cols) {
        const bool key = std::string(c.name) == t.key;
        const bool null = !key && (i == 0 || g.chance(50));
        const Val x = make_value(g, c, 0);
        v += (null ? std::string("NULL") : key ? std::to_string(keys[i]) : x.ref) + ", ";
      }
      rows += (rows.empty() ? "" : ", ") + ("(" + v + std::to_string(kNullCompany) + ")");
    }
    ok = ok && exec(ref_, "INSERT INTO " + std::string(t.name) + " VALUES " + rows);
    ok = ok && exec(files[t.driver], "INSERT INTO " + std::string(t.name) + " VALUES " + rows);
    if (t.letter == 'b') return;
    const std::string empty = "INSERT INTO " + std::string(t.name) + " SELECT " + cols +
                              std::to_string(kEmptyCompany) + " FROM " + t.name + " WHERE _compnr = " +
                              std::to_string(kNullCompany);
    ok = ok && exec(ref_, empty) && exec(files[t.driver], empty);
  }

  // The rows: the same in every run, whatever the seed of the queries.
  static bool fill() {
    Rng r(537);
    sqlite3* files[2] = {nullptr, nullptr};
    const bool opened = sqlite3_open(one_.c_str(), &files[0]) == SQLITE_OK && sqlite3_open(two_.c_str(), &files[1]) == SQLITE_OK;
    bool ok = opened;
    for (const Tab& t : kTabs) {
      std::string ref_cols, file_cols;
      for (const Col& c : t.cols) {
        const char* type = c.kind == 'S' ? "TEXT" : c.kind == 'D' ? "REAL" : "INTEGER";
        ref_cols += std::string(c.name) + " " + type + (c.kind == 'S' ? " COLLATE RTRIM" : "") + ", ";
        file_cols += std::string(c.name) + " " + type + ", ";
      }
      ok = ok && exec(ref_, "CREATE TABLE " + std::string(t.name) + " (" + ref_cols + "_compnr INTEGER)");
      ok = ok && exec(files[t.driver], "CREATE TABLE " + std::string(t.name) + " (" + file_cols + "_compnr INTEGER)");
      insert_rows(r, t, false, files, ok);
    }
    // Rows whose strings spell words of the language or hold the marks of
    // patterns, behind the others (which stay as they were): four in company
    // 0, two in company 7, with keys after the others'.
    Rng x(538);
    for (const Tab& t : kTabs) insert_rows(x, t, true, files, ok);
    // Rows with NULLs in join keys, group functions' columns and sets, behind
    // the others.
    Rng z(539);
    for (const Tab& t : kTabs) insert_null_rows(z, t, files, ok);
    // A row of a company no generated query reads, with a NULL in the file.
    const char* null_row = "INSERT INTO tqxdf003 VALUES (1, 1, NULL, 'x           ', NULL, 738000, 5)";
    ok = ok && exec(ref_, null_row) && exec(files[1], null_row);
    sqlite3_close(files[0]);
    sqlite3_close(files[1]);
    if (!opened) setup_error_ = "the driver files do not open";
    return ok;
  }

  // The client's rows of a SELECT; false with the reason.
  bool client_rows(const Query& q, const std::string& text, std::vector<Row>* out, std::string* why) {
    reported.clear();
    next_part = q.parts ? int(q.items.size()) - q.parts + 1 : 0;
    SqlId* h = sql_parse(text.c_str(), id_, 0);
    if (!h) {
      *why = "parse failed, tdb_errno " + std::to_string(tdb_errno) + ": " + reported;
      return false;
    }
    for (const Host& v : q.hosts) {
      int rc;
      if (v.kind == 'L') {
        const int32_t x = int32_t(v.l);
        rc = sql_wh_bind(h, v.name.c_str(), 3, 4, &x);
      } else if (v.kind == 'D') {
        rc = sql_wh_bind(h, v.name.c_str(), 5, 8, &v.d);
      } else {
        const char* p = v.s.c_str();
        rc = sql_wh_bind(h, v.name.c_str(), 6, int(v.s.size()), &p);
      }
      if (rc != 0) {
        *why = "bind of " + v.name + " failed";
        sql_close(h);
        return false;
      }
    }
    fetched.clear();
    current_items = q.items;
    bool ok = sql_exec(h, int16_t(q.compnr)) == 0;
    while (ok) {
      current.assign(q.items.size(), "?");
      if (sql_fetch(h) != 0) {
        ok = tdb_errno == 110 || tdb_errno == 111;
        break;
      }
      fetched.push_back(current);
    }
    // A query that succeeds reports no error.
    if (ok && !reported.empty()) {
      *why = "succeeded, but reported: " + reported;
      ok = false;
    } else if (!ok) {
      int32_t e = 0;
      const char* m = nullptr;
      sql_get_error(h, &e, &m);
      *why = "failed: tdb_errno " + std::to_string(tdb_errno) + " error " + std::to_string(e) + " " + (m ? m : "") +
             (reported.empty() ? "" : " (" + reported + ")");
    }
    sql_close(h);
    *out = fetched;
    return ok;
  }

  bool ref_rows(const Query& q, const std::string& sql, std::vector<Row>* out, std::string* why) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(ref_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      *why = std::string("reference: ") + sqlite3_errmsg(ref_);
      sqlite3_finalize(st);
      return false;
    }
    int rc;
    ref_nulls_.clear();
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      Row r;
      std::vector<bool> nulls;
      for (size_t i = 0; i < q.items.size(); ++i) {
        r.push_back(ref_text(st, int(i), q.items[i].kind));
        nulls.push_back(sqlite3_column_type(st, int(i)) == SQLITE_NULL);
      }
      out->push_back(r);
      ref_nulls_.push_back(nulls);
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) *why = std::string("reference: ") + sqlite3_errmsg(ref_);
    return rc == SQLITE_DONE;
  }

  // One query: empty when both sides agree, else what differs.
  std::string run(const Query& q) {
    std::vector<Row> mine, want;
    std::string why;
    const std::string sys = q.change ? q.sys_read : q.sys;
    if (q.change) {
      // The change in both, the table read back, both undone.
      SqlId* h = sql_parse(q.sys.c_str(), id_, 0);
      if (!h) return "parse failed, tdb_errno " + std::to_string(tdb_errno);
      const int rc = sql_exec(h, int16_t(q.compnr));
      int32_t e = 0;
      const char* m = nullptr;
      sql_get_error(h, &e, &m);
      const std::string msg = m ? m : "";
      sql_close(h);
      if (rc != 0) {
        tdb_exec_db(TRN_ABORT_TRANS, id_);
        return "exec failed: tdb_errno " + std::to_string(tdb_errno) + " error " + std::to_string(e) + " " + msg;
      }
      exec(ref_, "SAVEPOINT diff");
      exec(ref_, q.ref);
      const bool mine_ok = client_rows(q, q.sys_read, &mine, &why);
      std::string ref_why;
      const bool ref_ok = ref_rows(q, q.ref_read, &want, &ref_why);
      exec(ref_, "ROLLBACK TO diff");
      exec(ref_, "RELEASE diff");
      if (tdb_exec_db(TRN_ABORT_TRANS, id_) != 0) return "abort failed: " + std::to_string(tdb_errno);
      if (!ref_ok) return ref_why;
      bool wide = false;
      if (q.sum_item >= 0)
        for (const Row& w : want) {
          const long long v = std::stoll(w[size_t(q.sum_item)]);
          wide = wide || v > INT32_MAX || v < INT32_MIN;
        }
      // A sum that does not fit its column: the driver's 205, whoever groups.
      if (wide) {
        if (mine_ok) return "a sum past 32 bits delivered";
        return why.rfind("failed: tdb_errno 205 error 205 ", 0) == 0 ? "" : why;
      }
      if (!mine_ok) return why;
    } else {
      if (!client_rows(q, sys, &mine, &why)) return why;
      if (!ref_rows(q, q.ref, &want, &why)) return why;
    }
    // Where ORDER BY decides, the client's rows are in its order. A NULL
    // (delivered as its filler) sorts before every value where the driver
    // sorts and after them where the client does: the order items of the
    // client's rows are then those of the reference's rows in one of the two
    // orders.
    bool null_keys = false;
    for (const std::vector<bool>& n : ref_nulls_)
      for (auto& [k, desc] : q.order) null_keys = null_keys || n[size_t(k)];
    if (null_keys && !q.change) {
      std::vector<Row> a = mine, b = want;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      if (a != b) return "rows differ";
      auto keys_of = [&](const std::vector<Row>& rows) {
        std::vector<Row> ks;
        for (const Row& r : rows) {
          Row k;
          for (auto& [c, desc] : q.order) k.push_back(r[size_t(c)]);
          ks.push_back(k);
        }
        return ks;
      };
      bool one = false;
      for (bool nulls_low : {true, false}) {
        std::vector<size_t> at(want.size());
        for (size_t i = 0; i < at.size(); ++i) at[i] = i;
        std::stable_sort(at.begin(), at.end(), [&](size_t x, size_t y) {
          for (auto& [c, desc] : q.order) {
            const bool nx = ref_nulls_[x][size_t(c)], ny = ref_nulls_[y][size_t(c)];
            int d = nx != ny ? ((nx == nulls_low) ? -1 : 1)
                             : nx ? 0 : compare_item(want[x][size_t(c)], want[y][size_t(c)], q.items[size_t(c)].kind);
            if (desc) d = -d;
            if (d) return d < 0;
          }
          return false;
        });
        std::vector<Row> sorted;
        for (size_t i : at) sorted.push_back(want[i]);
        one = one || keys_of(sorted) == keys_of(mine);
      }
      if (!one) return "rows out of order (NULLs first or last)";
    } else {
      for (size_t i = 1; i < mine.size(); ++i)
        for (auto& [k, desc] : q.order) {
          const int c = compare_item(mine[i - 1][size_t(k)], mine[i][size_t(k)], q.items[size_t(k)].kind);
          if (c == 0) continue;
          if ((c > 0) != desc) return "rows out of order at row " + std::to_string(i + 1);
          break;
        }
    }
    std::vector<Row> a = mine, b = want;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) return "rows differ";
    return "";
  }

  // Runs count queries from the seed; every shape appears.
  // Over the rows of a company (0, the rows with NULLs, or those with an empty table).
  void run_all(bool changes, int company = 0) {
    Gen g(seed_ + (changes ? 1 : 0) + uint64_t(company), date_num(), company);
    std::set<std::string> seen;
    int failures = 0;
    const int n = changes ? std::max(count_ / 10, 30) : count_;
    for (int i = 0; i < n && failures < 10; ++i) {
      const int shape = i % int(changes ? 9 : Gen::shapes().size());
      const Query q = changes ? g.change(shape) : g.query(shape);
      seen.insert(q.shapes.begin(), q.shapes.end());
      const std::string d = run(q);
      if (d.empty()) continue;
      ++failures;
      std::vector<Row> mine, want;
      std::string why;
      client_rows(q, q.change ? q.sys_read : q.sys, &mine, &why);
      ref_rows(q, q.change ? q.ref_read : q.ref, &want, &why);
      ADD_FAILURE() << "seed " << seed_ << " query " << i << ": " << d << "\n  " << q.sys << "\n  reference: " << q.ref
                    << (q.compnr ? "\n  company " + std::to_string(q.compnr) : "") << "\n client:\n"
                    << rows_text(mine) << " reference:\n" << rows_text(want);
    }
    if (failures == 0 && !changes) {
      for (const std::string& s : Gen::shapes()) EXPECT_TRUE(seen.count(s)) << "shape " << s << " never made";
    }
    if (failures == 0 && changes) {
      for (const char* s : {"update", "delete", "in_subquery", "exists", "one_value_subquery", "correlated",
                            "aggregate_read", "sum_past_32_bits_one_driver", "sum_past_32_bits_two_drivers"})
        EXPECT_TRUE(seen.count(s)) << "shape " << s << " never made";
    }
  }

  // A query over the rows with NULLs (company 3) agrees with the reference,
  // which finds rows.
  struct RetryCase {
    const char* sys;
    const char* ref;  // the key, then the ORDER BY columns
    int keys;         // ORDER BY columns
    const char* kinds;
    bool last_null_only = false;
  };
  // Saves a retry point on every row of each case in turn and retries: the
  // rows after it (from it on under REPEAT LAST ROW) in the reference's order.
  // With last_null_only, only the points whose last ORDER BY value is NULL.
  void retry_cases(const std::vector<RetryCase>& cases) {
    for (const RetryCase& c : cases) {
      const bool repeat = strstr(c.sys, "REPEAT") != nullptr;
      // The reference's rows in order: the key, and the ORDER BY values (NULL as "N").
      std::vector<std::pair<std::string, std::string>> ref;
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(ref_, c.ref, -1, &st, nullptr), SQLITE_OK) << c.ref;
      bool nulls = false;
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::string key;
        for (int i = 1; i <= c.keys; ++i) {
          const bool null = sqlite3_column_type(st, i) == SQLITE_NULL;
          nulls |= null;
          key += null ? std::string("N|") : "v" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))) + "|";
        }
        ref.emplace_back(std::to_string(sqlite3_column_int64(st, 0)), key);
      }
      sqlite3_finalize(st);
      ASSERT_TRUE(nulls) << c.ref;
      Query q;
      for (const char* k = c.kinds; *k; ++k) q.items.push_back({*k});
      for (size_t at = 0; at < ref.size(); ++at) {
      const std::string& key = ref[at].second;
      if (c.last_null_only && key.compare(key.size() - 2, 2, "N|") != 0) continue;
        // What the retry must give: the rows after the saved key, or from it on.
        size_t from = at;
        while (from > 0 && ref[from - 1].second == ref[at].second) --from;
        size_t past = at;
        while (past + 1 < ref.size() && ref[past + 1].second == ref[at].second) ++past;
        std::vector<std::string> want;
        for (size_t i = repeat ? from : past + 1; i < ref.size(); ++i) want.push_back(ref[i].first);
        reported.clear();
        SqlId* h = sql_parse(c.sys, id_, 0);
        ASSERT_NE(h, nullptr) << reported;
        current_items = q.items;
        next_part = 0;
        ASSERT_EQ(sql_exec(h, int16_t(kNullCompany)), 0) << reported;
        std::vector<std::string> first;
        for (size_t i = 0; i <= at; ++i) {
          current.assign(q.items.size(), "?");
          ASSERT_EQ(sql_fetch(h), 0) << c.sys << " row " << i;
          first.push_back(current[0]);
        }
        // The saved row is the reference's (same key; the rows of one key may come in any order).
        EXPECT_EQ(std::count_if(ref.begin() + long(from), ref.begin() + long(past) + 1,
                                [&](const auto& r) { return r.first == first.back(); }),
                  1)
            << c.sys << " row " << at;
        ASSERT_EQ(sql_save_rpoint(h), 0);
        ASSERT_EQ(sql_retry(h), 0) << reported;
        std::vector<std::string> got;
        for (;;) {
          current.assign(q.items.size(), "?");
          if (sql_fetch(h) != 0) break;
          got.push_back(current[0]);
        }
        // A retry without a new point starts from the same one again.
        ASSERT_EQ(sql_retry(h), 0) << reported;
        std::vector<std::string> again;
        for (;;) {
          current.assign(q.items.size(), "?");
          if (sql_fetch(h) != 0) break;
          again.push_back(current[0]);
        }
        sql_close(h);
        std::sort(again.begin(), again.end());
        std::vector<std::string> a = got, b = want;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << c.sys << " saved on row " << at << " key " << ref[at].second;
        EXPECT_EQ(again, b) << c.sys << " retried again, saved on row " << at << " key " << ref[at].second;
        // In order: each row's key not before the one before it.
        std::vector<size_t> pos;
        for (const std::string& k : got)
          for (size_t i = 0; i < ref.size(); ++i)
            if (ref[i].first == k) pos.push_back(i);
        for (size_t i = 1; i < pos.size(); ++i)
          EXPECT_TRUE(pos[i - 1] < pos[i] || ref[pos[i - 1]].second == ref[pos[i]].second) << c.sys << " at " << at;
      }
    }
  }

  void expect_null_case(const char* sys, const char* ref, const char* kinds) {
    Query q;
    q.sys = sys;
    q.ref = ref;
    q.compnr = kNullCompany;
    for (const char* k = kinds; *k; ++k) q.items.push_back({*k});
    if (const std::string d = run(q); !d.empty()) report_difference(q, d);
  }

  // Fails the test with the difference d that run found for query q, showing
  // the client's rows and the reference's.
  void report_difference(const Query& q, const std::string& d) {
    std::vector<Row> mine, want;
    std::string why;
    client_rows(q, q.sys, &mine, &why);
    ref_rows(q, q.ref, &want, &why);
    ADD_FAILURE() << d << "\n  " << q.sys << "\n client:\n" << rows_text(mine) << " reference:\n" << rows_text(want);
  }

  // The SQL_MESSAGE requests the drivers have had so far.
  static long messages() {
    if (!counts_) counts_ = drivercounts::map(counts_file_.c_str(), false);
    return counts_ ? long(counts_->requests[drivercounts::code_of("SQL_MESSAGE")].load()) : -1;
  }

  static testsupport::TempInstall* inst_;
  static std::string one_, two_, counts_file_;
  static drivercounts::Counts* counts_;
  static sqlite3* ref_;
  static int id_;
  static bool ready_;
  static std::string setup_error_;
  std::vector<std::vector<bool>> ref_nulls_;  // of the reference's last rows, per item
  uint64_t seed_ = 0;
  int count_ = 0;
};

testsupport::TempInstall* Diff::inst_ = nullptr;
std::string Diff::one_, Diff::two_, Diff::counts_file_;
drivercounts::Counts* Diff::counts_ = nullptr;
sqlite3* Diff::ref_ = nullptr;
int Diff::id_ = 0;
bool Diff::ready_ = false;
std::string Diff::setup_error_;

TEST_F(Diff, GeneratedQueriesAgreeWithSqlite) {
  run_all(false);
}

TEST_F(Diff, GeneratedChangesAgreeWithSqlite) { run_all(true); }

// The same shapes over the rows with NULLs: in join keys, in group functions'
// columns and in the first rows of groups, in IN sets and EXISTS subqueries.
TEST_F(Diff, GeneratedQueriesOverNullsAgreeWithSqlite) { run_all(false, kNullCompany); }

TEST_F(Diff, GeneratedChangesOverNullsAgreeWithSqlite) { run_all(true, kNullCompany); }

// And with tqxdf002 empty: joins, subqueries and group functions over no row.
TEST_F(Diff, GeneratedQueriesWithAnEmptyTableAgreeWithSqlite) { run_all(false, kEmptyCompany); }

// Queries of the shapes that once differed, each pinned here.
TEST_F(Diff, FixedQueriesAgreeWithSqlite) {
  struct Case {
    const char* sys;
    const char* ref;
    const char* kinds;  // per item: N, R or S
    std::vector<std::pair<int, bool>> order;
    int parts = 0;  // the last items: parts of a combined column, without variables
  };
  const Case cases[] = {
      // Grouped on the client over two drivers: group functions over a short column.
      {"SELECT b.nm :v1, SUM(c.qt) :v2, AVG(c.qt) :v3, MIN(c.qt) :v4 FROM tqxdf002 b, tqxdf003 c WHERE b.kb = c.kb "
       "GROUP BY b.nm",
       "SELECT b.nm, sum(c.qt), (sum(c.qt) / count(c.qt)), min(c.qt) FROM tqxdf002 b, tqxdf003 c WHERE b._compnr = 0 "
       "AND c._compnr = 0 AND b.kb = c.kb GROUP BY b.nm",
       "SNNN", {}},
      // A group function without a value (a sum of a NULL short): delivered
      // as four bytes of zeros.
      {"SELECT MAX(c.nm) :v1, SUM(c.qt) :v2, COUNT(*) :v3 FROM tqxdf003 c WHERE c._compnr = 5",
       "SELECT max(c.nm), sum(c.qt), count(*) FROM tqxdf003 c WHERE c._compnr = 5", "SNN", {}},
      // Ordered by a group function that the driver computes.
      {"SELECT c.dt :v1, COUNT(*) :v2, MAX(c.qt) :v3 FROM tqxdf003 c GROUP BY c.dt ORDER BY 2 DESC, 3",
       "SELECT c.dt, count(*), max(c.qt) FROM tqxdf003 c WHERE c._compnr = 0 GROUP BY c.dt", "NNN", {{1, true}, {2, false}}},
      // The company column of a table under a company condition, ordered on the client.
      {"SELECT b.qt :v1, c.tx :v2, c._compnr :v3 FROM tqxdf002 b, tqxdf003 c WHERE c._compnr = 0 AND b.kb >= c.kb "
       "AND (c.nm & 'x') <= b.nm AND b.kb > 3 ORDER BY c.tx DESC",
       "SELECT b.qt, c.tx, c._compnr FROM tqxdf002 b, tqxdf003 c WHERE c._compnr = 0 AND b._compnr = 0 AND "
       "b.kb >= c.kb AND ((c.nm || 'x') COLLATE RTRIM) <= b.nm AND b.kb > 3",
       "NSN", {{1, true}}},
      // Grouped after a condition that the client evaluates (a correlated
      // subquery of the other driver), not by the driver before it.
      {"SELECT a.dt :v1, AVG(a.ka) :v2, COUNT(*) :v3 FROM tqxdf001 a WHERE EXISTS (SELECT xc1.kc FROM tqxdf003 xc1 "
       "WHERE xc1.kb = a.kb) GROUP BY a.dt",
       "SELECT a.dt, (sum(a.ka) / count(a.ka)), count(*) FROM tqxdf001 a WHERE a._compnr = 0 AND EXISTS (SELECT 1 FROM "
       "tqxdf003 xc1 WHERE xc1._compnr = 0 AND xc1.kb = a.kb) GROUP BY a.dt",
       "NNN", {}},
      // A subquery whose condition needs a table of a later db view: its table
      // does not join the earlier view.
      {"SELECT c.kc :v1 FROM tqxdf001 a, tqxdf002 b, tqxdf003 c WHERE a.kb <> b.kb AND b.kb = c.kb AND a.nm <> c.nm "
       "AND b.nm NOT IN (SELECT xb1.nm FROM tqxdf002 xb1 WHERE xb1.qt < xb1.am) AND a.am NOT IN (0.25, 2.25, 2.75, 1.50)",
       "SELECT c.kc FROM tqxdf001 a, tqxdf002 b, tqxdf003 c WHERE a._compnr = 0 AND b._compnr = 0 AND c._compnr = 0 AND "
       "a.kb <> b.kb AND b.kb = c.kb AND a.nm <> c.nm AND b.nm NOT IN (SELECT xb1.nm FROM tqxdf002 xb1 WHERE "
       "xb1._compnr = 0 AND xb1.qt < xb1.am) AND a.am NOT IN (0.25, 2.25, 2.75, 1.50)",
       "N", {}},
      // Alternatives that use no row of the query, between the db views of a
      // join over two drivers and before the only view: both hold, and each
      // row comes once.
      {"SELECT a.ka :v1, c.kc :v2 FROM tqxdf001 a, tqxdf003 c WHERE a.kb = c.kb AND (EXISTS (SELECT xb1.kb FROM "
       "tqxdf002 xb1) OR EXISTS (SELECT xb2.kb FROM tqxdf002 xb2 WHERE xb2.qt > 0))",
       "SELECT a.ka, c.kc FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 0 AND c._compnr = 0 AND a.kb = c.kb",
       "NN", {}},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE NOT (NOT EXISTS (SELECT xb1.kb FROM tqxdf002 xb1) AND NOT EXISTS (SELECT "
       "xc2.kb FROM tqxdf003 xc2 WHERE xc2.qt > 0))",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0", "N", {}},
      // A correlated subquery of the other driver in an OR, beside a subquery
      // of the outer table's driver that the planner meets first: evaluated
      // after the outer table's view, with its correlation.
      {"SELECT b.nm :v1 FROM tqxdf002 b WHERE (EXISTS (SELECT xc1.kc FROM tqxdf003 xc1 WHERE xc1.kb = b.kb) OR b.kb IN "
       "(SELECT xa2.dt FROM tqxdf001 xa2 WHERE xa2.qt <= (xa2.bt * 2)))",
       "SELECT b.nm FROM tqxdf002 b WHERE b._compnr = 0 AND (EXISTS (SELECT 1 FROM tqxdf003 xc1 WHERE xc1._compnr = 0 "
       "AND xc1.kb = b.kb) OR b.kb IN (SELECT xa2.dt FROM tqxdf001 xa2 WHERE xa2._compnr = 0 AND xa2.qt <= (xa2.bt * 2)))",
       "S", {}},
      // The same on one driver: the correlated one-value subquery does not go
      // to the client with the other (met first) before the outer view.
      {"SELECT a.bt :v1 FROM tqxdf001 a WHERE (a.ka > (SELECT COUNT(*) FROM tqxdf001 xa1 WHERE xa1.nm = a.nm AND "
       "xa1.qt < 738000) OR a.qt = (SELECT MIN(xa2.kb) FROM tqxdf001 xa2 WHERE xa2.nm <= 'a')) AND a.nm NOT IN (SELECT "
       "xc3.nm FROM tqxdf003 xc3 WHERE xc3.qt < 127)",
       "SELECT a.bt FROM tqxdf001 a WHERE a._compnr = 0 AND (a.ka > (SELECT count(*) FROM tqxdf001 xa1 WHERE "
       "xa1._compnr = 0 AND xa1.nm = a.nm AND xa1.qt < 738000) OR a.qt = (SELECT min(xa2.kb) FROM tqxdf001 xa2 WHERE "
       "xa2._compnr = 0 AND xa2.nm <= 'a')) AND a.nm NOT IN (SELECT xc3.nm FROM tqxdf003 xc3 WHERE xc3._compnr = 0 AND "
       "xc3.qt < 127)",
       "N", {}},
      // A subquery that waited for the outer view joins it with the
      // correlated one beside it (both of the outer tables' driver).
      {"SELECT a.tx :v1, a.am :v2 FROM tqxdf001 a, tqxdf002 b WHERE a.nm = b.nm AND (NOT (b.am <> ((a.am + b.kb) * 2) "
       "AND b.qt IN (SELECT xb1.qt FROM tqxdf002 xb1 WHERE xb1.kb = b.kb AND xb1.am <> -2.75)) OR a.ka = (SELECT "
       "COUNT(*) FROM tqxdf001 xa2)) AND a.tx = 'a' AND b.kb IN (SELECT xc3.kc FROM tqxdf003 xc3)",
       "SELECT a.tx, a.am FROM tqxdf001 a, tqxdf002 b WHERE a._compnr = 0 AND b._compnr = 0 AND a.nm = b.nm AND (NOT "
       "(b.am <> ((a.am + b.kb) * 2) AND b.qt IN (SELECT xb1.qt FROM tqxdf002 xb1 WHERE xb1._compnr = 0 AND xb1.kb = "
       "b.kb AND xb1.am <> -2.75)) OR a.ka = (SELECT count(*) FROM tqxdf001 xa2 WHERE xa2._compnr = 0)) AND a.tx = 'a' "
       "AND b.kb IN (SELECT xc3.kc FROM tqxdf003 xc3 WHERE xc3._compnr = 0)",
       "SR", {}},
      {"SELECT c.qt :v1, a.ka :v2 FROM tqxdf001 a, tqxdf003 c WHERE a.nm = c.nm AND NOT (EXISTS (SELECT xc1.kc FROM "
       "tqxdf003 xc1 WHERE xc1.kb = a.kb) AND EXISTS (SELECT xc2.kc FROM tqxdf003 xc2 WHERE xc2.kc < xc2.kb))",
       "SELECT c.qt, a.ka FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 0 AND c._compnr = 0 AND a.nm = c.nm AND NOT "
       "(EXISTS (SELECT 1 FROM tqxdf003 xc1 WHERE xc1._compnr = 0 AND xc1.kb = a.kb) AND EXISTS (SELECT 1 FROM tqxdf003 "
       "xc2 WHERE xc2._compnr = 0 AND xc2.kc < xc2.kb))",
       "NN", {}},
      // Counted by the driver after a condition on no row of the query that
      // the client evaluates first: a false one still gives the row of the
      // counts (0), a true one the counts of the rows; with a group function
      // other than COUNT there is no row, as wherever else no row is grouped.
      {"SELECT COUNT(*) :v1 FROM tqxdf001 a WHERE NOT (a.bt <= (SELECT MAX(xb1.kb) FROM tqxdf002 xb1 WHERE xb1.kb >= "
       "a.kb) AND a.nm NOT BETWEEN 'zz top' AND 'zz top') AND NOT EXISTS (SELECT xc2.kc FROM tqxdf003 xc2 WHERE xc2.qt < 1)",
       "SELECT count(*) FROM tqxdf001 a WHERE a._compnr = 0 AND NOT (a.bt <= (SELECT max(xb1.kb) FROM tqxdf002 xb1 WHERE "
       "xb1._compnr = 0 AND xb1.kb >= a.kb) AND a.nm NOT BETWEEN 'zz top' AND 'zz top') AND NOT EXISTS (SELECT 1 FROM "
       "tqxdf003 xc2 WHERE xc2._compnr = 0 AND xc2.qt < 1)",
       "N", {}},
      {"SELECT COUNT(*) :v1, COUNT(*) :v2 FROM tqxdf001 a, tqxdf002 b WHERE a.kb = b.kb AND NOT EXISTS (SELECT xc2.kc "
       "FROM tqxdf003 xc2 WHERE xc2.qt < 1)",
       "SELECT count(*), count(*) FROM tqxdf001 a, tqxdf002 b WHERE a._compnr = 0 AND b._compnr = 0 AND a.kb = b.kb AND "
       "NOT EXISTS (SELECT 1 FROM tqxdf003 xc2 WHERE xc2._compnr = 0 AND xc2.qt < 1)",
       "NN", {}},
      {"SELECT COUNT(*) :v1 FROM tqxdf001 a WHERE a.qt > 0 AND 1 = 2",
       "SELECT count(*) FROM tqxdf001 a WHERE a._compnr = 0 AND a.qt > 0 AND 1 = 2", "N", {}},
      {"SELECT COUNT(*) :v1 FROM tqxdf001 a, tqxdf002 b WHERE a.kb = b.kb AND EXISTS (SELECT xc2.kc FROM tqxdf003 xc2 "
       "WHERE xc2.qt < 1)",
       "SELECT count(*) FROM tqxdf001 a, tqxdf002 b WHERE a._compnr = 0 AND b._compnr = 0 AND a.kb = b.kb AND EXISTS "
       "(SELECT 1 FROM tqxdf003 xc2 WHERE xc2._compnr = 0 AND xc2.qt < 1)",
       "N", {}},
      {"SELECT COUNT(*) :v1, MIN(a.qt) :v2 FROM tqxdf001 a, tqxdf002 b WHERE a.kb = b.kb AND NOT EXISTS (SELECT xc2.kc "
       "FROM tqxdf003 xc2 WHERE xc2.qt < 1)",
       "SELECT count(*), min(a.qt) FROM tqxdf001 a, tqxdf002 b WHERE a._compnr = 0 AND b._compnr = 0 AND a.kb = b.kb AND "
       "NOT EXISTS (SELECT 1 FROM tqxdf003 xc2 WHERE xc2._compnr = 0 AND xc2.qt < 1) HAVING count(*) > 0",
       "NN", {}},
      // A join on a string column: blank-padded equality.
      {"SELECT a.ka :v1, b.kb :v2 FROM tqxdf001 a, tqxdf002 b WHERE a.kb = b.kb AND b.nm = 'ab'",
       "SELECT a.ka, b.kb FROM tqxdf001 a, tqxdf002 b WHERE a._compnr = 0 AND b._compnr = 0 AND a.kb = b.kb AND b.nm = 'ab'",
       "NN", {}},
      // Strings that spell words of the language are strings.
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.nm = 'or' OR a.nm IN ('in', 'no', 'to') OR a.tx LIKE 'select' OR "
       "a.tx = 'from where'",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND (a.nm = 'or' OR a.nm IN ('in', 'no', 'to') OR "
       "lm_regexp(a.tx, '^select$') OR a.tx = 'from where')",
       "N", {}},
      {"SELECT c.kc :v1 FROM tqxdf003 c WHERE c.tx NOT IN ('select', 'Or', 'x') AND c.nm <> 'OR'",
       "SELECT c.kc FROM tqxdf003 c WHERE c._compnr = 0 AND c.tx NOT IN ('select', 'Or', 'x') AND c.nm <> 'OR'", "N",
       {}},
      // A group function in an IN subquery over two drivers: the set of its values.
      {"SELECT b.kb :v1 FROM tqxdf002 b WHERE b.kb IN (SELECT MAX(xc.kb) FROM tqxdf003 xc, tqxdf001 xa WHERE xc.kb = "
       "xa.kb)",
       "SELECT b.kb FROM tqxdf002 b WHERE b._compnr = 0 AND b.kb IN (SELECT max(xc.kb) FROM tqxdf003 xc, tqxdf001 xa "
       "WHERE xc._compnr = 0 AND xa._compnr = 0 AND xc.kb = xa.kb)",
       "N", {}},
      {"SELECT b.kb :v1 FROM tqxdf002 b WHERE b.qt NOT IN (SELECT MIN(xa.qt) FROM tqxdf001 xa, tqxdf003 xc WHERE xc.kb "
       "= xa.kb AND xc.qt > 0)",
       "SELECT b.kb FROM tqxdf002 b WHERE b._compnr = 0 AND b.qt NOT IN (SELECT min(xa.qt) FROM tqxdf001 xa, tqxdf003 "
       "xc WHERE xc._compnr = 0 AND xa._compnr = 0 AND xc.kb = xa.kb AND xc.qt > 0)",
       "N", {}},
      // A combined column in the select list: its parts come behind the other
      // items, and its place counts for ORDER BY positions.
      {"SELECT a.kbn, a.qt :v1, a.ka :v2 FROM tqxdf001 a WHERE a.ka < 12 ORDER BY 2 DESC, 1, 3",
       "SELECT a.qt, a.ka, a.kb, a.nm FROM tqxdf001 a WHERE a._compnr = 0 AND a.ka < 12", "NNNS",
       {{0, true}, {2, false}, {3, false}, {1, false}}, 2},
      {"SELECT c.qt :v1, c.kbn, c.kc :v2 FROM tqxdf003 c ORDER BY 2 DESC, 3",
       "SELECT c.qt, c.kc, c.kb, c.nm FROM tqxdf003 c WHERE c._compnr = 0", "NNNS",
       {{2, true}, {3, true}, {1, false}}, 2},
      {"SELECT a.kbn, COUNT(*) :v1 FROM tqxdf001 a GROUP BY a.kbn ORDER BY 1",
       "SELECT count(*), a.kb, a.nm FROM tqxdf001 a WHERE a._compnr = 0 GROUP BY a.kb, a.nm", "NNS",
       {{1, false}, {2, false}}, 2},
      {"SELECT c.kbn, MAX(a.qt) :v1, COUNT(*) :v2 FROM tqxdf001 a, tqxdf003 c WHERE a.kb = c.kb GROUP BY c.kbn",
       "SELECT max(a.qt), count(*), c.kb, c.nm FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 0 AND c._compnr = 0 AND "
       "a.kb = c.kb GROUP BY c.kb, c.nm",
       "NNNS", {}, 2},
      // GROUP BY a column that the list has under a group function only.
      {"SELECT SUM(a.qt) :v1, COUNT(*) :v2 FROM tqxdf001 a GROUP BY a.qt",
       "SELECT sum(a.qt), count(*) FROM tqxdf001 a WHERE a._compnr = 0 GROUP BY a.qt", "NN", {}},
      {"SELECT MAX(c.nm) :v1 FROM tqxdf003 c, tqxdf002 b WHERE c.kb = b.kb GROUP BY c.nm",
       "SELECT max(c.nm) FROM tqxdf003 c, tqxdf002 b WHERE c._compnr = 0 AND b._compnr = 0 AND c.kb = b.kb GROUP BY "
       "c.nm",
       "S", {}},
      // "*" and "{" that stand for themselves, and the empty pattern.
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.nm LIKE '**a.*' OR a.nm LIKE '{{' OR a.tx LIKE '*{.*' OR a.tx LIKE "
       "'{{2} *'",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND (lm_regexp(a.nm, '^\\*\\*a.*$') OR lm_regexp(a.nm, "
       "'^\\{\\{$') OR lm_regexp(a.tx, '^\\*\\{.*$') OR lm_regexp(a.tx, '^\\{\\{2\\} *$'))",
       "N", {}},
      {"SELECT b.kb :v1 FROM tqxdf002 b WHERE b.nm LIKE '' OR b.nm LIKE '^*{ *'",
       "SELECT b.kb FROM tqxdf002 b WHERE b._compnr = 0 AND (lm_regexp(b.nm, '^$') OR lm_regexp(b.nm, '^\\*\\{ "
       "*$'))",
       "N", {}},
      // ORDER BY and GROUP BY name a column that the list also has under a
      // group function: they sort and group by its value, not the function's.
      {"SELECT SUM(c.kb) :v1, c.kb :v2, MAX(c.nm) :v3 FROM tqxdf003 c, tqxdf002 b WHERE c.kb = b.kb GROUP BY c.kb "
       "ORDER BY c.kb DESC",
       "SELECT sum(c.kb), c.kb, max(c.nm) FROM tqxdf003 c, tqxdf002 b WHERE c._compnr = 0 AND b._compnr = 0 AND c.kb = "
       "b.kb GROUP BY c.kb",
       "NNS", {{1, true}}},
      {"SELECT c.kbn, SUM(c.kb) :v1 FROM tqxdf003 c, tqxdf002 b WHERE c.kb = b.kb GROUP BY c.kbn ORDER BY c.kbn",
       "SELECT sum(c.kb), c.kb, c.nm FROM tqxdf003 c, tqxdf002 b WHERE c._compnr = 0 AND b._compnr = 0 AND c.kb = b.kb "
       "GROUP BY c.kb, c.nm",
       "NNS", {{1, false}, {2, false}}, 2},
      // A db view none of whose columns a later view needs, but whose row
      // number it takes (the first of three, before a view that joins a
      // subquery's tables).
      {"SELECT b.qt :v1 FROM tqxdf001 a, tqxdf002 b, tqxdf003 c WHERE a.nm = b.nm AND b.kb = c.kb AND b.kb < 3 AND "
       "a.qt IN (SELECT xa1.qt FROM tqxdf001 xa1, tqxdf002 xb2 WHERE xa1.kb = xb2.kb)",
       "SELECT b.qt FROM tqxdf001 a, tqxdf002 b, tqxdf003 c WHERE a._compnr = 0 AND b._compnr = 0 AND c._compnr = 0 AND "
       "a.nm = b.nm AND b.kb = c.kb AND b.kb < 3 AND a.qt IN (SELECT xa1.qt FROM tqxdf001 xa1, tqxdf002 xb2 WHERE "
       "xa1._compnr = 0 AND xb2._compnr = 0 AND xa1.kb = xb2.kb)",
       "N", {}},
      // The same for a view whose first tables are a subquery's: the row
      // number goes with a column of the view's own table.
      {"SELECT a.kb :v1 FROM tqxdf003 c, tqxdf001 a WHERE c.kb = a.kb AND NOT (c.dt NOT IN (SELECT xc1.dt FROM "
       "tqxdf003 xc1 WHERE xc1.nm = c.nm) AND EXISTS (SELECT xc2.kc FROM tqxdf003 xc2 WHERE xc2.kb >= 8))",
       "SELECT a.kb FROM tqxdf003 c, tqxdf001 a WHERE c._compnr = 0 AND a._compnr = 0 AND c.kb = a.kb AND NOT (c.dt "
       "NOT IN (SELECT xc1.dt FROM tqxdf003 xc1 WHERE xc1._compnr = 0 AND xc1.nm = c.nm) AND EXISTS (SELECT 1 FROM "
       "tqxdf003 xc2 WHERE xc2._compnr = 0 AND xc2.kb >= 8))",
       "N", {}},
      // A NOT IN list of texts longer than the column, none of which can
      // match: it holds for no NULL, on the driver and on the client.
      {"SELECT c.kc :v1 FROM tqxdf003 c WHERE c._compnr = 3 AND c.nm NOT IN ('abcde', 'ab  x')",
       "SELECT c.kc FROM tqxdf003 c WHERE c._compnr = 3 AND c.nm NOT IN ('abcde', 'ab  x')", "N", {}},
      {"SELECT a.ka :v1 FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND a.ka = c.kc AND "
       "(c.nm NOT IN ('abcde') OR a.nm = c.nm & 'x')",
       "SELECT a.ka FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND a.ka = c.kc AND "
       "(c.nm NOT IN ('abcde') OR a.nm = (c.nm || 'x'))",
       "N", {}},
      // Reals in a set of longs: only a whole number equals a long.
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.ka IN (1.5, 3, 1e20) OR a.ka NOT IN (2.5, 4.0, 1e20)",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND (a.ka IN (1.5, 3, 1e20) OR a.ka NOT IN (2.5, 4.0, 1e20))",
       "N", {}},
      {"SELECT c.kc :v1 FROM tqxdf003 c WHERE c.qt IN (2.5, 1, 0.5) AND c.qt NOT IN (3.5)",
       "SELECT c.kc FROM tqxdf003 c WHERE c._compnr = 0 AND c.qt IN (2.5, 1, 0.5) AND c.qt NOT IN (3.5)", "N", {}},
      // A pattern ending in an escaped "$" matches up to the end.
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.ka < 5 AND (a.nm & '$x') LIKE '.*\\$' OR (a.nm & '$') LIKE 'a.*\\$'",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND (a.ka < 5 AND lm_regexp(a.nm || '$x', '^.*\\$$') OR "
       "lm_regexp(a.nm || '$', '^a.*\\$$'))",
       "N", {}},
      // A key reference on a combined column that is a whole key of the other
      // driver's table, either way round: the referring table is read first.
      {"SELECT a.ka :v1, c.kc :v2 FROM tqxdf001 a, tqxdf003 c WHERE c.kbn REFERRED BY a.kbn",
       "SELECT a.ka, c.kc FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 0 AND c._compnr = 0 AND a.kb = c.kb AND "
       "a.nm = c.nm",
       "NN", {}},
      {"SELECT a.ka :v1, c.kc :v2 FROM tqxdf001 a, tqxdf003 c WHERE a.kbn REFERS TO c.kbn UNREF SKIP",
       "SELECT a.ka, c.kc FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 0 AND c._compnr = 0 AND a.kb = c.kb AND "
       "a.nm = c.nm",
       "NN", {}},
      // An empty text tested against a set.
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE '' IN ('a', '') AND '' NOT IN ('b') AND a.ka < 5",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND a.ka < 5", "N", {}},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE '' IN ('a') OR '' NOT IN ('')",
       "SELECT a.ka FROM tqxdf001 a WHERE 1 = 0", "N", {}},
  };
  for (const Case& c : cases) {
    Query q;
    q.sys = c.sys;
    q.ref = c.ref;
    for (const char* k = c.kinds; *k; ++k) q.items.push_back({*k});
    q.order = c.order;
    q.parts = c.parts;
    if (const std::string d = run(q); !d.empty()) report_difference(q, d);
  }
}

// EXISTS and NOT EXISTS whose subquery joins tables of both drivers, or
// whose conditions the driver does not all evaluate (a condition with a
// correlated subquery of the other driver stays with the client), correlated
// with the outer row or not: an outer row qualifies when the subquery has a
// row that meets every condition. Each reference finds rows.
TEST_F(Diff, ExistsOverEveryConditionAgreesWithSqlite) {
  struct Case {
    const char* sys;
    const char* ref;
  };
  const Case cases[] = {
      {"SELECT b.kb :v1 FROM tqxdf002 b WHERE EXISTS (SELECT xa.ka FROM tqxdf001 xa, tqxdf003 xc WHERE xa.kb = xc.kb "
       "AND xc.qt = 5)",
       "SELECT b.kb FROM tqxdf002 b WHERE b._compnr = 0 AND EXISTS (SELECT 1 FROM tqxdf001 xa, tqxdf003 xc WHERE "
       "xa._compnr = 0 AND xc._compnr = 0 AND xa.kb = xc.kb AND xc.qt = 5)"},
      {"SELECT b.kb :v1 FROM tqxdf002 b WHERE EXISTS (SELECT xa.ka FROM tqxdf001 xa, tqxdf003 xc WHERE xa.kb = xc.kb "
       "AND xc.kb = b.kb AND xc.qt > 0)",
       "SELECT b.kb FROM tqxdf002 b WHERE b._compnr = 0 AND EXISTS (SELECT 1 FROM tqxdf001 xa, tqxdf003 xc WHERE "
       "xa._compnr = 0 AND xc._compnr = 0 AND xa.kb = xc.kb AND xc.kb = b.kb AND xc.qt > 0)"},
      {"SELECT b.kb :v1 FROM tqxdf002 b WHERE NOT EXISTS (SELECT xa.ka FROM tqxdf001 xa, tqxdf003 xc WHERE xa.kb = "
       "xc.kb AND xa.kb = b.kb AND xc.qt > 0)",
       "SELECT b.kb FROM tqxdf002 b WHERE b._compnr = 0 AND NOT EXISTS (SELECT 1 FROM tqxdf001 xa, tqxdf003 xc WHERE "
       "xa._compnr = 0 AND xc._compnr = 0 AND xa.kb = xc.kb AND xa.kb = b.kb AND xc.qt > 0)"},
      {"SELECT b.kb :v1 FROM tqxdf002 b WHERE EXISTS (SELECT xa.ka FROM tqxdf001 xa WHERE xa.kb = b.kb AND xa.qt IN "
       "(SELECT xc.qt FROM tqxdf003 xc WHERE xc.kb = xa.kb))",
       "SELECT b.kb FROM tqxdf002 b WHERE b._compnr = 0 AND EXISTS (SELECT 1 FROM tqxdf001 xa WHERE xa._compnr = 0 AND "
       "xa.kb = b.kb AND xa.qt IN (SELECT xc.qt FROM tqxdf003 xc WHERE xc._compnr = 0 AND xc.kb = xa.kb))"},
      {"SELECT b.kb :v1 FROM tqxdf002 b WHERE NOT EXISTS (SELECT xa.ka FROM tqxdf001 xa WHERE xa.kb = b.kb AND xa.qt "
       "NOT IN (SELECT xc.qt FROM tqxdf003 xc WHERE xc.kb = xa.kb))",
       "SELECT b.kb FROM tqxdf002 b WHERE b._compnr = 0 AND NOT EXISTS (SELECT 1 FROM tqxdf001 xa WHERE xa._compnr = 0 "
       "AND xa.kb = b.kb AND xa.qt NOT IN (SELECT xc.qt FROM tqxdf003 xc WHERE xc._compnr = 0 AND xc.kb = xa.kb))"},
      {"SELECT c.kc :v1 FROM tqxdf003 c WHERE EXISTS (SELECT xa.ka FROM tqxdf001 xa, tqxdf002 xb WHERE xa.kb = xb.kb "
       "AND xb.kb = c.kb AND xa.qt > 2)",
       "SELECT c.kc FROM tqxdf003 c WHERE c._compnr = 0 AND EXISTS (SELECT 1 FROM tqxdf001 xa, tqxdf002 xb WHERE "
       "xa._compnr = 0 AND xb._compnr = 0 AND xa.kb = xb.kb AND xb.kb = c.kb AND xa.qt > 2)"},
      // The subquery's one view holds more rows than a chunk: left after its
      // first row that meets the condition, it starts afresh for the next
      // outer row (the condition uses the outer row, the view does not).
      {"SELECT b.kb :v1 FROM tqxdf002 b WHERE EXISTS (SELECT xa.ka FROM tqxdf001 xa, tqxdf002 xb WHERE xa.qt IN "
       "(SELECT xc.qt FROM tqxdf003 xc WHERE xc.kb = xa.kb AND xc.kc > b.kb + 8))",
       "SELECT b.kb FROM tqxdf002 b WHERE b._compnr = 0 AND EXISTS (SELECT 1 FROM tqxdf001 xa, tqxdf002 xb WHERE "
       "xa._compnr = 0 AND xb._compnr = 0 AND xa.qt IN (SELECT xc.qt FROM tqxdf003 xc WHERE xc._compnr = 0 AND xc.kb = "
       "xa.kb AND xc.kc > b.kb + 8))"},
      // The select list of an EXISTS subquery is not what it tests: a group
      // function in it leaves the question whether a row meets the conditions.
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE EXISTS (SELECT COUNT(*) FROM tqxdf002 xb, tqxdf003 xc WHERE xb.kb = "
       "xc.kb AND xc.kb = a.kb AND xc.qt > 0)",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND EXISTS (SELECT 1 FROM tqxdf002 xb, tqxdf003 xc "
       "WHERE xb._compnr = 0 AND xc._compnr = 0 AND xb.kb = xc.kb AND xc.kb = a.kb AND xc.qt > 0)"},
      {"SELECT b.kb :v1 FROM tqxdf002 b WHERE NOT EXISTS (SELECT MAX(xa.qt) FROM tqxdf001 xa, tqxdf003 xc WHERE "
       "xa.kb = xc.kb AND xa.kb = b.kb)",
       "SELECT b.kb FROM tqxdf002 b WHERE b._compnr = 0 AND NOT EXISTS (SELECT 1 FROM tqxdf001 xa, tqxdf003 xc "
       "WHERE xa._compnr = 0 AND xc._compnr = 0 AND xa.kb = xc.kb AND xa.kb = b.kb)"},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE EXISTS (SELECT MAX(xc.qt) FROM tqxdf003 xc, tqxdf002 xb WHERE xc.kb = "
       "xb.kb AND xc.kb = a.kb)",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND EXISTS (SELECT 1 FROM tqxdf003 xc, tqxdf002 xb WHERE "
       "xc._compnr = 0 AND xb._compnr = 0 AND xc.kb = xb.kb AND xc.kb = a.kb)"},
      // Uncorrelated: the subquery's group over no row leaves no row.
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE NOT EXISTS (SELECT SUM(xc.qt) FROM tqxdf003 xc, tqxdf002 xb WHERE "
       "xc.kb = xb.kb AND xc.kc < 0)",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0"},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE EXISTS (SELECT AVG(xb.am) FROM tqxdf003 xc, tqxdf002 xb WHERE "
       "xc.kb = xb.kb AND xc.qt > 2)",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND EXISTS (SELECT 1 FROM tqxdf003 xc, tqxdf002 xb WHERE "
       "xc._compnr = 0 AND xb._compnr = 0 AND xc.kb = xb.kb AND xc.qt > 2)"},
  };
  for (const Case& c : cases) {
    Query q;
    q.sys = c.sys;
    q.ref = c.ref;
    q.items.push_back({'N'});
    std::vector<Row> want;
    std::string why;
    ASSERT_TRUE(ref_rows(q, q.ref, &want, &why)) << why;
    EXPECT_FALSE(want.empty()) << q.ref;
    if (const std::string d = run(q); !d.empty()) report_difference(q, d);
  }
}

// A subquery inside a subquery that uses a row of the outermost query: the
// middle query runs again for every outer row, with the inner result of that
// row (here the middle view takes no input rows of its own; the inner
// subquery, of the other driver, is evaluated on the client).
TEST_F(Diff, CorrelatedSubqueryTwoLevelsDeepAgreesWithSqlite) {
  struct Case {
    const char* sys;
    const char* ref;
  };
  const Case cases[] = {
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE (a.kb + 0) IN (SELECT xb.kb FROM tqxdf002 xb WHERE xb.kb IN (SELECT "
       "xc.kb FROM tqxdf003 xc WHERE xc.qt = a.qt))",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND (a.kb + 0) IN (SELECT xb.kb FROM tqxdf002 xb WHERE "
       "xb._compnr = 0 AND xb.kb IN (SELECT xc.kb FROM tqxdf003 xc WHERE xc._compnr = 0 AND xc.qt = a.qt))"},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE (a.kb + 0) NOT IN (SELECT xb.kb FROM tqxdf002 xb WHERE xb.kb IN "
       "(SELECT xc.kb FROM tqxdf003 xc WHERE xc.qt = a.qt))",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND (a.kb + 0) NOT IN (SELECT xb.kb FROM tqxdf002 xb WHERE "
       "xb._compnr = 0 AND xb.kb IN (SELECT xc.kb FROM tqxdf003 xc WHERE xc._compnr = 0 AND xc.qt = a.qt))"},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE EXISTS (SELECT xb.kb FROM tqxdf002 xb WHERE xb.qt > 3 AND xb.kb IN "
       "(SELECT xc.kb FROM tqxdf003 xc WHERE xc.qt = a.qt))",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND EXISTS (SELECT 1 FROM tqxdf002 xb WHERE xb._compnr = 0 AND "
       "xb.qt > 3 AND xb.kb IN (SELECT xc.kb FROM tqxdf003 xc WHERE xc._compnr = 0 AND xc.qt = a.qt))"},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.qt < (SELECT MAX(xb.qt) FROM tqxdf002 xb WHERE xb.kb NOT IN (SELECT "
       "xc.kb FROM tqxdf003 xc WHERE xc.qt >= a.qt))",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND a.qt < (SELECT max(xb.qt) FROM tqxdf002 xb WHERE "
       "xb._compnr = 0 AND xb.kb NOT IN (SELECT xc.kb FROM tqxdf003 xc WHERE xc._compnr = 0 AND xc.qt >= a.qt))"},
  };
  for (const Case& c : cases) {
    Query q;
    q.sys = c.sys;
    q.ref = c.ref;
    q.items.push_back({'N'});
    std::vector<Row> want;
    std::string why;
    ASSERT_TRUE(ref_rows(q, q.ref, &want, &why)) << why;
    EXPECT_FALSE(want.empty()) << q.ref;
    if (const std::string d = run(q); !d.empty()) report_difference(q, d);
  }
}

// A correlated subquery two levels deep whose sets hold NULLs (the inner set
// made again for each outer row, and over the company with an empty table): a
// NULL of a set is no member, so NOT IN holds for a value the set's other
// rows lack. Each case's SQL form (NULLs left in the sets) gives other rows,
// so the NULLs decide.
TEST_F(Diff, CorrelatedSetsWithNullsTwoLevelsDeepAgreeWithSqlite) {
  struct Case {
    int compnr;
    const char* sys;
    const char* ref;  // the sets without their NULLs
    const char* sql;  // the same with the NULLs in the sets
    const char* kinds;
  };
  const Case cases[] = {
      {kNullCompany,
       "SELECT a.ka :v1, a.dt :v2 FROM tqxdf001 a WHERE EXISTS (SELECT xa1.ka FROM tqxdf001 xa1 WHERE xa1.kb NOT IN "
       "(SELECT xa2.kb FROM tqxdf001 xa2 WHERE xa2.qt <= a.qt))",
       "SELECT a.ka, a.dt FROM tqxdf001 a WHERE a._compnr = 3 AND EXISTS (SELECT 1 FROM tqxdf001 xa1 WHERE xa1._compnr = "
       "3 AND xa1.kb NOT IN (SELECT xa2.kb FROM tqxdf001 xa2 WHERE xa2._compnr = 3 AND xa2.qt <= a.qt AND xa2.kb IS NOT "
       "NULL))",
       "SELECT a.ka, a.dt FROM tqxdf001 a WHERE a._compnr = 3 AND EXISTS (SELECT 1 FROM tqxdf001 xa1 WHERE xa1._compnr = "
       "3 AND xa1.kb NOT IN (SELECT xa2.kb FROM tqxdf001 xa2 WHERE xa2._compnr = 3 AND xa2.qt <= a.qt))",
       "NN"},
      {kEmptyCompany,
       "SELECT c.kb :v1, c.dt :v2 FROM tqxdf003 c WHERE (c.kb + 0) NOT IN (SELECT xc1.kb FROM tqxdf003 xc1 WHERE xc1.kb "
       "NOT IN (SELECT xa2.kb FROM tqxdf001 xa2 WHERE xa2.qt = c.qt))",
       "SELECT c.kb, c.dt FROM tqxdf003 c WHERE c._compnr = 6 AND (c.kb + 0) NOT IN (SELECT xc1.kb FROM tqxdf003 xc1 "
       "WHERE xc1._compnr = 6 AND xc1.kb NOT IN (SELECT xa2.kb FROM tqxdf001 xa2 WHERE xa2._compnr = 6 AND xa2.qt = "
       "c.qt AND xa2.kb IS NOT NULL) AND xc1.kb IS NOT NULL)",
       "SELECT c.kb, c.dt FROM tqxdf003 c WHERE c._compnr = 6 AND (c.kb + 0) NOT IN (SELECT xc1.kb FROM tqxdf003 xc1 "
       "WHERE xc1._compnr = 6 AND xc1.kb NOT IN (SELECT xa2.kb FROM tqxdf001 xa2 WHERE xa2._compnr = 6 AND xa2.qt = "
       "c.qt))",
       "NN"},
      {kNullCompany,
       "SELECT b.kb :v1, b.am :v2 FROM tqxdf002 b WHERE b.qt <= (SELECT MAX(xa1.qt) FROM tqxdf001 xa1 WHERE xa1.kb NOT "
       "IN (SELECT xc2.kb FROM tqxdf003 xc2 WHERE xc2.qt <> b.qt))",
       "SELECT b.kb, b.am FROM tqxdf002 b WHERE b._compnr = 3 AND b.qt <= (SELECT max(xa1.qt) FROM tqxdf001 xa1 WHERE "
       "xa1._compnr = 3 AND xa1.kb NOT IN (SELECT xc2.kb FROM tqxdf003 xc2 WHERE xc2._compnr = 3 AND xc2.qt <> b.qt "
       "AND xc2.kb IS NOT NULL))",
       "SELECT b.kb, b.am FROM tqxdf002 b WHERE b._compnr = 3 AND b.qt <= (SELECT max(xa1.qt) FROM tqxdf001 xa1 WHERE "
       "xa1._compnr = 3 AND xa1.kb NOT IN (SELECT xc2.kb FROM tqxdf003 xc2 WHERE xc2._compnr = 3 AND xc2.qt <> b.qt))",
       "NR"},
      {kNullCompany,
       "SELECT a.ka :v1 FROM tqxdf001 a WHERE NOT EXISTS (SELECT xb.kb FROM tqxdf002 xb WHERE xb.kb = a.kb AND xb.kb NOT IN (SELECT "
       "xc.kb FROM tqxdf003 xc WHERE xc.qt = a.qt))",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 3 AND NOT EXISTS (SELECT 1 FROM tqxdf002 xb WHERE xb._compnr = 3 "
       "AND xb.kb = a.kb AND xb.kb NOT IN (SELECT xc.kb FROM tqxdf003 xc WHERE xc._compnr = 3 AND xc.qt = a.qt AND xc.kb IS NOT NULL))",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 3 AND NOT EXISTS (SELECT 1 FROM tqxdf002 xb WHERE xb._compnr = 3 "
       "AND xb.kb = a.kb AND xb.kb NOT IN (SELECT xc.kb FROM tqxdf003 xc WHERE xc._compnr = 3 AND xc.qt = a.qt))",
       "N"},
  };
  for (const Case& c : cases) {
    Query q;
    q.sys = c.sys;
    q.ref = c.ref;
    q.compnr = c.compnr;
    for (const char* k = c.kinds; *k; ++k) q.items.push_back({*k});
    std::vector<Row> want, sql;
    std::string why;
    ASSERT_TRUE(ref_rows(q, c.ref, &want, &why)) << why;
    ASSERT_TRUE(ref_rows(q, c.sql, &sql, &why)) << why;
    std::sort(want.begin(), want.end());
    std::sort(sql.begin(), sql.end());
    EXPECT_NE(rows_text(want), rows_text(sql)) << c.ref;
    if (const std::string d = run(q); !d.empty()) report_difference(q, d);
  }
}

// Group functions over the rows with NULLs (company 3), grouped by the
// driver and on the client (two drivers): a NULL is skipped, a group of NULLs
// only gives NULL (delivered as 0), a group may start with a NULL, an
// average divides by the values it averaged, and a NULL group result is no
// member of an IN set and equals nothing.
TEST_F(Diff, GroupFunctionsOverNullsAgreeWithSqlite) {
  struct Case {
    const char* sys;
    const char* ref;
    const char* kinds;
  };
  const Case cases[] = {
      {"SELECT b.nm :v1, SUM(c.qt) :v2, MIN(c.qt) :v3, MAX(c.qt) :v4, COUNT(*) :v5 FROM tqxdf002 b, tqxdf003 c WHERE "
       "b.kb = c.kc GROUP BY b.nm",
       "SELECT b.nm, sum(c.qt), min(c.qt), max(c.qt), count(*) FROM tqxdf002 b, tqxdf003 c WHERE b._compnr = 3 AND "
       "c._compnr = 3 AND b.kb = c.kc GROUP BY b.nm",
       "SNNNN"},
      {"SELECT b.am :v1, AVG(c.qt) :v2, MAX(c.tx) :v3, MIN(c.nm) :v4 FROM tqxdf002 b, tqxdf003 c WHERE b.kb = c.kc "
       "GROUP BY b.am",
       "SELECT b.am, (sum(c.qt) / count(c.qt)), max(c.tx), min(c.nm) FROM tqxdf002 b, tqxdf003 c WHERE b._compnr = 3 "
       "AND c._compnr = 3 AND b.kb = c.kc GROUP BY b.am",
       "RNSS"},
      {"SELECT SUM(a.am) :v1, AVG(a.am) :v2, MIN(a.dt) :v3, AVG(a.qt) :v4 FROM tqxdf001 a, tqxdf003 c WHERE a.ka = c.kc",
       "SELECT total(a.am), avg(a.am), min(a.dt), (sum(a.qt) / count(a.qt)) FROM tqxdf001 a, tqxdf003 c WHERE "
       "a._compnr = 3 AND c._compnr = 3 AND a.ka = c.kc",
       "RRNN"},
      // The same averages grouped by the driver.
      {"SELECT AVG(a.am) :v1, AVG(a.qt) :v2, COUNT(*) :v3 FROM tqxdf001 a",
       "SELECT avg(a.am), (sum(a.qt) / count(a.qt)), count(*) FROM tqxdf001 a WHERE a._compnr = 3", "RNN"},
      // Groups of NULLs only: the rows of key 0 and -1.
      {"SELECT a.ka :v1, MAX(c.qt) :v2, SUM(c.qt) :v3, AVG(c.qt) :v4, MIN(c.nm) :v5 FROM tqxdf001 a, tqxdf003 c WHERE "
       "a.ka = c.kc AND a.ka < 1 GROUP BY a.ka",
       "SELECT a.ka, max(c.qt), sum(c.qt), (sum(c.qt) / count(c.qt)), min(c.nm) FROM tqxdf001 a, tqxdf003 c WHERE "
       "a._compnr = 3 AND c._compnr = 3 AND a.ka = c.kc AND a.ka < 1 GROUP BY a.ka",
       "NNNNS"},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.qt IN (SELECT MAX(xc.qt) FROM tqxdf003 xc, tqxdf002 xb WHERE xc.kc = "
       "xb.kb AND xc.kc = 0)",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 3 AND a.qt IN (SELECT max(xc.qt) FROM tqxdf003 xc, tqxdf002 xb "
       "WHERE xc._compnr = 3 AND xb._compnr = 3 AND xc.kc = xb.kb AND xc.kc = 0)",
       "N"},
      // A set whose last row is NULL: the group's value is its values' maximum.
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.nm IN (SELECT MAX(xc.nm) FROM tqxdf002 xb, tqxdf003 xc WHERE xb.kb "
       "= xc.kb)",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 3 AND a.nm IN (SELECT max(xc.nm) FROM tqxdf002 xb, tqxdf003 xc "
       "WHERE xb._compnr = 3 AND xc._compnr = 3 AND xb.kb = xc.kb)",
       "N"},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.qt NOT IN (SELECT MIN(xc.qt) FROM tqxdf003 xc, tqxdf002 xb WHERE "
       "xc.kc = xb.kb AND xc.kc = 0) AND a.ka < 6",
       // The set without its NULL is empty: NOT IN holds, also for a NULL.
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 3 AND a.ka < 6",
       "N"},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.qt = (SELECT MAX(xc.qt) FROM tqxdf003 xc, tqxdf002 xb WHERE xc.kc = "
       "xb.kb AND xc.kc = 0)",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 3 AND a.qt = (SELECT max(xc.qt) FROM tqxdf003 xc, tqxdf002 xb "
       "WHERE xc._compnr = 3 AND xb._compnr = 3 AND xc.kc = xb.kb AND xc.kc = 0)",
       "N"},
  };
  for (const Case& c : cases) expect_null_case(c.sys, c.ref, c.kinds);
}

// Averages of longs whose sums pass 32 bits, the values near 2^31 / 2 (set by
// an UPDATE that is undone): grouped by the client over two drivers, with and
// without a group key, and by the driver. Each is the sum divided by the
// count, truncated toward zero, as the reference's.
TEST_F(Diff, AveragesOfLargeLongsAgreeWithSqlite) {
  struct Read {
    const char* sys;
    const char* ref;  // each %d: the company
    const char* kinds;
  };
  const Read reads[] = {
      {"SELECT c.nm :v1, AVG(b.qt) :v2, COUNT(*) :v3 FROM tqxdf002 b, tqxdf003 c WHERE b.kb = c.kb GROUP BY c.nm",
       "SELECT c.nm, (sum(b.qt) / count(b.qt)), count(*) FROM tqxdf002 b, tqxdf003 c WHERE b._compnr = %d AND "
       "c._compnr = %d AND b.kb = c.kb GROUP BY c.nm",
       "SNN"},
      {"SELECT AVG(b.qt) :v1, MAX(c.nm) :v2 FROM tqxdf002 b, tqxdf003 c WHERE b.kb = c.kb",
       "SELECT (sum(b.qt) / count(b.qt)), max(c.nm) FROM tqxdf002 b, tqxdf003 c WHERE b._compnr = %d AND c._compnr = "
       "%d AND b.kb = c.kb",
       "NS"},
      {"SELECT b.nm :v1, AVG(b.qt) :v2 FROM tqxdf002 b GROUP BY b.nm",
       "SELECT b.nm, (sum(b.qt) / count(b.qt)) FROM tqxdf002 b WHERE b._compnr = %d GROUP BY b.nm", "SN"},
      {"SELECT AVG(b.qt) :v1 FROM tqxdf002 b", "SELECT (sum(b.qt) / count(b.qt)) FROM tqxdf002 b WHERE b._compnr = %d",
       "N"},
  };
  auto sql = [](std::string f, int company) {
    for (size_t at; (at = f.find("%d")) != std::string::npos;) f.replace(at, 2, std::to_string(company));
    return f;
  };
  for (int company : kCompanies) {
    for (const char* value : {"1500000000", "-1500000001"}) {
      const std::string set = std::string("UPDATE tqxdf002 SET qt = ") + value + " WHERE tqxdf002.kb <= 6";
      const std::string ref_set = set + " AND tqxdf002._compnr = " + std::to_string(company);
      // The client's groups really pass 32 bits.
      ASSERT_TRUE(exec(ref_, "SAVEPOINT wide") && exec(ref_, ref_set));
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(ref_,
                                   sql("SELECT max(abs(s)) FROM (SELECT sum(b.qt) s FROM tqxdf002 b, tqxdf003 c WHERE "
                                       "b._compnr = %d AND c._compnr = %d AND b.kb = c.kb GROUP BY c.nm)",
                                       company)
                                       .c_str(),
                                   -1, &st, nullptr),
                SQLITE_OK);
      ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
      EXPECT_GT(sqlite3_column_int64(st, 0), int64_t(INT32_MAX)) << company;
      sqlite3_finalize(st);
      ASSERT_TRUE(exec(ref_, "ROLLBACK TO wide") && exec(ref_, "RELEASE wide"));
      for (const Read& rd : reads) {
        Query q;
        q.change = true;
        q.compnr = company;
        q.sys = set;
        q.ref = ref_set;
        q.sys_read = rd.sys;
        q.ref_read = sql(rd.ref, company);
        for (const char* k = rd.kinds; *k; ++k) q.items.push_back({*k});
        EXPECT_EQ(run(q), "") << rd.sys << "\n  company " << company << ", qt " << value;
      }
    }
  }
}

// Sums of longs past 32 bits (values near 2^31 / 2 set by an UPDATE that is
// undone), grouped on the client over two drivers and by the driver, with and
// without a group key: a sum that does not fit its column is refused with 205
// whoever groups, never wrapped; a sum that fits is the reference's, also where
// the running sum passed 32 bits on the way; a HAVING over a sum that is not
// selected compares the whole sum.
TEST_F(Diff, SumsPastThirtyTwoBitsAreRefusedWhoeverGroups) {
  struct Read {
    const char* sys;
    const char* ref;  // each %d: the company
    const char* kinds;
    int sum;  // the item holding the sum; -1: none delivered
    // The sums a subquery delivers (a row each), where sum is -1.
    const char* sums = nullptr;
  };
  const Read reads[] = {
      {"SELECT c.nm :v1, SUM(b.qt) :v2, COUNT(*) :v3 FROM tqxdf002 b, tqxdf003 c WHERE b.kb = c.kb GROUP BY c.nm",
       "SELECT c.nm, sum(b.qt), count(*) FROM tqxdf002 b, tqxdf003 c WHERE b._compnr = %d AND c._compnr = %d AND b.kb "
       "= c.kb GROUP BY c.nm",
       "SNN", 1},
      {"SELECT SUM(b.qt) :v1, MAX(c.nm) :v2 FROM tqxdf002 b, tqxdf003 c WHERE b.kb = c.kb",
       "SELECT sum(b.qt), max(c.nm) FROM tqxdf002 b, tqxdf003 c WHERE b._compnr = %d AND c._compnr = %d AND b.kb = "
       "c.kb",
       "NS", 0},
      {"SELECT b.nm :v1, SUM(b.qt) :v2 FROM tqxdf002 b GROUP BY b.nm",
       "SELECT b.nm, sum(b.qt) FROM tqxdf002 b WHERE b._compnr = %d GROUP BY b.nm", "SN", 1},
      {"SELECT SUM(b.qt) :v1 FROM tqxdf002 b", "SELECT sum(b.qt) FROM tqxdf002 b WHERE b._compnr = %d", "N", 0},
      {"SELECT c.nm :v1, MAX(b.qt) :v2, COUNT(*) :v3 FROM tqxdf002 b, tqxdf003 c WHERE b.kb = c.kb GROUP BY c.nm "
       "HAVING SUM(b.qt) > 2000000000",
       "SELECT c.nm, max(b.qt), count(*) FROM tqxdf002 b, tqxdf003 c WHERE b._compnr = %d AND c._compnr = %d AND b.kb "
       "= c.kb GROUP BY c.nm HAVING sum(b.qt) > 2000000000",
       "SNN", -1},
      {"SELECT c.nm :v1, MIN(b.qt) :v2 FROM tqxdf002 b, tqxdf003 c WHERE b.kb = c.kb GROUP BY c.nm HAVING SUM(b.qt) < "
       "-2000000000",
       "SELECT c.nm, min(b.qt) FROM tqxdf002 b, tqxdf003 c WHERE b._compnr = %d AND c._compnr = %d AND b.kb = c.kb "
       "GROUP BY c.nm HAVING sum(b.qt) < -2000000000",
       "SN", -1},
      // A one-value subquery and an IN set grouped on the client.
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.ka < (SELECT SUM(xb.qt) FROM tqxdf002 xb, tqxdf003 xc WHERE xb.kb = "
       "xc.kb AND xc.kb < 3)",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = %d AND a.ka < (SELECT sum(xb.qt) FROM tqxdf002 xb, tqxdf003 xc "
       "WHERE xb._compnr = %d AND xc._compnr = %d AND xb.kb = xc.kb AND xc.kb < 3)",
       "N", -1,
       "SELECT sum(xb.qt) FROM tqxdf002 xb, tqxdf003 xc WHERE xb._compnr = %d AND xc._compnr = %d AND xb.kb = xc.kb "
       "AND xc.kb < 3"},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.ka NOT IN (SELECT SUM(xb.qt) FROM tqxdf002 xb, tqxdf003 xc WHERE "
       "xb.kb = xc.kb AND xc.kb >= 3)",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = %d AND a.ka NOT IN (SELECT sum(xb.qt) FROM tqxdf002 xb, tqxdf003 "
       "xc WHERE xb._compnr = %d AND xc._compnr = %d AND xb.kb = xc.kb AND xc.kb >= 3)",
       "N", -1,
       "SELECT sum(xb.qt) FROM tqxdf002 xb, tqxdf003 xc WHERE xb._compnr = %d AND xc._compnr = %d AND xb.kb = xc.kb "
       "AND xc.kb >= 3"},
  };
  auto sql = [](std::string f, int company) {
    for (size_t at; (at = f.find("%d")) != std::string::npos;) f.replace(at, 2, std::to_string(company));
    return f;
  };
  int refused = 0, agreed = 0;
  for (int company : kCompanies) {
    // Large values of one sign, then of both signs (the running sums pass 32
    // bits, some whole sums fit).
    const std::vector<std::vector<std::string>> changes = {
        {"UPDATE tqxdf002 SET qt = 1500000000 WHERE tqxdf002.kb <= 6"},
        {"UPDATE tqxdf002 SET qt = -1500000001 WHERE tqxdf002.kb <= 6"},
        {"UPDATE tqxdf002 SET qt = 1500000000 WHERE tqxdf002.kb <= 8",
         "UPDATE tqxdf002 SET qt = -1500000000 WHERE tqxdf002.kb \\ 2 = 0"},
    };
    for (const std::vector<std::string>& change : changes) {
      ASSERT_TRUE(exec(ref_, "SAVEPOINT wide"));
      for (const std::string& set : change) {
        std::string ref_set = set + " AND tqxdf002._compnr = " + std::to_string(company);
        for (size_t at; (at = ref_set.find("\\")) != std::string::npos;) ref_set.replace(at, 1, "%");
        ASSERT_TRUE(exec(ref_, ref_set));
        reported.clear();
        SqlId* h = sql_parse(set.c_str(), id_, 0);
        ASSERT_NE(h, nullptr) << set << " " << reported;
        ASSERT_EQ(sql_exec(h, int16_t(company)), 0) << set << " tdb_errno " << tdb_errno;
        sql_close(h);
      }
      for (const Read& rd : reads) {
        Query q;
        q.compnr = company;
        q.sys = rd.sys;
        q.ref = sql(rd.ref, company);
        for (const char* k = rd.kinds; *k; ++k) q.items.push_back({*k});
        std::vector<Row> want;
        std::string why;
        ASSERT_TRUE(ref_rows(q, q.ref, &want, &why)) << why;
        bool wide = false;
        for (const Row& w : want)
          if (rd.sum >= 0) wide = wide || std::abs(std::stoll(w[size_t(rd.sum)])) > int64_t(INT32_MAX);
        if (rd.sums) {
          Query sq;
          sq.items.push_back({'N'});
          std::vector<Row> sums;
          ASSERT_TRUE(ref_rows(sq, sql(rd.sums, company), &sums, &why)) << why;
          for (const Row& w : sums) wide = wide || std::abs(std::stoll(w[0])) > int64_t(INT32_MAX);
        }
        const std::string d = run(q);
        if (wide) {
          ++refused;
          EXPECT_EQ(d.rfind("failed: tdb_errno 205 error 205 ", 0), 0u)
              << rd.sys << "\n  company " << company << ", " << change.back() << "\n  " << d;
        } else {
          ++agreed;
          EXPECT_EQ(d, "") << rd.sys << "\n  company " << company << ", " << change.back();
          if (!d.empty()) report_difference(q, d);
        }
      }
      ASSERT_TRUE(exec(ref_, "ROLLBACK TO wide") && exec(ref_, "RELEASE wide"));
      ASSERT_EQ(tdb_exec_db(TRN_ABORT_TRANS, id_), 0);
    }
  }
  // Both happen, over both drivers.
  EXPECT_GT(refused, 8);
  EXPECT_GT(agreed, 8);
}

// An UPDATE over rows with NULLs (company 3: the rows of keys 0 and -1 are
// among those it changes) sets its column and leaves every other column as it
// was, NULL included: group functions read in the same transaction, grouped
// by the driver and on the client, skip those NULLs as the reference does.
TEST_F(Diff, UpdateOverNullRowsKeepsTheirNulls) {
  struct Change {
    const char* sys;
    const char* ref;
  };
  const Change changes[] = {
      {"UPDATE tqxdf001 SET qt = -7 WHERE ka <= 9", "UPDATE tqxdf001 SET qt = -7 WHERE ka <= 9 AND _compnr = 3"},
      {"UPDATE tqxdf001 SET nm = 'ab' WHERE ka < 2", "UPDATE tqxdf001 SET nm = 'ab  ' WHERE ka < 2 AND _compnr = 3"},
      {"UPDATE tqxdf002 SET am = 2.75 WHERE kb <= 3", "UPDATE tqxdf002 SET am = 2.75 WHERE kb <= 3 AND _compnr = 3"},
  };
  struct Read {
    const char* sys;
    const char* ref;
    const char* kinds;
  };
  const Read reads[] = {
      {"SELECT AVG(a.bt) :v1, AVG(a.am) :v2, AVG(a.dt) :v3, AVG(a.kb) :v4, MIN(a.nm) :v5, MIN(a.tx) :v6, AVG(a.qt) :v7, "
       "COUNT(*) :v8 FROM tqxdf001 a",
       "SELECT (sum(a.bt) / count(a.bt)), avg(a.am), (sum(a.dt) / count(a.dt)), (sum(a.kb) / count(a.kb)), min(a.nm), "
       "min(a.tx), (sum(a.qt) / count(a.qt)), count(*) FROM tqxdf001 a WHERE a._compnr = 3",
       "NRNNSSNN"},
      {"SELECT AVG(b.qt) :v1, AVG(b.am) :v2, MIN(b.nm) :v3, COUNT(*) :v4 FROM tqxdf002 b",
       "SELECT (sum(b.qt) / count(b.qt)), avg(b.am), min(b.nm), count(*) FROM tqxdf002 b WHERE b._compnr = 3", "NRSN"},
      // Grouped on the client: joined with the other driver's table.
      {"SELECT AVG(a.bt) :v1, AVG(a.am) :v2, MIN(a.nm) :v3, AVG(a.qt) :v4 FROM tqxdf001 a, tqxdf003 c WHERE a.ka = "
       "c.kc",
       "SELECT (sum(a.bt) / count(a.bt)), avg(a.am), min(a.nm), (sum(a.qt) / count(a.qt)) FROM tqxdf001 a, tqxdf003 c "
       "WHERE a._compnr = 3 AND c._compnr = 3 AND a.ka = c.kc",
       "NRSN"},
      {"SELECT AVG(b.am) :v1, MIN(b.nm) :v2, AVG(b.qt) :v3 FROM tqxdf002 b, tqxdf003 c WHERE b.kb = c.kc",
       "SELECT avg(b.am), min(b.nm), (sum(b.qt) / count(b.qt)) FROM tqxdf002 b, tqxdf003 c WHERE b._compnr = 3 AND "
       "c._compnr = 3 AND b.kb = c.kc",
       "RSN"},
  };
  for (const Change& ch : changes)
    for (const Read& rd : reads) {
      Query q;
      q.change = true;
      q.compnr = kNullCompany;
      q.sys = ch.sys;
      q.ref = ch.ref;
      q.sys_read = rd.sys;
      q.ref_read = rd.ref;
      for (const char* k = rd.kinds; *k; ++k) q.items.push_back({*k});
      EXPECT_EQ(run(q), "") << ch.sys << "\n  " << rd.sys;
    }
}

// A NULL is NULL wherever a condition meets it: a column of another view
// that the client compares, a one-value subquery whose group function finds
// no value, NOT IN a subquery whose only values are NULL (true, also for a
// NULL), a sum of doubles over NULLs only in a HAVING.
TEST_F(Diff, NullsCompareAsNullWhereverEvaluated) {
  struct Case {
    const char* sys;
    const char* ref;
    const char* kinds;
  };
  const Case cases[] = {
      {"SELECT a.ka :v1, b.kb :v2 FROM tqxdf001 a, tqxdf002 b WHERE a.kb = b.kb AND b.nm <> (SELECT MIN(xc1.tx) FROM "
       "tqxdf003 xc1 WHERE xc1.kb = a.kb)",
       "SELECT a.ka, b.kb FROM tqxdf001 a, tqxdf002 b WHERE a._compnr = 3 AND b._compnr = 3 AND a.kb = b.kb AND b.nm "
       "<> (SELECT min(xc1.tx) FROM tqxdf003 xc1 WHERE xc1._compnr = 3 AND xc1.kb = a.kb)",
       "NN"},
      {"SELECT a.ka :v1, c.kc :v2 FROM tqxdf001 a, tqxdf003 c WHERE a.ka = c.kc AND (a.qt + 0) < (c.qt + 0)",
       "SELECT a.ka, c.kc FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND a.ka = c.kc AND a.qt < "
       "c.qt",
       "NN"},
      {"SELECT a.ka :v1, c.kc :v2 FROM tqxdf001 a, tqxdf003 c WHERE a.ka = c.kc AND a.nm <> c.nm",
       "SELECT a.ka, c.kc FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND a.ka = c.kc AND a.nm "
       "<> c.nm",
       "NN"},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.qt NOT IN (SELECT xa.qt FROM tqxdf001 xa WHERE xa.ka = 0)",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 3", "N"},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.qt NOT IN (SELECT xc.qt FROM tqxdf003 xc WHERE xc.kc = 0)",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 3", "N"},
      // NOT INRANGE: the first element out of its bounds before any NULL, by
      // the driver and by the client (the list over two views).
      // (Every key is below 100: the rows whose am is NULL are out of range
      // in SQL, in neither here.)
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE {a.am, a.ka} NOT INRANGE {-1, 100} AND {1, 200}",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 3 AND a.am IS NOT NULL", "N"},
      {"SELECT a.ka :v1 FROM tqxdf001 a, tqxdf003 c WHERE a.ka = c.kc AND {a.am, c.kc} NOT INRANGE {-1, 100} AND {1, "
       "200}",
       "SELECT a.ka FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND a.ka = c.kc AND a.am IS NOT "
       "NULL",
       "N"},
      {"SELECT a.am :v1, SUM(a.am) :v2 FROM tqxdf001 a GROUP BY a.am HAVING SUM(a.am) <= 0.25",
       "SELECT a.am, sum(a.am) FROM tqxdf001 a WHERE a._compnr = 3 GROUP BY a.am HAVING sum(a.am) <= 0.25", "RR"},
  };
  for (const Case& c : cases) expect_null_case(c.sys, c.ref, c.kinds);
}

// Join columns with NULLs between the views of two drivers (the second view
// takes the first's values as its input) and of one: a NULL joins nothing.
TEST_F(Diff, NullJoinColumnsJoinNothing) {
  struct Case {
    const char* sys;
    const char* ref;
    const char* kinds;
  };
  const Case cases[] = {
      {"SELECT a.ka :v1, c.kc :v2 FROM tqxdf001 a, tqxdf003 c WHERE a.kb = c.kb",
       "SELECT a.ka, c.kc FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND a.kb = c.kb", "NN"},
      {"SELECT a.ka :v1, c.kc :v2 FROM tqxdf003 c, tqxdf001 a WHERE c.kb = a.kb",
       "SELECT a.ka, c.kc FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND a.kb = c.kb", "NN"},
      {"SELECT b.kb :v1, c.kc :v2, c.qt :v3 FROM tqxdf002 b, tqxdf003 c WHERE c.kb = b.kb",
       "SELECT b.kb, c.kc, c.qt FROM tqxdf002 b, tqxdf003 c WHERE b._compnr = 3 AND c._compnr = 3 AND c.kb = b.kb",
       "NNN"},
      {"SELECT a.ka :v1, c.kc :v2 FROM tqxdf001 a, tqxdf003 c WHERE a.nm = c.nm AND a.qt = c.qt",
       "SELECT a.ka, c.kc FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND a.nm = c.nm AND "
       "a.qt = c.qt",
       "NN"},
      {"SELECT a.ka :v1, b.kb :v2 FROM tqxdf001 a, tqxdf002 b WHERE a.kb = b.kb AND a.nm = b.nm",
       "SELECT a.ka, b.kb FROM tqxdf001 a, tqxdf002 b WHERE a._compnr = 3 AND b._compnr = 3 AND a.kb = b.kb AND "
       "a.nm = b.nm",
       "NN"},
      {"SELECT c.kc :v1, COUNT(*) :v2 FROM tqxdf001 a, tqxdf003 c WHERE c.kb = a.kb GROUP BY c.kc",
       "SELECT c.kc, count(*) FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND c.kb = a.kb "
       "GROUP BY c.kc",
       "NN"},
  };
  for (const Case& c : cases) expect_null_case(c.sys, c.ref, c.kinds);
}

// Host variables and the current date of the shapes that once differed: one
// variable in the views of both drivers and in a correlated subquery of the
// other driver, and in the HAVING of a query that its driver groups. In the
// reference, @ stands for today's day number.
TEST_F(Diff, FixedQueriesWithVariablesAgreeWithSqlite) {
  struct Case {
    const char* sys;
    const char* ref;
    const char* kinds;
    std::vector<Host> hosts;
  };
  auto l = [](const char* name, long v) {
    Host h;
    h.name = name;
    h.kind = 'L';
    h.l = v;
    return h;
  };
  const Case cases[] = {
      {"SELECT c.kc :v1, a.ka :v2 FROM tqxdf003 c, tqxdf001 a WHERE c.kb > :m AND a.kb = c.kb AND a.qt < :m",
       "SELECT c.kc, a.ka FROM tqxdf003 c, tqxdf001 a WHERE c._compnr = 0 AND a._compnr = 0 AND c.kb > 2 AND a.kb = "
       "c.kb AND a.qt < 2",
       "NN", {l("m", 2)}},
      {"SELECT c.kc :v1, a.ka :v2 FROM tqxdf003 c, tqxdf001 a WHERE c.dt < (CURRENT_DATE - 1960) AND a.kb = c.kb AND "
       "a.dt >= (CURRENT_DATE - 1965)",
       "SELECT c.kc, a.ka FROM tqxdf003 c, tqxdf001 a WHERE c._compnr = 0 AND a._compnr = 0 AND c.dt < (@ - 1960) AND "
       "a.kb = c.kb AND a.dt >= (@ - 1965)",
       "NN", {}},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.qt < :m AND EXISTS (SELECT xc1.kc FROM tqxdf003 xc1 WHERE xc1.kb = "
       "a.kb AND xc1.qt >= :m)",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND a.qt < 1 AND EXISTS (SELECT 1 FROM tqxdf003 xc1 WHERE "
       "xc1._compnr = 0 AND xc1.kb = a.kb AND xc1.qt >= 1)",
       "N", {l("m", 1)}},
      {"SELECT a.kb :v1, MAX(a.qt) :v2 FROM tqxdf001 a GROUP BY a.kb HAVING a.kb > :n",
       "SELECT a.kb, max(a.qt) FROM tqxdf001 a WHERE a._compnr = 0 GROUP BY a.kb HAVING a.kb > 6", "NN", {l("n", 6)}},
      {"SELECT c.kb :v1, COUNT(*) :v2 FROM tqxdf003 c GROUP BY c.kb HAVING COUNT(*) > :n",
       "SELECT c.kb, count(*) FROM tqxdf003 c WHERE c._compnr = 0 GROUP BY c.kb HAVING count(*) > 1", "NN", {l("n", 1)}},
      {"SELECT c.kb :v1, COUNT(*) :v2 FROM tqxdf003 c GROUP BY c.kb HAVING COUNT(*) < CURRENT_DATE",
       "SELECT c.kb, count(*) FROM tqxdf003 c WHERE c._compnr = 0 GROUP BY c.kb HAVING count(*) < @", "NN", {}},
      {"SELECT a.nm :v1, MAX(a.dt) :v2 FROM tqxdf001 a WHERE a.qt <> :n GROUP BY a.nm HAVING MAX(a.dt) > "
       "(CURRENT_DATE - 1965) AND COUNT(*) >= :n",
       "SELECT a.nm, max(a.dt) FROM tqxdf001 a WHERE a._compnr = 0 AND a.qt <> 1 GROUP BY a.nm HAVING max(a.dt) > "
       "(@ - 1965) AND count(*) >= 1",
       "SN", {l("n", 1)}},
  };
  const std::string today = std::to_string(date_num());
  for (const Case& c : cases) {
    Query q;
    q.sys = c.sys;
    q.ref = c.ref;
    for (size_t at = 0; (at = q.ref.find('@', at)) != std::string::npos;) q.ref.replace(at, 1, today);
    for (const char* k = c.kinds; *k; ++k) q.items.push_back({*k});
    q.hosts = c.hosts;
    std::vector<Row> want;
    std::string why;
    ASSERT_TRUE(ref_rows(q, q.ref, &want, &why)) << why;
    EXPECT_FALSE(want.empty()) << q.ref;  // the reference finds rows
    if (const std::string d = run(q); !d.empty()) report_difference(q, d);
  }
}

// A subquery that uses no row of an outer query runs once an execution, also
// where the client tests every outer row against it (its left side an
// expression); a correlated one runs for each row. Both agree with the
// reference, and a second execution with another value of a variable runs the
// subquery again.
TEST_F(Diff, UncorrelatedSubqueryRunsOnceAnExecution) {
  auto one = [&](const char* sys, const char* ref, const char* kinds, long* used) {
    Query q;
    q.sys = sys;
    q.ref = ref;
    for (const char* k = kinds; *k; ++k) q.items.push_back({*k});
    const long before = messages();
    const std::string d = run(q);
    *used = messages() - before;
    EXPECT_EQ(d, "") << sys;
  };
  long outer = 0, sub = 0, whole = 0, correlated = 0;
  one("SELECT a.ka :v1 FROM tqxdf001 a", "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0", "N", &outer);
  one("SELECT COUNT(*) :v1 FROM tqxdf002 xb, tqxdf003 xc WHERE xb.kb = xc.kb",
      "SELECT count(*) FROM tqxdf002 xb, tqxdf003 xc WHERE xb._compnr = 0 AND xc._compnr = 0 AND xb.kb = xc.kb", "N",
      &sub);
  one("SELECT a.ka :v1 FROM tqxdf001 a WHERE (a.qt + 12) IN (SELECT COUNT(*) FROM tqxdf002 xb, tqxdf003 xc WHERE "
      "xb.kb = xc.kb) OR (a.qt + 11) NOT IN (SELECT MAX(xc.qt) FROM tqxdf002 xb, tqxdf003 xc WHERE xb.kb = xc.kb)",
      "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND ((a.qt + 12) IN (SELECT count(*) FROM tqxdf002 xb, tqxdf003 "
      "xc WHERE xb._compnr = 0 AND xc._compnr = 0 AND xb.kb = xc.kb) OR (a.qt + 11) NOT IN (SELECT max(xc.qt) FROM "
      "tqxdf002 xb, tqxdf003 xc WHERE xb._compnr = 0 AND xc._compnr = 0 AND xb.kb = xc.kb))",
      "N", &whole);
  one("SELECT a.ka :v1 FROM tqxdf001 a WHERE (a.qt + 1) IN (SELECT COUNT(*) FROM tqxdf002 xb, tqxdf003 xc WHERE "
      "xb.kb = xc.kb AND xc.kb = a.kb)",
      "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND (a.qt + 1) IN (SELECT count(*) FROM tqxdf002 xb, tqxdf003 "
      "xc WHERE xb._compnr = 0 AND xc._compnr = 0 AND xb.kb = xc.kb AND xc.kb = a.kb)",
      "N", &correlated);
  ASSERT_GT(outer, 0);
  ASSERT_GT(sub, 0);
  // The two subqueries once each, beside the outer rows.
  EXPECT_LE(whole, outer + 2 * sub) << outer << " " << sub << " " << whole;
  // 28 outer rows: the correlated subquery for each, a request at least.
  EXPECT_GT(correlated, outer + 28) << outer << " " << sub;

  // One statement executed twice, with another value of its variable.
  const char* text =
      "SELECT a.ka :v1 FROM tqxdf001 a WHERE (a.qt + 0) IN (SELECT COUNT(*) FROM tqxdf002 xb, tqxdf003 xc WHERE "
      "xb.kb = xc.kb AND xc.qt < :h)";
  SqlId* h = sql_parse(text, id_, 0);
  ASSERT_NE(h, nullptr) << reported;
  for (int32_t v : {-2, 3, -2}) {
    ASSERT_EQ(sql_wh_bind(h, "h", 3, 4, &v), 0);
    fetched.clear();
    Query q;
    q.items.push_back({'N'});
    current_items = q.items;
    next_part = 0;
    ASSERT_EQ(sql_exec(h, 0), 0) << v;
    for (;;) {
      current.assign(1, "?");
      if (sql_fetch(h) != 0) break;
      fetched.push_back(current);
    }
    EXPECT_TRUE(tdb_errno == 110 || tdb_errno == 111) << tdb_errno;
    std::vector<Row> want;
    std::string why;
    const std::string ref = "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND (a.qt + 0) IN (SELECT count(*) FROM "
                            "tqxdf002 xb, tqxdf003 xc WHERE xb._compnr = 0 AND xc._compnr = 0 AND xb.kb = xc.kb AND "
                            "xc.qt < " + std::to_string(v) + ")";
    ASSERT_TRUE(ref_rows(q, ref, &want, &why)) << why;
    std::vector<Row> mine = fetched;
    std::sort(mine.begin(), mine.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rows_text(mine), rows_text(want)) << v;
  }
  sql_close(h);
}

// A restarted statement (sql_retry without a saved retry point) runs its
// subqueries again: the set of one that uses no outer row was emptied with
// the statement's row stores.
TEST_F(Diff, RetriedStatementRunsItsSubqueriesAgain) {
  struct {
    const char* sys;
    const char* ref;
  } cases[] = {
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.kb IN (SELECT xc.kb FROM tqxdf002 xb, tqxdf003 xc WHERE xb.kb = "
       "xc.kb AND xc.qt < 3) ORDER BY a.ka WITH RETRY",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND a.kb IN (SELECT xc.kb FROM tqxdf002 xb, tqxdf003 xc WHERE "
       "xb._compnr = 0 AND xc._compnr = 0 AND xb.kb = xc.kb AND xc.qt < 3) ORDER BY a.ka"},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.kb IN (SELECT MAX(xc.kb) FROM tqxdf003 xc, tqxdf002 xb WHERE xc.kb "
       "= xb.kb AND xc.qt < 3) ORDER BY a.ka WITH RETRY",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND a.kb IN (SELECT max(xc.kb) FROM tqxdf003 xc, tqxdf002 xb "
       "WHERE xc._compnr = 0 AND xb._compnr = 0 AND xc.kb = xb.kb AND xc.qt < 3) ORDER BY a.ka"},
      {"SELECT a.ka :v1 FROM tqxdf001 a WHERE a.kb NOT IN (SELECT MIN(xc.kb) FROM tqxdf003 xc, tqxdf002 xb WHERE "
       "xc.kb = xb.kb) ORDER BY a.ka WITH RETRY",
       "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND a.kb NOT IN (SELECT min(xc.kb) FROM tqxdf003 xc, tqxdf002 "
       "xb WHERE xc._compnr = 0 AND xb._compnr = 0 AND xc.kb = xb.kb) ORDER BY a.ka"},
  };
  for (const auto& c : cases) {
    Query q;
    q.items.push_back({'N'});
    std::vector<Row> want;
    std::string why;
    ASSERT_TRUE(ref_rows(q, c.ref, &want, &why)) << why;
    ASSERT_GE(want.size(), 2u) << c.ref;
    reported.clear();
    SqlId* h = sql_parse(c.sys, id_, 0);
    ASSERT_NE(h, nullptr) << reported;
    current_items = q.items;
    next_part = 0;
    ASSERT_EQ(sql_exec(h, 0), 0) << reported;
    auto fetch_all = [&](size_t most) {
      fetched.clear();
      while (fetched.size() < most) {
        current.assign(1, "?");
        if (sql_fetch(h) != 0) break;
        fetched.push_back(current);
      }
      return fetched;
    };
    EXPECT_EQ(rows_text(fetch_all(1)), rows_text({want[0]})) << c.sys;
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(sql_retry(h), 0) << reported;
      EXPECT_EQ(rows_text(fetch_all(want.size() + 1)), rows_text(want)) << c.sys << " round " << round;
    }
    sql_close(h);
  }
}

// A retry point saved on each row of an ascending order over columns with
// NULLs (company 3, sorted by the driver, NULLs first): the retry delivers
// the rows after the saved one's key in the reference's order (with REPEAT
// LAST ROW, from its key on), none lost and none twice.
TEST_F(Diff, RetryPointsSavedOnNullsGoOnInOrder) {
  const std::vector<RetryCase> cases = {
      {"SELECT c.kc :v1, c.qt :v2, c.nm :v3 FROM tqxdf003 c ORDER BY c.qt, c.nm WITH RETRY",
       "SELECT kc, qt, nm FROM tqxdf003 WHERE _compnr = 3 ORDER BY qt, nm", 2, "NNS"},
      {"SELECT c.kc :v1, c.qt :v2, c.nm :v3 FROM tqxdf003 c ORDER BY c.qt, c.nm WITH RETRY REPEAT LAST ROW",
       "SELECT kc, qt, nm FROM tqxdf003 WHERE _compnr = 3 ORDER BY qt, nm", 2, "NNS"},
      {"SELECT a.ka :v1, a.nm :v2, a.am :v3 FROM tqxdf001 a ORDER BY a.nm, a.am, a.ka WITH RETRY",
       "SELECT ka, nm, am, ka FROM tqxdf001 WHERE _compnr = 3 ORDER BY nm, am, ka", 3, "NSR"},
      {"SELECT a.ka :v1, a.dt :v2 FROM tqxdf001 a ORDER BY a.dt WITH RETRY REPEAT LAST ROW",
       "SELECT ka, dt FROM tqxdf001 WHERE _compnr = 3 ORDER BY dt", 1, "NN"},
      {"SELECT a.ka :v1, a.dt :v2 FROM tqxdf001 a ORDER BY a.dt WITH RETRY",
       "SELECT ka, dt FROM tqxdf001 WHERE _compnr = 3 ORDER BY dt", 1, "NN"},
  };
  retry_cases(cases);
}

// A point saved on NULLs where NULL comes after the values (descending in the
// driver's order) or where the client sorts the rows (two drivers: its store
// puts NULL after the values, so before them descending). Where NULL comes
// last only the points with a NULL in the last element are checked: a row of
// NULL after a value could be taken only by a test for NULL.
TEST_F(Diff, RetryPointsSavedOnNullsFollowWhoeverSorts) {
  const std::vector<RetryCase> cases = {
      {"SELECT a.ka :v1, c.qt :v2, a.ka :v3 FROM tqxdf001 a, tqxdf003 c WHERE a.ka = c.kc ORDER BY c.qt DESC, a.ka "
       "DESC WITH RETRY",
       "SELECT a.ka, c.qt, a.ka FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND a.ka = c.kc "
       "ORDER BY c.qt DESC NULLS FIRST, a.ka DESC",
       2, "NNN"},
      {"SELECT a.ka :v1, c.nm :v2, a.qt :v3 FROM tqxdf001 a, tqxdf003 c WHERE a.ka = c.kc ORDER BY c.nm DESC, a.qt "
       "DESC WITH RETRY REPEAT LAST ROW",
       "SELECT a.ka, c.nm, a.qt FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND a.ka = c.kc "
       "ORDER BY c.nm DESC NULLS FIRST, a.qt DESC NULLS FIRST",
       2, "NSN"},
      {"SELECT a.ka :v1, a.qt :v2, c.dt :v3 FROM tqxdf001 a, tqxdf003 c WHERE a.ka = c.kc AND a.qt > -100000 "
       "ORDER BY a.qt, c.dt WITH RETRY",
       "SELECT a.ka, a.qt, c.dt FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND a.ka = c.kc "
       "AND a.qt > -100000 ORDER BY a.qt, c.dt NULLS LAST",
       2, "NNN", true},
      {"SELECT c.kc :v1, c.nm :v2, c.qt :v3 FROM tqxdf003 c ORDER BY c.nm, c.qt DESC WITH RETRY",
       "SELECT kc, nm, qt FROM tqxdf003 WHERE _compnr = 3 ORDER BY nm, qt DESC", 2, "NSN", true},
      {"SELECT c.kc :v1, c.qt :v2 FROM tqxdf003 c ORDER BY c.qt DESC WITH RETRY",
       "SELECT kc, qt FROM tqxdf003 WHERE _compnr = 3 ORDER BY qt DESC", 1, "NN", true},
      {"SELECT a.ka :v1, a.am :v2 FROM tqxdf001 a ORDER BY a.am DESC WITH RETRY",
       "SELECT ka, am FROM tqxdf001 WHERE _compnr = 3 ORDER BY am DESC", 1, "NR", true},
      {"SELECT c.kc :v1, c.nm :v2 FROM tqxdf003 c ORDER BY c.nm DESC WITH RETRY",
       "SELECT kc, nm FROM tqxdf003 WHERE _compnr = 3 ORDER BY nm DESC", 1, "NS", true},
  };
  retry_cases(cases);
}

// A point saved on any row where NULL comes after the values in an element
// (descending where the driver sorts, ascending where the client sorts, over
// two drivers), in the first, a middle or the last element, with and without
// REPEAT LAST ROW: the retry gives the rows after it in the reference's order,
// those with NULL in such an element included.
TEST_F(Diff, RetryPointsWhereNullsComeLastLoseNoRow) {
  const char* one = " FROM tqxdf003 c WHERE _compnr = 3 ORDER BY ";
  const char* two = " FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND a.ka = c.kc ORDER BY ";
  struct Shape {
    std::string sys, ref;
    int keys;
    const char* kinds;
  };
  const std::vector<Shape> shapes = {
      {"SELECT c.kc :v1, c.qt :v2 FROM tqxdf003 c ORDER BY c.qt DESC", std::string("SELECT kc, qt") + one + "qt DESC",
       1, "NN"},
      {"SELECT c.kc :v1, c.qt :v2, c.nm :v3 FROM tqxdf003 c ORDER BY c.qt DESC, c.nm",
       std::string("SELECT kc, qt, nm") + one + "qt DESC, nm", 2, "NNS"},
      {"SELECT c.kc :v1, c.nm :v2, c.qt :v3 FROM tqxdf003 c ORDER BY c.nm, c.qt DESC",
       std::string("SELECT kc, nm, qt") + one + "nm, qt DESC", 2, "NSN"},
      {"SELECT c.kc :v1, c.nm :v2, c.dt :v3, c.qt :v4 FROM tqxdf003 c ORDER BY c.nm, c.dt DESC, c.qt",
       std::string("SELECT kc, nm, dt, qt") + one + "nm, dt DESC, qt", 3, "NSNN"},
      {"SELECT a.ka :v1, a.qt :v2, c.dt :v3 FROM tqxdf001 a, tqxdf003 c WHERE a.ka = c.kc ORDER BY a.qt, c.dt",
       std::string("SELECT a.ka, a.qt, c.dt") + two + "a.qt NULLS LAST, c.dt NULLS LAST", 2, "NNN"},
      {"SELECT a.ka :v1, c.nm :v2, a.qt :v3, a.dt :v4 FROM tqxdf001 a, tqxdf003 c WHERE a.ka = c.kc "
       "ORDER BY c.nm DESC, a.qt, a.dt DESC",
       std::string("SELECT a.ka, c.nm, a.qt, a.dt") + two +
           "c.nm DESC NULLS FIRST, a.qt NULLS LAST, a.dt DESC NULLS FIRST",
       3, "NSNN"},
      {"SELECT a.ka :v1, a.am :v2, a.ka :v3 FROM tqxdf001 a ORDER BY a.am DESC, a.ka",
       "SELECT ka, am, ka FROM tqxdf001 WHERE _compnr = 3 ORDER BY am DESC, ka", 2, "NRN"},
      {"SELECT c.kc :v1, c.qt :v2, c.nm :v3 FROM tqxdf003 c WHERE c.qt > 2 OR c.kc < 1 ORDER BY c.qt DESC, c.nm",
       "SELECT kc, qt, nm FROM tqxdf003 WHERE _compnr = 3 AND (qt > 2 OR kc < 1) ORDER BY qt DESC, nm", 2, "NNS"},
      {"SELECT a.ka :v1, a.am :v2, c.qt :v3 FROM tqxdf001 a, tqxdf003 c WHERE a.ka = c.kc ORDER BY a.am, c.qt DESC",
       std::string("SELECT a.ka, a.am, c.qt") + two + "a.am NULLS LAST, c.qt DESC NULLS FIRST", 2, "NRN"},
  };
  std::vector<RetryCase> cases;
  std::vector<std::string> texts;
  texts.reserve(2 * shapes.size());
  for (const Shape& sh : shapes)
    for (const char* tail : {" WITH RETRY", " WITH RETRY REPEAT LAST ROW"}) texts.push_back(sh.sys + tail);
  for (size_t i = 0; i < texts.size(); ++i) {
    const Shape& sh = shapes[i / 2];
    cases.push_back({texts[i].c_str(), sh.ref.c_str(), sh.keys, sh.kinds});
  }
  retry_cases(cases);
}

// A retry from a saved point plans the statement again: its grouped IN set
// (a store of its own beside the view's) is made anew and gives the same
// members, in both retries.
TEST_F(Diff, RetryPointOfAQueryWithAGroupedSet) {
  const char* sys = "SELECT a.ka :v1 FROM tqxdf001 a WHERE a.kb IN (SELECT MAX(xc.kb) FROM tqxdf003 xc, tqxdf002 xb "
                    "WHERE xc.kb = xb.kb AND xc.qt < 3) OR a.qt IN (SELECT MIN(xc.qt) FROM tqxdf003 xc, tqxdf002 xb "
                    "WHERE xc.kb = xb.kb) ORDER BY a.ka WITH RETRY";
  const std::string ref =
      "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 3 AND (a.kb IN (SELECT max(xc.kb) FROM tqxdf003 xc, tqxdf002 xb "
      "WHERE xc._compnr = 3 AND xb._compnr = 3 AND xc.kb = xb.kb AND xc.qt < 3) OR a.qt IN (SELECT min(xc.qt) FROM "
      "tqxdf003 xc, tqxdf002 xb WHERE xc._compnr = 3 AND xb._compnr = 3 AND xc.kb = xb.kb)) ORDER BY a.ka";
  Query q;
  q.items.push_back({'N'});
  std::vector<Row> want;
  std::string why;
  ASSERT_TRUE(ref_rows(q, ref, &want, &why)) << why;
  ASSERT_GE(want.size(), 3u);
  reported.clear();
  SqlId* h = sql_parse(sys, id_, 0);
  ASSERT_NE(h, nullptr) << reported;
  current_items = q.items;
  next_part = 0;
  ASSERT_EQ(sql_exec(h, int16_t(kNullCompany)), 0) << reported;
  std::vector<Row> got;
  for (size_t round = 0; round < 2; ++round) {
    current.assign(1, "?");
    ASSERT_EQ(sql_fetch(h), 0) << round;
    got.push_back(current);
    ASSERT_EQ(sql_save_rpoint(h), 0);
    ASSERT_EQ(sql_retry(h), 0) << reported;
  }
  for (;;) {
    current.assign(1, "?");
    if (sql_fetch(h) != 0) break;
    got.push_back(current);
  }
  sql_close(h);
  EXPECT_EQ(rows_text(got), rows_text(want));
}

// Two statements executed at once and fetched in turn: one grouped on the
// client, one with a correlated grouped IN set of the other driver (its set
// made again for each outer row), over the rows with NULLs.
TEST_F(Diff, TwoStatementsFetchedInTurnAgreeWithSqlite) {
  struct Case {
    const char* sys;
    const char* ref;
    const char* kinds;
  };
  const Case cases[2] = {
      {"SELECT b.nm :v1, SUM(c.qt) :v2, AVG(c.qt) :v3 FROM tqxdf002 b, tqxdf003 c WHERE b.kb = c.kc GROUP BY b.nm",
       "SELECT b.nm, sum(c.qt), (sum(c.qt) / count(c.qt)) FROM tqxdf002 b, tqxdf003 c WHERE b._compnr = 3 AND "
       "c._compnr = 3 AND b.kb = c.kc GROUP BY b.nm",
       "SNN"},
      {"SELECT a.ka :v1, a.qt :v2, a.kb :v3 FROM tqxdf001 a WHERE a.kb IN (SELECT MAX(xc.kb) FROM tqxdf003 xc, "
       "tqxdf002 xb WHERE xc.kb = xb.kb AND xc.kb = a.kb)",
       "SELECT a.ka, a.qt, a.kb FROM tqxdf001 a WHERE a._compnr = 3 AND a.kb IN (SELECT max(xc.kb) FROM tqxdf003 xc, "
       "tqxdf002 xb WHERE xc._compnr = 3 AND xb._compnr = 3 AND xc.kb = xb.kb AND xc.kb = a.kb HAVING max(xc.kb) IS "
       "NOT NULL)",
       "NNN"},
  };
  Query q[2];
  std::vector<Row> want[2], got[2];
  SqlId* h[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    for (const char* k = cases[i].kinds; *k; ++k) q[i].items.push_back({*k});
    std::string why;
    ASSERT_TRUE(ref_rows(q[i], cases[i].ref, &want[i], &why)) << why;
    ASSERT_FALSE(want[i].empty()) << cases[i].ref;
    reported.clear();
    h[i] = sql_parse(cases[i].sys, id_, 0);
    ASSERT_NE(h[i], nullptr) << reported;
  }
  next_part = 0;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(sql_exec(h[i], int16_t(kNullCompany)), 0) << reported;
  bool done[2] = {false, false};
  while (!done[0] || !done[1]) {
    for (int i = 0; i < 2; ++i) {
      if (done[i]) continue;
      current_items = q[i].items;
      current.assign(q[i].items.size(), "?");
      if (sql_fetch(h[i]) != 0) {
        EXPECT_TRUE(tdb_errno == 110 || tdb_errno == 111) << tdb_errno;
        done[i] = true;
        continue;
      }
      got[i].push_back(current);
    }
  }
  for (int i = 0; i < 2; ++i) {
    sql_close(h[i]);
    std::sort(got[i].begin(), got[i].end());
    std::sort(want[i].begin(), want[i].end());
    EXPECT_EQ(rows_text(got[i]), rows_text(want[i])) << cases[i].sys;
  }
}

// An execution that fails (a division by 0 on the client) leaves the
// statement fit for the next one, with another value of its variable.
TEST_F(Diff, ExecutionAfterAFailedOneAgrees) {
  const char* text = "SELECT a.ka :v1 FROM tqxdf001 a, tqxdf003 c WHERE a.ka = c.kc AND (a.qt / :d) > (c.qt + 0)";
  reported.clear();
  SqlId* h = sql_parse(text, id_, 0);
  ASSERT_NE(h, nullptr) << reported;
  for (int32_t d : {0, 1, 0, 2}) {
    ASSERT_EQ(sql_wh_bind(h, "d", 3, 4, &d), 0);
    Query q;
    q.items.push_back({'N'});
    current_items = q.items;
    next_part = 0;
    fetched.clear();
    bool ok = sql_exec(h, int16_t(kNullCompany)) == 0;
    while (ok) {
      current.assign(1, "?");
      if (sql_fetch(h) != 0) {
        ok = tdb_errno == 110 || tdb_errno == 111;
        break;
      }
      fetched.push_back(current);
    }
    if (d == 0) {
      EXPECT_FALSE(ok);
      continue;
    }
    EXPECT_TRUE(ok) << d << " tdb_errno " << tdb_errno << " " << reported;
    std::vector<Row> want;
    std::string why;
    ASSERT_TRUE(ref_rows(q,
                         "SELECT a.ka FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND a.ka = "
                         "c.kc AND (a.qt * 1.0 / " + std::to_string(d) + ") > c.qt",
                         &want, &why))
        << why;
    EXPECT_FALSE(want.empty());
    std::vector<Row> mine = fetched;
    std::sort(mine.begin(), mine.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rows_text(mine), rows_text(want)) << d;
  }
  sql_close(h);
}

// A retry point over eight ORDER BY elements (the prefixes value sets of up
// to seven): the retry goes on with the row after the saved one.
TEST_F(Diff, RetryOverEightOrderElements) {
  const char* sys = "SELECT a.ka :v1, a.nm :v2, a.qt :v3, a.bt :v4, a.am :v5, a.dt :v6, a.kb :v7, a.tx :v8 FROM tqxdf001 "
                    "a ORDER BY a.nm, a.qt, a.bt, a.am, a.dt, a.kb, a.tx, a.ka WITH RETRY";
  Query q;
  for (const char* k = "NSNNRNNS"; *k; ++k) q.items.push_back({*k});
  std::vector<Row> all;
  std::string why;
  ASSERT_TRUE(ref_rows(q,
                       "SELECT ka, nm, qt, bt, am, dt, kb, tx FROM tqxdf001 WHERE _compnr = 0 ORDER BY nm, qt, bt, am, "
                       "dt, kb, tx, ka",
                       &all, &why))
      << why;
  ASSERT_GT(all.size(), 18u);
  for (size_t at : {size_t(0), size_t(5), size_t(17)}) {
    reported.clear();
    SqlId* h = sql_parse(sys, id_, 0);
    ASSERT_NE(h, nullptr) << reported;
    current_items = q.items;
    next_part = 0;
    ASSERT_EQ(sql_exec(h, 0), 0);
    for (size_t i = 0; i <= at; ++i) {
      current.assign(q.items.size(), "?");
      ASSERT_EQ(sql_fetch(h), 0);
    }
    EXPECT_EQ(current[0], all[at][0]) << at;
    ASSERT_EQ(sql_save_rpoint(h), 0);
    ASSERT_EQ(sql_retry(h), 0) << reported;
    std::vector<Row> rest;
    for (;;) {
      current.assign(q.items.size(), "?");
      if (sql_fetch(h) != 0) break;
      rest.push_back(current);
    }
    sql_close(h);
    EXPECT_EQ(rows_text(rest), rows_text(std::vector<Row>(all.begin() + long(at) + 1, all.end()))) << at;
  }
}

// Retry points saved on every row in turn of queries with generated ORDER BY
// lists over the rows with NULLs (one to three elements of every kind, either
// direction, one driver or two, with or without REPEAT LAST ROW and an OR in
// the WHERE): the retry delivers the rows after the saved one (from its first
// equal on under REPEAT LAST ROW) in the order of the run without retry, none
// lost and none twice.
TEST_F(Diff, RetryFromEveryRowOfGeneratedOrderLists) {
  struct C {
    const char* name;
    char kind;
  };
  const std::vector<C> acols = {{"nm", 'S'}, {"am", 'R'}, {"dt", 'N'}, {"qt", 'N'}, {"bt", 'N'}, {"tx", 'S'}, {"kb", 'N'}};
  const std::vector<C> ccols = {{"nm", 'S'}, {"dt", 'N'}, {"qt", 'N'}, {"tx", 'S'}, {"kb", 'N'}};
  Rng r(seed_ + 5);
  const int n = std::max(count_ / 75, 8);
  int points = 0;
  for (int i = 0; i < n; ++i) {
    const bool two = r.chance(40);
    std::string sys = "SELECT a.ka :v1", ref = "SELECT a.ka", order, kinds = "N";
    std::set<std::string> used;
    for (int j = 0, k = 1 + r.pick(3); j < k; ++j) {
      const bool of_c = two && r.chance(50);
      const C& c = of_c ? ccols[size_t(r.pick(int(ccols.size())))] : acols[size_t(r.pick(int(acols.size())))];
      const std::string col = std::string(of_c ? "c." : "a.") + c.name;
      if (!used.insert(col).second) continue;
      sys += ", " + col + " :v" + std::to_string(used.size() + 1);
      ref += ", " + col;
      kinds += c.kind;
      order += (order.empty() ? "" : ", ") + col + (r.chance(40) ? " DESC" : "");
    }
    const bool cond = r.chance(40);
    if (two) {
      sys += " FROM tqxdf001 a, tqxdf003 c WHERE a.ka = c.kc" + std::string(cond ? " AND (a.qt > 0 OR a.bt < 100)" : "");
      ref += " FROM tqxdf001 a, tqxdf003 c WHERE a._compnr = 3 AND c._compnr = 3 AND a.ka = c.kc";
    } else {
      sys += " FROM tqxdf001 a" + std::string(cond ? " WHERE a.qt > 0 OR a.bt < 100" : "");
      ref += " FROM tqxdf001 a WHERE a._compnr = 3";
    }
    if (cond) ref += " AND (a.qt > 0 OR a.bt < 100)";
    const bool repeat = r.chance(50);
    sys += " ORDER BY " + order + (repeat ? " WITH RETRY REPEAT LAST ROW" : " WITH RETRY");
    // The ORDER BY values of each key in the reference (NULL marked).
    std::map<std::string, std::string> values;
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(ref_, ref.c_str(), -1, &st, nullptr), SQLITE_OK) << ref;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string v;
      for (int c = 1; c < int(kinds.size()); ++c)
        v += sqlite3_column_type(st, c) == SQLITE_NULL
                 ? std::string("N|")
                 : "v" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c))) + "|";
      values[std::to_string(sqlite3_column_int64(st, 0))] = v;
    }
    sqlite3_finalize(st);
    Query q;
    for (char k : kinds) q.items.push_back({k});
    auto keys = [&](SqlId* h, size_t limit) {
      std::vector<std::string> out;
      while (out.size() < limit) {
        current.assign(q.items.size(), "?");
        if (sql_fetch(h) != 0) break;
        out.push_back(current[0]);
      }
      return out;
    };
    reported.clear();
    current_items = q.items;
    next_part = 0;
    SqlId* h = sql_parse(sys.c_str(), id_, 0);
    ASSERT_NE(h, nullptr) << sys << ": " << reported;
    ASSERT_EQ(sql_exec(h, int16_t(kNullCompany)), 0) << sys << ": " << reported;
    const std::vector<std::string> all = keys(h, SIZE_MAX);
    sql_close(h);
    ASSERT_EQ(all.size(), values.size()) << sys;
    for (size_t at = 0; at < all.size(); ++at) {
      ASSERT_TRUE(values.count(all[at])) << sys << " key " << all[at];
      const std::string& v = values[all[at]];
      size_t from = at, past = at;
      while (from > 0 && values[all[from - 1]] == v) --from;
      while (past + 1 < all.size() && values[all[past + 1]] == v) ++past;
      std::vector<std::string> want(all.begin() + long(repeat ? from : past + 1), all.end());
      h = sql_parse(sys.c_str(), id_, 0);
      ASSERT_NE(h, nullptr) << reported;
      ASSERT_EQ(sql_exec(h, int16_t(kNullCompany)), 0) << reported;
      ASSERT_EQ(keys(h, at + 1).size(), at + 1) << sys;
      ASSERT_EQ(sql_save_rpoint(h), 0);
      ASSERT_EQ(sql_retry(h), 0) << sys << ": " << reported;
      std::vector<std::string> got = keys(h, SIZE_MAX);
      sql_close(h);
      // Rows of equal ORDER BY values may come in any order.
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      ASSERT_EQ(got, want) << sys << "\n  saved on row " << at << " (values " << v << "), seed " << seed_;
      ++points;
    }
  }
  EXPECT_GT(points, n);
}

// The step-list trace (mask 0x802) of a query under a company condition
// prints that condition, and the query still agrees with the reference.
// DISABLED: shows a fault not yet mended. The company number of a table
// without a company condition is the statement's: no output column of a db
// view holds it. A driver asked to sort or group by it (the view's ORDER BY or
// GROUP BY names it) makes the writer find no column for it: "Illegal
// condition at QP_DBV" and 215 for a statement that is right. A group function
// over it (MAX(a._compnr) alone) gives one row per row of the table instead of
// one row. The client's evaluation view has no column for it either, so
// leaving these to the client is not enough (its sort compares nothing): it
// needs the statement's company number as a column of its own there.
TEST_F(Diff, DISABLED_SortingAndGroupingByTheStatementsCompanyNumber) {
  struct Case {
    const char* sys;
    const char* ref;
    const char* kinds;
    std::vector<std::pair<int, bool>> order;
  };
  const Case cases[] = {
      {"SELECT a.ka :v1, a._compnr :v2 FROM tqxdf001 a WHERE a.ka < 4 ORDER BY 2 DESC, 1",
       "SELECT a.ka, a._compnr FROM tqxdf001 a WHERE a._compnr = 0 AND a.ka < 4 ORDER BY 2 DESC, 1", "NN",
       {{1, true}, {0, false}}},
      {"SELECT a._compnr :v1 FROM tqxdf001 a, tqxdf002 b WHERE a.kb = b.kb ORDER BY 1",
       "SELECT a._compnr FROM tqxdf001 a, tqxdf002 b WHERE a.kb = b.kb AND a._compnr = 0 AND b._compnr = 0", "N",
       {{0, false}}},
      {"SELECT a._compnr :v1, COUNT(*) :v2 FROM tqxdf001 a GROUP BY a._compnr",
       "SELECT a._compnr, count(*) FROM tqxdf001 a WHERE a._compnr = 0 GROUP BY a._compnr", "NN", {}},
      {"SELECT a._compnr :v1, COUNT(*) :v2 FROM tqxdf001 a WHERE a.ka > 100 GROUP BY a._compnr",
       "SELECT a._compnr, count(*) FROM tqxdf001 a WHERE a._compnr = 0 AND a.ka > 100 GROUP BY a._compnr", "NN", {}},
      {"SELECT MAX(a._compnr) :v1 FROM tqxdf001 a", "SELECT max(a._compnr) FROM tqxdf001 a WHERE a._compnr = 0", "N",
       {}},
      // Sorted on the client (two drivers): the rows come in order, but the
      // sort finds no column for it either ("Illegal condition at QP_EXPR").
      {"SELECT a.ka :v1, c._compnr :v2 FROM tqxdf001 a, tqxdf003 c WHERE a.kb = c.kb ORDER BY 2, 1",
       "SELECT a.ka, c._compnr FROM tqxdf001 a, tqxdf003 c WHERE a.kb = c.kb AND a._compnr = 0 AND c._compnr = 0 "
       "ORDER BY 2, 1",
       "NN", {{1, false}, {0, false}}},
  };
  for (const Case& c : cases) {
    Query q;
    q.sys = c.sys;
    q.ref = c.ref;
    for (const char* k = c.kinds; *k; ++k) q.items.push_back({*k});
    q.order = c.order;
    std::string err;
    std::string d;
    err = testsupport::stderr_of([&] { d = run(q); });
    if (!d.empty()) report_difference(q, d);
    EXPECT_EQ(err.find("Illegal condition"), std::string::npos) << c.sys << "\n" << err;
  }
}

TEST_F(Diff, CompanyConditionInTheStepListTrace) {
  Query q;
  q.sys = "SELECT MAX(c.nm) :v1, SUM(c.qt) :v2, COUNT(*) :v3 FROM tqxdf003 c WHERE c._compnr = 5";
  q.ref = "SELECT max(c.nm), sum(c.qt), count(*) FROM tqxdf003 c WHERE c._compnr = 5";
  for (const char* k = "SNN"; *k; ++k) q.items.push_back({*k});
  std::string d;
  QP_DBG = 0x802;
  const std::string trace = testsupport::stderr_of([&] { d = run(q); });
  QP_DBG = 0;
  EXPECT_EQ(d, "");
  EXPECT_NE(trace.find("Expression Tree (QID : "), std::string::npos) << trace;
  EXPECT_NE(trace.find("Operand1: Compnr of c\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Operator: Compnr\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Operand2: CompnrSpec:'5'\n"), std::string::npos) << trace;
}

}  // namespace

// Tuples over the rows with NULLs: "<>" holds where a pair differs, a NULL
// pair elsewhere in them aside, and "=" does not hold where a pair is NULL,
// whoever evaluates: the driver (the whole condition its own), or the client
// (beside a subquery of the other driver that uses the row, or under a NOT).
TEST_F(Diff, TuplesOverNullsAgreeWhoeverEvaluates) {
  const char* const sub_sys = "c.dt %s (SELECT xa1.ka FROM tqxdf001 xa1 WHERE xa1.nm = c.nm AND xa1.ka <= 200)";
  const char* const sub_ref =
      "c.dt %s (SELECT xa1.ka FROM tqxdf001 xa1 WHERE xa1._compnr = 3 AND xa1.nm = c.nm AND xa1.ka <= 200 AND xa1.ka "
      "IS NOT NULL)";
  auto fill = [](const char* f, const char* in) {
    std::string t = f;
    t.replace(t.find("%s"), 2, in);
    return t;
  };
  struct Case {
    std::string sys, ref;
  };
  std::vector<Case> cases;
  for (const char* tuple_op : {"<>", "="})
    for (const char* tuple : {"{c.tx, c.kb} %s {'RefErred', 5}", "{c.kb, c.tx} %s {5, 'RefErred'}",
                              "{c.nm, c.qt, c.kb} %s {'ab', 3, 5}"}) {
      std::string ref_tuple = fill(tuple, tuple_op);
      for (char& ch : ref_tuple)
        if (ch == '{' || ch == '}') ch = ch == '{' ? '(' : ')';
      const std::string sys_tuple = fill(tuple, tuple_op);
      cases.push_back({sys_tuple, ref_tuple});
      for (const char* in : {"IN", "NOT IN"})
        cases.push_back(
            {"(" + fill(sub_sys, in) + " OR " + sys_tuple + ")", "(" + fill(sub_ref, in) + " OR " + ref_tuple + ")"});
      cases.push_back({"NOT (" + sys_tuple + " AND " + fill(sub_sys, "IN") + ")",
                       "NOT (" + ref_tuple + " AND " + fill(sub_ref, "IN") + ")"});
    }
  for (const Case& c : cases) {
    Query q;
    q.sys = "SELECT c.kc :v1, c.nm :v2 FROM tqxdf003 c WHERE " + c.sys;
    q.ref = "SELECT c.kc, c.nm FROM tqxdf003 c WHERE c._compnr = 3 AND " + c.ref;
    q.compnr = kNullCompany;
    q.items = {{'N'}, {'S'}};
    if (const std::string d = run(q); !d.empty()) report_difference(q, d);
  }
  // The rows with NULLs decide: some are among the rows of "<>".
  Query q;
  q.items = {{'N'}};
  std::vector<Row> want;
  std::string why;
  ASSERT_TRUE(ref_rows(q,
                       "SELECT c.kc FROM tqxdf003 c WHERE c._compnr = 3 AND c.tx IS NULL AND (c.tx, c.kb) <> "
                       "('RefErred', 5)",
                       &want, &why))
      << why;
  EXPECT_FALSE(want.empty());
}

// Substrings of a string column, by the driver and by the client (beside a
// correlated EXISTS of the other driver, which never holds, the condition
// stays with the client): positions count bytes of the blank-padded value
// from 1; 0 and negative positions and lengths are taken as SQLite's substr
// takes them, and so are positions and lengths from columns (NULLs among them
// in the rows with NULLs) and doubles (truncated). Each gives the rows SQLite
// gives; the part of an empty text is empty, whoever evaluates it.
TEST_F(Diff, SubstringsAgreeWhoeverEvaluates) {
  const char* const never = "EXISTS (SELECT xc1.kc FROM tqxdf003 xc1 WHERE xc1.kc = a.ka AND xc1.qt > 40000)";
  struct Sub {
    std::string sys, ref;
  };
  std::vector<Sub> subs;
  auto add = [&](const std::string& p, const std::string& n) {
    subs.push_back({"a.tx(" + p + (n.empty() ? "" : ";" + n) + ")",
                    "CAST(substr(CAST(a.tx AS BLOB), " + p + (n.empty() ? "" : ", " + n) + ") AS TEXT)"});
  };
  for (int p : {-13, -12, -5, -1, 0, 1, 2, 7, 11, 12, 13, 20}) {
    add(std::to_string(p), "");
    for (int n : {-100, -14, -2, 0, 1, 3, 5, 12, 13, 100}) add(std::to_string(p), std::to_string(n));
  }
  add("a.qt", "a.qt");
  add("a.qt", "");
  add("a.bt - 200", "3");
  add("2", "a.bt - 128");
  add("2.75", "3.5");
  add("-1.5", "-2.5");
  add("a.am", "2");
  add("a.kb", "a.am");
  for (int company : {0, kNullCompany})
    for (const Sub& s : subs) {
      // What a row of "hello world" gives, and what comes before it.
      Query probe;
      probe.items = {{'S'}};
      std::vector<Row> value;
      std::string why;
      ASSERT_TRUE(ref_rows(probe, "SELECT " + s.ref + " FROM tqxdf001 a WHERE a._compnr = 0 AND a.tx = 'hello world'",
                           &value, &why))
          << why;
      ASSERT_FALSE(value.empty());
      std::string v = value[0][0];
      for (char& ch : v)
        if (ch == '\'') ch = '"';
      const std::string conds[][2] = {
          {s.sys + " = '" + v + "'", s.ref + " COLLATE RTRIM = '" + v + "'"},
          {s.sys + " < 'hel'", s.ref + " COLLATE RTRIM < 'hel'"},
          {"(" + s.sys + " & '|') = '" + v + "|'", "(" + s.ref + " || '|') = '" + v + "|'"},
      };
      for (const auto& c : conds)
        for (bool client : {false, true}) {
          Query q;
          q.sys = "SELECT a.ka :v1 FROM tqxdf001 a WHERE " + (client ? "(" + c[0] + " OR " + never + ")" : c[0]);
          q.ref = "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = " + std::to_string(company) + " AND " + c[1];
          q.compnr = company;
          q.items = {{'N'}};
          if (const std::string d = run(q); !d.empty()) report_difference(q, d);
        }
    }
  // An empty text: a literal, or a variable, and the parts of it.
  for (const char* cond : {"''(1;3) = ''", "''(1) = ''", ":h1(2) = ''", "(''(1;3) & 'x') = 'x'", "'ab'(3;1) = ''",
                           "a.tx(13) = ''(1;3)", "a.tx(13) = :h1(1)", "(''(2) & a.nm) = a.nm"})
    for (bool client : {false, true}) {
      Query q;
      q.sys = "SELECT a.ka :v1 FROM tqxdf001 a WHERE a.ka < 4 AND " +
              (client ? "(" + std::string(cond) + " OR " + never + ")" : std::string(cond));
      q.ref = "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND a.ka < 4";
      q.hosts = {{"h1", 'S', 0, 0, ""}};
      q.items = {{'N'}};
      if (const std::string d = run(q); !d.empty()) report_difference(q, d);
    }
}
// Statements nested as deep as the client writes them: the driver reads each
// whole and answers what SQLite cannot compile (64 levels of parentheses, or
// more than 1000 levels of anything) with 304, and the next statement runs;
// where the client evaluates them (beside a correlated EXISTS of the other
// driver), the rows are SQLite's.
TEST_F(Diff, DeeplyNestedStatementsAreAnsweredAtAnyDepth) {
  auto arith = [](int n) {
    std::string e = "1";
    for (int i = 1; i < n; ++i) e = "1 + (" + e + ")";
    return "a.ka = " + e + " - " + std::to_string(n - 1);  // a.ka = 1, n levels deep
  };
  auto chain = [](int n) {
    std::string e = "a.ka = 0";
    for (int i = 1; i < n; ++i) e += " + " + std::to_string(i % 2);
    return e + " - " + std::to_string(n / 2 - 1);  // a.ka = 1 or thereabouts, n levels deep
  };
  // (a.ka = 100 OR (a.ka = 101 AND (... inner)))): below an AND, nothing holds.
  auto andor = [](int n, const std::string& inner) {
    std::string c = inner;
    for (int i = 0; i < n; ++i) c = "(a.ka = " + std::to_string(100 + i) + (i % 2 ? " AND " : " OR ") + c + ")";
    return c;
  };
  auto tuple = [](int n) {
    std::string l = "a.ka", r = "1";
    for (int i = 0; i < n; ++i) l = "{" + l + "}", r = "{" + r + "}";
    return l + " = " + r;
  };
  const char* const never = "EXISTS (SELECT xc1.kc FROM tqxdf003 xc1 WHERE xc1.kc = a.ka AND xc1.qt > 40000)";
  struct Case {
    std::string cond;
    const char* ref;  // on the driver: NULL for 304
    const char* client_ref;  // beside the EXISTS: NULL for 304
  } cases[] = {
      {arith(65), nullptr, "a.ka = 1"},
      {arith(256), nullptr, "a.ka = 1"},
      {chain(256), nullptr, "a.ka = 128 - 128 + 1"},
      {andor(1, "a.ka = 1"), "a.ka IN (1, 100)", "a.ka IN (1, 100)"},
      {andor(1500, "a.ka = 1"), nullptr, "1 = 0"},
      {andor(3328, "a.ka = 1"), nullptr, "1 = 0"},
      {andor(3300, chain(256)), nullptr, "1 = 0"},
      {tuple(9000), nullptr, nullptr},
  };
  for (const Case& c : cases)
    for (bool client : {false, true}) {
      Query q;
      q.sys = "SELECT a.ka :v1 FROM tqxdf001 a WHERE " + (client ? "(" + c.cond + " OR " + never + ")" : c.cond);
      const char* ref = client ? c.client_ref : c.ref;
      q.ref = std::string("SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND ") + (ref ? ref : "1 = 1");
      q.items = {{'N'}};
      const std::string what = c.cond.substr(0, 60) + "... (" + std::to_string(c.cond.size()) + " bytes)" +
                               (client ? " on the client" : "");
      const std::string d = run(q);
      if (ref)
        EXPECT_EQ(d, "") << what;
      else
        EXPECT_EQ(d.rfind("failed: tdb_errno 304 error 304 ", 0), 0u) << what << ": " << d;
      // The driver goes on.
      Query next;
      next.sys = "SELECT a.ka :v1 FROM tqxdf001 a WHERE a.ka < 3";
      next.ref = "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = 0 AND a.ka < 3";
      next.items = {{'N'}};
      EXPECT_EQ(run(next), "") << "after " << what;
    }
}

// Arithmetic on longs that leaves 32 bits, and on doubles that gives no number,
// by the driver and by the client (beside a correlated EXISTS of the other
// driver, which never holds): the rows SQLite gives.
TEST_F(Diff, ArithmeticPastThirtyTwoBitsAgreesWhoeverEvaluates) {
  const char* const never = "EXISTS (SELECT xc1.kc FROM tqxdf003 xc1 WHERE xc1.kc = a.ka AND xc1.qt > 40000)";
  const char* const conds[] = {
      "a.ka + 2147483647 > 0",
      "a.ka - 2147483647 - 10 < 0",
      "a.ka * 65536 * 65536 > 0",
      "a.ka * 65536 * 65536 = 4294967296.0",
      "(a.ka + 2147483640) - 2147483640 = 5",
      "a.qt * a.qt * a.qt * a.qt > 1000000000",
      "a.qt * 70000 < 0",
      "a.ka * 2147483647 * 2 > 4294967294.0",
      "a.am * 1.0E99 * 1.0E99 * 1.0E99 * 1.0E99 - a.am * 1.0E99 * 1.0E99 * 1.0E99 * 1.0E99 = 0",
      "a.am * 1.0E99 * 1.0E99 * 1.0E99 * 1.0E99 > 1.0",
  };
  for (int company : {0, kNullCompany})
    for (const char* c : conds)
      for (bool client : {false, true}) {
        Query q;
        q.sys = "SELECT a.ka :v1 FROM tqxdf001 a WHERE " + (client ? "(" + std::string(c) + " OR " + never + ")" : std::string(c));
        q.ref = "SELECT a.ka FROM tqxdf001 a WHERE a._compnr = " + std::to_string(company) + " AND " + c;
        q.compnr = company;
        q.items = {{'N'}};
        if (const std::string d = run(q); !d.empty()) report_difference(q, d);
      }
}
