// The stand-in driver's side of the db-view messages carried in SQL_MESSAGE:
// the request reader (into Message) and the byte writers of the replies; the
// views are evaluated by sqlv.h.
// Written for this driver alone; nothing here is shared with the client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dbv {

// Tags of the messages.
enum Tag : uint8_t {
  T_STRING = 33, T_LONG = 34, T_DOUBLE = 35, T_SET = 36, T_NULL = 38, T_COL = 40, T_HAVING = 42, T_HOSTVAR = 43,
  T_COMPNR_TBL = 46, T_COMPNR_OPER = 47, T_SUBQUERY = 48, T_COMBINED = 50, T_SUBQ_VAR = 52,
  T_OR = 160, T_AND = 161, T_NOP = 163, T_END_EXPR = 164, T_INCOL = 165, T_END_LIST = 166,
  T_TABLES = 170, T_OUTCOLS = 171, T_INCOLS = 172, T_WHERE = 173, T_HAVING_PART = 174, T_HOSTVARS = 175,
  T_ORDERBY = 176, T_GROUPBY = 177, T_END_QUERY = 178, T_QUERY_TBL = 179, T_MAP_IN_OUT = 181,
  T_SUBQ_COUNT = 182, T_QID = 183, T_UPDATE_SPEC = 184, T_RDS_FULL = 185, T_HINTS = 186,
  S_SELECT = 200, S_HVARS = 201, S_INCOLS = 202, S_FETCH = 203, S_BREAK = 204, S_CLOSE = 205, S_END = 206,
  S_COMPNR = 207, S_NR_ROWS = 208, S_PREPARED = 209, S_SUBQ_RESULT = 210, S_ALLOWED = 211, S_DELETE = 212,
  S_UPDATE = 213, S_EXEC = 214, S_TIMEOUT = 215,
  R_DD_MISSING = 220, R_FETCH_CONT = 221, R_FETCH_END = 222, R_SUCCESS = 223, R_ERROR = 229,
};

// Limits of what one message may hold; each count and length read is checked
// against them before anything is allocated.
constexpr size_t kMaxText = 3072;          // a string constant, name or text hint
constexpr size_t kMaxColumns = 4096;       // output or input columns, update elements
constexpr size_t kMaxIds = 4096;           // ids of one break or close batch
constexpr size_t kMaxStore = 16u << 20;    // bytes of one row store in stream form
// Nesting of expressions, condition lists and subqueries: the client's parser
// holds at most 10000 entries and each level of nesting takes one, but for a
// chain of operators (a + b + c ...), which the client keeps within 256 levels;
// the statement's own frame adds a few.
constexpr int kMaxDepth = 10000 + 256 + 144;

// The reader cannot go on: the text says where (the request is malformed).
struct Bad {
  std::string what;
  bool too_deep = false;  // the nesting passed the reader's max_depth (the rest may be well formed)
};

// Source of the request's bytes (no framing: each byte is taken as it comes).
class Reader {
 public:
  virtual ~Reader() = default;
  virtual uint8_t u8() = 0;  // throws when the data ends
  uint16_t u16();
  uint32_t u32();
  std::string text(size_t max, const char* what);  // NUL-terminated
  virtual std::string bytes(size_t n);              // byte by byte unless a reader has a faster way
};

struct Query;

// One operand of a condition (or a value of a value entry).
struct Operand {
  int kind = T_NOP;      // a tag, or a sub-expression code 150..158
  std::string text;      // T_STRING; column name for T_COL, T_HAVING, T_SUBQUERY
  int32_t lval = 0;      // T_LONG
  double dval = 0;       // T_DOUBLE
  int decimals = 0, rounding = 0;
  int table = 0;         // table index of T_COL, T_HAVING, T_COMPNR_TBL, T_SUBQUERY
  int func = 0;          // group function of T_HAVING, T_SUBQUERY
  int pos = 0;           // T_HOSTVAR, T_SUBQ_VAR position; T_INCOL number
  int set_type = 0, set_row_size = 0;  // T_SET
  uint32_t set_count = 0;
  std::string set_store;               // T_SET: the row store in stream form
  std::vector<Operand> elems;          // T_COMBINED elements, sub-expression operands, T_COMPNR_OPER's operand
  std::shared_ptr<Query> subquery;     // T_SUBQUERY
};

// A node of a condition: a list (AND, OR) or a comparison.
struct Expr {
  int list = 0;  // T_AND or T_OR for a list, 0 for a condition
  std::vector<Expr> items;
  int op = 0;
  Operand left, right;
};

struct Hints {
  int count = 0;       // hint kinds written
  std::string summary;  // decoded, for the log
};

struct Query {
  std::vector<int> tables;  // a subquery's table indexes
  bool has_where = false;
  std::vector<Expr> where;  // the top-level parts, ANDed
  std::vector<int> group_by;
  bool has_having = false;
  std::vector<Expr> having;
  std::vector<std::pair<int, bool>> order_by;  // output column, descending
  bool has_hints = false;
  Hints hints;
};

struct OutCol {
  int func = 0, table = 0;
  std::string name;
  int number = 0, type = 0, size = 0, depth = 1;
};
struct InCol {
  int number = 0, type = 0, size = 0, depth = 1;
};
struct Table {
  std::string name;  // 8 bytes as sent, trailing blanks and NULs cut
  int order = 0;
};

struct Statement {
  int kind = 0;  // S_SELECT, S_DELETE, S_UPDATE
  int compnr = 0;
  std::vector<Table> tables;
  std::vector<OutCol> outcols;
  bool has_incols = false;
  std::vector<InCol> incols;
  std::vector<std::pair<int, int>> maps;
  int nhostvars = 0;
  bool has_subq = false;
  int nsubq = 0;
  bool has_update = false;
  std::vector<std::pair<std::string, Operand>> update;
  uint32_t rds_full = 0;
  uint32_t qid = 0;
  Query query;
};

// One request body, from after the frame's session id up to and with 206.
struct Message {
  std::vector<uint32_t> breaks, closes;
  bool has_breaks = false, has_closes = false;
  std::unique_ptr<Statement> statement;
  // The statement's bytes as sent, its query id zeroed: what its compiled form
  // depends on besides the values and the tables' layouts.
  std::string statement_key;
  bool prepared = false;
  bool has_nr_rows = false;
  uint32_t nr_rows = 0;
  bool has_compnr = false;
  int compnr = 0;
  std::vector<std::pair<int, Operand>> hvars;  // position, value
  bool has_timeout = false;
  uint32_t timeout = 0;
  std::vector<std::pair<int, Operand>> subq_results;
  bool has_incols = false;
  std::string incols_store;
  bool has_allowed = false;
  std::vector<int> allowed;
  int action = 0;  // S_FETCH, S_EXEC or 0
  int nesting = 0;  // the deepest nesting met (kMaxDepth at most)
};

// Reads one body (throws Bad for a body that breaks the grammar or a limit).
// A body nested kMaxDepth deep takes some megabytes of stack (several times
// that with the sanitizers): the driver reads on a stack of its own.
Message read_message(Reader& r, int max_depth = kMaxDepth);

// The decoded message in one line, for the request log.
std::string describe(const Message& m);

// ---- tables -------------------------------------------------------------------

// A column of a table as it lies in a row image.
struct Column {
  std::string name;
  int type = 0, offset = 0, length = 0, depth = 1;
};

// ---- replies ------------------------------------------------------------------

void put_u8(std::string& out, int v);
void put_u16(std::string& out, int v);
void put_u32(std::string& out, uint32_t v);

}  // namespace dbv
