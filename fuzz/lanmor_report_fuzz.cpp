// One whole generation of the report generator (pass_control) from random rows
// of its ten definition tables, held by the report tests' in-memory database
// client, and a random script: it must not crash, hang or leak, and a
// generation without counted errors writes as layout texts exactly the
// segments that the text rows of its layouts hold (counted here by a reading
// of the packed segments of this target's own).
//
// The input: two bytes give the length of the script, which follows; the rest
// are rows, each a table selector byte and then its columns, read from the
// bytes as the table needs them. The report's own row, its language and its
// package VRC are always there, so that the run reaches the layouts; the
// choices that would end the process (a special of an unknown kind, more than
// 511 input fields) are kept out. Texts the fuzzer writes never hold the
// marker "REP_TEXT" that ends every generated text line.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "byteorder.h"
#include "fake/fake_tdb.h"
#include "lm_report.h"
#include "qpd.h"
#include "user.h"

#ifndef LANMOR_BINARY_DIR
#define LANMOR_BINARY_DIR "."
#endif

namespace {

using fake_tdb::Row;

const char* const kCode = "2tdB61Oa7std1slsrpt000001";
std::string install;  // the installation of the runs: the test installation with a script folder of its own
std::string script_file;

void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) remove_tree(path + "/" + e->d_name);
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void remove_install() { remove_tree(install); }

// Every part of the test installation linked, but the application folder, which
// holds the script of the run.
void set_up() {
  char dir[] = "/tmp/lmfuzz.XXXXXX";
  if (!mkdtemp(dir)) abort();
  install = dir;
  atexit(remove_install);
  const std::string from = LANMOR_BINARY_DIR "/testinstall";
  DIR* d = opendir(from.c_str());
  if (!d) abort();
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == ".." || n == "application") continue;
    if (symlink((from + "/" + n).c_str(), (install + "/" + n).c_str()) != 0) abort();
  }
  closedir(d);
  std::string path = install;
  for (const char* part : {"/application", "/tdB61", "/src", "/rtdsls"}) {
    path += part;
    mkdir(path.c_str(), 0755);
  }
  script_file = path + "/rslsrpt000001";
  setenv("TSE", install.c_str(), 1);
  setenv("TSE_LOG", install.c_str(), 1);
  unsetenv("TSE_REM");
  strcpy(user_info.pacc, "b61");
  strcpy(user_info.user, "tester");
  user_info.language = '2';
  init_local_dd();
  // Without the test installation's dictionary no row could be built: the
  // target refuses to run rather than report every input as a crash.
  for (const char* t : {"ttaad110", "ttadv111", "ttadv140", "ttadv330", "ttadv331", "ttadv332", "ttadv333",
                        "ttadv334", "ttadv335", "ttadv341"})
    if (!ddtable(t)) {
      fprintf(stderr, "lanmor_report: table %s is not in the dictionary of %s (build the test installation)\n", t,
              from.c_str());
      exit(1);
    }
  // The generator reports on standard error; the sanitizers and the fuzzer
  // keep the real one (descriptor 2 is untouched).
  if (FILE* quiet = fopen("/dev/null", "w")) stderr = quiet;
}

// ---- reading the input ---------------------------------------------------------------

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool more() const { return at_ < n_; }
  unsigned byte() { return at_ < n_ ? p_[at_++] : 0; }
  unsigned upto(unsigned n) { return n ? byte() % n : 0; }  // 0 .. n-1
  int small(int lo, int hi) { return lo + int(upto(unsigned(hi - lo + 1))); }
  template <size_t N>
  const char* pick(const char* const (&v)[N]) {
    return v[upto(N)];
  }
  // A text of at most max bytes, either from the words given or from the input.
  template <size_t N>
  std::string text(const char* const (&words)[N], size_t max) {
    const unsigned how = byte();
    if (how < 200) return words[how % N];
    std::string s;
    for (size_t k = upto(unsigned(max + 1)); k > 0 && more(); k--) s += char(byte());
    return s;
  }
  std::string bytes(size_t n) {
    std::string s;
    for (; n > 0 && more(); n--) s += char(byte());
    return s;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

// Texts of the fuzzer never hold the end marker of the generated text lines.
std::string clean(std::string s) {
  for (size_t at; (at = s.find("REP_TEXT")) != std::string::npos;) s[at + 7] = 'X';
  return s;
}

const char* const kFields[] = {"cust", "amnt", "qty", "name", "city", "note", "kind", "tdsls040.city",
                               "tdsls040.orno", "tdsls040.cost", "x"};
const char* const kDomains[] = {"code", "amnt", "rate", "qty", "name", "city", "note", "mbname", "mbcity",
                                "text", "kset", "stat", "time", "vtype", "day", "comb", "nokind", "none"};
const char* const kExprs[] = {"amnt", "qty", "cust", "name", "city", "qty(2)", "tdsls040.orno", "tdsls040.city",
                              "amnt * 2", "a?b", "x", "\"q\"", "f(g(h)", "day"};
const char* const kConds[] = {"", "$$ > 0", "amnt > 1", "$$", "1", "qty <> 0 and $$ < 9"};
const char* const kFormats[] = {"", "%6.2f", "%u %U", "ABC", "%D(x)", "%s"};
const char* const kLabels[] = {"lbamnt", "lbtot", "tdsls040.city", "tdsls040.orno", "nolabel"};
const char* const kTexts[] = {"", "Amount", "Net%amount", "a%%b%c%d", "\"quoted\"", "  spaced  "};
const char* const kVers[] = {"B61O", "B61 ", "B62O"};
const char* const kReles[] = {"a7", "  ", "b1"};
const char* const kCusts[] = {"std1", "    ", "cus2"};

// The report key: mostly the report's own, sometimes another report's.
Row keyed(Reader& in, const std::string& table) {
  Row r(table);
  const unsigned k = in.upto(8);
  if (table != "ttadv332") r.s("clan", k == 6 ? "9" : "2");
  r.s("cpac", "td").s("vers", "B61O").s("rele", "a7").s("cust", "std1").s("cmod", "sls");
  r.s("crep", k == 7 ? "rpt000002" : "rpt000001");
  return r;
}

// A layout type: mostly one of the seven, sometimes none.
int layout_type(Reader& in) {
  const int t = in.small(0, 15);
  return t <= 7 ? t : t <= 13 ? t - 7 : 8;
}

// The type, field and number of a layout.
struct layout_key {
  int type;
  std::string field;
  int number;
};

// A layout part: mostly of a layout made before, else of any layout.
Row layout_part(Reader& in, const std::string& table, const std::vector<layout_key>& made) {
  Row r = keyed(in, table);
  layout_key k;
  if (!made.empty() && in.upto(4) != 0)
    k = made[in.upto(unsigned(made.size()))];
  else
    k = {layout_type(in), in.upto(3) ? "" : in.pick(kFields), in.small(0, 4)};
  r.n("layt", k.type).s("fldn", k.field).n("rseq", k.number);
  return r;
}

// Packed segments: mostly well formed, sometimes without the end mark, with a
// bad head or text, or any bytes.
std::string layo(Reader& in) {
  const unsigned how = in.upto(8);
  if (how == 7) return in.bytes(260);
  std::string out;
  for (int n = in.small(0, 4); n > 0; n--) {
    out += char(in.small(1, 6));      // row
    out += char(in.small(0, 90));     // column
    std::string t = clean(in.text(kTexts, 24));
    out += char(t.size());
    static const int attrs[] = {0x8B, 0x8B, 0x8B, 0x8C, 0x8F, 0x98, 0x8D, 0x20, 0x00};
    out += char(attrs[in.upto(9)]);
    out += t;
  }
  if (how != 6) out += char(0xFF);
  return out;
}

// The number of segments of one text row, plain and in a character format, as
// the generator reads them: up to the end mark or the end of the column; none
// counts for a row that holds one that cannot be a segment (the generation
// then has a counted error).
struct counts {
  int plain = 0, formatted = 0;
  bool bad = false;
};
counts segments_held(const std::string& column) {
  counts c;
  std::string v = column;
  v.resize(260, ' ');
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  for (size_t at = 0; at < v.size() && p[at] != 0xFF;) {
    if (at + 4 > v.size() || p[at] == 0 || at + 4 + p[at + 2] > v.size()) {
      c.bad = true;
      break;
    }
    const int f = int(p[at + 3]) - 0x8B;
    if (f < 0 || (f != 0 && f != 1 && f != 4 && f != 5 && f != 8 && f != 9 && f != 12 && f != 13)) {
      c.bad = true;
      break;
    }
    (f == 0 ? c.plain : c.formatted)++;
    at += 4 + p[at + 2];
  }
  return c;
}

// What one input builds: the rows, kept for the count of the segments.
struct report_rows {
  std::vector<Row> layouts;  // ttadv331
  std::vector<Row> texts;    // ttadv335
  std::vector<layout_key> keys;  // of the layouts
};

void add_fixed(Reader& in) {
  fake_tdb::add(Row("ttaad110").s("clan", "2").n("bidi", in.upto(4) == 0));
  fake_tdb::add(Row("ttaad110").s("clan", "9").n("bidi", 1));
  Row tree("ttadv111");
  tree.s("cpac", "td").s("vers", "B61O").s("rele", "a7").s("cust", "std1");
  const int depth = in.small(0, 3);
  tree.n("tdep", depth);
  for (int i = 1; i <= depth; i++) tree.s("tver", in.pick(kVers), i).s("trel", in.pick(kReles), i).s("tcus", in.pick(kCusts), i);
  fake_tdb::add(tree);
  Row report("ttadv330");
  report.s("clan", "2").s("cpac", "td").s("vers", "B61O").s("rele", "a7").s("cust", "std1").s("cmod", "sls");
  report.s("crep", "rpt000001").s("lanl", " ").s("desc", clean(in.text(kTexts, 40)));
  report.n("scpt", in.upto(2)).n("wlen", in.small(0, 200)).n("bmrg", in.small(-3, 5)).n("tmrg", in.small(-3, 5));
  report.n("fmrg", in.small(-3, 5)).n("lmrg", in.small(-3, 5)).n("font", in.upto(4)).n("oblf", in.upto(3));
  report.n("nrlb", in.upto(3)).s("rtim", in.upto(4) ? "" : "r.times");
  fake_tdb::add(report);
  fake_tdb::add(Row("ttadv341").n("dumm", 1).n("upre", in.upto(2)));
  // One input field that is always good: a report needs one.
  fake_tdb::add(Row("ttadv332").s("cpac", "td").s("vers", "B61O").s("rele", "a7").s("cust", "std1").s("cmod", "sls")
                    .s("crep", "rpt000001").n("srto", 0).s("fldn", "qty").s("pacd", "rp").s("cdom", "qty").n("srtm", 1));
}

void add_row(Reader& in, report_rows& rows, int& fields) {
  static const int kinds[] = {0, 1, 1, 2, 2, 2, 3, 3, 4, 5, 5, 6, 7};
  switch (kinds[in.upto(sizeof kinds / sizeof kinds[0])]) {
    case 0: {  // an input field
      if (fields >= 40) return;
      fields++;
      Row r = keyed(in, "ttadv332");
      r.n("srto", in.upto(50)).s("fldn", in.pick(kFields)).s("pacd", in.upto(8) ? "rp" : "tt");
      r.s("cdom", in.pick(kDomains)).n("dept", in.upto(4)).n("srtm", in.small(0, 5));
      fake_tdb::add(r);
      return;
    }
    case 1: {  // a layout
      Row r = keyed(in, "ttadv331");
      const layout_key k{layout_type(in), in.upto(3) ? "" : in.pick(kFields), in.small(0, 4)};
      r.n("layt", k.type).s("fldn", k.field).n("rseq", k.number);
      rows.keys.push_back(k);
      r.s("outc", clean(in.text(kConds, 20))).n("mcol", in.upto(3)).n("page", in.upto(3)).n("rows", in.small(0, 6));
      r.n("need", in.upto(3)).n("cols", in.small(0, 150)).n("font", in.upto(3));
      fake_tdb::add(r);
      rows.layouts.push_back(r);
      return;
    }
    case 2: {  // a text row
      Row r = layout_part(in, "ttadv335", rows.keys);
      r.n("sequ", in.upto(4)).raw("layo", layo(in));
      fake_tdb::add(r);
      rows.texts.push_back(r);
      return;
    }
    case 3: {  // a print expression
      Row r = layout_part(in, "ttadv334", rows.keys);
      r.n("sequ", in.upto(6)).s("pexp", clean(in.text(kExprs, 30))).s("pcon", clean(in.text(kConds, 20)));
      r.s("agge", clean(in.text(kConds, 20))).n("aggf", in.small(0, 7)).n("supp", in.upto(3));
      r.s("sfld", in.upto(2) ? "" : in.pick(kFields)).n("link", in.upto(3)).s("difo", clean(in.text(kFormats, 10)));
      r.s("dcex", in.upto(4) ? "" : "lang$").n("adju", in.upto(6)).n("plen", in.small(0, 40));
      r.n("xpos", in.small(0, 90)).n("ypos", in.small(0, 6)).n("cfbo", in.upto(2)).n("cfre", in.upto(2));
      r.n("cful", in.upto(2)).n("colr", in.upto(10)).n("pf", in.upto(3)).n("bc", in.upto(3));
      r.n("tmin", in.upto(4)).n("tmax", in.upto(4)).s("pacd", "rp").s("cdom", in.pick(kDomains));
      fake_tdb::add(r);
      return;
    }
    case 4: {  // a special or a label
      Row r = layout_part(in, "ttadv333", rows.keys);
      r.n("sequ", in.upto(6)).n("spec", in.small(1, 8)).n("xpos", in.small(0, 90)).n("ypos", in.small(0, 6));
      r.n("plen", in.small(0, 40)).n("cfbo", in.upto(2)).n("cfre", in.upto(2)).n("cful", in.upto(2));
      r.n("colr", in.upto(10)).s("clab", in.pick(kLabels)).n("lhgt", in.upto(5)).n("ficf", in.upto(3));
      r.n("adjr", in.upto(6)).n("mult", in.upto(3));
      fake_tdb::add(r);
      return;
    }
    case 5: {  // a label text
      Row r("ttadv140");
      r.s("clan", in.upto(4) ? "2" : "9").s("cpac", "td").s("clab", in.pick(kLabels)).n("lhgt", in.upto(5));
      r.n("leng", in.upto(45)).s("vers", in.pick(kVers)).s("rele", in.pick(kReles)).s("cust", in.pick(kCusts));
      r.s("desc", clean(in.text(kTexts, 40))).n("expi", in.upto(4));
      fake_tdb::add(r);
      return;
    }
    case 6: {  // an input field of another kind
      if (fields >= 40) return;
      fields++;
      Row r = keyed(in, "ttadv332");
      r.n("srto", in.upto(50)).s("fldn", in.pick(kFields)).s("pacd", "rp").s("cdom", in.pick(kDomains));
      r.n("srtm", in.small(1, 4));
      fake_tdb::add(r);
      return;
    }
    default: {  // another report row or language
      Row r = keyed(in, "ttadv330");
      r.s("lanl", " ").n("wlen", in.small(0, 100));
      fake_tdb::add(r);
      return;
    }
  }
}

// The segments that the layouts of the report read: the text rows of each
// layout row of the report (a type of 1 to 7), numbers 1 and up.
counts expected(const report_rows& rows) {
  auto same = [](const Row& a, const Row& b, std::initializer_list<const char*> cols) {
    for (const char* c : cols)
      if (a.column(c) != b.column(c)) return false;
    return true;
  };
  counts total;
  for (const Row& l : rows.layouts) {
    const int type = uint8_t(l.column("layt")[0]);
    if (l.column("clan") != "2" || l.column("crep") != "rpt000001" || type < 1 || type > 7) continue;
    // The layouts are read from type 1, no field, number 1 on (a layout of
    // type 0 is refused, and the run then has a counted error).
    const std::string rseq = l.column("rseq");
    if (type == 1 && l.column("fldn") == std::string(17, ' ') && int16_t(uint8_t(rseq[0]) << 8 | uint8_t(rseq[1])) < 1)
      continue;
    for (const Row& t : rows.texts) {
      if (!same(l, t, {"clan", "crep", "layt", "fldn", "rseq"}) || uint8_t(t.column("sequ")[0]) < 1) continue;
      const counts c = segments_held(t.column("layo"));
      total.plain += c.plain;
      total.formatted += c.formatted;
      total.bad = total.bad || c.bad;
    }
  }
  return total;
}

// The text lines written: every one ends in ", REP_TEXT) | ", after the end of
// its character format.
counts written(const std::string& code) {
  counts c;
  for (size_t at = 0; (at = code.find(", REP_TEXT) | ", at)) != std::string::npos; at++) {
    if (at >= 6 && code.compare(at - 6, 6, "cf$(0)") == 0)
      c.formatted++;
    else
      c.plain++;
  }
  return c;
}

std::string contents(STREAM* s) {
  sflush(s);
  unsigned char* data = nullptr;
  int32_t len = 0;
  if (getByteArrayProperties(s, &data, &len) != 0 || !data) return {};
  return std::string(reinterpret_cast<char*>(data), size_t(len));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  Reader in(data, size);
  const size_t script_length = (in.byte() << 8 | in.byte()) % 2048;
  std::string script_text = clean(in.bytes(script_length));
  if (FILE* f = fopen(script_file.c_str(), "wb")) {
    fwrite(script_text.data(), 1, script_text.size(), f);
    fclose(f);
  }

  fake_tdb::reset();
  lm_init();
  lm.out = sopenVariableByteArray("w", 0, 0);
  lm.cs = sopenVariableByteArray("w", 0, 0);
  lm.ca = sopenVariableByteArray("w", 0, 0);
  strcpy(lm.repcode, kCode);
  strcpy(lm.outname, "out.4gl");
  snprintf(lm.vrc, LM_VRCLEN, "%.12s", kCode + 1);
  lm_init_hashtab();
  add_fixed(in);
  report_rows rows;
  int fields = 0;
  while (in.more()) add_row(in, rows, fields);

  // Far from the limit of counted errors, which ends the process.
  const int32_t base = INT32_MIN / 2;
  lm.errcount = base;
  open_database();
  search_report_and_script();
  read_release_tree_for_the_labels();
  pass_control();
  close_database();
  const bool clean_run = lm.errcount == base;
  const std::string code = contents(lm.cs);
  if (clean_run) {
    const counts want = expected(rows), got = written(code);
    // A run without errors read no row that cannot be segments, and wrote
    // exactly the segments of its text rows.
    if (want.bad || want.plain != got.plain || want.formatted != got.formatted) abort();
  }
  lm_free();
  fake_tdb::reset();
  return 0;
}
