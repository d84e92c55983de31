// Code-conversion expressions of character-set ranges. The expression engine is
// not part of this build yet: a range that carries an expression text cannot be
// converted, so a set holding one is refused when the file is read.
#include "zss_int.h"

namespace zss_int {

bool compile_range_exprs(zss_range* r) {
  r->in_compiled = nullptr;
  r->out_compiled = nullptr;
  return r->in_expr == nullptr && r->out_expr == nullptr;
}

// Only an empty expression reaches this (the others are refused): it is the
// constant 0.
uint32_t eval_range_expr(struct yy_expr*, uint32_t) { return 0; }

}  // namespace zss_int
