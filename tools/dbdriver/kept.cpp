// The stand-in driver's kept statements and compiled views.
#include "kept.h"

namespace kept {

// Scans for the first idle statement of the same connection and text and removes it from the
// cache, so it is handed to one taker only; the other entries keep their order.
sqlite3_stmt* Statements::take(sqlite3* c, const std::string& sql) {
  for (size_t i = 0; i < idle_.size(); ++i)
    if (idle_[i].conn == c && idle_[i].sql == sql) {
      sqlite3_stmt* st = idle_[i].st;
      idle_.erase(idle_.begin() + long(i));
      return st;
    }
  return nullptr;
}

void Statements::give(sqlite3* c, const std::string& sql, sqlite3_stmt* st) {
  if (!st) return;
  // Resetting and clearing bindings happens before the bound checks, so a statement is left fresh
  // for the next taker whether it is kept or finalized.
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  // A bound of 0 keeps nothing: every statement given back is finalized at once.
  if (bound_ == 0) {
    sqlite3_finalize(st);
    return;
  }
  // At the bound, the entry with the smallest given stamp is finalized; with bound 2 and stamps 5
  // and 7, giving a third finalizes the one stamped 5.
  if (idle_.size() >= bound_) {
    size_t oldest = 0;
    for (size_t i = 1; i < idle_.size(); ++i)
      if (idle_[i].given < idle_[oldest].given) oldest = i;
    sqlite3_finalize(idle_[oldest].st);
    idle_.erase(idle_.begin() + long(oldest));
  }
  idle_.push_back({c, sql, st, ++clock_});
}

void Statements::forget(sqlite3* c) {
  // Walks backward so that erasing an entry does not skip the one after it.
  for (size_t i = idle_.size(); i-- > 0;)
    if (idle_[i].conn == c) {
      sqlite3_finalize(idle_[i].st);
      idle_.erase(idle_.begin() + long(i));
    }
}

void Statements::clear() {
  for (Idle& i : idle_) sqlite3_finalize(i.st);
  idle_.clear();
}

sqlv::Values Plans::Entry::values() const {
  sqlv::Values v;
  v.hostvars = &hostvars;
  v.subq = &subq;
  // has_allowed tells a null allowed list apart from an empty one; the pointers point into this
  // entry, so they are valid only while it lives.
  v.allowed = has_allowed ? &allowed : nullptr;
  v.compnr = compnr;
  return v;
}

Plans::Entry* Plans::serving(const std::string& key, bool dropped, const sqlv::Values& now) {
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return nullptr;
  for (Entry& e : it->second)
    if (e.dropped == dropped && sqlv::same_text(e.plan, e.values(), now)) return &e;
  return nullptr;
}

bool Plans::find(const std::string& key, bool dropped, const sqlv::Values& now, sqlv::Compiled* out,
                 uint64_t* entry) {
  Entry* e = serving(key, dropped, now);
  if (!e) return false;
  // The used stamp is what keep compares when it picks the plan to evict.
  e->used = ++clock_;
  *out = e->plan;
  sqlv::refresh(*out, now);
  if (entry) *entry = e->number;
  return true;
}

bool Plans::refresh(const std::string& key, bool dropped, const sqlv::Values& now, uint64_t entry,
                    sqlv::Compiled* plan) {
  // An entry of 0, which keep returns for an unkept plan, never matches, since plan numbers start
  // at 1.
  Entry* e = entry ? serving(key, dropped, now) : nullptr;
  if (!e || e->number != entry) return false;
  e->used = ++clock_;
  // A copy of the kept plan differs from it only in the parameters that
  // refresh takes from the values.
  sqlv::refresh(*plan, now);
  return true;
}

uint64_t Plans::keep(const std::string& key, bool dropped, const sqlv::Values& was, const sqlv::Compiled& plan) {
  // With the bound above 0 and count_ at the bound, the map holds at least one entry, so the scan
  // below always finds one to evict.
  if (bound_ == 0 || !plan.sets.empty()) return 0;
  if (count_ >= bound_) {
    // The plan used longest ago goes (a scan: the bound is small).
    auto worst_key = by_key_.end();
    size_t worst = 0;
    for (auto k = by_key_.begin(); k != by_key_.end(); ++k)
      for (size_t i = 0; i < k->second.size(); ++i)
        if (worst_key == by_key_.end() || k->second[i].used < worst_key->second[worst].used) {
          worst_key = k;
          worst = i;
        }
    worst_key->second.erase(worst_key->second.begin() + long(worst));
    // A key whose last plan goes is dropped from the map, so by_key_ never holds an empty list.
    if (worst_key->second.empty()) by_key_.erase(worst_key);
    --count_;
  }
  Entry e;
  e.dropped = dropped;
  e.compnr = was.compnr;
  e.has_allowed = was.allowed != nullptr;
  if (was.allowed) e.allowed = *was.allowed;
  // The values are copied, so the entry does not depend on the caller's vectors.
  if (was.hostvars) e.hostvars = *was.hostvars;
  if (was.subq) e.subq = *was.subq;
  e.plan = plan;
  e.used = ++clock_;
  e.number = ++numbers_;
  by_key_[key].push_back(std::move(e));
  ++count_;
  return numbers_;
}

// clock_ and numbers_ are left as they are, so plan numbers kept after a clear never repeat
// earlier ones.
void Plans::clear() {
  by_key_.clear();
  count_ = 0;
}

}  // namespace kept
