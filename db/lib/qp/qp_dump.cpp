// The trace printer of the query processor and its small name tables.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "qp_int.h"
#include "qpd.h"
#include "zss.h"

extern "C" {

// Indents three spaces per level before the message, capped at 129 spaces (level 43 and above), so
// level 2 gets 6 spaces; level 0 or below gets none. The count returned is vfprintf's alone,
// without the indent.
int qpdump(int level, const char* fmt, ...) {
  if (level > 0) {
    int n = 3 * level;
    if (n > 129) n = 129;
    fprintf(stderr, "%*s", n, "");
  }
  va_list ap;
  va_start(ap, fmt);
  int r = vfprintf(stderr, fmt, ap);
  va_end(ap);
  return r;
}

const char* type_description(int type) {
  switch (type) {
    case 2: return "[STRING]";
    case 3: return "[NUMBER]";
    case 4: return "[UNKNOWN]";
    case 5: return "[COMBINED]";
    default: return "??";
  }
}

const char* type_of_operand(const operand* op) {
  if (!op) return "??";
  switch (op->kind) {
    case QpString: return "[STRING]";
    case QpLong:
    case QpDouble: return "[NUMBER]";
    case QpcCol: {
      const auto* c = static_cast<const struct qpc_column*>(op->u.pval);
      return c && c->dd ? c->dd->name : "??";
    }
    default: return "??";
  }
}

const char* qp_group_func(int kind) {
  // Only the low three bits choose the name, so higher flag bits in kind are ignored: 0x0A gives 2
  // and prints COUNT. Values 0 and 1 fall to the unknown text.
  switch (kind & 7) {
    case 2: return "COUNT";
    case 3: return "MIN";
    case 4: return "MAX";
    case 5: return "AVG";
    case 6: return "SUM";
    case 7: return "EXISTS";
    default: return "Unknown QP function";
  }
}

void dump_line(int c) {
  char line[49];
  // Any character other than '-' or '=' draws a line of '*'; the line is 48 characters, and byte
  // 48 ends the string.
  memset(line, c == '-' ? '-' : c == '=' ? '=' : '*', 48);
  line[48] = 0;
  qpdump(0, "%s\n", line);
}

int qp_strcmp_len(const void* a, const void* b, int len) {
  return ZSSmbs_strcmp_with_padding(static_cast<const unsigned char*>(a), len, static_cast<const unsigned char*>(b),
                                    len);
}

}  // extern "C"
