// What the stand-in driver keeps from one db view for the next: the view
// compiled to SQL (by the bytes of its statement and the values it was
// compiled with) and its prepared statement (by connection and text). Both
// are bounded; the driver forgets them whenever it changes what a compile
// reads besides the statement and its values (layouts learnt, the company map,
// tables created or dropped, another file).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dbv.h"
#include "sqlv.h"

namespace kept {

// Prepared statements of views that ended, reset and without bindings, for
// the next view of the same text on the same connection. A statement taken
// is the taker's alone until it is given back, so that no two views ever step
// one statement.
class Statements {
 public:
  explicit Statements(size_t bound) : bound_(bound) {}
  ~Statements() { clear(); }
  Statements(const Statements&) = delete;
  Statements& operator=(const Statements&) = delete;

  // A statement of text sql on c, taken out of the cache, or null.
  sqlite3_stmt* take(sqlite3* c, const std::string& sql);
  // Keeps st (reset, its bindings cleared); beyond the bound the statement
  // given back longest ago is finalized.
  void give(sqlite3* c, const std::string& sql, sqlite3_stmt* st);
  // Finalizes the statements of c (before c closes).
  void forget(sqlite3* c);
  // Finalizes every statement.
  void clear();
  size_t size() const { return idle_.size(); }

 private:
  struct Idle {
    sqlite3* conn;
    std::string sql;
    sqlite3_stmt* st;
    uint64_t given;
  };
  size_t bound_;
  uint64_t clock_ = 0;
  std::vector<Idle> idle_;
};

// Compiled views by the bytes of their statement, each with the values it was
// compiled with: a view of the same statement whose values compile to the
// same text (sqlv::same_text) takes the plan with its parameters refreshed.
class Plans {
 public:
  explicit Plans(size_t bound) : bound_(bound) {}

  // The plan of the statement of key for values now (dropped: the file lists
  // dropped tables), in *out; false when none is kept. *entry (when asked
  // for): the number of the kept plan it is.
  bool find(const std::string& key, bool dropped, const sqlv::Values& now, sqlv::Compiled* out,
            uint64_t* entry = nullptr);
  // When the plan that find gives for now is kept plan number entry, of which
  // *plan is a copy with the parameters of other values: *plan's parameters
  // taken from now (what find would give, without a copy) and true; else false
  // and *plan as it was.
  bool refresh(const std::string& key, bool dropped, const sqlv::Values& now, uint64_t entry, sqlv::Compiled* plan);
  // Keeps a plan compiled from the statement of key with values was (a plan
  // with temporary tables is not kept); beyond the bound the plan used
  // longest ago goes. The kept plan's number (never one of an earlier plan),
  // or 0 when it is not kept.
  uint64_t keep(const std::string& key, bool dropped, const sqlv::Values& was, const sqlv::Compiled& plan);
  void clear();
  size_t size() const { return count_; }

 private:
  struct Entry {
    bool dropped = false;
    int compnr = 0;
    bool has_allowed = false;
    std::vector<int> allowed;
    std::vector<dbv::Operand> hostvars, subq;
    sqlv::Compiled plan;
    uint64_t used = 0;
    uint64_t number = 0;
    sqlv::Values values() const;
  };
  // The first plan of key that serves now, or null.
  Entry* serving(const std::string& key, bool dropped, const sqlv::Values& now);
  size_t bound_, count_ = 0;
  uint64_t clock_ = 0, numbers_ = 0;
  std::map<std::string, std::vector<Entry>> by_key_;
};

}  // namespace kept
