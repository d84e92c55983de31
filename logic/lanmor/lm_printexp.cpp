// Print expressions of a layout: the value of one ttadv334 row formatted by its
// domain or display format, wrapped in its suppression, condition, character
// format, colour and print font and appended to the line; text fields go to the
// line's text slots. Aggregates declare their variables, accumulate in the
// aggregate stream and leave their resets for the end of the layout.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "lm_report.h"
#include "lm_run.h"
#include "mal.h"
#include "qpd.h"
#include "tdb.h"
#include "textutil.h"

namespace {

// Declared apart so that the printf format attribute lets the compiler check each call's arguments
// against its format string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte stack buffer first; only a longer result makes a second pass, which
// needs the copied argument list because the first vsnprintf consumed ap. A 600-character result
// gives n = 600, a resize to 601 for the terminating NUL vsnprintf writes, then a resize back to
// 600.
std::string format(const char* fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  char small[512];
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string out;
  // A formatting error gives an empty string, and the copy is still ended.
  if (n < 0) {
    va_end(again);
    return out;
  }
  if (size_t(n) < sizeof small) {
    out.assign(small, size_t(n));
  } else {
    out.resize(size_t(n) + 1);
    vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(size_t(n));
  }
  va_end(again);
  return out;
}

// The text of a record string without trailing blanks.
std::string field_text(const char* field, int n) {
  // Record columns are fixed-width and need not hold a NUL, so strnlen stops at n bytes.
  std::string s(field, strnlen(field, size_t(n)));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A condition column without trailing blanks; empty means "1".
std::string condition_text(const char* field) {
  // An empty or all-blank 240-byte condition column becomes "1", which later code compares against
  // to mean unconditional.
  std::string s = field_text(field, 240);
  return s.empty() ? std::string(1, '1') : s;
}

// A copy cut to the destination's size.
void copy_cut(char* dst, size_t size, const char* src) {
  // Copies at most size - 1 bytes so the NUL always fits; size must be at least 1.
  const size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

std::string domain_full_name(const dd_domain* d) {
  char buf[40];
  dddomainname_from_domain(d, buf);
  return buf;
}

}  // namespace

// Each column counts only when it is exactly 1, adding 1, 4 and 8: cfbo = 1 and cful = 1 give 9,
// and 0 means no character format.
int convert_cf(int cfbo, int cfre, int cful) { return (cfbo == 1 ? 1 : 0) + (cfre == 1 ? 4 : 0) + (cful == 1 ? 8 : 0); }

// Returns expr itself unless it is a run of name characters followed by a balanced parenthesised
// group; that first group is blanked in a static copy and the copy goes through strip. "amount(3)"
// becomes "amount"; "a(1)+b" keeps "+b" after the blanks. Returns a static buffer that the next
// call overwrites, so callers copy it.
const char* strip_array_subscript(const char* expr) {
  static char buf[1024];
  if (!strchr(expr, '(')) return expr;
  const size_t n = strlen(expr);
  // Too long for the buffer: returned unchanged.
  if (n >= sizeof buf) return expr;
  memcpy(buf, expr, n + 1);
  size_t i = 0;
  auto name_char = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$' || c == ' ';
  };
  while (i < n && name_char(static_cast<unsigned char>(buf[i]))) i++;
  // Ends at an operator or another character that is no name character: no subscript to take off.
  if (buf[i] != '(') return expr;
  int depth = 0;
  for (; i < n; i++) {
    const unsigned char c = static_cast<unsigned char>(buf[i]);
    // All four bytes of such a character are blanked so none is read as a parenthesis; the i--
    // undoes the loop's own increment.
    if (c == 0x9B) {  // a four-byte character is blanked whole
      for (int k = 0; k < 4 && i < n; k++, i++) buf[i] = ' ';
      i--;
      continue;
    }
    if (c == '(') depth++;
    if (c == ')') depth--;
    buf[i] = ' ';
    // Only the first group is removed; whatever follows its closing parenthesis stays.
    if (depth == 0) break;
  }
  // Unbalanced parentheses give the original expression.
  if (depth != 0) return expr;
  return strip(buf);
}

// Copies cond with every "$$" replaced by the expression in parentheses: cond "$$ > 0" with expr
// "x" gives "(x) > 0". Four-byte characters are copied whole so their trailing bytes are never
// read as '$'. The static result lasts only until the next call.
const char* filter_output_expr(const char* cond, const char* expr) {
  static std::string out;
  out.clear();
  for (const char* p = cond; *p;) {
    if (static_cast<unsigned char>(*p) == 0x9B) {
      // strnlen stops at a NUL, so a cut character at the end does not run past the string.
      const size_t k = strnlen(p, 4);
      out.append(p, k);
      p += k;
    } else if (p[0] == '$' && p[1] == '$') {
      out += '(';
      out += expr;
      out += ')';
      p += 2;
    } else {
      out += *p++;
    }
  }
  return out.c_str();
}

// Searches the list for the domain name; a repeat only ORs in its flags and returns the number it
// already has. A new domain is appended with the tail's number plus one, so numbers run 1, 2, 3 in
// order of first use.
int add_domain_difo(const char* name, uint32_t flags) {
  for (difo_entry* e = lm.difo_head; e; e = e->next)
    if (strcmp(e->domain, name) == 0) {
      e->flags |= flags;
      return int(e->number);
    }
  auto* e = static_cast<difo_entry*>(lm_alloc(sizeof(difo_entry)));
  e->domain = lm_strsave(name);
  e->flags = flags;
  e->number = lm.difo_tail ? lm.difo_tail->number + 1 : 1;
  (lm.difo_tail ? lm.difo_tail->next : lm.difo_head) = e;
  lm.difo_tail = e;
  return int(e->number);
}

// Unlike the domain list, there is no search: each call appends a new entry with the next number.
int add_text_output_expr(const char* expr) {
  auto* e = static_cast<textexp_entry*>(lm_alloc(sizeof(textexp_entry)));
  e->text = lm_strsave(expr);
  e->number = lm.textexp_tail ? lm.textexp_tail->number + 1 : 1;
  (lm.textexp_tail ? lm.textexp_tail->next : lm.textexp_head) = e;
  lm.textexp_tail = e;
  return int(e->number);
}

// Each call makes a new entry numbered one past the tail; the number names the suppression
// variable.
int add_suppr(int level, int detail) {
  auto* e = static_cast<suppr_entry*>(lm_alloc(sizeof(suppr_entry)));
  e->level = uint32_t(level);
  e->detail = uint32_t(detail);
  e->number = lm.suppr_tail ? lm.suppr_tail->number + 1 : 1;
  (lm.suppr_tail ? lm.suppr_tail->next : lm.suppr_head) = e;
  lm.suppr_tail = e;
  return int(e->number);
}

// Kind 0 (no aggregate) with domain type 4 or 5 wraps the value in round() using the domain's
// r_diga_ and r_rndo_ variables; types 6 and 14 get strip$(); anything else, and a missing domain,
// passes through. The result lives in a static string until the next call.
const char* wrap_round_strip(const char* expr, int kind, dd_domain* domain) {
  static std::string out;
  if (!domain) {
    out = expr;
  } else if (kind == 0 && (domain->type == 4 || domain->type == 5)) {
    const int n = add_domain_difo(domain_full_name(domain).c_str(), 0x80000);
    out = format("round(%s,r_diga_%d,r_rndo_%d)", expr, n, n);
  } else if (domain->type == 6 || domain->type == 14) {
    out = format("strip$(%s)", expr);
  } else {
    out = expr;
  }
  return out.c_str();
}

// After trailing blanks are cut, types 9 and 11 get a bare language expression with a default
// variable when it is empty. Other types get a suffix appended to a format string: dcex "l$" gives
// & "," & l$. Types 7 and 8 with no dcex use lattr.language$ unless the display format holds '('.
// Otherwise the result is empty.
const char* language_argument(const char* expr, int type) {
  static std::string out;
  std::string e = expr;
  while (!e.empty() && e.back() == ' ') e.pop_back();
  if (type == 9) {
    out = e.empty() ? "lattr.textlang$" : e;
  } else if (type == 11) {
    out = e.empty() ? "lattr.language$" : e;
  } else if (!e.empty()) {
    out = "& \",\" & " + e;
  } else if ((type == 7 || type == 8) && !strchr(ttadv334.difo, '(')) {
    out = "& \",\" & lattr.language$";
  } else {
    out.clear();
  }
  return out.c_str();
}

// The level is the sort number of the suppression field when it is a known field, else 999; detail
// is 1 only in type-4 layouts. The name buffer receives "suppr__" and the entry number. Types 10
// and 13 match no case and get no declaration, which is why rep_printexp refuses them.
void declare_suppress_var(char* name, int type, int layout_type, int length, const char* suppress_field) {
  int level = 999;
  if (symbol* s = lookflags(suppress_field, SYM_FIELD)) {
    lm.flags |= LMF_SORT_SUPPR;
    level = s->sortno ? s->sortno : 999;
  }
  const int n = add_suppr(level, layout_type == 4 ? 1 : 0);
  sprintf(name, "suppr__%d", n);
  switch (type) {
    case 1: case 2: case 3: case 7: case 8: case 9: case 11: case 12: dgenv("long\t%s", name); break;
    case 4: case 5: dgenv("double\t%s", name); break;
    case 6: dgenv("string\t%s(%d)", name, length); break;
    case 14: dgenv("string\t%s(%d) mb", name, length); break;
    default: break;
  }
}

// Declarations go to the declaration stream, accumulation to the aggregate stream, and zeroing
// statements to the reset buffer. expr is rewritten to the result variable, and the return value
// is 1 for a count and 2 otherwise. The per-generation counter gives each aggregate its own
// variable suffix.
int rep_aggregate(int kind, char* expr, const char* cond, dd_domain* domain) {
  lm.flags |= LMF_AGGREGATES;
  // Marks the resets pending so they are written when the layout ends; a subtotal appends no reset
  // and does not mark.
  if (kind != 3) flush_pending_resets(1);
  lm_generation& g = lm_current();
  const int n = g.aggregate_counter;
  const std::string x = expr;
  const bool conditional = strcmp(cond, "1") != 0;
  const char* tab = conditional ? "\t" : "";
  // Passes kind 0 so that sums of domain types 4 and 5 are rounded by the domain's digits.
  auto round = [&](const std::string& y) { return std::string(wrap_round_strip(y.c_str(), 0, domain)); };
  // Opens the condition with each "$$" in it replaced by the aggregated expression.
  auto open = [&] {
    if (conditional) agenv("if ( %s ) then", filter_output_expr(cond, x.c_str()));
  };
  std::string result;
  switch (kind) {
    case 1:
      dgenv("long\tcount..%d", n);
      open();
      agenv("%scount..%d  = count..%d + 1", tab, n, n);
      append_reset(format("count..%d = 0  ", n).c_str());
      result = format("count..%d", n);
      break;
    case 2:
      dgenv("double\ttotal..%d", n);
      open();
      // With n = 2 and x = "amt" this writes total..2  = total..2  + (amt), possibly inside
      // round().
      agenv("%stotal..%d  = %s", tab, n, round(format("total..%d  + (%s)", n, x.c_str())).c_str());
      append_reset(format("total..%d = 0  ", n).c_str());
      result = round(format("total..%d", n));
      break;
    case 3:
      dgenv("double\tsubtot..%d", n);
      open();
      agenv("%ssubtot..%d  = %s", tab, n, round(format("subtot..%d  + (%s)", n, x.c_str())).c_str());
      result = round(format("subtot..%d", n));
      break;
    case 4:
    case 5: {
      const char* v = kind == 4 ? "minf" : "maxf";
      dgenv("double\t%s..%d", v, n);
      // The start value stays outside the condition: a first value that fails
      // it must not leave the variable at 0.
      agenv("if ( not minmax.init ) then %s..%d = %smaxdouble endif", v, n, kind == 4 ? "" : "-");
      // Makes finish_aggregates write minmax.init = true once after everything else, so the start
      // values are set only on the first pass.
      g.minmax_used = true;
      open();
      // A minimum replaces the variable when the value is below it, a maximum when above.
      agenv("%sif ( (%s) %c %s..%d ) then", tab, x.c_str(), kind == 4 ? '<' : '>', v, n);
      agenv("\t%s..%d = %s", v, n, x.c_str());
      agenv("endif");
      append_reset(format("%s..%d = %smaxdouble  ", v, n, kind == 4 ? "" : "-").c_str());
      result = round(format("%s..%d", v, n));
      break;
    }
    default:  // 6, average
      dgenv("double\ttotal..%d", n);
      dgenv("long\tcount..%d", n);
      // The macro yields 0 while the count is 0, so an average of no values does not divide by
      // zero.
      dgenv("#define\tavg..%d\t((count..%d > 0) ? (total..%d/count..%d) : 0)", n, n, n, n);
      open();
      agenv("%stotal..%d  = %s", tab, n, round(format("total..%d  + (%s)", n, x.c_str())).c_str());
      agenv("%scount..%d  = count..%d + 1", tab, n, n);
      append_reset(format("count..%d = 0  ", n).c_str());
      append_reset(format("total..%d = 0  ", n).c_str());
      result = round(format("avg..%d", n));
      break;
  }
  if (conditional) agenv("endif");
  // Copies the result name back into the caller's buffer, cut to LM_TEXTBUF.
  snprintf(expr, LM_TEXTBUF, "%s", result.c_str());
  g.aggregate_counter++;
  return kind == 1 ? 1 : 2;
}

void finish_aggregates(void) {
  if (lm_current().minmax_used) agenv("minmax.init = true");
}

// Generates the statements for the current ttadv334 row and then always reads the next row, even
// when the row is refused. It returns 0 while that row belongs to the same layout and 1 otherwise;
// emit_pending uses this to decide whether expressions remain.
int rep_printexp(line_state* st) {
  ttadv334_row& r = ttadv334;
  const int cf = convert_cf(r.cfbo, r.cfre, r.cful);
  static char expr[LM_TEXTBUF];
  // Static because the aggregate and suppression steps rewrite it in place.
  snprintf(expr, sizeof expr, "%s", field_text(r.pexp, 240).c_str());
  const std::string pcon = condition_text(r.pcon), agge = condition_text(r.agge), sfld = field_text(r.sfld, 17);
  const std::string difo = field_text(r.difo, 30), dcex = field_text(r.dcex, 20);

  // The domain: an input field's, a table column's, or the one named in the row.
  dd_domain* domain = nullptr;
  std::string dname;
  // The domain is looked up first through the expression's base name as a field, then as a table
  // column that is not combined. Failing both, it comes from up to two bytes of pacd plus the
  // trimmed cdom: "ab" and "xyz" give "abxyz".
  const std::string base = strip_array_subscript(expr);
  if (symbol* s = lookflags(base.c_str(), SYM_FIELD)) {
    domain = s->domain;
  } else if (dd_column* c = ddcolumn(base.c_str()); c && c->type != DDT_COMBINED) {
    domain = c->domain;
  } else {
    dname = format("%2.2s%s", r.pacd, field_text(r.cdom, 12).c_str());
    while (!dname.empty() && dname.back() == ' ') dname.pop_back();
    domain = dddomain_with_read(dname.c_str());
  }
  // The domain's full name replaces the looked-up one for messages and display-format entries.
  if (domain) dname = domain_full_name(domain);

  const int plen_row = r.plen;
  bool skip = false;
  // Texts the generation walks character by character (without their trailing
  // blanks, as it uses them) must be whole: a cut character is reported naming
  // the expression, which is not generated.
  const struct {
    const char* what;
    const char* text;
  } texts[] = {{"the expression", expr}, {"the print condition", pcon.c_str()}, {"the aggregate condition", agge.c_str()}};
  // Every check runs and reports on its own; skip only collects them, so one row can give several
  // errors.
  for (const auto& t : texts)
    if (const int cut = lm_incomplete_char(t.text, int(strlen(t.text))); cut >= 0) {
      b_err("Print expression %d of layout %s: %s has an incomplete multibyte character at byte %d", int(r.sequ),
            layout_called().c_str(), t.what, cut + 1);
      skip = true;
    }
  // A line end in an expression would split the statement it is written into,
  // a NUL cut it short; no control byte can stand in the display format's
  // string literal.
  const struct {
    const char* what;
    const char* column;
    int n;
    // The aggregate condition is checked only when there is an aggregate, and the display format
    // only when link is not 1. The display format alone refuses a tab.
    bool used, tab_ok;
  } columns[] = {{"the expression", r.pexp, 240, true, true},
                 {"the print condition", r.pcon, 240, true, true},
                 {"the aggregate condition", r.agge, 240, r.aggf != 0, true},
                 {"the language expression", r.dcex, 20, true, true},
                 {"the display format", r.difo, 30, r.link != 1, false}};
  for (const auto& c : columns)
    if (const int at = c.used ? lm_control_in_column(c.column, c.n, c.tab_ok) : -1; at >= 0) {
      b_err("Print expression %d of layout %s: %s holds control character 0x%02X at byte %d", int(r.sequ),
            layout_called().c_str(), c.what, unsigned(static_cast<unsigned char>(c.column[at])), at + 1);
      skip = true;
    }
  if (r.aggf > 6) {
    b_err("Print expression %d of layout %s: aggregate %d is none of 0 (none), 1 (count), 2 (total), 3 (subtotal), "
          "4 (minimum), 5 (maximum) and 6 (average)",
          int(r.sequ), layout_called().c_str(), int(r.aggf));
    skip = true;
  }
  // Nothing to print gives no statement ("r_sprintf$(\"%3d\",)", "+ ()").
  if (!expr[0]) {
    b_err("Print expression %d of layout %s: the expression is empty", int(r.sequ), layout_called().c_str());
    skip = true;
  }
  // The print length goes into the value's format ("%.-5s" is none).
  if (r.plen < 0) {
    b_err("Print expression %d of layout %s: length %d is below 0", int(r.sequ), layout_called().c_str(),
          int(r.plen));
    skip = true;
  }
  // Each later check starts with !skip, so a missing domain is never dereferenced.
  if (!skip && !domain) {
    b_err("Domain '%s' not found in DD (tdb_errno = %d)", dname.c_str(), tdb_errno);
    b_err("Printexpression '%s' has unknown Domain '%s'", expr, dname.c_str());
    skip = true;
  } else if (!skip && (domain->type == 10 || domain->type == 13) && r.link != 1 && difo.empty() && r.aggf == 0) {
    b_err("Printexpression '%s' has domain '%s' of type %d without a display format", expr, dname.c_str(),
          int(domain->type));
    skip = true;
  }
  // A total, subtotal, minimum, maximum or average is a number: of a string it
  // gave strip$() around the number and a string added to it.
  if (!skip && r.aggf >= 2 && (domain->type == 6 || domain->type == 14)) {
    b_err("Print expression %d of layout %s: aggregate %d cannot take a string (domain '%s' of type %d)", int(r.sequ),
          layout_called().c_str(), int(r.aggf), dname.c_str(), int(domain->type));
    skip = true;
  }
  // The suppression variable of a value of these types would have no
  // declaration (no type holds it) and the program would use it undeclared.
  if (!skip && r.supp == 1 && r.aggf == 0 && (domain->type == 10 || domain->type == 13)) {
    b_err("Print expression %d of layout %s: a value of domain '%s' of type %d cannot be suppressed", int(r.sequ),
          layout_called().c_str(), dname.c_str(), int(domain->type));
    skip = true;
  }
  if (!skip) {
    int t = domain->type;
    const bool text_field = t == 9;
    // An aggregate's value is a long count (type 3) or a double (type 5), so the formatting below
    // takes the integer or the decimal path; text_field keeps the domain's own type.
    if (r.aggf != 0) t = rep_aggregate(r.aggf, expr, agge.c_str(), domain) == 1 ? 3 : 5;
    if (text_field) {
      lm.flags |= 0x28200;
      // A line holds at most LM_TEXT_SLOTS text fields; one more is reported and left out.
      if (st->text_fields >= LM_TEXT_SLOTS) {
        b_err("Max %d textfields allowed on one line.", LM_TEXT_SLOTS);
      } else {
        // The slot is printed by flush_layout_line when the line ends, which writes rows - row as
        // the second need.
        text_slot& s = st->slots[st->text_fields++];
        s.seqno = int32_t(add_text_output_expr(filter_output_expr(pcon.c_str(), expr)));
        s.rows = ttadv331.rows;
        s.need = ttadv331.need;
        s.length = r.plen;
        s.row = r.ypos;
        s.column = r.xpos;
        s.cf = int8_t(cf);
        // Stored one lower than the row's colour.
        s.colour = int16_t(r.colr - 1);
        s.font = int16_t(r.pf);
        // copy_cut truncates an expression longer than the slot.
        copy_cut(s.expr, sizeof s.expr, expr);
        copy_cut(s.lang, sizeof s.lang, language_argument(dcex.c_str(), 9));
        s.lines_min = r.tmin;
        s.lines_max = r.tmax;
      }
    } else {
      bool open = false;
      // Writes the context line naming the layout, its number and the quoted expression, for
      // messages about the condition that follows.
      auto context = [&] {
        char quoted[2 * LM_TEXTBUF + 1];
        quote_text(expr, quoted, int(strlen(expr)));
        genv("#context_on \"%s %d, PrintExp '%s'\"", lm_quoted(layout_name(r.layt, r.fldn)).c_str(), int(r.rseq),
             quoted);
      };
      // The value is kept in its own variable and printed only when changed(); types 11 and 12 go
      // through etol and are printed back through ltoe. expr then names the variable, so the value
      // formats below use it.
      if (r.supp == 1) {
        char name[32];
        declare_suppress_var(name, t, r.layt, domain->length, sfld.c_str());
        if (t == 11 || t == 12) {
          genv("%s = etol(%s)", name, expr);
          snprintf(expr, sizeof expr, "ltoe(%s)", name);
        } else {
          genv("%s = %s", name, expr);
          snprintf(expr, sizeof expr, "%s", name);
        }
        // A print condition joins the change test in the same if.
        if (pcon != "1") {
          context();
          genv("if (changed(%s) and (%s)) then", name, filter_output_expr(pcon.c_str(), expr));
          gen("#context_off");
        } else {
          genv("if (changed(%s)) then", name);
        }
        lm.indent++;
        open = true;
      } else if (pcon != "1") {
        context();
        genv("if (%s) then", filter_output_expr(pcon.c_str(), expr));
        gen("#context_off");
        lm.indent++;
        open = true;
      }

      // The value text.
      std::string v;
      // W copies the static result of wrap_round_strip. N may be called often because
      // add_domain_difo returns the same number for the same domain.
      auto W = [&] { return std::string(wrap_round_strip(expr, r.aggf, domain)); };
      auto L = [&] { return std::string(language_argument(dcex.c_str(), t)); };
      auto N = [&] { return add_domain_difo(dname.c_str(), 0); };
      const bool has_q = strchr(expr, '?') != nullptr;
      // Linked: the value is formatted by the domain's own display format r_difo_n.
      if (r.link == 1) {
        if (t == 11) {
          const std::string w = W();
          genv("r.bidi.left.aligned(enum.descr$(\"%s\",%s,%s),%d)", dname.c_str(), w.c_str(),
               language_argument(dcex.c_str(), 11), plen_row);
          v = format("r_sprintf$(r_difo_%d,strip$(shiftl$(r.toprint)))", N());
        } else if ((has_q && L().find('&') != std::string::npos) || (lm.bidi && t == 14)) {
          if (lm.bidi && t == 14) {
            genv("r.bidi.%s.aligned(%s,%d)", domain->a == 'r' ? "right" : "left", W().c_str(), plen_row);
            v = format("r_sprintf$(r_difo_%d,sprintf$(\"%%s\", r.toprint))", N());
          } else {
            const int n = N();
            genv("\tr.format$ = r_difo_%d%s", n, L().c_str());
            v = format("r_sprintf$(r.format$,%s)", W().c_str());
          }
        } else if (t == 8) {
          const int n = N();
          const std::string l8 = language_argument(dcex.c_str(), 8);
          const std::string w = W();
          // Type 8 passes the value twice to the same format.
          v = format("r_sprintf$(r_difo_%d%s,%s,%s)", n, l8.c_str(), w.c_str(), w.c_str());
        } else {
          const int n = N();
          const std::string l = L();
          v = format("r_sprintf$(r_difo_%d%s,%s)", n, l.c_str(), W().c_str());
        }
      } else if (!difo.empty()) {
        // Only a format holding both %u and %U passes the value twice.
        const bool utc = difo.find("%u") != std::string::npos && difo.find("%U") != std::string::npos;
        // The format is written as a string literal: its quotes are doubled.
        const std::string q = lm_quoted(difo.c_str());
        // A format not starting with '%' is put between %@ and @.
        if (difo[0] != '%') {
          v = format("r_sprintf$(\"%%@%s@\",%s)", q.c_str(), W().c_str());
        } else if (has_q && L().find('&') != std::string::npos) {
          genv("\tr.format$ = \"%s\"%s", q.c_str(), L().c_str());
          const std::string w = W();
          if (utc) {
            gen("\t| UTC fields need parameter twice.");
            v = format("sprintf$(r.format$,%s,%s)", w.c_str(), w.c_str());
          } else {
            v = format("sprintf$(r.format$,%s)", w.c_str());
          }
        } else {
          const std::string l = L(), w = W();
          if (utc) {
            gen("\t| UTC fields need parameter twice.");
            v = format("r_sprintf$(\"%s\"%s,%s,%s)", q.c_str(), l.c_str(), w.c_str(), w.c_str());
          } else {
            v = format("r_sprintf$(\"%s\"%s,%s)", q.c_str(), l.c_str(), w.c_str());
          }
        }
      } else {
        // Without a display format, the format comes from the type and print length; adjustment 2
        // adds '-'. Print length 5 gives %5d or %-5d, and type 4 with diga 2 and length 8 gives
        // %8.2f.
        const char* a = r.adju == 2 ? "-" : "";
        switch (t) {
          case 1: case 2: case 3: case 12:
            v = format("r_sprintf$(\"%%%s%dd\",%s)", a, plen_row, expr);
            break;
          case 4: case 5:
            v = format("r_sprintf$(\"%%%s%d.%df\",%s)", a, plen_row, int(domain->diga), W().c_str());
            break;
          case 6: case 14: {
            // Print length 0 takes the domain's length. Adjustment 3 gives %10.10s for length 10,
            // adjustment 4 gives %-10.10s centred by shiftc$, and any other gives %.10s, which
            // only cuts.
            const int plen = plen_row == 0 ? domain->length : plen_row;
            std::string f = r.adju == 3 ? format("%%%d.%ds", plen, plen)
                            : r.adju == 4 ? format("%%-%d.%ds", plen, plen)
                                          : format("%%.%ds", plen);
            if (lm.bidi && t == 14) {
              genv("r.bidi.%s.aligned(%s,%d)", r.adju == 3 ? "right" : r.adju == 4 ? "centre" : "left", expr, plen);
              v = "r.toprint";
            } else if (r.adju == 4) {
              v = format("shiftc$(sprintf$(\"%s\",%s))", f.c_str(), expr);
            } else if (r.adju == 2) {
              v = format("sprintf$(\"%s\",strip$(shiftl$(%s)))", f.c_str(), expr);
            } else {
              v = format("sprintf$(\"%s\",strip$(%s))", f.c_str(), expr);
            }
            break;
          }
          case 7:
            // Print length 10 selects mode 3, any other length mode 1.
            v = format("r_num_to_date$(%s,%d)", expr, plen_row == 10 ? 3 : 1);
            break;
          case 11: {
            const std::string l11 = language_argument(dcex.c_str(), 11);
            const char* side = r.adju == 3 ? "right" : "left";
            if (lm.bidi) {
              genv("r.bidi.%s.aligned(enum.descr$(\"%s\",%s,%s),%d)", side, dname.c_str(), expr, l11.c_str(), plen_row);
              v = "r.toprint";
            } else if (r.adju == 3) {
              v = format("r_sprintf$(\"%%%d.%ds\",enum.descr$(\"%s\",%s,%s))", plen_row, plen_row, dname.c_str(), expr,
                         l11.c_str());
            } else {
              v = format("r_sprintf$(\"%%.%ds\",enum.descr$(\"%s\",%s,%s))", plen_row, dname.c_str(), expr,
                         l11.c_str());
            }
            break;
          }
          default:  // 8 and the other types print the expression itself
            v = expr;
            break;
        }
      }

      // Counts the line's fields for r_print_text.
      st->fields++;
      // A barcode number wraps the finished value text.
      if (r.bc != 0) v = format("bc$(%d,lattr.barcode.lines,%s)", int(r.bc), v.c_str());
      std::string s = "\"\"", e = "\"\"";
      // Start and end texts nest as print font, then colour, then character format. The end resets
      // the format, sets colour 7 and restores the layout's font or else spool.fontnumber; colours
      // 0 and 8 add nothing.
      if (cf != 0) {
        s = format("cf$(%d)", cf);
        e = "cf$(0)";
      }
      if (r.colr != 0 && r.colr != 8) {
        s = format("fg$(%d) & %s", r.colr - 1, s.c_str());
        e = format("%s & fg$(%d)", e.c_str(), 7);
      }
      if (r.pf != 0) {
        s = format("pf$(%d) & %s", int(r.pf), s.c_str());
        e = ttadv331.font != 0 ? format("%s & pf$(%d)", e.c_str(), int(ttadv331.font))
                               : format("%s & pf$(spool.fontnumber)", e.c_str());
      }
      // Appends the value at the row's column.
      genv("r_append_line(%d, %s, %s, %s, REP_FIELD) | rep_printexp", int(r.xpos), s.c_str(), v.c_str(), e.c_str());
      // When the suppression or print condition fails, an empty field is appended at the same
      // column instead.
      if (open) {
        lm.indent--;
        gen("else");
        lm.indent++;
        genv("r_append_line(%d, \"\", \"\", \"\", REP_FIELD) | empty suppress", int(r.xpos));
        lm.indent--;
        gen("endif");
      }
    }
  }
  // A failed read, like a row of another layout, ends the layout's expressions with 1.
  if (lm_read(tttadv334, DB_NEXT, 0, -1) != 0) return 1;
  return lm_same_layout(r) ? 0 : 1;
}
