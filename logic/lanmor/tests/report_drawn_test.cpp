// Definitions drawn at random: input fields of every domain type, table
// columns, arrays, sort modes and orders, break layouts and the report's
// options. Each whole generation is checked against a model that reads the
// rows: the table and extern declarations, the sort function with its sort
// call, the field table, the sort file's write and read, the report pool, the
// break control, the befores and afters, the control variables and the general
// initialisations. LANMOR_DRAWN_DEFINITIONS sets the number of draws (300 by
// default), LANMOR_DRAWN_SEED the first seed.
#include <stdarg.h>

#include <algorithm>
#include <random>

#include "report_testing.h"

namespace {

using namespace report_testing;

// A domain of the test dictionary: its name, kind (i integer, date,
// enumerate or set; f float or double; s string; m multibyte string), length.
struct domain {
  const char* name;
  char kind;
  int length;
};
const domain kDomains[] = {{"rpqty", 'i', 0},  {"rpamnt", 'f', 0},     {"rprate", 'f', 0},
                           {"rpcode", 's', 10}, {"rpname", 's', 30},    {"rpmbname", 'm', 20},
                           {"rpday", 'i', 0},   {"rpstat", 'i', 0},     {"rpkset", 'i', 0}};
const domain kCity = {"rpcity", 's', 12};
// The columns of tdsls040 with their domains (an index into kDomains, -1 kCity).
const struct {
  const char* name;
  int domain;
} kColumns[] = {{"city", -1}, {"cost", 1}, {"name", 4}, {"odat", 6}, {"orno", 0}, {"stat", 7}};

std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

struct input_field {
  std::string name;
  const domain* dom;
  int depth, srto, srtm;
  bool table;
  bool before = false, after = false;  // a break layout that counts
  int recpos = 0, sortno = 0;
  bool numeric() const { return dom->kind == 'i' || dom->kind == 'f'; }
  bool text() const { return dom->kind == 's' || dom->kind == 'm'; }
};

class Drawn : public Report {};

TEST_F(Drawn, ProgramsHoldWhatTheRowsSay) {
  const char* count = getenv("LANMOR_DRAWN_DEFINITIONS");
  const char* seed = getenv("LANMOR_DRAWN_SEED");
  const int draws = count ? atoi(count) : 300;
  std::mt19937 rng(seed ? unsigned(atoi(seed)) : 1u);
  auto draw = [&](int n) { return int(rng() % unsigned(n)); };
  int mismatches = 0;
  for (int d = 0; d < draws; d++) {
    Report::SetUp();
    const int bmrg = draw(9) - 3, tmrg = draw(9) - 3, nrlb = draw(4);
    fake_tdb::add(report()
                      .n("wlen", draw(200))
                      .n("bmrg", bmrg)
                      .n("tmrg", tmrg)
                      .n("fmrg", draw(9) - 3)
                      .n("nrlb", nrlb)
                      .n("lmrg", draw(5)));
    std::vector<input_field> fields;
    std::vector<int> orders(60);
    for (int i = 0; i < 60; i++) orders[size_t(i)] = i;
    std::shuffle(orders.begin(), orders.end(), rng);
    bool column_used[6] = {};
    const int nfields = 1 + draw(12);
    for (int i = 0; i < nfields; i++) {
      input_field f{};
      f.srto = orders[size_t(i)];
      const int c = draw(6);
      f.table = draw(4) == 0 && !column_used[c];
      if (f.table) {
        column_used[c] = true;
        f.name = std::string("tdsls040.") + kColumns[c].name;
        f.dom = kColumns[c].domain < 0 ? &kCity : &kDomains[kColumns[c].domain];
        f.depth = 0;
      } else {
        f.name = format("f%c%d", 'a' + draw(26), i);
        f.dom = &kDomains[draw(9)];
        f.depth = draw(3) ? 0 : 1 + draw(3);
      }
      f.srtm = f.depth > 1 ? 1 : 1 + draw(4);
      Row r("ttadv332");
      r.s("cpac", "td").s("vers", "B61O").s("rele", "a7").s("cust", "std1").s("cmod", "sls").s("crep", "rpt000001");
      r.s("fldn", f.name).n("srto", f.srto).n("srtm", f.srtm).n("dept", f.depth);
      // A table column's domain is the dictionary's, whatever the row says.
      if (f.table)
        r.s("pacd", "xx").s("cdom", "nosuch");
      else
        r.s("pacd", std::string(f.dom->name).substr(0, 2)).s("cdom", std::string(f.dom->name).substr(2));
      fake_tdb::add(r);
      if (f.depth == 0) f.depth = 1;
      fields.push_back(f);
    }
    // Index 2: sort order, then name.
    std::sort(fields.begin(), fields.end(), [](const input_field& a, const input_field& b) {
      return a.srto != b.srto ? a.srto < b.srto : a.name < b.name;
    });
    for (input_field& f : fields) {
      if (draw(3) == 0) {
        fake_tdb::add(layout(3, 1, 1, 80, f.name));
        f.before = f.srtm != 1;
      }
      if (draw(3) == 0) {
        fake_tdb::add(layout(5, 1, 1, 80, f.name));
        f.after = f.srtm != 1;
      }
    }
    fake_tdb::add(layout(4, 1));

    // The model.
    int extra = 0, reclen = 0, sortcount = 0, lastsort = 0;
    bool external_sort = false, table_declared = false;
    std::string tables, externs, sort_function;
    std::vector<const input_field*> sorted;
    for (size_t i = 0; i < fields.size(); i++) {
      input_field& f = fields[i];
      f.recpos = int(i) + 1 + extra;
      extra += f.depth - 1;
      const int bytes = f.numeric() ? (f.dom->kind == 'i' ? 12 : 30)
                                    : f.dom->kind == 's' ? f.dom->length + 1 : (f.dom->length + 1) * 4;
      reclen += bytes * f.depth;
      if (f.table && !table_declared) {
        tables += "\ttable\tttdsls040\n";
        table_declared = true;
      }
      if (!f.table)
        externs += f.depth > 1 ? format("\textern\tdomain\t%s\t%s(%d)\n", f.dom->name, f.name.c_str(), f.depth)
                               : format("\textern\tdomain\t%s\t%s\n", f.dom->name, f.name.c_str());
      if (f.srtm == 1) continue;
      if (++sortcount == 1) sort_function += "\nfunction extern r.sort()\n{\n";
      sort_function += format("\tr.sorttab(%d) = %d\n", sortcount, int(i) + 1);
      f.sortno = sortcount;
      sorted.push_back(&f);
      if (f.srtm != 4) {
        external_sort = true;
        lastsort = sortcount;
      }
    }
    const int values = int(fields.size()) + extra;
    if (external_sort) {
      std::string keys;
      for (int k = 0; k < lastsort; k++) {
        const input_field& f = *sorted[size_t(k)];
        keys += format(" +%d%s%s -%d", f.recpos - 1, f.srtm == 3 ? "r" : "", f.numeric() ? "n" : "", f.recpos);
      }
      keys += format(" +%dn -%d", values, values + 1);
      sort_function += "\te = run.tolm.prog( \"sort\", \"-t\x02 " + keys +
                       " \" & r.datafile$ & \" -o \" & r.datafile$, RP_WAIT )\n";
    }
    int maxlevel = 0, befores = 0, afters = 0;
    std::string fieldtab;
    for (size_t i = 0; i < fields.size(); i++) {
      const input_field& f = fields[i];
      if (f.before || f.after) maxlevel = std::max(maxlevel, f.sortno);
      if (f.before) fieldtab += format("\tr.fieldtab(%d,1) = %d\n", int(i) + 1, ++befores);
      if (f.after) fieldtab += format("\tr.fieldtab(%d,2) = %d\n", int(i) + 1, ++afters);
    }
    std::string write = "\nfunction\textern r.write.seq.file()\n{\n";
    std::string read = "\nfunction extern r.read.seq.file()\n{\n";
    std::string pool = "\nfunction extern r.init.pool()\n{\n\thandle.report.pool(R_POOL_INIT,parent,r.get.tbl";
    if (external_sort) {
      write += "\te = seq.puts(concat$(\"\x02\",\n";
      std::string conversions, targets;
      for (const input_field& f : fields)
        for (int j = 1; j <= f.depth; j++) {
          if (f.depth == 1) {
            write += "\t\t" + f.name + ",\n";
            targets += ",\n\t\t\t" + f.name;
          } else {
            const char* element = f.text() ? "%s(1,%d)" : "%s(%d)";
            write += "\t\t" + format(element, f.name.c_str(), j) + ",\n";
            targets += ",\n\t\t\t" + format(element, f.name.c_str(), j);
          }
          conversions += std::string(f.text() ? "%s" : f.dom->kind == 'f' ? "%f" : "%d") + "\x02";
        }
      write += "\t\tr.reccount),r.lfn)\n\tr.reccount = r.reccount + 1\n";
      read += format("\tlong scan.ret\n\n\te = seq.gets(r.recbuf$,%d,r.lfn)\n\n", reclen) +
              "\tif ( not e ) then\n\t\tscan.ret = string.scan(r.recbuf$,\n\t\t\"" + conversions + "\"" + targets +
              "\t)\n" + format("\tif ( scan.ret <> %d ) then\n\n", values) +
              format("\t\t\tmessage(\"Error in reading sort file record: %%d fields scanned, %d expected\",scan.ret)\n\n",
                     values) +
              "\t\t\te = eendfile\n\t\tendif\n\tendif\n";
    }
    write += "}\n";
    read += "}\n";
    for (const input_field& f : fields) pool += ",\n\t\t" + f.name;
    pool += ")\n}\n";
    const bool breaks = befores || afters;
    std::string break_control, cases;
    if (sortcount && breaks) {
      break_control = "\nfunction extern r.break.control()\n{\n";
      for (int i = 1; i <= maxlevel; i++)
        break_control += format("\tif (changed(%s)) then\n\t\tr.change.no = %d\n\t\tr.execute.breaks()\n\t\treturn\n\tendif\n",
                                sorted[size_t(i - 1)]->name.c_str(), i);
      if (sortcount > maxlevel) {
        break_control += "\tif ( lattr.autoreset ) then\n";
        for (int i = maxlevel + 1; i <= sortcount; i++)
          break_control += format("\t\tif (changed(%s)) then\n\t\t\tr.reset.detail(%d)\n\t\t\treturn\n\t\tendif\n",
                                  sorted[size_t(i - 1)]->name.c_str(), i);
        break_control += "\tendif\n";
      }
      break_control += "}\n";
      for (int after = 0; after < 2; after++) {
        if (!(after ? afters : befores)) continue;
        cases += after ? "\nfunction extern r.afters()\n{\n\ton case r.fieldtab(r.sorttab(r.aft.no),2)\n"
                       : "\nfunction extern r.befores()\n{\n\ton case r.fieldtab(r.sorttab(r.bef.no),1)\n";
        int n = 0;
        for (const input_field& f : fields)
          if (after ? f.after : f.before)
            cases += format("\tcase %d:\n\t\tr.s.%s.%s()\n\t\tbreak\n", ++n, after ? "after" : "before", f.name.c_str());
        cases += "\tendcase\n}\n";
      }
    }
    std::vector<std::pair<std::string, std::string>> want = {
        {"declarations",
         "|* Report writer control variables\n\t|************************************************************\n\n" +
             tables + "\n\t|* Extern input fields (not dd)\n" + externs + "\n"},
        {"sort file write", write},
        {"sort file read", read},
        {"pool", pool},
        {"control variables", "\t#pragma\tnowarnings\n" + (sortcount ? format("\tlong\tr.sorttab(%d)\n", sortcount) : "") +
                                  (external_sort ? format("\tstring\tr.recbuf$(%d)\n", reclen) : "") +
                                  "\t#include <tic_lanmor>\n"},
    };
    for (const std::string& line :
         {format("\tR_MULTICOL_COUNT\t= %d\n", nrlb), format("\tr.bottom.mrg\t= %d\n", std::max(bmrg, 0)),
          format("\tr.top.mrg\t\t= %d\n", std::max(tmrg, 0)), format("\tr.head.line\t= %d\n", std::max(tmrg, 0) + 1),
          format("\tr.sortcount\t= %d\n", sortcount), format("\tt_r_befn\t\t= %d\n", befores ? 4 : 0),
          format("\tt_r_aftn\t\t= %d\n", afters ? 16 : 0), format("\tt_r_cbreaks\t= %d\n", breaks ? 8192 : 0),
          format("\tt_r_to_sort\t= %d\n", external_sort ? 16384 : 0), format("\tt_r_sortcount\t= %d\n", sortcount),
          format("\talloc.mem( r.get.tbl, %d, 3 )\n", int(fields.size())),
          format("\talloc.mem( r.fieldtab, %d, 3 )\n", int(fields.size()))})
      want.push_back({"initialisation", line});
    if (sortcount) {
      want.push_back({"sort function", sort_function});
      want.push_back({"field table", (external_sort ? "\t\tendcase\n\tendif\n" : "") + fieldtab + "\treturn\n}\n\n"});
    }
    if (!break_control.empty()) want.push_back({"break control", break_control});
    if (!cases.empty()) want.push_back({"befores and afters", cases});

    start();
    const std::string err = testsupport::stderr_of([] { pass_control(); });
    const std::string program = decl() + code();
    std::string missing;
    for (const auto& [what, text] : want)
      if (program.find(text) == std::string::npos) missing += "\n--- " + what + ":\n" + text;
    if (!sortcount && program.find("r.sort()") != std::string::npos) missing += "\n--- a sort function without sort items";
    if (break_control.empty() && program.find("r.break.control()") != std::string::npos)
      missing += "\n--- a break control without breaks";
    if (!err.empty() || lm.errcount != 0 || !missing.empty()) {
      if (++mismatches <= 3)
        ADD_FAILURE() << "draw " << d << ": " << err << "errors " << lm.errcount << ", not in the program:" << missing
                      << "\n--- the program:\n"
                      << program;
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << draws << " draws";
}

}  // namespace
