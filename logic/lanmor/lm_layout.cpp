// The layouts of a report: one function per report-level and field-level layout
// type, one per header, detail and footer layout with a dispatcher, and the body
// of each layout, in which its packed text segments, print expressions and
// specials are merged by position into append and line-flush statements.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "lm_report.h"
#include "lm_run.h"
#include "textutil.h"
#include "zss.h"

namespace {

const char* const gen_names[] = {"", "before.report", "header", "before", "detail", "after", "footer", "after.report"};
const uint32_t type_flags[] = {0, LMF_BEFR, LMF_HEAD, 0, LMF_DETA, 0, LMF_FOOT, LMF_AFTR};

void code_text(const char* text) {
  if (sputs(text, lm.cs) < 0) {
    perror("sputs");
    aborted();
  }
}

// What the body of one layout merges.
struct body {
  line_state st;
  rspec_entry* special;
  bool exprs_left;
  int type;
  int oblf, rfont, lfont;
  int rows;                          // the layout's rows
  int last_row = 0, last_column = 0;  // where the item placed last lies
  bool told_rows = false, told_order = false;
};

void flush_to(body& b, int row) { flush_layout_line(row, &b.st, b.type, b.oblf, b.rfont, b.lfont); }

}  // namespace

std::string layout_called() {
  return std::string(layout_name(ttadv331.layt, ttadv331.fldn)) + " " + std::to_string(ttadv331.rseq);
}

namespace {

// An item of the layout (a text segment, a print expression, a special) is to
// be placed at (row, column). The body merges its items by position into lines
// from the first row to the layout's last, so an item outside the layout's rows
// (which no line end would print, or a skip backwards), left of its first
// column (a column below 0, which no line holds) or before the item placed
// last (texts, fields and specials go in order of row, then column) cannot give
// a right program: the first of each kind in a layout is a counted error, named
// by the item's kind and sequence number ("Text row 2 of layout Detail 1:
// segment at row 3, column 1 lies below the layout's 2 rows").
void check_place(body& b, int row, int column, const char* kind, int sequ, const char* noun) {
  if (row < 1 || row > b.rows || column < 0) {
    if (!b.told_rows && column < 0 && row >= 1 && row <= b.rows)
      b_err("%s %d of layout %s: %s at row %d, column %d lies left of the layout's first column", kind, sequ,
            layout_called().c_str(), noun, row, column);
    else if (!b.told_rows && row < 1)
      b_err("%s %d of layout %s: %s at row %d, column %d lies above the layout's first row", kind, sequ,
            layout_called().c_str(), noun, row, column);
    else if (!b.told_rows)
      b_err("%s %d of layout %s: %s at row %d, column %d lies below the layout's %d rows", kind, sequ,
            layout_called().c_str(), noun, row, column, b.rows);
    b.told_rows = true;
  } else if (row < b.last_row || (row == b.last_row && column < b.last_column)) {
    if (!b.told_order)
      b_err("%s %d of layout %s: %s at row %d, column %d comes after row %d, column %d", kind, sequ,
            layout_called().c_str(), noun, row, column, b.last_row, b.last_column);
    b.told_order = true;
    return;
  }
  b.last_row = row;
  b.last_column = column;
}

// The length of the character at p within the n bytes left: 1, 4, or 0 for a
// four-byte character that is cut (fewer than three bytes after its lead byte
// before the end or a NUL).
int char_bytes(const unsigned char* p, int n) {
  if (*p != 0x9B) return 1;
  if (n < 4 || p[1] == 0 || p[2] == 0 || p[3] == 0) return 0;
  return 4;
}

// Emits the specials and print expressions that lie before or at (row, column);
// with row -1 all of them.
void emit_pending(body& b, int row, int column) {
  for (;;) {
    bool sp = b.special && (row < 0 || b.special->row < row || (b.special->row == row && b.special->column <= column));
    bool pe = b.exprs_left &&
              (row < 0 || ttadv334.ypos < row || (ttadv334.ypos == row && ttadv334.xpos <= column));
    if (!sp && !pe) return;
    if (sp && pe) {
      // The earlier of the two; a special wins a tie.
      const rspec_entry* s = b.special;
      pe = ttadv334.ypos < s->row || (ttadv334.ypos == s->row && ttadv334.xpos < s->column);
      sp = !pe;
    }
    if (sp) {
      check_place(b, b.special->row, b.special->column, "Special", b.special->sequ, "special");
      flush_to(b, b.special->row);
      b.special = rep_special(b.special, &b.st);
    } else {
      check_place(b, ttadv334.ypos, ttadv334.xpos, "Print expression", ttadv334.sequ, "field");
      flush_to(b, ttadv334.ypos);
      b.exprs_left = rep_printexp(&b.st) == 0;
    }
    b.st.has_content = 1;
  }
}

void text_segment(void* arg, int row, int column, int attribute, const char* text, int length) {
  body& b = *static_cast<body*>(arg);
  emit_pending(b, row, column);
  check_place(b, row, column, "Text row", ttadv335.sequ, "segment");
  // A cut character ends the text there.
  if (const int cut = lm_incomplete_char(text, length); cut >= 0)
    b_err("Text row %d of layout %s: segment at row %d, column %d has an incomplete multibyte character at byte %d",
          int(ttadv335.sequ), layout_called().c_str(), row, column, int(text - ttadv335.layo) + cut + 1);
  // A control byte (a line feed splits the literal's line, the text library
  // drops what follows it) cannot stand in the literal.
  if (const int at = lm_control_byte(text, length); at >= 0)
    b_err("Text row %d of layout %s: segment at row %d, column %d holds control character 0x%02X at byte %d",
          int(ttadv335.sequ), layout_called().c_str(), row, column, unsigned(static_cast<unsigned char>(text[at])),
          int(text - ttadv335.layo) + at + 1);
  flush_to(b, row);
  static char quoted[LM_TEXTBUF * 2 + 1];
  quote_text(text, quoted, length);
  char start[32] = "\"\"", end[16] = "\"\"";
  if (attribute != 0x8B) {
    snprintf(start, sizeof start, "cf$(%d)", attribute - 0x8B);
    strcpy(end, "cf$(0)");
  }
  const int n = int(strlen(quoted));
  // What the text library reports about this text names the segment.
  const lm_text_context about("Text row " + std::to_string(ttadv335.sequ) + " of layout " + layout_called() +
                              ": segment at row " + std::to_string(row) + ", column " + std::to_string(column));
  if (ZSSisBIDI(reinterpret_cast<const unsigned char*>(quoted), n)) {
    static char shown[LM_TEXTBUF];
    const auto* q = reinterpret_cast<const unsigned char*>(quoted);
    ZSSdisplay(shown, q, n, sizeof shown, ZSSmbs_width(q), nullptr, ' ', 3);
    genv("r_append_line(%d, %s, \"%s\", %s, REP_TEXT) | Bidi", column, start, shown, end);
  } else {
    genv("r_append_line(%d, %s, \"%s\", %s, REP_TEXT) | No Bidi", column, start, quoted, end);
  }
  b.st.has_content = 1;
}

}  // namespace

int walk_layo(const char* layo, int size, layo_segment_fn fn, void* arg, int* bad) {
  const auto* p = reinterpret_cast<const unsigned char*>(layo);
  int at = 0, count = 0;
  if (bad) *bad = -1;
  while (at < size && p[at] != 0xFF) {
    const bool head_fits = at + 4 <= size;
    const int row = p[at], column = head_fits ? p[at + 1] : 0, length = head_fits ? p[at + 2] : 0;
    const int format = head_fits ? p[at + 3] - 0x8B : -1;  // character format of the attribute
    if (!head_fits || row == 0 || format < 0 || (format & ~13) != 0 || at + 4 + length > size) {
      if (bad) *bad = at;
      break;
    }
    fn(arg, row, column, p[at + 3], layo + at + 4, length);
    count++;
    at += 4 + length;
  }
  return count;
}

const char* layout_name(int type, const char* field) {
  static char name[100];
  char f[18];
  snprintf(f, sizeof f, "%s", field ? field : "");
  strip(f);
  switch (type) {
    case 1: snprintf(name, sizeof name, "Before.report"); break;
    case 2: snprintf(name, sizeof name, "Header"); break;
    case 3: snprintf(name, sizeof name, "Before.field %s", f); break;
    case 4: snprintf(name, sizeof name, "Detail"); break;
    case 5: snprintf(name, sizeof name, "After.field %s", f); break;
    case 6: snprintf(name, sizeof name, "Footer"); break;
    case 7: snprintf(name, sizeof name, "After.report"); break;
    default: snprintf(name, sizeof name, "Unknown layout (%d)", type);
  }
  return name;
}

int lm_control_byte(const char* text, int n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (int at = 0; at < n;) {
    if (p[at] < 0x20 || p[at] == 0x7F) return at;
    const int len = char_bytes(p + at, n - at);
    if (len == 0) break;  // a cut character ends the text (reported apart)
    at += len;
  }
  return -1;
}

int lm_control_in_column(const char* column, int n, bool tab_ok) {
  int end = n;
  while (end > 0 && (column[end - 1] == ' ' || column[end - 1] == 0)) end--;
  for (int at = 0; at < end;) {
    const int c = lm_control_byte(column + at, end - at);
    if (c < 0) return -1;
    if (!tab_ok || column[at + c] != '\t') return at + c;
    at += c + 1;
  }
  return -1;
}

int lm_incomplete_char(const char* text, int n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (int at = 0; at < n && p[at];) {
    const int len = char_bytes(p + at, n - at);
    if (len == 0) return at;
    at += len;
  }
  return -1;
}

std::string lm_quoted(const char* text) {
  std::string quoted(strlen(text) * 2 + 1, '\0');
  quote_text(text, quoted.data(), int(strlen(text)));
  quoted.resize(strlen(quoted.c_str()));
  return quoted;
}

void quote_text(const char* src, char* dst, int length) {
  if (length > LM_TEXTBUF) length = LM_TEXTBUF;
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  char* out = dst;
  // An incomplete character ends the text (the callers report it); it is not
  // handed to the text library, whose report would name no layout.
  for (int at = 0; at < length && p[at];) {
    const int len = char_bytes(p + at, length - at);
    if (len == 0) break;
    if (p[at] == '"') *out++ = '"';
    memcpy(out, p + at, size_t(len));
    out += len;
    at += len;
  }
  *out = 0;
}

void append_reset(const char* text) {
  const size_t have = strlen(lm.resetbuf), add = strlen(text);
  if (have + add > LM_RESETBUF - 1) {
    if (have) lm_current().full_resets.emplace_back(lm.resetbuf);
    lm.resetbuf[0] = 0;
    if (add > LM_RESETBUF - 1) {
      lm_current().full_resets.emplace_back(text);
      return;
    }
  }
  strcat(lm.resetbuf, text);
}

void flush_pending_resets(int mark) {
  lm_generation& g = lm_current();
  if (mark) {
    g.resets_pending = true;
    return;
  }
  if (!g.resets_pending) return;
  for (const std::string& line : g.full_resets) gen(line.c_str());
  g.full_resets.clear();
  gen(lm.resetbuf);
  lm.resetbuf[0] = 0;
  g.resets_pending = false;
}

void flush_layout_line(int row, line_state* st, int type, int oblf, int rfont, int lfont) {
  if (row == st->row) return;
  const int ended = st->row;
  const int distance = row - st->row - (st->has_content ? 1 : 0);
  st->row = int16_t(row);
  if (st->has_content) {
    if (oblf == 2 || rfont == lfont) rfont = lfont = 0;
    if (st->text_fields > 0) {
      for (int i = 1; i <= st->text_fields; i++) {
        const text_slot& s = st->slots[i - 1];
        genv("r_text_col(%d)     = %d", i, s.column);
        genv("r_text_cf(%d)      = %d", i, s.cf);
        genv("r_text_colr(%d)    = %d", i, s.colour);
        genv("r_text_pf(%d)      = %d", i, s.font);
        genv("r_text_len(%d)     = %d", i, s.length);
        genv("r_text_no(%d)      = %s", i, s.expr);
        char quoted[sizeof s.expr * 2 + 1];
        quote_text(s.expr, quoted, int(strlen(s.expr)));
        genv("r_text_field(1,%d) = \"%s\"", i, quoted);
        genv("r_text_lang(%d)    = %s", i, s.lang);
        genv("r_text_seq_nr(%d)  = %d", i, s.seqno);
        genv("r_text_need1(%d)   = %d", i, s.need);
        genv("r_text_need2(%d)   = %d", i, s.rows - s.row);
        genv("r_text_lines_min(%d)   = %d", i, s.lines_min);
        genv("r_text_lines_max(%d)   = %d", i, s.lines_max);
      }
      if (lm.xfile[0]) genv("lattr.layout.row\t= %d", ended);
      genv("r_print_text(%d,%d,%d,%d,%d,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)", st->text_fields, st->fields,
           type == 4 ? 1 : 0, rfont, lfont, "r_text_col", "r_text_cf", "r_text_colr", "r_text_pf", "r_text_len",
           "r_text_no", "r_text_field", "r_text_lang", "r_text_seq_nr", "r_text_need1", "r_text_need2",
           "r_text_lines_min", "r_text_lines_max");
    } else {
      if (rfont != lfont) genv("r_enclose_line(pf$(%d), pf$(%d))", lfont, rfont);
      if (lm.xfile[0]) genv("lattr.layout.row\t= %d", ended);
      gen("r_spool_line()");
    }
    st->has_content = 0;
    st->fields = 0;
    st->text_fields = 0;
  }
  if (distance != 0) skip(distance, 0, 0);
  if (type == 4 && ended == 1) gen("lattr.header = false");
}

void rep_layout_body(rspec_entry* first, int no_exprs, int type) {
  body b{};
  b.st.row = 1;
  b.special = first;
  b.exprs_left = !no_exprs;
  b.type = type;
  b.oblf = ttadv330.oblf;
  b.rfont = ttadv330.font;
  b.lfont = ttadv331.font;
  b.rows = ttadv331.rows;
  ttadv335_row& t = ttadv335;
  lm_copy_layout_key(t);
  // Text rows are numbered from 1; a row 0 is read too, so that its text is
  // not left out without a word.
  t.sequ = 0;
  int rc = lm_read(tttadv335, DB_GE, 0, -1);
  if (rc == 0 && lm_same_layout(t) && t.sequ == 0)
    b_err("Text row 0 of layout %s: text rows are numbered from 1", layout_called().c_str());
  while (rc == 0 && lm_same_layout(t)) {
    int bad;
    walk_layo(t.layo, 260, text_segment, &b, &bad);
    if (bad >= 0)
      b_err("Text row %d of layout %s: bad segment at byte %d", int(t.sequ), layout_called().c_str(), bad + 1);
    rc = lm_read(tttadv335, DB_NEXT, 0, -1);
  }
  emit_pending(b, -1, 0);
  flush_to(b, ttadv331.rows + 1);
}

int rep_layout_group(int type, const char* field) {
  char as_read[18], name[18];
  memcpy(as_read, field, 17);
  as_read[17] = 0;
  lm_field_text(name, field, 17);
  char lname[64];
  if (type == 3 || type == 5)
    snprintf(lname, sizeof lname, "%s.%s", gen_names[type], name);
  else
    snprintf(lname, sizeof lname, "%s", gen_names[type]);
  ttadv331_row& l = ttadv331;
  const bool numbered = type == 2 || type == 4 || type == 6;
  // What the group's functions are generated for, as the messages name it.
  std::string group = std::string("layouts ") + layout_name(type, as_read);
  if (type == 3 || type == 5) {
    if (const std::string fault = lm_name_fault(name); !fault.empty())
      b_err("Layouts %s: the field '%s' %s", lm_shown(layout_name(type, as_read)).c_str(), lm_shown(name).c_str(),
            fault.c_str());
  } else if (name[0]) {
    group += " (field '" + lm_shown(name) + "')";
  }
  // A second function of a name would make the program wrong: a field layout
  // of a field named report, receive or program, a group of a numbered type
  // with a field besides the one without.
  const bool claimed = lm_claim_function("r.s." + std::string(lname), group);
  if (type == 1 || type == 7 || type == 3 || type == 5) genv("\nfunction extern r.s.%s()\n{", lname);
  lm.flags |= type_flags[type];
  if (type == 6) lm.footrows += l.rows;
  std::vector<int> numbers;
  int rc;
  do {
    build_rspec_list();
    rspec_entry* first = lm.rspec;
    ttadv334_row& e = ttadv334;
    lm_copy_layout_key(e);
    e.sequ = INT16_MIN;  // from the lowest number: one below 0 was left out without a word
    int no_exprs = lm_read(tttadv334, DB_GE, 0, -1) != 0 || !lm_same_layout(e);
    // A negative size would be written as the need and the multi-column size.
    if (l.rows < 0) b_err("Layout %s: rows %d is below 0", lm_shown(layout_called().c_str()).c_str(), int(l.rows));
    if (l.cols < 0) b_err("Layout %s: columns %d is below 0", lm_shown(layout_called().c_str()).c_str(), int(l.cols));
    // The number is part of the layout's function and label names.
    if (l.rseq < 0) b_err("Layout %s: number %d is below 0", lm_shown(layout_called().c_str()).c_str(), int(l.rseq));
    if (numbered) {
      numbers.push_back(l.rseq);
      if (claimed)
        lm_claim_function("r.s." + std::string(lname) + "." + std::to_string(l.rseq), "layout " + layout_called());
      genv("\nfunction void r.s.%s.%d()\n{", lname, int(l.rseq));
    }
    if (lm.xfile[0]) genv("lattr.layout.id$\t= \"%s.%d\"", lm_quoted(lname).c_str(), int(l.rseq));
    char cond[321];
    lm_field_text(cond, l.outc, 320);
    // A cut character would take the bytes after it, the ") then" of the test.
    if (const int cut = lm_incomplete_char(cond, int(strlen(cond))); cut >= 0) {
      b_err("Layout %s: output condition has an incomplete multibyte character at byte %d", layout_called().c_str(),
            cut + 1);
      cond[cut] = 0;
    }
    // A line end would split the statements the condition is written into.
    if (const int at = lm_control_in_column(l.outc, 320, true); at >= 0)
      b_err("Layout %s: output condition holds control character 0x%02X at byte %d", layout_called().c_str(),
            unsigned(static_cast<unsigned char>(l.outc[at])), at + 1);
    if (!cond[0]) strcpy(cond, "1");
    char label[96];
    snprintf(label, sizeof label, "%s.%d", lname, int(l.rseq));
    layout_entry* entry = look_layout(label, 1);
    const int multicol = l.mcol ? l.mcol - 1 : 0;
    enum { none, print_switch, condition } mode = none;
    if (entry) {
      mode = print_switch;
      gen("r.push(lattr.print)");
      lm.flags |= 0x8000;
      genv("\n%s:", label);
      if (type != 4) gen("lattr.multicol.repeat = true");
      genv("lattr.multicol\t= %d", multicol);
      genv("lattr.print\t= %s", cond);
      if (entry->before_layout) {
        gen("if ( lattr.print ) then");
        genv("\tr.s.%s.bef.lay()", label);
        gen("endif");
        entry->before_layout->flags |= SECTION_CALLED;
      }
      gen("if ( lattr.print ) then");
      lm.indent++;
    } else {
      if (type != 4) gen("lattr.multicol.repeat = true");
      genv("lattr.multicol\t= %d", multicol);
      if (strcmp(cond, "1") != 0) {
        mode = condition;
        genv("#context_on \"Output Condition for %s %d\"", lm_quoted(layout_name(type, as_read)).c_str(),
             int(l.rseq));
        genv("if (%s) then", cond);
        gen("#context_off");
        lm.indent++;
      }
    }
    if (type == 3 || type == 5) gen("r.head.control()");
    if (l.page == 1 && type != 2 && type != 6) page(-1, 0, 0);
    bool need_written = false;
    if (type != 2 && type != 6) {
      need(l.rows + l.need, 0, 0);
      need_written = true;
    }
    if (l.cols >= lm.width) lm.width = l.cols;
    gen("if ( lattr.multicol ) then");
    genv("\tr_init_multicol(%d,\"%s\",%d,%d)", type, lm_quoted(as_read).c_str(), l.rows + l.need, int(l.cols));
    gen("else");
    gen("\tflush_multicol()");
    gen("endif");
    if (mode != none && type == 5) gen("lattr.header = false");
    rep_layout_body(first, no_exprs, type);
    gen("r_multicol_check_for_flush()");
    if (mode != none) {
      if (entry && entry->after_layout) {
        gen("r.layout.again = 0");
        genv("r.s.%s.aft.lay()", label);
        entry->after_layout->flags |= SECTION_CALLED;
        gen("if ( r.layout.again ) then");
        if (!need_written) gen("\tr.foot.control()");
        genv("\tgoto %s", label);
        gen("endif");
      }
    }
    if (type == 3) {
      gen("r.received   = false\n");
      gen("r.foot.control()");
    } else if (type == 5) {
      gen("lattr.header = false");
      gen("r.foot.control()");
    }
    if (mode != none) {
      lm.indent--;
      gen("endif");
      if (mode == print_switch) {
        gen("r.pop(lattr.print)");
        lm.flags |= 0x8000;
      }
    }
    gen("lattr.multicol = 0");
    flush_pending_resets(0);
    if (numbered) code_text("}\n");
    rc = lm_read(tttadv331, DB_NEXT, 0, -1);
  } while (rc == 0 && lm_same_report(l.clan, l.cpac, l.vers, l.rele, l.cust, l.cmod, l.crep, true) &&
           l.layt == type && memcmp(l.fldn, as_read, 17) == 0);
  if (numbered) {
    genv("\nfunction extern r.s.%s()\n{", lname);
    for (int n : numbers) genv("r.s.%s.%d()", lname, n);
  }
  code_text("\treturn\n");
  code_text("}\n");
  return rc;
}

// A layout of type 0 cannot be generated (it has no name): the report's first
// one is a counted error. The layouts of types 1 to 7 are read from type 1, no
// field, the lowest number on, so this one read looks below that start.
namespace {
void refuse_type_0() {
  ttadv331_row& l = ttadv331;
  lm_copy_report_language(l, ttadv330);
  l.layt = 0;
  lm_set_field(l.fldn, 17, "");
  l.rseq = INT16_MIN;
  if (lm_read(tttadv331, DB_GE, 0, -1) == 0 &&
      lm_same_report(l.clan, l.cpac, l.vers, l.rele, l.cust, l.cmod, l.crep, true) && l.layt == 0)
    b_err("%s", layout_name(0, ""));
}
}  // namespace

extern "C" void rep_sections(void) {
  refuse_type_0();
  ttadv331_row& l = ttadv331;
  lm_copy_report_language(l, ttadv330);
  l.layt = 1;
  lm_set_field(l.fldn, 17, "");
  // From the lowest number: a before.report layout numbered 0 (or below, which
  // is refused) was left out without a word.
  l.rseq = INT16_MIN;
  int rc = lm_read(tttadv331, DB_GE, 0, -1);
  while (rc == 0 && lm_same_report(l.clan, l.cpac, l.vers, l.rele, l.cust, l.cmod, l.crep, true)) {
    const int type = l.layt;
    if (type < 1 || type > 7) {
      // No layout of this type exists: its rows are skipped.
      b_err("%s", layout_name(type, ""));
      do rc = lm_read(tttadv331, DB_NEXT, 0, -1);
      while (rc == 0 && lm_same_report(l.clan, l.cpac, l.vers, l.rele, l.cust, l.cmod, l.crep, true) &&
             l.layt == type);
      continue;
    }
    char field[18];
    memcpy(field, l.fldn, 18);
    if (rep_layout_group(type, field) != 0) break;
    rc = 0;
  }
  code_text("\n");
  finish_aggregates();
}
