// The development tables of a report definition: their row records, bind lists
// and cursors; the report, its language and the labels' package VRC; the input
// fields with their sort items and the generated sort call; the report options
// and the fields that have break layouts.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "ipc.h"
#include "lm_report.h"
#include "lm_run.h"
#include "mal.h"
#include "msgtext.h"
#include "qpd.h"
#include "tdb.h"
#include "textutil.h"
#include "user.h"

namespace {

// One bind entry; a full name of 16 characters fills the name without terminator.
ext_bind lm_bind(void* addr, int size, int count, const char* name, int type) {
  ext_bind b{};
  b.addr = addr;
  b.size = uint16_t(size);
  b.count = uint16_t(count);
  // The entry was zeroed above, so a name shorter than the name field keeps a terminating zero
  // after it. A longer name is cut at the field's size, because strnlen caps the copy there.
  memcpy(b.name, name, strnlen(name, sizeof b.name));
  b.type = uint16_t(type);
  return b;
}

}  // namespace

// Expands to one bind entry followed by a comma, so a column list macro can be spread into an
// array initializer. The column's name is the table prefix joined with the stringized member, for
// example "ttadv330." and "crep" give "ttadv330.crep". LM_TABLE and LM_NAME must be defined before
// each expansion.
#define LM_BIND(name, type, size, count) lm_bind(&LM_TABLE.name, size, count, LM_NAME #name, type),

// For each table in LM_TABLES this defines a global row record named after the table and a cursor
// pointer named with a "t" prefix. For example, ttadv330 gives the record ttadv330 and the cursor
// tttadv330.
#define LM_DEFINE(table)                                                                            \
  table##_row table;                                                                                \
  tdb_cursor* t##table;
LM_TABLES(LM_DEFINE)
#undef LM_DEFINE

// The bind lists: the four implicit columns, then the table's own.
#define LM_IMPLICIT                                                                                          \
  lm_bind(&LM_TABLE.Refcntd, 4, 1, LM_NAME "Refcntd", 3), lm_bind(&LM_TABLE.Refcntu, 4, 1, LM_NAME "Refcntu", 3), \
      lm_bind(&LM_TABLE._compnr, 2, 1, LM_NAME "_compnr", 2), lm_bind(&LM_TABLE._dlock, 4, 1, LM_NAME "_dlock", 3),

#define LM_TABLE ttaad110
#define LM_NAME "ttaad110."
ext_bind ttaad110_bind[] = {LM_IMPLICIT LM_COLS_ttaad110(LM_BIND)};
#undef LM_TABLE
#undef LM_NAME
#define LM_TABLE ttadv111
#define LM_NAME "ttadv111."
ext_bind ttadv111_bind[] = {LM_IMPLICIT LM_COLS_ttadv111(LM_BIND)};
#undef LM_TABLE
#undef LM_NAME
#define LM_TABLE ttadv140
#define LM_NAME "ttadv140."
ext_bind ttadv140_bind[] = {LM_IMPLICIT LM_COLS_ttadv140(LM_BIND)};
#undef LM_TABLE
#undef LM_NAME
#define LM_TABLE ttadv330
#define LM_NAME "ttadv330."
ext_bind ttadv330_bind[] = {LM_IMPLICIT LM_COLS_ttadv330(LM_BIND)};
#undef LM_TABLE
#undef LM_NAME
#define LM_TABLE ttadv331
#define LM_NAME "ttadv331."
ext_bind ttadv331_bind[] = {LM_IMPLICIT LM_COLS_ttadv331(LM_BIND)};
#undef LM_TABLE
#undef LM_NAME
#define LM_TABLE ttadv332
#define LM_NAME "ttadv332."
ext_bind ttadv332_bind[] = {LM_IMPLICIT LM_COLS_ttadv332(LM_BIND)};
#undef LM_TABLE
#undef LM_NAME
#define LM_TABLE ttadv333
#define LM_NAME "ttadv333."
ext_bind ttadv333_bind[] = {LM_IMPLICIT LM_COLS_ttadv333(LM_BIND)};
#undef LM_TABLE
#undef LM_NAME
#define LM_TABLE ttadv334
#define LM_NAME "ttadv334."
ext_bind ttadv334_bind[] = {LM_IMPLICIT LM_COLS_ttadv334(LM_BIND)};
#undef LM_TABLE
#undef LM_NAME
#define LM_TABLE ttadv335
#define LM_NAME "ttadv335."
ext_bind ttadv335_bind[] = {LM_IMPLICIT LM_COLS_ttadv335(LM_BIND)};
#undef LM_TABLE
#undef LM_NAME
#define LM_TABLE ttadv341
#define LM_NAME "ttadv341."
ext_bind ttadv341_bind[] = {LM_IMPLICIT LM_COLS_ttadv341(LM_BIND)};
#undef LM_TABLE
#undef LM_NAME

// The session number from tdb_start_session. The tables are opened under it and close_database
// stops it. open_database resets it to 0 first.
int trans_id;

namespace {

// Ties a table's name to its cursor slot and bind list. This lets open_database, close_database
// and lm_read's error message walk one array instead of naming each table.
struct table_cursor {
  const char* name;
  tdb_cursor** cursor;
  ext_bind* binds;
  int nbinds;
};

// The entries follow the order of LM_TABLES, which is the order in which open_database opens the
// tables.
#define LM_ENTRY(table) {#table, &t##table, table##_bind, table##_binds},
const table_cursor cursors[] = {LM_TABLES(LM_ENTRY)};
#undef LM_ENTRY

// Indexed by sort_gen's generated code. Entry 0 is used for a negative result of the run, entries
// 1 to 8 for exit codes 1 to 8, and entry 9 for any other positive code.
const char* const sort_errors[] = {
    "The sort process can not start",
    "Illegal option in command line of sort",
    "Something is wrong with redirect in sort",
    "The sort process was aborted by a signal",
    "There are too many fields to process in sort",
    "The end field is before the beginning field",
    "No more files can be created in this moment",
    "Sort failed due to errors in read()",
    "Sort failed due to errors in write()",
    "The sort process was aborted",
};

// After the message of a failed database call: what its error number means
// (the database error table) and the reason the driver gave, as one more line.
void report_reason() {
  const int n = tdb_errno;
  std::string line;
  // Codes above 1000 are described by tdberrorstr. Lower codes are searched in the tdberrors
  // table, which ends at a row with code 0. The search does not stop at a match, so a code listed
  // twice takes its last text, and an unlisted code leaves the line empty.
  if (n > 1000) {
    line = tdberrorstr(n);
  } else {
    for (const tdberror_row* r = tdberrors; r->code != 0; ++r)
      if (r->code == n) line = r->text;
  }
  // The driver's reason follows the table text after ": ", or stands alone when the table gave
  // nothing. If both are empty, nothing is printed.
  if (const char* why = lm_reason(); *why) line += (line.empty() ? "" : ": ") + std::string(why);
  if (!line.empty()) fprintf(stderr, "%s: tdb_errno %d: %s\n", lm.repcode, n, line.c_str());
}

// A name of the form of a table's column: at least ten characters, five
// letters, three digits and a dot.
bool table_form(const char* name) {
  // The length test comes first, so name[8] is never read past the end of a short name. For
  // example, "ttadv330.crep" passes: five letters, the digits 3, 3 and 0, and a dot at index 8
  // with at least one character after it.
  if (strlen(name) < 10 || name[8] != '.') return false;
  for (int i = 0; i < 8; i++) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (i < 5 ? !letter : !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The names that the generated program gives its own variables, parameters,
// functions and macros, the words it is written in, and the run-time's
// variables it uses: an input field of such a name would be the program's own
// variable (the sort file's record read back into the scan's count, a value
// overwritten by a call's result) or a second declaration of it.
bool own_name(const char* name) {
  // Words must match exactly, while prefixes match the start of the name. For example, "r.total"
  // and "spool.x" are refused, and so is any name containing "..".
  static const char* const words[] = {
      "e",        "scan.ret", "dummy",  "level",   "seq_nr",  "textfield",     "parent", "minmax.init",
      "eendfile", "function", "extern", "long",    "double",  "string",        "static", "void",
      "const",    "domain",   "table",  "return",  "if",      "then",          "else",   "endif",
      "on",       "case",     "break",  "default", "endcase", "not",           "true",   "false",
      "_rep_name", "_report_flags", "prog.name$"};
  static const char* const prefixes[] = {"r.", "r_", "t_r_", "R_", "REP_", "suppr__", "lattr.", "spool."};
  for (const char* w : words)
    if (strcmp(name, w) == 0) return true;
  for (const char* p : prefixes)
    if (strncmp(name, p, strlen(p)) == 0) return true;
  // The aggregates' variables: count..1, total..2, ...
  return strstr(name, "..") != nullptr;
}

// Never returns: the error and the driver's reason are reported, then aborted ends the run.
[[noreturn]] void open_failed(const char* table) {
  b_err("Can't open t%s (tdb_errno = %d)", table, tdb_errno);
  report_reason();
  aborted();
}

}  // namespace

// A result of 0, or a failure meaning no record, end of file or no current record, is returned to
// the caller, which treats nonzero as "not found" or "end of the scan". Any other failure ends the
// run.
int lm_read(tdb_cursor* cursor, int action, int flags, int company) {
  lm_clear_reason();
  const int rc = tdb_exec_row(cursor, action, flags, company);
  if (rc == 0 || tdb_errno == E_NO_REC || tdb_errno == E_EOF || tdb_errno == E_NO_CUR) return rc;
  const char* table = "";
  // Names the table whose cursor matches; the name is empty if none does. The message adds a "t"
  // prefix, so ttadv330 appears as tttadv330.
  for (const table_cursor& c : cursors)
    if (*c.cursor == cursor) table = c.name;
  b_err("Can't read t%s (tdb_errno = %d)", table, tdb_errno);
  report_reason();
  aborted();
}

// Copies at most n bytes of text, pads with blanks up to n, and writes a NUL at field[n], so the
// field needs n + 1 bytes. For example, n = 4 and "ab" give "ab  ".
void lm_set_field(char* field, int n, const char* text) {
  int len = int(strnlen(text, size_t(n)));
  memcpy(field, text, size_t(len));
  memset(field + len, ' ', size_t(n - len));
  field[n] = 0;
}

// The copy stops at n bytes or at the field's first NUL, whichever comes first. buf needs n + 1
// bytes. The result is what strip returns for the copy.
char* lm_field_text(char* buf, const char* field, int n) {
  int len = int(strnlen(field, size_t(n)));
  memcpy(buf, field, size_t(len));
  buf[len] = 0;
  return strip(buf);
}

// Compares the fixed-width key columns byte for byte, without terminators. The language comes
// first and short-circuits, so clan may be nullptr when with_language is false, as rep_input
// passes it.
bool lm_same_report(const char* clan, const char* cpac, const char* vers, const char* rele, const char* cust,
                    const char* cmod, const char* crep, bool with_language) {
  const ttadv330_row& r = ttadv330;
  return (!with_language || memcmp(clan, r.clan, 1) == 0) && memcmp(cpac, r.cpac, 2) == 0 &&
         memcmp(vers, r.vers, 4) == 0 && memcmp(rele, r.rele, 2) == 0 && memcmp(cust, r.cust, 4) == 0 &&
         memcmp(cmod, r.cmod, 3) == 0 && memcmp(crep, r.crep, 9) == 0;
}

// Returns an empty string for an acceptable name, otherwise a phrase that completes "Input field
// '…' ". The first byte must be a letter, an underscore or a byte from 0x80. Later bytes may also
// be digits, '.' or '$'. Byte positions are counted from 1, so "1ab" gives "begins with '1'…" and
// a leading blank gives "holds ' ' at byte 1…".
std::string lm_name_fault(const char* name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  if (!p[0]) return "has no name";
  char text[96];
  const auto letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  for (int at = 0; p[at];) {
    const unsigned char c = p[at];
    if (c == 0x9B) {  // a four-byte character, whatever its bytes
      if (!p[at + 1] || !p[at + 2] || !p[at + 3]) {
        snprintf(text, sizeof text, "has an incomplete multibyte character at byte %d", at + 1);
        return text;
      }
      at += 4;
      continue;
    }
    const bool fits = c >= 0x80 || letter(c) || (at > 0 && ((c >= '0' && c <= '9') || c == '.' || c == '$'));
    if (!fits) {
      if (c < 0x20 || c == 0x7F)
        snprintf(text, sizeof text, "holds control character 0x%02X at byte %d, which a name cannot hold", c, at + 1);
      else if (at == 0 && c != ' ')
        snprintf(text, sizeof text, "begins with '%c', which a name cannot begin with", c);
      else
        snprintf(text, sizeof text, "holds '%c' at byte %d, which a name cannot hold", c, at + 1);
      return text;
    }
    at++;
  }
  return "";
}

extern "C" {

// The row records are zeroed and the cursors cleared, so any cursor that failed to open or was
// never reached stays null for close_database.
void open_database(void) {
  // A generation starts from empty row records and no cursors.
#define LM_CLEAR(table)   \
  table = table##_row{};  \
  t##table = nullptr;
  LM_TABLES(LM_CLEAR)
#undef LM_CLEAR
  trans_id = 0;
  // The driver's end runs beside the assembly of the output; the run waits for
  // it before it ends.
  ipc_defer_child_ends();
  tdb_logon(user_info.user);
  // close_database does nothing until this flag is set. It is set right after the logon, before
  // any table is opened.
  lm_current().logged_on = true;
  trans_id = tdb_start_session("lanmor");
  for (const table_cursor& c : cursors) {
    // Just before ttadv341 is opened, the ttadv332 cursor is switched to index 2. That cursor must
    // already be open at this point in the loop. The index is passed by address with company -1,
    // as in lm_read's calls.
    if (strcmp(c.name, "ttadv341") == 0) {
      int32_t index = 2;
      lm_clear_reason();
      if (tdb_exec_table(tttadv332, TBL_CHANGE_ORDER, &index, -1) != 0) {
        b_err("Can't change to index 2 in tttadv332 (tdb_errno = %d)", tdb_errno);
        report_reason();
        aborted();
      }
    }
    lm_clear_reason();
    if (tdb_open(c.cursor, c.name, 0, c.binds, c.nbinds, trans_id) != 0) {
      *c.cursor = nullptr;
      open_failed(c.name);
    }
  }
}

// Safe to call twice, because the second call finds logged_on false and returns. Only the cursors
// that were opened are closed, then the session is stopped and the user logged off.
void close_database(void) {
  if (!lm_current().logged_on) return;
  lm_current().logged_on = false;
  for (const table_cursor& c : cursors) {
    if (!*c.cursor) continue;
    tdb_close(*c.cursor);
    *c.cursor = nullptr;
  }
  tdb_stop_session(trans_id);
  tdb_logoff();
}

void search_report_and_script(void) {
  const char* code = lm.repcode;
  // The report code holds its key columns back to back. Language takes 1 character at offset 0,
  // package 2 at 1, version 4 at 3, release 2 at 7, customer 4 at 9, module 3 at 13 and report 9
  // at 16, which is 25 characters in all.
  lm_set_field(ttadv330.clan, 1, code);
  lm_set_field(ttadv330.cpac, 2, code + 1);
  lm_set_field(ttadv330.vers, 4, code + 3);
  lm_set_field(ttadv330.rele, 2, code + 7);
  lm_set_field(ttadv330.cust, 4, code + 9);
  lm_set_field(ttadv330.cmod, 3, code + 13);
  lm_set_field(ttadv330.crep, 9, code + 16);
  // An unknown report ends the run through stop(1) after the database is closed, rather than
  // through aborted.
  if (lm_read(tttadv330, DB_EQ, 0, -1) != 0) {
    fprintf(stderr, "Report '%s' not present in ADV\n", code);
    close_database();
    stop(1);
  }
  // The language, and so the bidi setting that set_bidi reads for it, comes from the first record.
  // The description is also taken from it before any switch to a linked language.
  lm.lang[0] = ttadv330.clan[0];
  lm.lang[1] = 0;
  set_bidi();
  lm_field_text(lm.desc, ttadv330.desc, 240);
  // A nonblank linked language rereads the report in that language. The fields read later from
  // ttadv330 are the linked record's, while lm.lang keeps the first language.
  if (ttadv330.lanl[0] != ' ') {
    char linked[2] = {ttadv330.lanl[0], 0};
    ttadv330.clan[0] = linked[0];
    if (lm_read(tttadv330, DB_EQ, 0, -1) != 0) {
      fprintf(stderr, "Linked language '%s' of Report '%s' not present in ADV\n", linked, code);
      close_database();
      stop(1);
    }
  }
  // The script name is only set when scpt is 1. It is "r", then the package (2 characters at
  // offset 1), then module and report together (12 characters at offset 13). For example, package
  // "tt", module "abc" and report "rep000001" give "rttabcrep000001".
  if (ttadv330.scpt == 1) {
    char name[32];
    snprintf(name, sizeof name, "r%2.2s%12.12s", code + 1, code + 13);
    script.name = lm_strsave(name);
  }
}

void read_release_tree_for_the_labels(void) {
  const char* vrc = lm.vrc;
  // The VRC string holds package 2 at offset 0, version 4 at 2, release 2 at 6 and customer 4 at
  // 8.
  lm_set_field(ttadv111.cpac, 2, vrc);
  lm_set_field(ttadv111.vers, 4, vrc + 2);
  lm_set_field(ttadv111.rele, 2, vrc + 6);
  lm_set_field(ttadv111.cust, 4, vrc + 8);
  if (lm_read(tttadv111, DB_EQ, 0, -1) != 0) {
    b_err("Current Package VRC '%s' for labels not found.", vrc);
    aborted();
  }
}

void rep_input(void) {
  ttadv332_row& f = ttadv332;
  lm_copy_report(f, ttadv330);
  // Sort order 0 with a blank name is the lowest key of the report. DB_GE therefore starts at its
  // first input field, and the loop stops at the first record of another report, whatever its
  // language.
  f.srto = 0;
  lm_set_field(f.fldn, 17, "");
  int rc = lm_read(tttadv332, DB_GE, 0, -1);
  while (rc == 0 && lm_same_report(nullptr, f.cpac, f.vers, f.rele, f.cust, f.cmod, f.crep, false)) {
    char name[18];
    lm_field_text(name, f.fldn, 17);
    // The name is written into declarations, function names and literals.
    if (const std::string fault = lm_name_fault(name); !fault.empty())
      b_err("Input field '%s' (sort order %d) %s", lm_shown(name).c_str(), int(f.srto), fault.c_str());
    // A name of a table's column (five letters, three digits, a dot, the
    // column) declares that table for the program; the program knows only the
    // columns the dictionary gives the table.
    dd_column* col = ddcolumn(name);
    // This is only reported for a name that the dictionary does not know as a column.
    if (!col && table_form(name))
      b_err("Input field '%s' (sort order %d) is named as a column of table %.8s, which the dictionary does not hold",
            lm_shown(name).c_str(), int(f.srto), name);
    if (own_name(name))
      b_err("Input field '%s' (sort order %d) has a name that the program uses for its own", lm_shown(name).c_str(),
            int(f.srto));
    char domname[40];
    int depth;
    if (col) {
      // A column of the dictionary gives its domain. A combined column has
      // none (its record holds its parts), nor has a column without a domain:
      // the field's domain is then not found, under an empty name, and the
      // field is refused as one with an unknown domain.
      domname[0] = 0;
      if (col->type != DDT_COMBINED && col->domain) dddomainname_from_domain(col->domain, domname);
      depth = col->depth;
    } else {
      char cdom[13];
      // Without a dictionary column, the domain name is the record's 2-character package followed
      // by its stripped domain code. For example, package "tc" with domain "amnt" gives "tcamnt".
      snprintf(domname, sizeof domname, "%2.2s%s", f.pacd, lm_field_text(cdom, f.cdom, 12));
      strip(domname);
      depth = f.dept;
    }
    // A depth of 0 counts as a single element.
    if (depth == 0) depth = 1;
    // An empty domain name skips the look-up and goes straight to the error branch.
    if (dd_domain* d = domname[0] ? dddomain_with_read(domname) : nullptr) {
      symbol* s = add_input_field(name, d, depth);
      // Sort mode 1 adds no sort item. Every other mode, mode 4 included, is passed to
      // add_sort_item.
      if (f.srtm != 1) add_sort_item(s, f.srtm);
      // Checked after each field, so the run is aborted at the first field that goes over the
      // limit.
      check_max_inputfields();
    } else {
      b_err("Domain '%s' in report input not found in DD (tdb_errno = %d)", domname, tdb_errno);
      b_err("Input field '%s' has unknown domain '%s'", name, domname);
    }
    rc = lm_read(tttadv332, DB_NEXT, 0, -1);
  }
  // Errors in single fields do not stop the loop; this check runs once, after the last field.
  check_max_inputfields_for_sort();
  if (lm.fieldcount == 0) b_err("No Report Input Fields defined.");
}

void rep_options(void) {
  const ttadv330_row& r = ttadv330;
  lm.width = r.wlen;
  // Negative margins become 0, except the footer margin, which keeps -1 and raises anything lower
  // to -1.
  lm.bmargin = r.bmrg < 0 ? 0 : r.bmrg;
  lm.tmargin = r.tmrg < 0 ? 0 : r.tmrg;
  lm.fmargin = r.fmrg < -1 ? -1 : r.fmrg;
  lm.lmargin = r.lmrg < 0 ? 0 : r.lmrg;
  lm.multicol = r.nrlb;
}

void sort_gen(void) {
  if (!(lm.flags & LMF_TO_SORT)) return;
  std::string key;
  char part[64];
  for (int i = 1; i <= lm.lastsort; i++) {
    const symbol* f = lm.fieldtab[lm.sorttab[i]];
    char options[3] = {0, 0, 0};
    int n = 0;
    if (lm.sortmodes[i] == 3) options[n++] = 'r';
    if (f->kind & (SYM_INTEGER | SYM_FLOAT)) options[n++] = 'n';
    // The key uses the old sort syntax with 0-based fields. A field at record position 3 gives "
    // +2 -3". It adds 'r' for sort mode 3 and 'n' for integer or float fields, for example " +2rn
    // -3".
    snprintf(part, sizeof part, " +%d%s -%d", f->recpos - 1, options, int(f->recpos));
    key += part;
  }
  // The last key is the record's field after all input fields and their extra array elements,
  // compared numerically. For example, 5 fields with 2 extra elements give " +7n -8".
  const int n = lm.fieldcount + lm.extra;
  snprintf(part, sizeof part, " +%dn -%d", n, n + 1);
  key += part;
  // The file is sorted in place, since the output file is the input file, and the separator comes
  // from lm.sortsep.
  genv("e = run.tolm.prog( \"sort\", \"-t%c %s \" & r.datafile$ & \" -o \" & r.datafile$, RP_WAIT )",
       char(lm.sortsep), key.c_str());
  gen("if ( e < 0 ) then");
  // The "%d" is passed as text, so the generated program holds its own format, for example
  // message("Sorterror %d: The sort process can not start.", e ).
  genv("\tmessage(\"Sorterror %s: %s.\", e )", "%d", sort_errors[0]);
  gen("endif");
  gen("if ( e > 0 ) then");
  gen("\ton case e");
  // Exit codes 1 to 8 each get a case; any other positive code falls to the default with the last
  // message.
  for (int k = 1; k <= 8; k++) {
    genv("\tcase\t%d:", k);
    genv("\t\tmessage(\"Sorterror %s: %s.\", e )", "%d", sort_errors[k]);
    gen("\t\tbreak");
  }
  gen("\tdefault:");
  genv("\t\tmessage(\"Sorterror %s: %s.\", e )", "%d", sort_errors[9]);
  gen("\t\tbreak");
  gen("\tendcase");
  gen("endif");
}

// Reads the layouts of the report in its own language, starting at layout type 1. Type 3 marks a
// field as having a before-field layout and type 5 an after-field layout, but only for a field
// that is a sort item. The result is the highest sort number among those fields, or 0 if there are
// none.
int rep_fieldtab(void) {
  ttadv331_row& l = ttadv331;
  lm_copy_report_language(l, ttadv330);
  l.layt = 1;
  lm_set_field(l.fldn, 17, "");
  l.rseq = 1;
  int result = 0;
  int rc = lm_read(tttadv331, DB_GE, 0, -1);
  while (rc == 0 && lm_same_report(l.clan, l.cpac, l.vers, l.rele, l.cust, l.cmod, l.crep, true)) {
    if (l.layt == 3 || l.layt == 5) {
      char name[18];
      symbol* s = lookflags(lm_field_text(name, l.fldn, 17), SYM_FIELD);
      if (s && s->sortno) {
        if (s->sortno > result) result = s->sortno;
        if (l.layt == 3) {
          s->has_before = 1;
          lm.flags |= LMF_BEFN;
        } else {
          s->has_after = 1;
          lm.flags |= LMF_AFTN;
        }
        lm.flags |= LMF_CBREAKS;
      }
    }
    rc = lm_read(tttadv331, DB_NEXT, 0, -1);
  }
  return result;
}

void ttadv330_fixed_font(void) {
  if (ttadv330.oblf != 1) return;
  gen("| Only print font if report font is fixed");
  // Emits the report's font number into the generated program, but only when oblf is 1.
  genv("spool.buf(pf$(%d),0)", int(ttadv330.font));
}

void ttadv330_record_times(void) {
  char rtim[31];
  lm_field_text(rtim, ttadv330.rtim, 30);
  // The expression ends its line: a cut four-byte character there would take
  // the line's end and the next line's first bytes into it.
  if (const int cut = lm_incomplete_char(rtim, int(strlen(rtim))); cut >= 0)
    b_err("Report: the record times '%s' have an incomplete multibyte character at byte %d", lm_shown(rtim).c_str(),
          cut + 1);
  // The text of the record times is written into the generated program as an expression. An empty
  // field gives 1.
  if (rtim[0])
    genv("\tlattr.recordtimes = %s", rtim);
  else
    gen("\tlattr.recordtimes = 1");
}

}  // extern "C"

void set_bidi(void) {
  lm_set_field(ttaad110.clan, 1, lm.lang);
  // Unlike the other reads, this one passes company 0.
  if (lm_read(tttaad110, DB_EQ, 0, 0) != 0) {
    b_err("Language '%s' not found in ttaad110", lm.lang);
    aborted();
  }
  // bidi is 1 only when the column holds exactly 1.
  lm.bidi = ttaad110.bidi == 1 ? 1 : 0;
}

symbol* add_input_field(const char* name, dd_domain* domain, int depth) {
  symbol* s = addsymbol(name, SYM_FIELD, 0);
  int bytes = 0;
  switch (domain->type) {
    // Integer-like, date, enumerated and set domains take 12 bytes per element in the sort record,
    // and floats take 30. A string takes its length plus 1, and type 14 takes four times that. An
    // unknown type takes 0 bytes, but the field is still counted.
    case 1: case 2: case 3: case 8: case 9:
      s->kind |= SYM_INTEGER;
      bytes = 12;
      break;
    case 4: case 5:
      s->kind |= SYM_FLOAT;
      bytes = 30;
      break;
    case 6:
      s->kind |= SYM_STRING;
      s->length = uint16_t(domain->length);
      bytes = domain->length + 1;
      break;
    case 14:
      s->kind |= SYM_STRING;
      s->length = uint16_t(domain->length);
      bytes = (domain->length + 1) * 4;
      break;
    case 7:
      s->kind |= SYM_INTEGER | SYM_DATE;
      bytes = 12;
      break;
    case 11:
      s->kind |= SYM_INTEGER | SYM_ENUM;
      bytes = 12;
      break;
    case 12:
      s->kind |= SYM_INTEGER | SYM_SET;
      bytes = 12;
      break;
    default: {
      char full[40];
      dddomainname_from_domain(domain, full);
      // The code is a number: as a character it would be a control byte.
      if (isalpha(domain->type))
        b_err("Input Field '%s' has bad domain '%s' type '%c'", name, full, domain->type);
      else
        b_err("Input Field '%s' has bad domain '%s' type '%d'", name, full, int(domain->type));
    }
  }
  // For example, a string of length 10 with depth 3 adds 33 bytes.
  lm.sortreclen += bytes * depth;
  s->domain = domain;
  lm.fieldcount++;
  s->fieldno = uint32_t(lm.fieldcount);
  s->depth = uint16_t(depth);
  // The position is 1-based and counts the extra elements of earlier array fields. Take A with
  // depth 3, then B: A gets position 0 + 1 = 1 and extra becomes 2, so B gets 2 + 2 = 4.
  s->recpos = int16_t(lm.extra + lm.fieldcount);
  lm.extra += depth - 1;
  // fieldtab is filled from index 1. A field at or past the limit is not stored, and
  // check_max_inputfields then aborts the run.
  if (lm.fieldcount < LM_MAXFIELDS) lm.fieldtab[lm.fieldcount] = s;
  declare_table_of_field(s);
  return s;
}

symbol* declare_table_of_field(symbol* s) {
  const char* name = s->name;
  // The table part is the first 8 characters, for example "ttadv330" from "ttadv330.crep". An
  // existing table symbol is accepted even when the name would fail table_form. A new table is
  // only declared when the name has the full form, and its declaration line is generated once, for
  // the first field of that table.
  if (strlen(name) < 10 || name[8] != '.') return nullptr;
  char table[9];
  memcpy(table, name, 8);
  table[8] = 0;
  if (symbol* t = lookflags(table, SYM_TABLE); t && strcmp(t->name, table) == 0) {
    s->kind |= SYM_TABLE;
    return t;
  }
  if (!table_form(name)) return nullptr;
  s->kind |= SYM_TABLE;
  symbol* t = addsymbol(table, SYM_TABLE, 0);
  dgenv("table\tt%s", table);
  return t;
}

void add_sort_item(symbol* s, int mode) {
  lm.sortcount++;
  // The first sort item opens the generated function r.sort in lm.cs before its first assignment
  // is written.
  if (lm.sortcount == 1 && sputs("\nfunction extern r.sort()\n{\n", lm.cs) < 0) {
    perror("sputs");
    aborted();
  }
  genv("r.sorttab(%d) = %d", lm.sortcount, int(s->fieldno));
  lm.sorttab[lm.sortcount] = int32_t(s->fieldno);
  lm.sortmodes[lm.sortcount] = uint8_t(mode);
  s->sortno = uint16_t(lm.sortcount);
  // Mode 4 is stored as mode 2 and neither requests the sort run nor moves lastsort. sort_gen
  // therefore leaves it out of the key unless a later item moves lastsort past it.
  if (mode == 4) {
    lm.sortmodes[lm.sortcount] = 2;
  } else {
    lm.flags |= LMF_TO_SORT;
    lm.lastsort = lm.sortcount;
  }
  // The array field is still registered as a sort item; the error only reports it.
  if (s->depth > 1) b_err("Array field '%s' can't be used as sort item.", s->name);
}

void check_max_inputfields(void) {
  if (lm.flags & LMF_TO_SORT) {
    // When sorting, the array elements count against the limit because each takes a record
    // position. Otherwise only the fields count. The maximum shown is LM_MAXFIELDS - 1 because
    // fieldtab starts at index 1.
    if (lm.fieldcount + lm.extra >= LM_MAXFIELDS) {
      b_err("Too many report input fields. Max = %d\n", LM_MAXFIELDS - 1);
      if (lm.extra != 0) b_err("Reduce number of fields or array elements.\n");
      aborted();
    }
  } else if (lm.fieldcount >= LM_MAXFIELDS) {
    b_err("Too many report input fields. Max = %d\n", LM_MAXFIELDS - 1);
    aborted();
  }
}

void check_max_inputfields_for_sort(void) {
  // This only warns, and only when no sort was requested; check_max_inputfields already aborted
  // any run that sorts.
  if (lm.flags & LMF_TO_SORT) return;
  if (lm.fieldcount + lm.extra >= LM_MAXFIELDS) {
    warning("It is not possible to sort this report;");
    warning("number of fields + array elements >= %d", LM_MAXFIELDS);
  }
}
