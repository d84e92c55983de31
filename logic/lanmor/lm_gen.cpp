// The emitters of the three streams, the copying of script sections with line
// directives, and the fixed order in which the generated program is written.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "lanmor.h"
#include "lm_run.h"
#include "textutil.h"

namespace {

// emit formats at most kLineMax bytes, terminator included, behind the tabs; buf adds 64 bytes in
// front for them. A text of up to kLineMax - 1 characters therefore takes the single-buffer path.
constexpr int kLineMax = 4072;  // one formatted line in the usual buffer

// Prints the system error for the named call and ends the run through aborted(), so callers never
// continue after a failed write.
[[noreturn]] void write_failed(const char* what) {
  perror(what);
  aborted();
}

// Writes a fixed text; a failure ends the run.
void put(const char* text, STREAM* s) {
  if (sputs(text, s) < 0) write_failed("sputs");
}

void put_newline(STREAM* s) {
  if (sputc('\n', s) < 0) write_failed("sputc");
}

// One emitted line: tabs, the formatted text, a newline. The text is formatted
// into the line buffer behind the tabs; a longer one is formatted again, whole.
// A failed write of the text is reported as "sputs", of the newline as "sputc".
void emit(STREAM* s, int tabs, bool counted, const char* fmt, va_list ap) {
  // Up to 64 leading tabs, then up to kLineMax bytes of formatted text with its terminator.
  char buf[kLineMax + 64];
  // A negative indent writes no tabs.
  if (tabs < 0) tabs = 0;
  // Tabs beyond 64 go to the stream one at a time until 64 are left for the buffer. For example,
  // 70 tabs write 6 here and put 64 into buf.
  for (; tabs > 64; tabs--)  // deeper than the buffer's room for tabs
    if (sputc('\t', s) < 0) write_failed("sputs");
  memset(buf, '\t', size_t(tabs));
  va_list again;
  // The copy is taken before the first vsnprintf consumes ap, because a long line must be
  // formatted a second time from the start of the arguments.
  va_copy(again, ap);
  // vsnprintf returns the full length the text needs, not what fit. For example, n = 5000 means
  // the buffer holds a cut text and the long path is taken.
  int n = vsnprintf(buf + tabs, kLineMax, fmt, ap);
  int32_t wrote;
  // A negative result means formatting failed; only the tabs are handed to the stream.
  if (n < 0) {
    n = 0;
    wrote = swrite_blok(buf, tabs, s);
  } else if (n < kLineMax) {
    // The tabs and text go out as one block, and n becomes their total so the write can be
    // checked.
    wrote = swrite_blok(buf, tabs + n, s);
    n += tabs;
  } else {
    // The string is sized tabs + n + 1 so that vsnprintf has room for its terminator. For example,
    // 2 tabs and n = 5000 give 5003 bytes, of which 5002 are written.
    std::string line(size_t(tabs), '\t');
    line.resize(size_t(tabs + n) + 1);
    vsnprintf(line.data() + tabs, size_t(n) + 1, fmt, again);
    n += tabs;
    wrote = swrite_blok(line.data(), n, s);
  }
  // again is released on every path, since it is copied unconditionally above.
  va_end(again);
  // A short block write ends the run and is reported as "sputs".
  if (wrote != n) write_failed("sputs");
  // counted is true for genv and sgenv, which report a failed newline as "sputc". agenv and dgenv
  // report it as "sputs".
  if (sputc('\n', s) < 0) write_failed(counted ? "sputc" : "sputs");
}

// The same for a text written as it is.
void emit_text(STREAM* s, int tabs, const char* text) {
  // Unlike emit, tabs are written one by one with no upper limit, and the text is not formatted,
  // so a '%' in it stays as it is.
  for (int i = 0; i < tabs; i++)
    if (sputc('\t', s) < 0) write_failed("sputs");
  put(text, s);
  put_newline(s);
}

// Fields are indexed from 1, as every loop in this file does.
symbol* field(int i) { return lm.fieldtab[i]; }
// Maps a sort position through sorttab to the field it sorts on.
symbol* sort_field(int i) { return lm.fieldtab[lm.sorttab[i]]; }
// A depth of 0 or 1 counts as a single value.
int depth_of(const symbol* s) { return s->depth > 1 ? s->depth : 1; }
bool is_string(const symbol* s) { return (s->kind & SYM_STRING) != 0; }

// The optional resets of r.foot and r.head come first, then the value line, then the command that
// uses it.
void layout_control(int n, int foot, int head, const char* value, const char* cmd) {
  if (foot) gen("r.foot\t\t= 0");
  if (head) gen("r.head\t\t= 0");
  genv(value, n);
  gen(cmd);
}

// The head goes through gen, so it is indented by lm.indent and ends in a newline. Then come the
// copied section and a return, and finally the closing brace written without indent.
void program_section(const char* head, section* sec) {
  gen(head);
  section_gen(sec);
  gen("return");
  put("}\n", lm.cs);
}

}  // namespace

bool lm_claim_function(const std::string& name, const std::string& owner) {
  // emplace does not replace an existing entry, so the first owner of a name stays registered. A
  // second claim reports both owners and returns false.
  const auto [at, fresh] = lm_current().functions.emplace(name, owner);
  if (fresh) return true;
  std::string who = owner;
  // Only an ASCII lower-case first letter is raised. For example, "the script's ..." becomes "The
  // script's ...".
  if (!who.empty() && who[0] >= 'a' && who[0] <= 'z') who[0] = char(who[0] - 'a' + 'A');
  b_err("%s: function %s is generated for %s already", who.c_str(), lm_shown(name.c_str()).c_str(),
        at->second.c_str());
  return false;
}

lm_text_context::lm_text_context(const std::string& context) {
  // Sets the context in the current generation and clears the reported flag for the life of the
  // object. The destructor empties the context instead of restoring an outer one.
  lm_generation& g = lm_current();
  g.text_context = context;
  g.text_reported = false;
}

lm_text_context::~lm_text_context() {
  lm_generation& g = lm_current();
  g.text_context.clear();
  g.text_reported = false;
}

// Bytes below 0x20 and DEL become '?', so "a\nb" is shown as "a?b". The unsigned cast keeps bytes
// of 0x80 and above, such as multibyte text, unchanged.
std::string lm_shown(const char* text) {
  std::string shown(text);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return shown;
}

extern "C" {

// agenv writes to lm.ca and dgenv to lm.out, each with one tab. genv writes to lm.cs at the
// current indent.
void agenv(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(lm.ca, 1, false, fmt, ap);
  va_end(ap);
}

void dgenv(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(lm.out, 1, false, fmt, ap);
  va_end(ap);
}

void genv(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(lm.cs, lm.indent, true, fmt, ap);
  va_end(ap);
}

// Unformatted, so a '%' in text needs no doubling.
void gen(const char* text) { emit_text(lm.cs, lm.indent, text); }

// Written without indent, and counted in lm.linecount, which the end directive of a section relies
// on.
void sgenv(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(lm.cs, 0, true, fmt, ap);
  va_end(ap);
  lm.linecount++;
}

void section_end_directive(int n) {
  lm.linecount += n;
  sgenv("# - %d \"%s\"", lm.linecount + 2, lm.outname);
}

int section_gen(section* sec) {
  // A null section writes nothing and returns 0; a copied one returns 1.
  if (!sec) return 0;
  // The line directives name the script and the output in 4GL string literals,
  // which a '"' or a control byte would break.
  if (lm_generation& g = lm_current(); !g.directives_checked) {
    // The names are checked once per generation. A fault is reported through b_err, and the
    // directives are still written.
    g.directives_checked = true;
    const auto fault = [](const char* text) {
      for (const char* p = text; *p; p++)
        if (*p == '"' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return int(p - text);
      return -1;
    };
    const auto refuse = [&](const char* what, const char* text) {
      if (const int at = fault(text); at >= 0)
        b_err("%s '%s' holds %s at byte %d, which the program's line directives cannot hold", what,
              lm_shown(text).c_str(), text[at] == '"' ? "'\"'" : "a control byte", at + 1);
    };
    // A script without a name is checked, and named in the directive, as an empty text.
    refuse("Script", script.name ? script.name : "");
    refuse("Output name", lm.outname);
  }
  // The directive names the script line where the section starts, so the section's lines map back
  // to the script. Its text is written with put, which does not count lines; the count is taken
  // from sec->lines instead.
  sgenv("# %d \"%s\"", int(sec->first_line), script.name ? script.name : "");
  put(sec->text, lm.cs);
  put("\n", lm.cs);
  section_end_directive(int(sec->lines));
  return 1;
}

void skip(int n, int foot, int head) {
  // Only skip sets LMF_SKIP; need and page leave the flags alone.
  layout_control(n, foot, head, "r.skip.value\t= %d", "r.skip.cmd()");
  lm.flags |= LMF_SKIP;
}

void need(int n, int foot, int head) { layout_control(n, foot, head, "r.need.value\t= %d", "r.need.cmd()"); }

void page(int n, int foot, int head) { layout_control(n, foot, head, "r.page.value\t= %d", "r.page.cmd()"); }

// Four functions are written. The write and read functions for the sequential file get bodies only
// when LMF_TO_SORT is set, and are empty otherwise.
void r_brp(void) {
  put("\nfunction extern set_lattr_recordtimes()\n{\n", lm.cs);
  ttadv330_record_times();
  put("}\n", lm.cs);

  put("\nfunction\textern r.write.seq.file()\n{\n", lm.cs);
  if (lm.flags & LMF_TO_SORT) {
    // The sort separator as a one-character string, usable both as a "%s" argument and for put.
    char sep[2] = {char(lm.sortsep), 0};
    // The record is concat$ of the separator and then each value. Array fields add one value per
    // element, and string arrays take the (1,j) subscript. The record counter ends the record and
    // is then incremented.
    genv("e = seq.puts(concat$(\"%s\",", sep);
    for (int i = 1; i <= lm.fieldcount; i++) {
      symbol* f = field(i);
      if (depth_of(f) == 1) {
        genv("\t%s,", f->name);
        continue;
      }
      for (int j = 1; j <= f->depth; j++) {
        if (is_string(f))
          genv("\t%s(1,%d),", f->name, j);
        else
          genv("\t%s(%d),", f->name, j);
      }
    }
    put("\t\tr.reccount),r.lfn)\n", lm.cs);
    put("\tr.reccount = r.reccount + 1\n", lm.cs);
  }
  put("}\n", lm.cs);

  put("\nfunction extern r.read.seq.file()\n{\n", lm.cs);
  if (lm.flags & LMF_TO_SORT) {
    char sep[2] = {char(lm.sortsep), 0};
    put("\tlong scan.ret\n\n", lm.cs);
    genv("e = seq.gets(r.recbuf$,%d,r.lfn)\n", lm.sortreclen);
    put("\tif ( not e ) then\n", lm.cs);
    // The scan format has one conversion per value, each followed by the separator. For example, a
    // string field of depth 2 and a long field with separator '|' give "%s|%s|%d|".
    put("\t\tscan.ret = string.scan(r.recbuf$,\n\t\t\"", lm.cs);
    for (int i = 1; i <= lm.fieldcount; i++) {
      symbol* f = field(i);
      // Strings scan with %s, SYM_FLOAT fields with %f, and all others with %d.
      const char* conv = is_string(f) ? "%s" : (f->kind & SYM_FLOAT) ? "%f" : "%d";
      for (int j = 1; j <= depth_of(f); j++) {
        put(conv, lm.cs);
        put(sep, lm.cs);
      }
    }
    put("\"", lm.cs);
    for (int i = 1; i <= lm.fieldcount; i++) {
      symbol* f = field(i);
      if (depth_of(f) == 1) {
        put(",\n\t\t\t", lm.cs);
        put(f->name, lm.cs);
        continue;
      }
      char buf[600];
      for (int j = 1; j <= f->depth; j++) {
        snprintf(buf, sizeof buf, is_string(f) ? ",\n\t\t\t%s(1,%d)" : ",\n\t\t\t%s(%d)", f->name, j);
        put(buf, lm.cs);
      }
    }
    gen(")");
    // The generated program compares the scan result with fieldcount + lm.extra. The doubled "%%d"
    // on the next line reaches the output as "%d" for run-time formatting.
    genv("if ( scan.ret <> %d ) then\n", lm.fieldcount + lm.extra);
    genv("\t\tmessage(\"Error in reading sort file record: %%d fields scanned, %d expected\",scan.ret)\n",
         lm.fieldcount + lm.extra);
    // A record that scans wrong sets e to eendfile, so reading stops as at the end of the file.
    put("\t\t\te = eendfile\n", lm.cs);
    put("\t\tendif\n", lm.cs);
    put("\tendif\n", lm.cs);
  }
  put("}\n", lm.cs);

  put("\nfunction extern r.init.pool()\n{\n", lm.cs);
  // The pool is initialised with every field name, in field order.
  put("\thandle.report.pool(R_POOL_INIT,parent,r.get.tbl", lm.cs);
  for (int i = 1; i <= lm.fieldcount; i++) {
    put(",\n\t\t", lm.cs);
    put(field(i)->name, lm.cs);
  }
  put(")\n", lm.cs);
  put("}\n", lm.cs);
}

void r_before(void) {
  // The function head is written without indent and the body at indent 1. lm.indent stays at 1
  // afterwards.
  lm.indent = 0;
  gen("\nfunction extern r_set_fixed_font()\n{");
  lm.indent = 1;
  ttadv330_fixed_font();
  put("}\n", lm.cs);
}

void break_control(int maxlevel) {
  // No function is written unless control breaks or sort suppression is on.
  if (!(lm.flags & (LMF_CBREAKS | LMF_SORT_SUPPR))) return;
  put("\nfunction extern r.break.control()\n{\n", lm.cs);
  // Levels 1 to maxlevel are tested in order; the first changed one sets r.change.no, executes the
  // breaks and returns.
  if (lm.flags & LMF_CBREAKS) {
    for (int i = 1; i <= maxlevel; i++) {
      genv("if (changed(%s)) then", sort_field(i)->name);
      genv("\tr.change.no = %d", i);
      gen("\tr.execute.breaks()");
      gen("\treturn");
      gen("endif");
    }
  }
  // Sort levels past maxlevel only reset details, and only under lattr.autoreset. For example,
  // maxlevel 2 and sortcount 4 test levels 3 and 4 here.
  if (lm.sortcount > maxlevel) {
    gen("if ( lattr.autoreset ) then");
    // The nested ifs are indented one level deeper, and the indent is restored before the closing
    // endif.
    lm.indent++;
    for (int i = maxlevel + 1; i <= lm.sortcount; i++) {
      genv("if (changed(%s)) then", sort_field(i)->name);
      genv("\tr.reset.detail(%d)", i);
      gen("\treturn");
      gen("endif");
    }
    lm.indent--;
    gen("endif");
  }
  put("}\n", lm.cs);
}

// Writes each function only when its flag is set. Case n calls the nth field with a before (or
// after) section, counting in field order. This matches the numbers pass_control stores in
// r.fieldtab(i,1) and r.fieldtab(i,2).
void bef_aft_gen(void) {
  struct kind {
    uint32_t flag;
    const char* head;
    const char* on_case;
    const char* call;
    bool after;
  } kinds[] = {
      {LMF_BEFN, "\nfunction extern r.befores()\n{\n", "\ton case r.fieldtab(r.sorttab(r.bef.no),1)\n",
       "\tr.s.before.%s()", false},
      {LMF_AFTN, "\nfunction extern r.afters()\n{\n", "\ton case r.fieldtab(r.sorttab(r.aft.no),2)\n",
       "\tr.s.after.%s()", true},
  };
  for (const kind& k : kinds) {
    if (!(lm.flags & k.flag)) continue;
    put(k.head, lm.cs);
    int n = 0;
    for (int i = 1; i <= lm.fieldcount; i++) {
      symbol* f = field(i);
      if (!(k.after ? f->has_after : f->has_before)) continue;
      // The "on case" header comes with the first matching field, and endcase only if there was
      // one. Without such fields the body is empty.
      if (++n == 1) put(k.on_case, lm.cs);
      genv("case %d:", n);
      genv(k.call, f->name);
      genv("\tbreak");
    }
    if (n > 0) put("\tendcase", lm.cs);
    put("\n", lm.cs);
    put("}\n", lm.cs);
  }
}

void suppress_reset(void) {
  put("\nfunction extern r_suppress_init()\n{\n", lm.cs);
  // The init function checks every suppression entry, whether it is a detail entry or not.
  for (suppr_entry* e = lm.suppr_head; e; e = e->next) genv("on.change.check(suppr__%d)", int(e->number));
  put("}\n", lm.cs);
  // Pass 0 writes r.reset.other, pass 1 writes r.reset.detail. Each gets a prototype in lm.out and
  // a body in lm.cs.
  for (int detail = 0; detail < 2; detail++) {
    const char* name = detail ? "r.reset.detail" : "r.reset.other";
    char buf[128];
    snprintf(buf, sizeof buf, "\tfunction extern %s(long level)\n", name);
    put(buf, lm.out);
    snprintf(buf, sizeof buf, "\nfunction extern %s(long level)\n{\n", name);
    put(buf, lm.cs);
    for (suppr_entry* e = lm.suppr_head; e; e = e->next) {
      // Each entry goes to exactly one of the two functions: detail when its detail value is
      // nonzero, other when it is zero.
      if ((e->detail != 0) != (detail != 0)) continue;
      // An entry is reset when the requested level is at or above it in the hierarchy, that is,
      // numerically less than or equal to its level.
      genv("if ( level <= %d ) then", int(e->level));
      genv("\tset.min(suppr__%d)", int(e->number));
      genv("\ton.change.check(suppr__%d)", int(e->number));
      genv("endif");
    }
    put("}\n", lm.cs);
  }
}

void imperative_functions(void) {
  // Empty stubs stand in when no footer or header layout exists, so the generic calls still
  // resolve.
  if (!(lm.flags & LMF_FOOT)) put("\nfunction extern r.s.footer(){}\n", lm.cs);
  if (!(lm.flags & LMF_HEAD)) put("\nfunction extern r.s.header(){}\n", lm.cs);
}

void gen_general_initialisations(void) {
  const uint32_t f = lm.flags;
  put("\nfunction extern r_general_initialisations()\n{\n", lm.cs);
  // The r.foot.line entry below writes fmargin + bmargin - 1. For example, fmargin 3 and bmargin 2
  // give "(spool.pg.length-(4))".
  genv("R_MULTICOL_COUNT\t= %d", lm.multicol);
  put("\tr_tic_lanmor_init()\t\t\t| From 'tic_lanmor'\n", lm.cs);
  // A table is allocated with at least one entry, even for a report without fields.
  const int fields = lm.fieldcount > 1 ? lm.fieldcount : 1;
  const struct {
    const char* fmt;
    long value;
  } lines[] = {
      {"_report_flags\t= %ld", long(f)},
      {"R_PRINT_WIDTH\t= %ld", lm.width},
      {"r.bottom.mrg\t= %ld", lm.bmargin},
      {"r.top.mrg\t\t= %ld", lm.tmargin},
      {"r.head.line\t= %ld", long(lm.tmargin) + 1},
      {"r.foot.line\t= (spool.pg.length-(%ld))", long(lm.fmargin) + lm.bmargin - 1},
      {"r.sortcount\t= %ld", lm.sortcount},
      {"t_r_befr\t\t= %ld", long(f & 0x1)},
      {"t_r_head\t\t= %ld", long(f & 0x2)},
      {"t_r_befn\t\t= %ld", long(f & 0x4)},
      {"t_r_deta\t\t= %ld", long(f & 0x8)},
      {"t_r_aftn\t\t= %ld", long(f & 0x10)},
      {"t_r_foot\t\t= %ld", long(f & 0x20)},
      {"t_r_aftr\t\t= %ld", long(f & 0x40)},
      {"t_r_aggregates\t= %ld", long(f & 0x80)},
      {"t_r_dtes\t\t= %ld", long(f & 0x100)},
      {"t_r_cbreaks\t= %ld", long(f & 0x2000)},
      {"t_r_to_sort\t= %ld", long(f & 0x4000)},
      {"t_r_sort_suppr\t= %ld", long(f & 0x100000)},
      {"t_r_text\t\t= %ld", long(f & 0x20000)},
      {"t_r_befp\t\t= %ld", long(f & 0x40000)},
      {"t_r_sortcount\t= %ld", lm.sortcount},
      {"t_r_first_difo\t= %ld", lm.difo_head ? 1L : 0L},
      {"t_r_top_mrg\t= %ld", lm.tmargin},
      {"t_r_bottom_mrg\t= %ld", lm.bmargin},
      {"t_r_foot_mrg\t= %ld", lm.fmargin},
      {"t_r_aft_receive\t= %ld", script.after_receive_data ? 1L : 0L},
      {"alloc.mem( r.get.tbl, %ld, 3 )", fields},
      {"alloc.mem( r.fieldtab, %ld, 3 )", fields},
  };
  // The flags word is written as the signed 32-bit value the generated program reads.
  genv(lines[0].fmt, long(int32_t(f)));
  // Entry 0 is skipped because it was written just above from the signed 32-bit flags. The t_r_*
  // values are the masked bits themselves: for example, 0x20 is written as 32, not 1.
  for (size_t i = 1; i < sizeof lines / sizeof lines[0]; i++) genv(lines[i].fmt, lines[i].value);
  // The format has no conversion, so no arguments are needed.
  genv("_rep_name\t\t= prog.name$");
  put("\tr_suppress_init()\n", lm.cs);
  put("}\n", lm.cs);
}

void rdi_domain_init(void) {
  // Without domain entries the function is still written, with an empty body, because main always
  // calls it.
  if (!lm.difo_head) {
    put("\nfunction extern r_rdi_domain_init()\n{}\n", lm.cs);
    return;
  }
  // XML output is chosen by a non-empty xfile. The before and after hooks are wrapped in #ifdef
  // R_XML_VERSION_2.
  const bool xml = lm.xfile[0] != 0;
  put("\nfunction extern r_rdi_domain_init()\n{\n", lm.cs);
  put("\tstatic\tlong\tdummy\n\n\tdummy = 0\n", lm.cs);
  if (xml) {
    put("#ifdef\tR_XML_VERSION_2\n", lm.cs);
    put("\tr_rdi_domain_init_before()\n", lm.cs);
    put("#endif\n", lm.cs);
  }
  for (difo_entry* e = lm.difo_head; e; e = e->next) {
    int k = int(e->number);
    dgenv("string\tr_difo_%d(40)\t| Domain %s", k, e->domain);
    // Entries with bit 0x80000 also declare two long variables and pass them to r_domain_format.
    // Other entries pass dummy twice.
    if (e->flags & 0x80000) {
      dgenv("long\tr_diga_%d\t| Domain %s", k, e->domain);
      dgenv("long\tr_rndo_%d\t| Domain %s", k, e->domain);
      genv("r_difo_%d = r_domain_format(\"%s\",r_diga_%d,r_rndo_%d)", k, e->domain, k, k);
    } else {
      genv("r_difo_%d = r_domain_format(\"%s\",dummy,dummy)", k, e->domain);
    }
  }
  if (xml) {
    put("#ifdef\tR_XML_VERSION_2\n", lm.cs);
    put("\tr_rdi_domain_init_after()\n", lm.cs);
    put("#endif\n", lm.cs);
  }
  put("}\n", lm.cs);
}

void rep_r_text_lattr_print(void) {
  // The prototype goes to lm.out and the body to lm.cs. A sequence number not listed in the case
  // falls through to return(0).
  put("\tfunction extern long r_text_lattr_print(long seq_nr)\n", lm.out);
  put("\nfunction extern long r_text_lattr_print(long seq_nr)\n{\n", lm.cs);
  if (lm.textexp_head) {
    put("\ton case seq_nr\n", lm.cs);
    for (textexp_entry* e = lm.textexp_head; e; e = e->next) {
      genv("case %d:", int(e->number));
      genv("\treturn(%s)", e->text);
    }
    put("\tendcase\n", lm.cs);
  }
  put("\treturn(0)\n", lm.cs);
  put("}\n", lm.cs);
}

void text_before_print_case(void* rec) {
  // Called by loop_hash for each symbol. Only symbols with a before_print section add a case,
  // labelled with the symbol's name, and their section is copied with its line directives.
  auto* s = static_cast<symbol*>(rec);
  if (!s->before_print) return;
  genv("case \"%s\":", s->name);
  section_gen(s->before_print);
  gen("\tbreak\n");
}

void text_manager(void) {
  // Both LMF_TEXT and LMF_BEFP are needed. Otherwise R_BEFP is declared as an empty macro and no
  // r_text_before_print function is written.
  if ((lm.flags & (LMF_TEXT | LMF_BEFP)) != (LMF_TEXT | LMF_BEFP)) {
    put("\t#define R_BEFP(X)\n", lm.out);
    return;
  }
  put("\t#define R_BEFP(X)\t{\n", lm.out);
  put("^\t\t\tif ( lattr.print ) then\n", lm.out);
  put("^\t\t\t\tr_text_before_print(X)\n", lm.out);
  put("^\t\t\tendif\n", lm.out);
  put("^}\n", lm.out);
  put("\nfunction extern r_text_before_print(const string textfield())\n{\n", lm.cs);
  put("\ton case textfield\n", lm.cs);
  loop_hash(lm.symtab, text_before_print_case);
  put("\tendcase\n", lm.cs);
  put("}\n", lm.cs);
}

void script_sections(void* rec) {
  auto* e = static_cast<layout_entry*>(rec);
  bool written = false;
  // A before or after layout section is written only if SECTION_CALLED is set on it. The name is
  // claimed first, so a clash is reported, but the function is still written.
  if (e->before_layout && (e->before_layout->flags & SECTION_CALLED)) {
    lm_claim_function(std::string("r.s.") + e->name + ".bef.lay",
                      std::string("the script's before.layout section of ") + e->name);
    genv("\nfunction extern r.s.%s.bef.lay()\n{", e->name);
    section_gen(e->before_layout);
    put("}\n", lm.cs);
    written = true;
  }
  if (e->after_layout && (e->after_layout->flags & SECTION_CALLED)) {
    lm_claim_function(std::string("r.s.") + e->name + ".aft.lay",
                      std::string("the script's after.layout section of ") + e->name);
    genv("\nfunction extern r.s.%s.aft.lay()\n{", e->name);
    section_gen(e->after_layout);
    put("}\n", lm.cs);
    written = true;
  }
  // The warning also appears when sections exist but neither one is flagged as called.
  if (!written) warning("Section '%s' defined but never used.", e->name);
}

void declarations(void) {
  dgenv("#pragma\tnowarnings");
  // r.sorttab is declared only when there are sort fields, and r.recbuf$ only for a sort file,
  // sized to the record length read into it.
  if (lm.sortcount) dgenv("long\tr.sorttab(%d)", lm.sortcount);
  if (lm.flags & LMF_TO_SORT) dgenv("string\tr.recbuf$(%d)", lm.sortreclen);
  dgenv("#include <tic_lanmor>");
}

void pass_control(void) {
  STREAM* out = lm.out;
  STREAM* cs = lm.cs;
  const char* stars = "|************************************************************";

  // 1, 2: header comment and the head of the declarations.
  // The names are comment lines: a control byte (a line feed would end the
  // comment) is shown as '?'.
  dgenv("%s", stars);
  dgenv("|* %s", lm_shown(lm.outname).c_str());
  dgenv("|* %s ( report name )", lm_shown(lm.repcode).c_str());
  if (script.name) dgenv("|* %s ( source report-script ) ", lm_shown(script.name).c_str());
  char now[13] = {0};
  // The stamp takes two characters each from offsets 2, 0, 4, 6 and 8 of what dte wrote. For
  // example, "ABCDEFGHIJ" gives "CD-AB-EF  GH:IJ". The buffer is zeroed first, so a short result
  // still ends.
  dte(now);
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%.2s-%.2s-%.2s  %.2s:%.2s", now + 2, now, now + 4, now + 6, now + 8);
  // The stamp is padded or cut to exactly 20 columns, which keeps the banner aligned.
  dgenv("|* %-20.20s ( Generated by lanmor ) ", stamp);
  dgenv("%s", stars);
  put("\n", out);
  dgenv("%s", stars);
  dgenv("|* Declarations: tables / input fields / Script declarations ");
  dgenv("|* Report writer control variables");
  dgenv("%s", stars);
  put("\n", out);

  // 3 to 7: input fields, options, sort call, break levels.
  rep_input();
  put("\n", out);
  put("\t|* Extern input fields (not dd)\n", out);
  rep_externs();
  put("\n", out);
  rep_options();
  sort_gen();
  // The break depth returned here is used later by break_control.
  int maxlevel = rep_fieldtab();
  if (lm.sortcount != 0) {
    int before = 0, after = 0;
    for (int i = 1; i <= lm.fieldcount; i++) {
      // The counters number fields with a before or after section in field order, the same
      // numbering the case labels of bef_aft_gen use.
      if (field(i)->has_before) genv("r.fieldtab(%d,1) = %d", i, ++before);
      if (field(i)->has_after) genv("r.fieldtab(%d,2) = %d", i, ++after);
    }
    // The return and the closing brace are written only when there are sort fields.
    put("\treturn\n}\n", cs);
  }
  put("\n", cs);

  // 8 to 10: the script and its declarations.
  if (script.name) compile_script();
  // Script declarations are copied into lm.out as they are, with no line directives.
  if (script.declaration) {
    put("\n", out);
    put("\t|* Script declarations:", out);
    put(script.declaration->text, out);
    put("\n", out);
  }
  put("\n", out);

  // 11 to 14: macros and the main function.
  const bool xml = lm.xfile[0] != 0;
  // Without XML, r_sprintf$ is defined here and again under #ifndef R_XML_VERSION_2 below.
  if (!xml) {
    put("\n|Adding non-XML workaround\n", cs);
    put("#define\tr_append_line(T,CF1,S,CF2,FT) spool.pr.line = spool.pr.line & tab$(T) & CF1 & S & CF2 \n", cs);
    put("#define\tr_enclose_line(X,Y) spool.pr.line = X & spool.pr.line & Y \n", cs);
    put("#define\tr_sprintf$\tsprintf$\n", cs);
    put("#define\tr_num_to_date$(X,Y)\tnum.to.date$(X,Y)\n", cs);
  }
  put("\n|Adding pre-XML Crystal wrappers\n", cs);
  put("#ifndef\tR_XML_VERSION_2\n", cs);
  put("#define\tr_sprintf$\tsprintf$\n", cs);
  put("#endif\n", cs);
  // main initialises first, then sets up domains. It runs the before.program section, r.main and
  // the after.program section in that order, with the XML hooks around them.
  put("\nfunction main()\n{\n", cs);
  put("\tr_general_initialisations()\n", cs);
  if (xml) {
    put("\tif spool.xml then\n", cs);
    put("\t\tr.xml.header()\n", cs);
    put("\tendif\n", cs);
  }
  put("\tr_rdi_domain_init()\n", cs);
  if (xml) put("\tr_before_body()\n", cs);
  if (script.before_program) put("\tr.s.before.program()\n", cs);
  put("\tr.main()\n", cs);
  if (script.after_program) put("\tr.s.after.program()\n", cs);
  if (xml) {
    put("\tr_after_body()\n", cs);
    put("\tr_after_report()\n", cs);
  }
  put("}\n\n", cs);
  put("\n", cs);
  put("|************************************************************\n", cs);
  put("|* User defined layouts and sections \n", cs);
  put("|************************************************************\n", cs);
  put("\n", cs);

  // 15 to 17: the layouts. Their functions may not take the names of the fixed
  // ones written after them.
  lm_claim_function("r.s.after.receive", "the after.receive.data function");
  // The fixed names are claimed before rep_sections, so a layout function with the same name is
  // reported against them. r.s.after.receive is always claimed because it is always written below.
  if (script.before_program) lm_claim_function("r.s.before.program", "the script's before.program section");
  if (script.after_program) lm_claim_function("r.s.after.program", "the script's after.program section");
  rep_sections();
  // The default foot margin is set after rep_sections and before gen_general_initialisations,
  // which writes it out.
  if (lm.fmargin <= 0) lm.fmargin = lm.footrows;
  put("\n", cs);
  put("|************************************************************\n", cs);
  put("|* Script control subroutines\n", cs);
  put("|************************************************************\n", cs);
  put("\n", cs);

  // 18 to 25: the run-time subroutines and the script's own sections.
  r_brp();
  r_before();
  // Break control and the before/after dispatch exist only for sorted reports.
  if (lm.sortcount != 0) {
    break_control(maxlevel);
    bef_aft_gen();
  }
  suppress_reset();
  imperative_functions();
  gen_general_initialisations();
  rdi_domain_init();
  // A script without a functions section copies nothing here.
  section_gen(script.functions);
  if (script.before_program) program_section("\nfunction r.s.before.program()\n{\n", script.before_program);
  if (script.after_program) program_section("\nfunction r.s.after.program()\n{\n", script.after_program);
  // Written even without an after.receive.data section. section_gen then adds nothing, and the
  // body is just the return.
  program_section("\nfunction extern r.s.after.receive()\n{\n", script.after_receive_data);
  rep_r_text_lattr_print();
  text_manager();
  // Each layout's called sections become functions, or a warning is given.
  loop_hash(script.layouts, script_sections);

  // 26: the control variables.
  put("\n", out);
  // The control variables close lm.out, after everything that refers to them has been generated.
  put("\t|* Script control variables\n", out);
  put("\n", out);
  declarations();
  put("\n\n", out);
}

}  // extern "C"
