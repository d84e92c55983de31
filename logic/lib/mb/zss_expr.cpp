// Code-conversion expressions of character-set ranges, compiled by the
// expression engine when a set is read and evaluated with $$ bound to a code.
#include "yy.h"
#include "zss_int.h"

namespace zss_int {

namespace {
// The engine takes an allocator that never fails: a block that the library's
// hook cannot give (the shared-memory region is full) comes from process
// memory, and the set is refused.
bool alloc_failed = false;
void* expr_alloc(unsigned size) {
  void* p = ZSSmalloc(size);
  if (p != nullptr) return p;
  alloc_failed = true;
  return zss_malloc(size);
}

// Runs an expression once with $$ bound to a code of its range: the grammar
// finds a syntax error, and an operator a type error, only when it runs. false
// when the engine reports one (the engine gives its message).
bool evaluates(yy_expr* e, uint32_t value) {
  expr_err = 0;
  eval_range_expr(e, value);
  return expr_err == 0;
}
}  // namespace

// An expression that the engine reports as faulty (expr_err set while it is
// compiled: an overflow, a pattern that does not compile; or, for one that the
// range uses, when it is run once) cannot convert codes: it would turn every
// code of its range into the same character.
bool compile_range_exprs(zss_range* r) {
  alloc_failed = false;
  r->in_compiled = yy_expr_compile(r->in_expr ? r->in_expr : "", expr_alloc);
  const bool in_ok = expr_err == 0;
  r->out_compiled = yy_expr_compile(r->out_expr ? r->out_expr : "", expr_alloc);
  if (alloc_failed || !in_ok || expr_err != 0) return false;
  if (r->in_op == 5 && !evaluates(r->in_compiled, r->ext_min)) return false;
  return r->out_op != 5 || evaluates(r->out_compiled, r->zss_min - r->base);
}

uint32_t eval_range_expr(struct yy_expr* e, uint32_t value) {
  return static_cast<uint32_t>(yy_l_express(e, YY_LONG, static_cast<int32_t>(value)));
}

}  // namespace zss_int
