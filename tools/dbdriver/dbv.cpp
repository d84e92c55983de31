// The stand-in driver's db-view messages: reader, the request log's text, reply bytes.
#include "dbv.h"

#include <algorithm>
#include <cstring>

namespace dbv {

// ---- reading ------------------------------------------------------------------

uint16_t Reader::u16() {
  // The two bytes are read in separate statements so that the first byte read is surely the high
  // one; in a single expression the order of the two u8 calls would not be fixed. Bytes 0x01 0x02
  // give 258.
  const uint16_t a = u8();
  return uint16_t(a << 8 | u8());
}
// Big-endian, most significant byte first: bytes 0x00 0x00 0x01 0x00 give 256. A short read throws
// from u8, leaving no partial value.
uint32_t Reader::u32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | u8();
  return v;
}
// Reads up to the terminating NUL, which is consumed but not kept. A text of exactly max bytes is
// accepted; the limit throws only when a further non-NUL byte arrives, so nothing past max is ever
// buffered.
std::string Reader::text(size_t max, const char* what) {
  std::string s;
  for (;;) {
    const uint8_t c = u8();
    if (!c) return s;
    if (s.size() == max) throw Bad{std::string(what) + " longer than " + std::to_string(max)};
    s.push_back(char(c));
  }
}
// The caller bounds n before this runs: read_store checks it against kMaxStore, and the other
// callers pass fixed sizes, so the reserve cannot be driven to an arbitrary size.
std::string Reader::bytes(size_t n) {
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) s.push_back(char(u8()));
  return s;
}

namespace {

// Every malformed-grammar error goes through here with too_deep left false; only Deeper sets it.
[[noreturn]] void bad(const std::string& what) { throw Bad{what}; }

// A count equal to max is accepted. The check runs before any element is read, so a huge count
// fails at once instead of growing a vector.
void check_count(size_t n, size_t max, const char* what) {
  if (n > max) bad(std::string(what) + " count " + std::to_string(n) + " above " + std::to_string(max));
}

// A row store in stream form: u32 bytes, and unless 0, u32 rows and the bytes.
// A reduced record takes at least 4 bytes, a row of a value set at least 1, so
// there cannot be more rows than bytes / least.
std::string read_store(Reader& r, uint32_t least = 4) {
  // The result is the store re-encoded byte for byte (put_u32 is big-endian like Reader::u32), so
  // it can be handed on in the same stream form it arrived in.
  std::string s;
  const uint32_t n = r.u32();
  put_u32(s, n);
  // An empty store is only its four zero bytes, with no row count after it.
  if (n == 0) return s;
  if (n > kMaxStore) bad("row store of " + std::to_string(n) + " bytes");
  const uint32_t rows = r.u32();
  // With n = 10 and least = 4, at most 2 rows are allowed; value sets pass least = 1, so 10 bytes
  // allow 10 rows.
  if (rows > n / least) bad("row store of " + std::to_string(rows) + " rows in " + std::to_string(n) + " bytes");
  put_u32(s, rows);
  s += r.bytes(n);
  return s;
}

// A reader that keeps every byte it passes on.
class Keeping : public Reader {
 public:
  // Wraps another reader and appends every byte it delivers to bytes_. u16, u32 and text are built
  // on u8, so they are captured too.
  Keeping(Reader& from, std::string& bytes) : from_(from), bytes_(bytes) {}
  uint8_t u8() override {
    const uint8_t c = from_.u8();
    bytes_.push_back(char(c));
    return c;
  }
  // Forwards to the wrapped reader's bytes, keeping any faster path it has, and records the block
  // in one append.
  std::string bytes(size_t n) override {
    std::string s = from_.bytes(n);
    bytes_ += s;
    return s;
  }

 private:
  Reader& from_;
  std::string& bytes_;
};

// One parser per byte stream. The statement gets its own Parser over a Keeping reader, while the
// message's other sections use the outer one.
struct Parser {
  Reader& r;
  // Zero outside a statement, which makes every table_index call fail there.
  size_t ntables = 0;  // tables of the statement being read (index-hint and order checks)
  int max_depth = kMaxDepth;
  // depth is the current nesting; deepest is the maximum reached, reported as Message::nesting.
  int depth = 0, deepest = 0;
  std::string* kept = nullptr;  // the bytes read so far, when a Keeping reader reads them

  // Held for the lifetime of each recursive call (operand, node, query), so depth counts the
  // active levels. Passing max_depth throws with too_deep set, which separates this case from a
  // grammar error.
  struct Deeper {
    Parser& p;
    explicit Deeper(Parser& p) : p(p) {
      if (++p.depth > p.max_depth) throw Bad{"nesting deeper than " + std::to_string(p.max_depth), true};
      p.deepest = std::max(p.deepest, p.depth);
    }
    ~Deeper() { --p.depth; }
  };

  int table_index() {
    const int t = r.u8();
    // The index is 0-based and must be below the statement's table count: with 2 tables, 0 and 1
    // pass and 2 throws.
    if (size_t(t) >= ntables) bad("table index " + std::to_string(t) + " of " + std::to_string(ntables));
    return t;
  }

  void value_of_kind(Operand& o, int kind) {
    o.kind = kind;
    switch (kind) {
      case T_STRING: o.text = r.text(kMaxText, "string"); break;
      case T_LONG: o.lval = int32_t(r.u32()); break;
      case T_DOUBLE: {
        uint64_t bits = 0;
        // The double's eight bytes are little-endian, unlike the big-endian integers, and are
        // copied bit for bit into dval.
        for (int i = 0; i < 8; ++i) bits |= uint64_t(r.u8()) << (8 * i);
        memcpy(&o.dval, &bits, 8);
        o.decimals = r.u8();
        o.rounding = r.u8();
        break;
      }
      case T_NULL: break;  // a value entry without a value (a subquery without rows)
      case T_SET:
        o.set_type = r.u8();
        o.set_row_size = r.u16();
        o.set_count = r.u32();
        // A set row takes at least one byte, so the row count is checked against the byte count
        // with least = 1.
        o.set_store = read_store(r, 1);
        break;
      default: bad("value of kind " + std::to_string(kind));
    }
  }

  Operand operand() {
    Deeper d(*this);
    Operand o;
    const int t = r.u8();
    o.kind = t;
    switch (t) {
      case T_STRING: case T_LONG: case T_DOUBLE: case T_SET: value_of_kind(o, t); break;
      // Column names are held to 17 bytes here and elsewhere, while string constants may reach
      // kMaxText.
      case T_COL: o.table = table_index(); o.text = r.text(17, "column name"); break;
      case T_HAVING:
        // This table byte is not checked against ntables, unlike T_COL.
        o.table = r.u8();  // 0 for an aggregate without a column
        o.text = r.text(17, "column name");
        o.func = r.u8();
        break;
      case T_HOSTVAR: case T_SUBQ_VAR: o.pos = r.u8(); break;
      case T_COMPNR_TBL: o.table = table_index(); break;
      case T_COMPNR_OPER: o.elems.push_back(operand()); break;
      case T_SUBQUERY: {
        o.func = r.u8();
        // Unless func is 7 or 10, a table index and column name come before the nested query part.
        if (o.func != 7 && o.func != 10) {
          o.table = table_index();
          o.text = r.text(17, "column name");
        }
        o.subquery = std::make_shared<Query>();
        // The subquery's own table indexes are checked against the enclosing statement's ntables,
        // because the subquery's tables are listed among the statement's.
        query(*o.subquery, true);
        break;
      }
      case T_COMBINED: {
        const int n = r.u8();
        o.elems.reserve(size_t(n));
        for (int i = 0; i < n; ++i) o.elems.push_back(operand());
        break;
      }
      case T_NOP: break;
      case T_INCOL: o.pos = r.u16(); break;
      // These sub-expression codes take two operands each, and code 158 takes four. Each operand
      // recurses, so its nesting is charged too.
      case 150: case 151: case 152: case 153: case 154: case 155: case 156:
        o.elems.push_back(operand());
        o.elems.push_back(operand());
        break;
      case 158:
        for (int i = 0; i < 4; ++i) o.elems.push_back(operand());
        break;
      default: bad("operand tag " + std::to_string(t));
    }
    return o;
  }

  // Operator codes 1 to 18 and 20 to 32 are comparisons; 19 is not among them, so it falls through
  // to the list check and is rejected.
  static bool is_condition(int op) { return (op >= 1 && op <= 18) || (op >= 20 && op <= 32); }

  Expr condition(int op) {
    Expr e;
    e.op = op;
    e.left = operand();
    e.right = operand();
    return e;
  }

  // A node whose first byte (t) has been read: a condition, or a list whose
  // operator stands before every element but the last and which ends with 166.
  Expr node(int t) {
    // For three elements the bytes are t e1 t e2 e3 166, and for two they are t e1 e2 166. A byte
    // that differs from t after an element is read as the tag of the last element.
    Deeper d(*this);
    if (is_condition(t)) return condition(t);
    if (t != T_AND && t != T_OR) bad("expression tag " + std::to_string(t));
    Expr e;
    e.list = t;
    e.items.push_back(node(r.u8()));
    for (;;) {
      const int n = r.u8();
      if (n == t) {
        e.items.push_back(node(r.u8()));
        continue;
      }
      e.items.push_back(node(n));  // the last element
      if (const int end = r.u8(); end != T_END_LIST) bad("list ended by tag " + std::to_string(end));
      return e;
    }
  }

  // The parts of a WHERE or HAVING: one part, or 161 before every part but the
  // last and 166 after them; then 164.
  void parts(std::vector<Expr>& out) {
    // An empty WHERE or HAVING is the single byte 164. Several parts arrive as 161 p1 161 p2 p3
    // 166 164, and the parts are kept flat in out, to be ANDed together.
    int t = r.u8();
    if (t == T_END_EXPR) return;
    if (t != T_AND) {
      out.push_back(node(t));
      // A one-element list is its element followed by 166.
      if (t = r.u8(); t == T_END_LIST) t = r.u8();
      if (t != T_END_EXPR) bad("expression ended by tag " + std::to_string(t));
      return;
    }
    for (;;) {
      out.push_back(node(r.u8()));
      t = r.u8();
      if (t == T_AND) continue;
      out.push_back(node(t));
      if (t = r.u8(); t != T_END_LIST) bad("parts ended by tag " + std::to_string(t));
      if (t = r.u8(); t != T_END_EXPR) bad("expression ended by tag " + std::to_string(t));
      return;
    }
  }

  void hints(Hints& h) {
    h.count = r.u8();
    int last = -1;
    // Kinds must rise strictly and lie in 0 to 7, so each kind appears at most once and a list
    // holds at most eight. The summary reads, for example, " 1=500 5='x'".
    for (int i = 0; i < h.count; ++i) {
      const int kind = r.u8();
      if (kind <= last || kind > 7) bad("hint kind " + std::to_string(kind));
      last = kind;
      h.summary.append(" ").append(std::to_string(kind));
      switch (kind) {
        case 0:
          // Index hints run until a table byte of 0. Their table numbers are 1-based, hence the >
          // test instead of >=, and the direction and the n index bytes are skipped unread into
          // the result.
          for (int t = r.u8(); t != 0; t = r.u8()) {
            if (size_t(t) > ntables) bad("index hint table " + std::to_string(t));
            r.u8();  // direction
            const int n = r.u8();
            for (int k = 0; k < n; ++k) r.u8();
          }
          break;
        case 1: case 3: h.summary.append("=").append(std::to_string(r.u32())); break;
        case 2: case 4: h.summary.append("=").append(std::to_string(r.u8())); break;
        case 5: h.summary.append("='").append(r.text(kMaxText, "hint text")).append("'"); break;
        // Kind 6 carries one byte per table of the statement.
        case 6: for (size_t t = 0; t < ntables; ++t) r.u8(); break;
        case 7: break;
      }
    }
  }

  // A query part up to and with 178; a subquery's begins with its table list.
  void query(Query& q, bool subquery) {
    // The optional sections must come in the fixed order WHERE, GROUP BY (with HAVING only
    // directly after it), ORDER BY, HINTS; a section out of place reaches the final tag check and
    // fails there.
    Deeper d(*this);
    int t = r.u8();
    if (subquery) {
      if (t != T_QUERY_TBL) bad("subquery without its table list");
      const int n = r.u8();
      for (int i = 0; i < n; ++i) q.tables.push_back(table_index());
      t = r.u8();
    }
    if (t == T_WHERE) {
      q.has_where = true;
      parts(q.where);
      t = r.u8();
    }
    if (t == T_GROUPBY) {
      const int n = r.u8();
      for (int i = 0; i < n; ++i) q.group_by.push_back(r.u16());
      t = r.u8();
      if (t == T_HAVING_PART) {
        q.has_having = true;
        parts(q.having);
        t = r.u8();
      }
    }
    if (t == T_ORDERBY) {
      const int n = r.u8();
      for (int i = 0; i < n; ++i) {
        const int col = r.u16();
        const int desc = r.u8();
        // The direction byte must be 0 (ascending) or 1 (descending).
        if (desc > 1) bad("sort direction " + std::to_string(desc));
        q.order_by.push_back({col, desc == 1});
      }
      t = r.u8();
    }
    if (t == T_HINTS) {
      q.has_hints = true;
      hints(q.hints);
      t = r.u8();
    }
    if (t != T_END_QUERY) bad("query part ended by tag " + std::to_string(t));
  }

  void statement(Statement& s) {
    if (r.u8() != T_TABLES) bad("statement without its table list");
    s.compnr = r.u16();
    const int n = r.u8();
    for (int i = 0; i < n; ++i) {
      Table tb;
      tb.name = r.bytes(8);
      while (!tb.name.empty() && (tb.name.back() == ' ' || tb.name.back() == '\0')) tb.name.pop_back();
      tb.order = r.u8();
      s.tables.push_back(tb);
    }
    // This is set before the output columns so their table bytes can be checked. With no tables
    // the check at the next output column is skipped.
    ntables = s.tables.size();
    int t = r.u8();
    if (t == T_OUTCOLS) {
      const size_t m = r.u16();
      check_count(m, kMaxColumns, "output column");
      for (size_t i = 0; i < m; ++i) {
        OutCol c;
        c.func = r.u8();
        c.table = r.u8();
        if (ntables && size_t(c.table) >= ntables) bad("output column table index");
        c.name = r.text(17, "column name");
        c.number = r.u16();
        c.type = r.u8();
        c.size = r.u16();
        c.depth = r.u16();
        s.outcols.push_back(c);
      }
      t = r.u8();
    }
    if (t == T_INCOLS) {
      s.has_incols = true;
      const size_t m = r.u16();
      check_count(m, kMaxColumns, "input column");
      for (size_t i = 0; i < m; ++i) {
        InCol c;
        c.number = r.u16();
        c.type = r.u8();
        c.size = r.u16();
        c.depth = r.u16();
        s.incols.push_back(c);
      }
      // Input columns must be followed directly by their maps.
      if (r.u8() != T_MAP_IN_OUT) bad("input columns without their maps");
      const size_t k = r.u16();
      check_count(k, kMaxColumns, "input map");
      for (size_t i = 0; i < k; ++i) {
        const int a = r.u16();
        s.maps.push_back({a, r.u16()});
      }
      t = r.u8();
    }
    if (t == T_HOSTVARS) {
      s.nhostvars = r.u8();
      t = r.u8();
    }
    if (t == T_SUBQ_COUNT) {
      s.has_subq = true;
      s.nsubq = r.u8();
      t = r.u8();
    }
    if (t == T_UPDATE_SPEC) {
      s.has_update = true;
      const size_t m = r.u16();
      check_count(m, kMaxColumns, "update element");
      for (size_t i = 0; i < m; ++i) {
        std::string name = r.text(17, "column name");
        s.update.push_back({name, operand()});
      }
      t = r.u8();
    }
    if (t == T_RDS_FULL) {
      s.rds_full = r.u32();
      t = r.u8();
    }
    if (t != T_QID) bad("statement without its query id");
    // The offset is taken before the id is read, so the four bytes Keeping appends for it can be
    // zeroed in place. Two statements that differ only in their query id then get the same key.
    const size_t qid_at = kept ? kept->size() : 0;
    s.qid = r.u32();
    if (kept) kept->replace(qid_at, 4, 4, '\0');
    query(s.query, false);
  }

  // The value kind may be T_NULL, but only the constant kinds are accepted; columns and
  // expressions are rejected by value_of_kind.
  std::pair<int, Operand> value_entry() {
    const int pos = r.u8();
    Operand o;
    value_of_kind(o, r.u8());
    return {pos, o};
  }

  void ids(std::vector<uint32_t>& out) {
    const uint32_t n = r.u32();
    check_count(n, kMaxIds, "view id");
    for (uint32_t i = 0; i < n; ++i) out.push_back(r.u32());
  }
};

}  // namespace

// Each section tag maps to a rank that must rise strictly, so every section appears at most once
// and in order. S_FETCH and S_EXEC share rank 12, so a message carries at most one of them.
Message read_message(Reader& r, int max_depth) {
  Message m;
  Parser p{r};
  p.max_depth = max_depth;
  // Sections come in this order; each at most once.
  int last = 0;
  auto order = [&](int rank, int tag) {
    if (rank <= last) bad("tag " + std::to_string(tag) + " out of order");
    last = rank;
  };
  for (;;) {
    const int t = r.u8();
    switch (t) {
      case S_BREAK: order(1, t); m.has_breaks = true; p.ids(m.breaks); break;
      case S_CLOSE: order(2, t); m.has_closes = true; p.ids(m.closes); break;
      case S_SELECT: case S_DELETE: case S_UPDATE: {
        order(3, t);
        m.statement = std::make_unique<Statement>();
        m.statement->kind = t;
        // The key begins with the statement's tag byte, so a SELECT and a DELETE with the same
        // body get different keys.
        m.statement_key.assign(1, char(t));
        Keeping keeping(r, m.statement_key);
        Parser sp{keeping};
        sp.kept = &m.statement_key;
        sp.max_depth = max_depth;
        sp.statement(*m.statement);
        // The statement parser's depth is merged so that nesting covers the whole message.
        p.deepest = std::max(p.deepest, sp.deepest);
        break;
      }
      case S_PREPARED: order(4, t); m.prepared = true; break;
      case S_NR_ROWS: order(5, t); m.has_nr_rows = true; m.nr_rows = r.u32(); break;
      case S_COMPNR: order(6, t); m.has_compnr = true; m.compnr = r.u16(); break;
      case S_HVARS: {
        order(7, t);
        const int n = r.u8();
        for (int i = 0; i < n; ++i) m.hvars.push_back(p.value_entry());
        break;
      }
      case S_TIMEOUT: order(8, t); m.has_timeout = true; m.timeout = r.u32(); break;
      case S_SUBQ_RESULT: {
        order(9, t);
        const int n = r.u8();
        for (int i = 0; i < n; ++i) m.subq_results.push_back(p.value_entry());
        break;
      }
      case S_INCOLS: order(10, t); m.has_incols = true; m.incols_store = read_store(r); break;
      case S_ALLOWED: {
        order(11, t);
        m.has_allowed = true;
        const int n = r.u16();
        for (int i = 0; i < n; ++i) m.allowed.push_back(r.u16());
        break;
      }
      case S_FETCH: case S_EXEC: order(12, t); m.action = t; break;
      // S_END ends the body and needs no rank, so a body of only S_END is valid and yields an
      // empty Message.
      case S_END: m.nesting = p.deepest; return m;
      default: bad("message tag " + std::to_string(t));
    }
  }
}

namespace {

// Joins the ids with commas, for example "4,9"; an empty list gives an empty string.
std::string ids_text(const std::vector<uint32_t>& ids) {
  std::string s;
  for (uint32_t id : ids) {
    if (!s.empty()) s += ',';
    s += std::to_string(id);
  }
  return s;
}

std::string operand_text(const Operand& o) {
  switch (o.kind) {
    case T_STRING: return "'" + o.text + "'";
    case T_LONG: return std::to_string(o.lval);
    // std::to_string prints six decimals, so 2.5 appears as 2.500000 in the log.
    case T_DOUBLE: return std::to_string(o.dval);
    case T_SET: return "set(" + std::to_string(o.set_count) + ")";
    case T_NULL: return "NULL";
    case T_COL: return std::to_string(o.table) + "." + o.text;
    case T_HAVING: return "f" + std::to_string(o.func) + "(" + std::to_string(o.table) + "." + o.text + ")";
    case T_HOSTVAR: return "?" + std::to_string(o.pos);
    case T_SUBQ_VAR: return "subq" + std::to_string(o.pos);
    case T_COMPNR_TBL: return std::to_string(o.table) + "._compnr";
    case T_COMPNR_OPER: return "compnr " + operand_text(o.elems[0]);
    case T_SUBQUERY: return "subquery";
    case T_NOP: return "-";
    case T_INCOL: return "in" + std::to_string(o.pos);
    default: break;
  }
  // Lists T_COMBINED elements as "(a,b)" and sub-expression operands as "(x #151 y)", with the
  // code between them.
  std::string s = "(";
  for (size_t i = 0; i < o.elems.size(); ++i) {
    if (i) s += o.kind == T_COMBINED ? "," : " #" + std::to_string(o.kind) + " ";
    s += operand_text(o.elems[i]);
  }
  return s + ")";
}

std::string expr_text(const Expr& e) {
  // A comparison prints as "left opN right", and a list as its items joined by AND or OR in
  // parentheses.
  if (!e.list) return operand_text(e.left) + " op" + std::to_string(e.op) + " " + operand_text(e.right);
  std::string s = "(";
  for (size_t i = 0; i < e.items.size(); ++i)
    s += (i ? (e.list == T_AND ? " AND " : " OR ") : "") + expr_text(e.items[i]);
  return s + ")";
}

}  // namespace

std::string describe(const Message& m) {
  std::string s;
  if (m.has_breaks) s += " BREAK " + ids_text(m.breaks);
  if (m.has_closes) s += " CLOSE " + ids_text(m.closes);
  if (const Statement* st = m.statement.get()) {
    s += st->kind == S_SELECT ? " SELECT" : st->kind == S_DELETE ? " DELETE" : " UPDATE";
    for (const OutCol& c : st->outcols) s += " " + c.name + (c.func ? "/f" + std::to_string(c.func) : "");
    s += " FROM";
    for (const Table& t : st->tables) s += " " + t.name;
    s += " compnr " + std::to_string(st->compnr);
    if (st->has_update) {
      s += " SET";
      for (auto& u : st->update) s += " " + u.first + "=" + operand_text(u.second);
    }
    if (st->query.has_where) {
      s += " WHERE";
      for (const Expr& e : st->query.where) s += " " + expr_text(e);
    }
    if (!st->query.order_by.empty()) {
      s += " ORDER BY";
      for (auto& o : st->query.order_by) s += " " + std::to_string(o.first) + (o.second ? " DESC" : "");
    }
    if (st->query.has_hints) s += " HINTS" + st->query.hints.summary;
    s += " hostvars " + std::to_string(st->nhostvars) + " qid " + std::to_string(st->qid);
    if (st->rds_full) s += " cap " + std::to_string(st->rds_full);
  }
  if (m.prepared) s += " PREPARED";
  if (m.has_nr_rows) s += " NR_ROWS " + std::to_string(m.nr_rows);
  if (m.has_compnr) s += " COMPNR " + std::to_string(m.compnr);
  if (!m.hvars.empty()) {
    s += " HVARS";
    for (auto& h : m.hvars) s += " " + std::to_string(h.first) + "=" + operand_text(h.second);
  }
  if (m.has_timeout) s += " TIMEOUT " + std::to_string(m.timeout);
  if (!m.subq_results.empty()) s += " SUBQ_RESULT " + std::to_string(m.subq_results.size());
  if (m.has_incols) s += " INCOLS";
  if (m.has_allowed) s += " ALLOWED " + std::to_string(m.allowed.size());
  if (m.action == S_FETCH) s += " FETCH";
  if (m.action == S_EXEC) s += " EXEC";
  // Every part starts with a space, which is dropped here; an empty message yields an empty line.
  return s.empty() ? s : s.substr(1);
}

// ---- replies ----------------------------------------------------------------------

void put_u8(std::string& out, int v) { out.push_back(char(v)); }
// Big-endian, matching Reader::u16; only the low 16 bits of v are written.
void put_u16(std::string& out, int v) {
  put_u8(out, v >> 8);
  put_u8(out, v);
}
// Big-endian, matching Reader::u32, so read_store's re-encoding reproduces the bytes it read.
void put_u32(std::string& out, uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

}  // namespace dbv
