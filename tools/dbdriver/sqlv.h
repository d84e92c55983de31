// The stand-in driver's evaluation of db views: each view becomes one SQLite
// statement (its tables joined, its conditions, subqueries, grouping and order),
// every value of the request a bound parameter and every name a checked plain
// name, so that no request byte changes the statement's text beyond the names
// of the dictionary. The rows of the statement are written back as reduced
// records of the view's output store.
//
// Comparison rules of the row types: strings compare blank-padded (the RTRIM
// collation), integers signed (bytes unsigned), floats and doubles as numbers,
// dates as day numbers. LIKE patterns are matched by pattern.h on the string
// padded to its width, as the client sees it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dbv.h"

namespace sqlv {

// A value bound to a statement.
struct Value {
  enum Kind { kNull, kInt, kReal, kText } kind = kNull;
  int64_t i = 0;
  double d = 0;
  std::string s;
};

// One table of a view: its SQLite table (a plain name) and its plain columns.
struct Table {
  std::string name;
  std::vector<dbv::Column> cols;
};

// The company numbers of the driver's file.
struct Companies {
  // The physical company of a table for a logical one.
  std::function<int(const std::string& table, int logical)> physical;
  // For a table under a company mapping: (physical, logical) pairs, the first
  // logical number of each physical one; empty when no mapping applies.
  std::function<std::vector<std::pair<int, int>>(const std::string& table)> logical;
  // The file lists tables dropped for a company (table _dropped).
  bool dropped = false;
};

// What one execution brings besides the statement.
struct Values {
  const std::vector<dbv::Operand>* hostvars = nullptr;  // by position
  const std::vector<dbv::Operand>* subq = nullptr;      // by position; T_NOP when not sent
  const std::vector<int>* allowed = nullptr;            // allowed companies of table 0, or none
  int compnr = 0;                                       // the view's company number
};

// Where the values of the input columns and row numbers lie in an input row.
struct InputLayout {
  std::vector<int> store_types, store_sizes, store_depths;  // input-store columns (store types)
  struct Slot {
    size_t at = 0;
    int type = 0, size = 0, depth = 1;  // dictionary type, element size, elements
    size_t null_at = 0;                 // its NULL flag behind the expanded row
  };
  std::vector<Slot> incols;  // by running number (DBV_INCOLS order)
  std::vector<std::pair<size_t, int>> rownr;  // per map: offset of its row number, its output column
};

// Throws dbv::Bad for input columns that do not describe one input store.
InputLayout input_layout(const dbv::Statement& st);
// The rows of an input store in stream form, expanded by the layout, each
// with its columns' NULL flags behind it (upd::decode). Throws dbv::Bad.
std::vector<std::string> input_rows(const InputLayout& l, const std::string& store);

// A parameter of a statement: fixed, or taken from the input row in hand.
struct Param {
  enum Source { kFixed, kInput } source = kFixed;
  Value v;
  InputLayout::Slot slot;  // kInput
  bool rownr = false;      // kInput: a 4-byte row number
  // A fixed value that is a host variable's or a subquery result's value as it
  // stands, at position pos (refresh takes it anew).
  enum Origin { kStatement, kHostvar, kSubq } origin = kStatement;
  int pos = 0;
};

// One output column of the reply.
struct Emit {
  int number = 0;                    // column number in the output store
  int type = 0, size = 0, depth = 1;  // as the client's store has it
  int first = 0;                     // its first result column (one per element)
  int func = 0;                      // its group function (0 a plain column)
  int table = -1;                    // the view's table of a stored column's value, else -1
};

struct Compiled {
  std::string sql;
  std::vector<Param> params;  // ?1, ?2, ...
  std::vector<Emit> emit;     // by store column number
  // Temporary tables of large value sets, filled before the statement runs.
  std::vector<std::pair<std::string, std::vector<Value>>> sets;
  // What the compile read of each host variable and subquery result (by
  // position): nothing, its shape (its kind and a string's length: the text
  // depends on no more, the value is a parameter of that origin), or the whole
  // value.
  enum Use : uint8_t { kUnread, kShape, kWhole };
  std::vector<Use> hostvar_use, subq_use;
};

// A SELECT view. set_prefix names its temporary tables. Throws dbv::Bad.
Compiled compile_select(const dbv::Statement& st, const std::vector<Table>& tables, const Companies& co,
                        const Values& v, const std::string& set_prefix);
// The rows a DELETE or UPDATE view changes: rowid, the physical company, then
// every element of every column of table 0 in column order. Throws dbv::Bad.
Compiled compile_change(const dbv::Statement& st, const std::vector<Table>& tables, const Companies& co,
                        const Values& v, const std::string& set_prefix);

// Whether values now compile the statement that c was compiled from with
// values was (the same tables and companies) to c's text and emitted columns,
// with parameters that differ only where they are values of now (see
// refresh): the same company number and allowed companies, the same shape of
// each value read for its shape, the same value where the whole was read.
// Never for a plan with temporary tables.
bool same_text(const Compiled& c, const Values& was, const Values& now);
// The parameters of c that are values of host variables and subquery results,
// taken from now.
void refresh(Compiled& c, const Values& now);

// Per table of the statement: whether a company-number condition picks its rows
// (else they are those of the view's company, or of the allowed ones).
std::vector<bool> company_conditioned(const dbv::Statement& st);

// Binds every parameter for the input row (null without input), or with
// inputs_only those of the input row alone (the others keep their bindings
// from before). false when SQLite refuses one. The texts of c's own values are bound where c holds them,
// not copied: c stays as it is while st is stepped with these bindings (until
// its parameters are bound anew or cleared, or it is finalized).
bool bind(sqlite3_stmt* st, const Compiled& c, const std::string* input_row, bool inputs_only = false);

// A value of the statement's row that does not fit its output column: the
// emitted column (by its place in Compiled::emit), its result column and what is
// wrong with it.
struct Misfit {
  size_t emit = 0;
  int result = 0;
  std::string what;
};

// Appends the output items of the statement's current row (a reduced record
// without its entry number) to out. A value that does not fit its column (a
// number out of the type's range, a string longer than the column, a value of
// another kind where a stored column is read) throws Misfit: nothing is wrapped
// or cut.
void put_row(std::string& out, const Compiled& c, sqlite3_stmt* st);
// The same row as a whole reduced record: its entry number (4 bytes, most
// significant first), then its items. A misfit appends nothing.
void put_entry(std::string& out, uint32_t number, const Compiled& c, sqlite3_stmt* st);

// What is wrong with result column col of the statement's row as a value of a
// column of the type and element size (empty when it fits). stored: the value
// is a table column's own (a number must be whole and a number, a text a text).
std::string misfit(int type, int size, sqlite3_stmt* st, int col, bool stored);

// Whether one of the statements' functions (lm_like with a pattern that does not
// compile, lm_div and lm_mod by 0, lm_fail) failed since the last clear: the
// failure of a statement is then the view's, not the file's.
void clear_function_failure();
bool function_failed();

// Makes a connection ready for the statements: the functions they call
// (lm_pad, lm_like, lm_div, lm_mod, lm_fail), and no automatic indexes, which
// this SQLite builds without the blank-padded order of a string equality (a
// join then misses rows); the dictionary's indexes serve instead.
void prepare_connection(sqlite3* db);

// Value of a column element in row-image form, for one bound parameter.
Value value_of(int type, const uint8_t* p, size_t bytes);

}  // namespace sqlv
