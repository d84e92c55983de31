// Fixture builder: writes the dictionary of the test installation at build time
// from the declarative description dictionary.txt (its header gives the syntax):
//
//   dict/d<pkg>.pd/d<pkg>.pd[.new]     domain files
//   dict/d<tttttt>/d<table>[.new]     table files
//   lib/tabledef<release>             the table-to-driver map
//   lib/ipc_info                      the driver's lines ("@TOOLS@" in a line
//                                     becomes the tools directory given)
//   dict/layout.txt                   the layout the loader must produce for each
//                                     table that loads: offsets, lengths, depths,
//                                     types, flags, keys
//
// Usage: mkdict <description> <installation directory> <release> <tools directory>
//
// The files are written by this program's own line writer, and the layout is
// computed here from the description, independently of the dictionary library.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One constant of a domain, from a "const" line: its number, printed in three digits in the domain
// file, its keyword and the texts split from one '|'-separated word.
struct Const {
  int number;
  std::string keyword;
  std::vector<std::string> descs;
};

// A domain as read from a "domain" line; code and length come from the first letter of type when
// the line is read, and a "cl" attribute replaces the length.
struct Domain {
  std::string name;
  std::string type;  // letter and languages
  std::vector<std::pair<std::string, std::string>> subs;  // tag, value in file order
  std::vector<Const> consts;
  int length = 0;
  int code = 0;
};

struct Package {
  std::string code;
  bool is_new = false;
  std::vector<Domain> domains;
};

// A column record: a "col" line names a domain, a "comb" line lists parts, and a "marker" line
// sets both combined and marker with neither parts nor domain. Following "ref" lines fill refs and
// following "raw" lines fill raw_after.
struct Column {
  std::string name;  // column part
  std::string domain;  // full domain name, empty for combined
  std::vector<std::string> parts;  // combined
  bool combined = false, marker = false;
  int depth = 0;
  std::string def;
  bool def_before_name = false, db = false, fmark = false;
  struct Ref {
    std::string target, refm, rf;
  };
  std::vector<Ref> refs;
  std::vector<std::string> raw_after;  // raw lines behind the column's sub-records
};

// A key from a "key" line; parts hold column names as written, qualified through full() when
// output.
struct Key {
  int number = 0;
  std::string a, du, kl;
  std::vector<std::string> parts;
};

// A table as read; lgroups, acols and scols hold column names as written, and each is qualified
// through full() when the table file or layout is built.
struct Table {
  std::string name;
  bool is_new = false, fails = false, dsection = false;
  std::string refu, refd;
  std::vector<Column> cols;
  std::vector<Key> keys;
  std::vector<std::vector<std::string>> lgroups;
  std::vector<std::string> acols, scols;
  std::vector<std::pair<std::string, std::string>> incoming;
  std::vector<std::string> raw_head;  // raw lines before any column (the table has no F section)
};

// Filled by read_description and read by main; read_description keeps pointers into packages and
// tables, so pushing onto them can move the elements those pointers see.
std::vector<Package> packages;
std::vector<Table> tables;
std::vector<std::string> tabledef, ipcinfo;

[[noreturn]] void fail(const std::string& why) {
  fprintf(stderr, "mkdict: %s\n", why.c_str());
  exit(1);
}

// Undoes the escapes that let a text sit in one whitespace-free word: "\_" becomes a space and
// "\xHH" the byte with hex value HH, so "A\_B\x41" gives "A BA". Any other backslash is copied
// unchanged.
std::string text(const std::string& t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '_') {
      out += ' ';
      ++i;
    } else if (t[i] == '\\' && i + 3 < t.size() && t[i + 1] == 'x') {
      out += char(strtol(t.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += t[i];
    }
  }
  return out;
}

// Creates each directory on the way to the file but not the last component, which is the file
// itself; starting at index 1 skips the root of an absolute path, and directories that already
// exist are accepted.
void make_dirs(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') {
      std::string d = path.substr(0, i);
      if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) fail("cannot create " + d);
    }
}

// Writes under path + ".tmp" and renames, so the target never holds a partly written body; any
// failing step ends the program.
void write_file(const std::string& path, const std::string& body) {
  make_dirs(path);
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f || fwrite(body.data(), 1, body.size(), f) != body.size() || fclose(f) != 0) fail("cannot write " + path);
  if (rename(tmp.c_str(), path.c_str()) != 0) fail("cannot rename " + tmp);
}

// One sub-record line: ':', the tag in five characters, the value.
std::string sub(const std::string& tag, const std::string& value) {
  std::string t = tag;
  // Shorter tags are padded and longer ones cut to five, so sub("N", "X") gives ":N    X" and a
  // newline.
  t.resize(5, ' ');
  return ":" + t + value + "\n";
}

// Name fields of 17 characters.
std::string fields(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string f = names[i];
    // The last name stays unpadded; the others are padded or cut to 17, so {"T.A", "T.B"} gives
    // "T.A", 14 spaces, then "T.B".
    if (i + 1 < names.size()) f.resize(17, ' ');
    out += f;
  }
  return out;
}

// A name with a dot counts as qualified; any other gets the table name and a dot in front, so
// column "X" of table "T" becomes "T.X".
std::string full(const Table& t, const std::string& col) { return col.find('.') != std::string::npos ? col : t.name + "." + col; }

// Declared ahead because read_included and read_description call each other.
void read_description(const char* path);

// "include FILE": a further description, named relative to the including one.
void read_included(const char* including, const std::string& name) {
  std::string p = including;
  // With no slash in the including path the name is used as given, so it resolves against the
  // working directory.
  size_t slash = p.rfind('/');
  read_description((slash == std::string::npos ? name : p.substr(0, slash + 1) + name).c_str());
}

// Reads one description line by line; the first word picks the record, the other words are its
// arguments, and blank lines and lines starting with '#' are skipped. Records such as domain, col,
// ref or key attach to the last package or table opened in this same file since its last include.
void read_description(const char* path) {
  std::ifstream in(path);
  if (!in) fail(std::string("cannot read ") + path);
  std::string line;
  Package* pkg = nullptr;
  Table* tab = nullptr;
  int no = 0;
  while (std::getline(in, line)) {
    ++no;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string w;
    ls >> w;
    std::string rest;
    std::getline(ls, rest);
    // rest is the line after the first word with one separating space removed, so raw, tabledef
    // and ipcinfo keep any further spacing exactly.
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    std::istringstream rs(rest);
    std::vector<std::string> a;
    for (std::string x; rs >> x;) a.push_back(x);
    // Stops with the line number when fewer than n words follow the first word.
    auto need = [&](size_t n) {
      if (a.size() < n) fail("line " + std::to_string(no) + ": too few words");
    };
    if (w == "include") {
      need(1);
      read_included(path, a[0]);
      // The included file may push onto packages and tables, which can move their elements, so
      // both pointers are dropped; records after an include need a new package or table line
      // first.
      pkg = nullptr;
      tab = nullptr;
    } else if (w == "package") {
      need(1);
      // Only "new" as the second word marks the package; any other word there is ignored.
      packages.push_back({a[0], a.size() > 1 && a[1] == "new", {}});
      pkg = &packages.back();
    } else if (w == "domain") {
      need(2);
      if (!pkg) fail("domain outside a package");
      Domain d;
      d.name = a[0];
      d.type = a[1];
      // The first letter's 1-based position in letters is the code and the matching entry of
      // lengths the length: type "l" gives code 3 and length 4, "d" gives code 5 and length 8. An
      // unknown letter gives code 0 and length 0.
      static const std::string letters = "bilfdstkuvepcm";
      static const int lengths[] = {1, 2, 4, 4, 8, 0, 4, 4, 4, 4, 1, 4, 0, 4};
      size_t at = letters.find(d.type[0]);
      d.code = at == std::string::npos ? 0 : int(at) + 1;
      d.length = at == std::string::npos ? 0 : lengths[at];
      // The remaining words are tag/value pairs, a trailing unpaired word is dropped, and "cl"
      // also sets the length, so "domain X l cl 6" has length 6.
      for (size_t i = 2; i + 1 < a.size(); i += 2) {
        d.subs.push_back({a[i], text(a[i + 1])});
        if (a[i] == "cl") d.length = atoi(a[i + 1].c_str());
      }
      pkg->domains.push_back(d);
    } else if (w == "const") {
      need(3);
      // "const 7 KEY one|two" gives number 7, keyword KEY and the texts "one" and "two"; empty
      // pieces between bars stay as empty texts. The constant goes to the last domain of the
      // current package.
      Const c{atoi(a[0].c_str()), a[1], {}};
      std::string descs = a[2];
      size_t s = 0;
      for (;;) {
        size_t bar = descs.find('|', s);
        c.descs.push_back(text(descs.substr(s, bar == std::string::npos ? std::string::npos : bar - s)));
        if (bar == std::string::npos) break;
        s = bar + 1;
      }
      pkg->domains.back().consts.push_back(c);
    } else if (w == "table") {
      need(1);
      Table t;
      t.name = a[0];
      // Options come in any order; refu and refd take the next word as value, and unknown words
      // are ignored.
      for (size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "new") t.is_new = true;
        else if (a[i] == "fails") t.fails = true;
        else if (a[i] == "dsection") t.dsection = true;
        else if (a[i] == "refu") t.refu = a[++i];
        else if (a[i] == "refd") t.refd = a[++i];
      }
      tables.push_back(t);
      tab = &tables.back();
    } else if (w == "col" || w == "comb" || w == "marker") {
      need(1);
      Column c;
      c.name = a[0];
      if (w == "col") {
        need(2);
        c.domain = a[1];
        // dep and def take the next word as value; unknown options are ignored.
        for (size_t i = 2; i < a.size(); ++i) {
          if (a[i] == "dep") c.depth = atoi(a[++i].c_str());
          else if (a[i] == "def") c.def = text(a[++i]);
          else if (a[i] == "defbeforename") c.def_before_name = true;
          else if (a[i] == "db") c.db = true;
          else if (a[i] == "f") c.fmark = true;
        }
      } else if (w == "comb") {
        c.combined = true;
        c.parts.assign(a.begin() + 1, a.end());
      } else {
        c.combined = c.marker = true;
      }
      tab->cols.push_back(c);
    } else if (w == "ref") {
      need(1);
      Column::Ref r{a[0], "", ""};
      // The remaining words are option/value pairs: "refm" sets refm, and any other option word
      // sets rf.
      for (size_t i = 1; i + 1 < a.size(); i += 2) (a[i] == "refm" ? r.refm : r.rf) = a[i + 1];
      tab->cols.back().refs.push_back(r);
    } else if (w == "key") {
      need(2);
      Key k;
      k.number = atoi(a[0].c_str());
      size_t i = 1;
      // Leading a/du/kl pairs are options; the first other word ends them, and it and all later
      // words are the parts, so "key 1 a X NAME CITY" has a = X and parts NAME and CITY.
      for (; i + 1 < a.size(); i += 2) {
        if (a[i] == "a") k.a = a[i + 1];
        else if (a[i] == "du") k.du = a[i + 1];
        else if (a[i] == "kl") k.kl = a[i + 1];
        else break;
      }
      k.parts.assign(a.begin() + long(i), a.end());
      tab->keys.push_back(k);
    } else if (w == "lgroup") {
      tab->lgroups.push_back(a);
    } else if (w == "acols") {
      tab->acols = a;
    } else if (w == "scols") {
      tab->scols = a;
    } else if (w == "incoming") {
      need(2);
      tab->incoming.push_back({a[0], a[1]});
    } else if (w == "raw") {
      // A raw line before the table's first column goes to the head, which keeps the table out of
      // the layout; after that it goes behind the last column's sub-records.
      if (tab->cols.empty())
        tab->raw_head.push_back(rest);
      else
        tab->cols.back().raw_after.push_back(rest);
    } else if (w == "tabledef") {
      tabledef.push_back(rest);
    } else if (w == "ipcinfo") {
      ipcinfo.push_back(rest);
    } else {
      fail("line " + std::to_string(no) + ": unknown word " + w);
    }
  }
}

// A full domain name is a two-character package code followed by the domain name, so "XYCOUNT"
// looks for COUNT in package XY. Packages not marked new are searched first, so their domain wins
// over a namesake in a new package; a match only in a new package is still returned.
const Domain* find_domain(const std::string& fullname) {
  for (const Package& p : packages)
    if (!p.is_new && fullname.compare(0, 2, p.code) == 0)
      for (const Domain& d : p.domains)
        if (d.name == fullname.substr(2)) return &d;
  for (const Package& p : packages)
    if (fullname.compare(0, 2, p.code) == 0)
      for (const Domain& d : p.domains)
        if (d.name == fullname.substr(2)) return &d;
  return nullptr;
}

// Writes one D record per domain: name (package code plus domain name), type, attributes in the
// order given and, when there are constants, a B sub-record with their count followed by one line
// per constant.
std::string domain_file(const Package& p) {
  std::string out;
  for (const Domain& d : p.domains) {
    out += "D\n";
    out += sub("N", p.code + d.name);
    out += sub("T", d.type);
    // Maps attribute words of the description to the tags written; an unknown word stops the
    // program only here, when the file is built.
    static const std::map<std::string, std::string> tags = {
        {"cl", "CL"}, {"co", "CO"}, {"div", "DIV"}, {"digv", "DIGV"}, {"diga", "DIGA"}, {"p", "P"},
        {"rn", "RN"}, {"a", "A"},   {"dm", "DM"},   {"l", "L"},       {"il", "IL"},     {"o", "O"},
        {"if", "IF"}, {"ra", "RA"}};
    for (const auto& s : d.subs) {
      auto t = tags.find(s.first);
      if (t == tags.end()) fail("unknown domain attribute " + s.first);
      out += sub(t->second, s.second);
    }
    if (!d.consts.empty()) {
      out += sub("B", std::to_string(d.consts.size()));
      for (const Const& c : d.consts) {
        char num[8];
        snprintf(num, sizeof num, "%03d", c.number);
        // Number 7, keyword KEY and texts "one" and "two" give the line " 007KEY~one~two".
        out += std::string(" ") + num + c.keyword;
        for (const std::string& s : c.descs) out += "~" + s;
        out += "\n";
      }
    }
  }
  return out;
}

std::string table_file(const Table& t) {
  std::string out = sub("H", "dictionary of " + t.name);
  if (!t.refu.empty()) out += sub("REFU", t.refu);
  if (!t.refd.empty()) out += sub("REFD", t.refd);
  for (const std::string& r : t.raw_head) out += r + "\n";
  if (t.dsection) out += "D\n" + sub("DX", "skipped") + "D\n";
  for (const Column& c : t.cols) {
    out += "F\n";
    // With defbeforename a DEF sub-record valued "lost" comes before N, besides any def given
    // later.
    if (c.def_before_name) out += sub("DEF", "lost");
    out += sub("N", full(t, c.name));
    if (!c.domain.empty()) out += sub("DO", c.domain);
    if (c.depth) out += sub("DEP", std::to_string(c.depth));
    if (!c.def.empty()) out += sub("DEF", c.def);
    if (c.db) out += sub("DB", "");
    if (c.fmark) out += sub("F", "");
    // Only non-marker combined columns list their qualified parts in a C sub-record; a marker gets
    // an empty T sub-record instead.
    if (c.combined && !c.marker) {
      std::vector<std::string> names;
      for (const std::string& p : c.parts) names.push_back(full(t, p));
      out += sub("C", fields(names));
    }
    if (c.marker) out += sub("T", "");
    for (const Column::Ref& r : c.refs) {
      out += sub("REFR", r.target);
      if (!r.refm.empty()) out += sub("REFM", r.refm);
      if (!r.rf.empty()) out += sub("RF", r.rf);
    }
    for (const std::string& r : c.raw_after) out += r + "\n";
  }
  for (const Key& k : t.keys) {
    out += "I\n" + sub("I", std::to_string(k.number));
    if (!k.a.empty()) out += sub("A", k.a);
    if (!k.du.empty()) out += sub("DU", k.du);
    std::vector<std::string> names;
    for (const std::string& p : k.parts) names.push_back(full(t, p));
    out += sub("KEYF", fields(names));
    if (!k.kl.empty()) out += sub("KEYL", full(t, k.kl));
  }
  for (const auto& g : t.lgroups) {
    std::vector<std::string> names;
    for (const std::string& p : g) names.push_back(full(t, p));
    out += "L\n" + sub("L", fields(names));
  }
  if (!t.incoming.empty()) {
    out += "R\n";
    for (const auto& in : t.incoming) {
      std::string name = in.first;
      // Each REFC value is the first word padded or cut to 17 characters followed by the second
      // word.
      name.resize(17, ' ');
      out += sub("REFC", name + in.second);
    }
  }
  if (!t.acols.empty()) {
    std::vector<std::string> names;
    for (const std::string& p : t.acols) names.push_back(full(t, p));
    out += "A\n" + sub("A", fields(names));
  }
  if (!t.scols.empty()) {
    std::vector<std::string> names;
    for (const std::string& p : t.scols) names.push_back(full(t, p));
    out += "S\n" + sub("S", fields(names));
  }
  return out;
}

// The layout the loader must produce.
struct LCol {
  std::string name;
  int offset = 0, length = 0, depth = 1, type = 0, flags = 0;
  std::vector<std::string> parts;
};

// Computes the loader's expected layout of one table: plain columns get consecutive offsets in
// declaration order, two implicit columns follow, combined columns take their parts' span, and one
// index column is made for each number from 1 to the key count; all are sorted by name and printed
// after a table line, followed by the key lines.
std::string layout(const Table& t) {
  std::vector<LCol> cols;
  int running = 0, implicit = 0;
  for (const Column& c : t.cols) {
    LCol l;
    l.name = t.name + "." + c.name;
    if (c.combined) {
      l.type = 13;
      l.depth = 0;
    } else {
      const Domain* d = find_domain(c.domain);
      if (!d) fail("no domain " + c.domain + " for " + l.name);
      l.type = d->code;
      l.length = d->length;
      l.offset = running;
      l.depth = c.depth;
      // A depth above 1 sets flag 0x01 and multiplies the length, so a length-8 domain at depth 2
      // takes 16; depths 0 and 1 keep the length and are shown as depth 1.
      if (c.depth > 1) {
        l.flags |= 0x01;
        l.length *= c.depth;
      }
      if (l.depth == 0) l.depth = 1;
    }
    if (c.fmark) l.flags |= 0x02;
    if (c.db) l.flags |= 0x20;
    if (!c.refs.empty()) l.flags |= 0x08;
    // Combined columns add 0 here, their length being set later. running counts db columns too,
    // but implicit stops after the last non-db column: lengths 4, 16 and a db column of 1 give
    // offsets 0, 4 and 20, running 21 and implicit 20.
    running += l.length;
    if (!c.db) implicit = running;
    cols.push_back(l);
  }
  const int nf = int(cols.size());
  // The two implicit columns start at implicit: with implicit 20, _dlock lies at 20 with length 4
  // and _compnr at 24 with length 2.
  LCol dl{t.name + "._dlock", implicit, 4, 1, 3, 0x20, {}};
  LCol cn{t.name + "._compnr", implicit + 4, 2, 1, 2, 0x20, {}};
  cols.push_back(dl);
  cols.push_back(cn);
  const int nkeys = int(t.keys.size());
  auto find = [&](const std::string& n) -> LCol* {
    for (LCol& c : cols)
      if (c.name == n) return &c;
    return nullptr;
  };
  // Combined parts.
  for (int i = 0; i < nf; ++i) {
    const Column& c = t.cols[size_t(i)];
    if (!c.combined || c.marker) continue;
    // A combined column starts at its first part's offset and its length is the sum of its parts'
    // lengths; each part gets flag 0x04, or 0x14 when the combined column has refs.
    int sum = 0;
    for (const std::string& p : c.parts) {
      LCol* pc = find(full(t, p));
      if (!pc) fail("no part " + p);
      sum += pc->length;
      pc->flags |= (cols[size_t(i)].flags & 0x08) ? 0x14 : 0x04;
      cols[size_t(i)].parts.push_back(pc->name);
    }
    cols[size_t(i)].offset = find(full(t, c.parts[0]))->offset;
    cols[size_t(i)].length = sum;
  }
  // Index columns: _indexK for each K from nkeys down, bound to key number K.
  for (int k = nkeys; k >= 1; --k) {
    LCol ix;
    ix.name = t.name + "._index" + std::to_string(k);
    ix.type = 13;
    ix.flags = 0x40;
    const Key* key = nullptr;
    // When several keys share a number the last one wins. With keys numbered 1 and 3 the key count
    // is 2, so _index2 finds no key and gets flag 0x20 and depth 0, and key 3 gets no index
    // column.
    for (const Key& kk : t.keys)
      if (kk.number == k) key = &kk;
    if (!key) {
      ix.flags |= 0x20;
      ix.depth = 0;
    } else {
      // A combined key part stands for its plain columns, through combined
      // parts at every level, excluded ones left out.
      std::function<void(const LCol*, int)> add = [&](const LCol* c, int level) {
        // The level limit ends the expansion when combined columns contain each other.
        if (level > 16) fail("combined columns of " + t.name + " nest too deep");
        // Parts of type 13 are expanded in turn; the rest are kept unless flagged 0x20, as db
        // columns and the two implicit columns are.
        for (const std::string& q : c->parts) {
          LCol* qc = find(q);
          if (qc->type == 13) add(qc, level + 1);
          else if (!(qc->flags & 0x20)) {
            ix.parts.push_back(q);
            ix.length += qc->length;
          }
        }
      };
      // A plain key part adds its own name and length; the index length is the sum over all parts
      // kept.
      for (const std::string& p : key->parts) {
        LCol* pc = find(full(t, p));
        if (!pc) fail("no key part " + p);
        if (pc->type == 13) {
          add(pc, 1);
        } else {
          ix.parts.push_back(pc->name);
          ix.length += pc->length;
        }
      }
    }
    cols.push_back(ix);
  }
  for (const std::string& a : t.acols)
    if (LCol* c = find(full(t, a))) c->flags |= 0x80;
  // Compares names from their tenth character on; with a table name of eight characters that is
  // the part after the dot.
  std::sort(cols.begin(), cols.end(), [](const LCol& a, const LCol& b) { return a.name.substr(9) < b.name.substr(9); });
  char head[96];
  // The table line gives name, implicit + 6, implicit, the number of layout columns and the number
  // of keys; with implicit 20 the second field is 26.
  snprintf(head, sizeof head, "table %s %d %d %zu %d\n", t.name.c_str(), implicit + 6, implicit, cols.size(), nkeys);
  std::string out = head;
  for (const LCol& c : cols) {
    out += "col " + c.name + " " + std::to_string(c.offset) + " " + std::to_string(c.length) + " " +
           std::to_string(c.depth) + " " + std::to_string(c.type) + " " + std::to_string(c.flags);
    for (const std::string& p : c.parts) out += " " + p;
    out += "\n";
  }
  for (const Key& k : t.keys) {
    out += "key ";
    out += std::to_string(k.number);
    for (const std::string& p : k.parts) {
      out += ' ';
      out += full(t, p);
    }
    out += "\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: mkdict <description> <installation directory> <release> <tools directory>\n");
    return 2;
  }
  read_description(argv[1]);
  const std::string inst = argv[2];
  const std::string release = argv[3];
  const std::string tools = argv[4];
  // Package XY goes to dict/dXY.pd/dXY.pd, with ".new" appended when it is marked new.
  for (const Package& p : packages) {
    std::string base = "d" + p.code + ".pd";
    write_file(inst + "/dict/" + base + "/" + base + (p.is_new ? ".new" : ""), domain_file(p));
  }
  std::string lay;
  for (const Table& t : tables) {
    std::string base = "d" + t.name;
    // The directory is "d" and the first five characters of the table name: table ABCDEFGH goes to
    // dict/dABCDE/dABCDEFGH.
    write_file(inst + "/dict/" + base.substr(0, 6) + "/" + base + (t.is_new ? ".new" : ""), table_file(t));
    // Tables marked fails or new, or with raw head lines, get a table file but no layout entry.
    if (!t.fails && !t.is_new && t.raw_head.empty()) lay += layout(t);
  }
  write_file(inst + "/dict/layout.txt", lay);
  std::string td;
  for (const std::string& l : tabledef) td += l + "\n";
  write_file(inst + "/lib/tabledef" + release, td);
  std::string ii = "# Database drivers of the test installation.\n";
  for (std::string l : ipcinfo) {
    // An absolute path, so that copies of the installation reach the same programs.
    for (size_t at; (at = l.find("@TOOLS@")) != std::string::npos;) l.replace(at, 7, tools);
    ii += l + "\n";
  }
  write_file(inst + "/lib/ipc_info", ii);
  return 0;
}
