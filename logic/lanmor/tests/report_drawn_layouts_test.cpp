// Drawn layouts against a model of what their rows say: text segments spread
// over several text rows, print expressions (numbers and strings, with and
// without a print condition, character format and colour; text fields, whose
// slots are written when their line ends) and specials (page number, company
// number, counter, report description, labels of one to three lines split at
// '%' and aligned) at drawn positions, in header, detail and footer layouts of
// drawn print fonts. The model merges them by position (a
// special before a print expression before a text at one position; specials at
// one position in the reverse order of their rows), ends lines and skips rows
// as the rows' numbers say; each layout's body must be the model's, byte for
// byte. LANMOR_DRAWS sets the number of generations (default 20, of 12 layouts
// each).
#include <stdlib.h>

#include <algorithm>
#include <random>

#include "report_testing.h"

namespace {

using namespace report_testing;

struct item {
  int row, column;
  int cls;     // 0 special, 1 print expression, 2 text segment
  int order;   // within its class at one position
  std::vector<std::string> lines;  // what it writes, without the indentation
  std::vector<std::string> slot;   // a text field's slot lines, with @ for its number
  bool field = true;               // counts as a field of its line (print expressions and specials)
};

struct drawn_layout {
  int type, seq, rows, font;
  std::vector<item> items;
};

class DrawnLayouts : public Report {
 protected:
  std::mt19937 rng{20261218};
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  int counter = 0;     // the aggregate counter of the run, in generation order
  int text_number = 0;  // the text-output expressions of the run
  int suppr = 0;        // the suppression variables of the run
  int rfont = 0, oblf = 0;
  int labels = 0;

  std::string text(int max) {
    static const char chars[] = "abcXYZ 019%\"$(),.-";
    std::string t;
    for (int n = pick(0, max); n > 0; n--) t += chars[pick(0, int(sizeof chars) - 2)];
    return t;
  }
  static std::string doubled(const std::string& t) {
    std::string out;
    for (char c : t) {
      if (c == '"') out += '"';
      out += c;
    }
    return out;
  }

  std::string label_text() {
    static const char chars[] = "ab \"%%%";
    std::string t;
    for (int n = pick(0, 14); n > 0; n--) t += chars[pick(0, int(sizeof chars) - 2)];
    return t;
  }
  // A label's lines: trailing blanks go; "%%" is a '%', a '%' ends a line, no
  // empty last line is started, the third line keeps the rest as it is; then
  // each line aligned in the length L (2 left, 3 right, 4 centre; with ficf
  // filled to L, else moved by an offset).
  static void split(std::string t, int L, int ficf, int adjr, std::vector<std::string>& lines,
                    std::vector<int>& offsets) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    lines.assign(3, "");
    offsets.assign(3, 0);
    size_t line = 0, i = 0;
    while (i < t.size()) {
      if (line == 2) {
        lines[2] += t.substr(i);
        break;
      }
      if (t[i] == '%' && i + 1 < t.size() && t[i + 1] == '%') {
        lines[line] += '%';
        i += 2;
      } else if (t[i] == '%') {
        i++;
        if (i == t.size()) break;
        line++;
      } else {
        lines[line] += t[i++];
      }
    }
    for (size_t k = 0; k < 3; k++) {
      std::string& l = lines[k];
      if (l.empty()) continue;
      const int w = int(l.size());
      auto ltrim = [&] { l.erase(0, l.find_first_not_of(' ') == std::string::npos ? l.size() : l.find_first_not_of(' ')); };
      if (adjr == 3) {
        if (ficf) {
          if (w < L) l = std::string(size_t(L - w), ' ') + l;
        } else {
          offsets[k] = std::max(L - w, 0);
        }
      } else if (adjr == 4) {
        ltrim();
        const int rest = L - int(l.size());
        if (ficf) {
          if (rest > 0) l = std::string(size_t(rest / 2), ' ') + l + std::string(size_t(rest - rest / 2), ' ');
        } else {
          offsets[k] = std::max((L - w) / 2, 0);
        }
      } else {
        ltrim();
        if (ficf && int(l.size()) < L) l += std::string(size_t(L - int(l.size())), ' ');
      }
    }
  }

  // Draws the rows of one layout into the fake database and its items.
  drawn_layout draw(int type, int seq) {
    drawn_layout d{type, seq, pick(1, 6), pick(0, 2), {}};
    fake_tdb::add(layout(type, seq, d.rows, 80).n("font", d.font));
    // Positions of each kind are drawn, then sorted: texts and print
    // expressions come in position order, specials in any.
    auto positions = [&](int n, int max_column) {
      std::vector<std::pair<int, int>> p;
      for (int i = 0; i < n; i++) p.push_back({pick(1, d.rows), pick(0, max_column)});
      return p;
    };
    // Text segments over text rows of at most 260 bytes.
    auto segs = positions(pick(0, 12), 40);
    std::sort(segs.begin(), segs.end());
    std::string row_bytes;
    int sequ = 1, order = 0;
    auto flush_row = [&] {
      row_bytes += char(0xFF);
      fake_tdb::add(part("ttadv335", type, seq, sequ++).raw("layo", row_bytes));
      row_bytes.clear();
    };
    for (auto [r, c] : segs) {
      const std::string t = text(30);
      const int format = std::vector<int>{0, 0, 1, 4, 5, 8, 13}[size_t(pick(0, 6))];
      std::string seg;
      seg += char(r);
      seg += char(c);
      seg += char(t.size());
      seg += char(0x8B + format);
      seg += t;
      if (row_bytes.size() + seg.size() + 1 > 260) flush_row();
      row_bytes += seg;
      const std::string start = format ? "cf$(" + std::to_string(format) + ")" : "\"\"";
      const std::string end = format ? "cf$(0)" : "\"\"";
      d.items.push_back({r, c, 2, order++,
                         {"r_append_line(" + std::to_string(c) + ", " + start + ", \"" + doubled(t) + "\", " + end +
                          ", REP_TEXT) | No Bidi"},
                         {},
                         false});
    }
    if (!row_bytes.empty() || pick(0, 1)) flush_row();
    // Print expressions in position order.
    auto exprs = positions(pick(0, 6), 60);
    std::sort(exprs.begin(), exprs.end());
    order = 0;
    std::vector<int> text_fields(8, 0);
    for (auto [r, c] : exprs) {
      if (text_fields[size_t(r)] < 5 && pick(0, 3) == 0) {
        // A text field: its slot is written when its line ends.
        text_fields[size_t(r)]++;
        const int plen = pick(1, 60), colr = pick(0, 9), pf = pick(0, 3), tmin = pick(0, 3), tmax = pick(0, 9);
        const std::string e = "t" + std::to_string(order) + "(\"q\")";
        fake_tdb::add(part("ttadv334", type, seq, order + 1)
                          .s("pexp", e)
                          .s("pacd", "rp")
                          .s("cdom", "text")
                          .n("xpos", c)
                          .n("ypos", r)
                          .n("plen", plen)
                          .n("colr", colr)
                          .n("pf", pf)
                          .n("tmin", tmin)
                          .n("tmax", tmax));
        item it{r, c, 1, order++, {}, {}, true};
        it.field = false;
        it.slot = {"r_text_col(#)     = " + std::to_string(c), "r_text_cf(#)      = 0",
                   "r_text_colr(#)    = " + std::to_string(colr - 1), "r_text_pf(#)      = " + std::to_string(pf),
                   "r_text_len(#)     = " + std::to_string(plen), "r_text_no(#)      = " + e,
                   "r_text_field(1,#) = \"" + doubled(e) + "\"", "r_text_lang(#)    = lattr.textlang$",
                   "r_text_seq_nr(#)  = @", "r_text_need1(#)   = 0",
                   "r_text_need2(#)   = " + std::to_string(d.rows - r), "r_text_lines_min(#)   = " + std::to_string(tmin),
                   "r_text_lines_max(#)   = " + std::to_string(tmax)};
        d.items.push_back(it);
        continue;
      }
      // A number (qty, a long), an amount (amnt, a double of 2 decimals, which
      // is rounded) or a string (name); numbers may be aggregated (1 count to 6
      // average), any may be suppressed, printed under a condition, in a
      // character format, colour and print font. "..@" stands for the
      // aggregate's number and "suppr__!" for the suppression's, both given in
      // generation order.
      const int domain = pick(0, 2);  // 0 qty, 1 amnt, 2 name
      const int plen = pick(1, 12), cfbo = pick(0, 1), colr = pick(0, 9), pf = pick(0, 1) * pick(1, 3);
      const int aggf = domain < 2 && pick(0, 1) ? pick(1, 6) : 0;
      const bool cond = pick(0, 2) == 0, supp = pick(0, 3) == 0;
      const std::string e = "e" + std::to_string(order);
      fake_tdb::add(part("ttadv334", type, seq, order + 1)
                        .s("pexp", e)
                        .s("pacd", "rp")
                        .s("cdom", domain == 0 ? "qty" : domain == 1 ? "amnt" : "name")
                        .n("xpos", c)
                        .n("ypos", r)
                        .n("plen", plen)
                        .n("cfbo", cfbo)
                        .n("colr", colr)
                        .n("pf", pf)
                        .n("aggf", aggf)
                        .n("supp", supp)
                        .s("pcon", cond ? "$$ > 0" : ""));
      auto rounded = [&](const std::string& y) { return domain == 1 ? "round(" + y + ",r_diga_1,r_rndo_1)" : y; };
      // The expression after aggregation, and its type: a count is a long, the
      // other aggregates doubles.
      std::string x = e;
      int t = domain == 0 ? 3 : domain == 1 ? 5 : 6;
      if (aggf) {
        static const char* const vars[] = {"", "count", "total", "subtot", "minf", "maxf", "avg"};
        x = aggf == 1 ? "count..@" : rounded(std::string(vars[aggf]) + "..@");
        t = aggf == 1 ? 3 : 5;
      }
      std::vector<std::string> lines;
      if (supp) {
        lines.push_back("suppr__! = " + x);
        x = "suppr__!";
      }
      const std::string context = "#context_on \"" + std::string(layout_name(type, "")) + " " + std::to_string(seq) +
                                  ", PrintExp '" + x + "'\"";
      if (supp && cond) {
        lines.insert(lines.end(), {context, "if (changed(" + x + ") and ((" + x + ") > 0)) then", "#context_off"});
      } else if (supp) {
        lines.push_back("if (changed(" + x + ")) then");
      } else if (cond) {
        lines.insert(lines.end(), {context, "if ((" + x + ") > 0) then", "#context_off"});
      }
      const std::string p = std::to_string(plen);
      // A double's value is rounded unless it is an aggregate's (rounded as such),
      // with the decimals of the domain (qty 0, amnt 2).
      const std::string v = t == 3   ? "r_sprintf$(\"%" + p + "d\"," + x + ")"
                            : t == 5 ? "r_sprintf$(\"%" + p + (domain ? ".2f" : ".0f") + "\"," + (aggf ? x : rounded(x)) + ")"
                                     : "sprintf$(\"%." + p + "s\",strip$(" + x + "))";
      std::string s = cfbo ? "cf$(1)" : "\"\"", en = cfbo ? "cf$(0)" : "\"\"";
      if (colr != 0 && colr != 8) {
        s = "fg$(" + std::to_string(colr - 1) + ") & " + s;
        en += " & fg$(7)";
      }
      if (pf) {
        s = "pf$(" + std::to_string(pf) + ") & " + s;
        en += d.font ? " & pf$(" + std::to_string(d.font) + ")" : std::string(" & pf$(spool.fontnumber)");
      }
      const std::string append =
          "r_append_line(" + std::to_string(c) + ", " + s + ", " + v + ", " + en + ", REP_FIELD) | rep_printexp";
      item it{r, c, 1, order++, {}, {}, true};
      if (supp || cond) {
        lines.insert(lines.end(), {"\t" + append, "else",
                                   "\tr_append_line(" + std::to_string(c) + ", \"\", \"\", \"\", REP_FIELD) | empty suppress",
                                   "endif"});
      } else {
        lines.push_back(append);
      }
      it.lines = lines;
      d.items.push_back(it);
    }
    // Specials in drawn order; at one position the one read last comes first.
    auto specials = positions(pick(0, 5), 60);
    int sq = 1, inserted = 0;
    for (auto [r, c] : specials) {
      const int kind = std::vector<int>{2, 5, 6, 7, 8, 8}[size_t(pick(0, 5))];
      const int plen = pick(1, 30);
      if (kind == 8) {
        // A label of 1 to 3 lines that fit the layout, its text split at '%'
        // and aligned within its length.
        const int lhgt = pick(1, std::min(3, d.rows - r + 1)), adjr = pick(2, 4), ficf = pick(0, 1);
        const std::string code = "lbl" + std::to_string(labels++);
        std::string t = label_text();
        fake_tdb::add(part("ttadv333", type, seq, sq).n("spec", 8).n("xpos", c).n("ypos", r).n("plen", plen)
                          .s("cpac", "td").s("clab", code).n("lhgt", lhgt).n("adjr", adjr).n("ficf", ficf));
        fake_tdb::add(Row("ttadv140").s("clan", "2").s("cpac", "td").s("clab", code).n("lhgt", lhgt).n("leng", plen)
                          .s("vers", "B61 ").s("rele", "  ").s("cust", "    ").s("desc", t).n("expi", 2));
        std::vector<std::string> lines;
        std::vector<int> offsets;
        split(t, plen, ficf, adjr, lines, offsets);
        for (int i = 0; i < lhgt; i++) {
          item it{r + i, c + offsets[size_t(i)], 0, -++inserted, {}, {}, true};
          it.lines = {"r_append_line(" + std::to_string(it.column) + ", \"\", \"" + doubled(lines[size_t(i)]) +
                      "\", \"\", REP_SPECIAL) | rep_special"};
          d.items.push_back(it);
        }
        sq++;
        continue;
      }
      fake_tdb::add(part("ttadv333", type, seq, sq).n("spec", kind).n("xpos", c).n("ypos", r).n("plen", plen));
      item it{r, c, 0, -++inserted, {}, {}, true};
      std::string v;
      if (kind == 2) {
        v = "edit$(compnr,\"999\")";
      } else if (kind == 5) {
        v = "sprintf$(\"%" + std::to_string(plen) + "d\"," +
            (type == 4 ? "subtot..@+1" : "count..@") + ")";
      } else if (kind == 6) {
        v = "sprintf$(\"%" + std::to_string(plen) + "d\",lattr.pageno)";
      } else {
        // "Sales by customer", 17 wide: centred in a longer length, cut by a
        // shorter one.
        const std::string desc = "Sales by customer";
        if (plen > 17) it.column += (plen - 17) / 2;
        v = plen >= 17 ? "\"" + desc + "\"" : "sprintf$(\"%." + std::to_string(plen) + "s\",\"" + desc + "\")";
      }
      it.lines = {"r_append_line(" + std::to_string(it.column) + ", \"\", " + v + ", \"\", REP_SPECIAL) | rep_special"};
      d.items.push_back(it);
      sq++;
    }
    std::stable_sort(d.items.begin(), d.items.end(), [](const item& a, const item& b) {
      return std::tie(a.row, a.column, a.cls, a.order) < std::tie(b.row, b.column, b.cls, b.order);
    });
    return d;
  }

  // The body the model gives: items in merge order, line ends and skips.
  std::string model(drawn_layout& d) {
    std::string out;
    int cur = 1;
    bool has = false;
    std::vector<std::string> slots;  // the text fields of the line, in order
    int fields = 0;
    auto go = [&](int row) {
      if (row == cur) return;
      const int distance = row - cur - (has ? 1 : 0);
      int rf = rfont, lf = d.font;
      if (oblf == 2 || rf == lf) rf = lf = 0;
      if (has && !slots.empty()) {
        for (const std::string& line : slots) out += "\t" + line + "\n";
        out += "\tr_print_text(" + std::to_string(slots.size() / 13) + "," + std::to_string(fields) + "," +
               (d.type == 4 ? "1" : "0") + "," + std::to_string(rf) + "," + std::to_string(lf) +
               ",r_text_col,r_text_cf,r_text_colr,r_text_pf,r_text_len,r_text_no,r_text_field,r_text_lang,"
               "r_text_seq_nr,r_text_need1,r_text_need2,r_text_lines_min,r_text_lines_max)\n";
      } else if (has) {
        if (rf != lf) out += "\tr_enclose_line(pf$(" + std::to_string(lf) + "), pf$(" + std::to_string(rf) + "))\n";
        out += "\tr_spool_line()\n";
      }
      slots.clear();
      fields = 0;
      has = false;
      if (distance) out += "\tr.skip.value\t= " + std::to_string(distance) + "\n\tr.skip.cmd()\n";
      if (d.type == 4 && cur == 1) out += "\tlattr.header = false\n";
      cur = row;
    };
    for (item& it : d.items) {
      go(it.row);
      const std::string n = std::to_string(slots.size() / 13 + 1);
      for (std::string line : it.slot) {
        for (size_t at; (at = line.find('#')) != std::string::npos;) line.replace(at, 1, n);
        if (const size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, std::to_string(++text_number));
        slots.push_back(line);
      }
      if (it.field) fields++;
      // The numbers of an aggregate ("..@") and a suppression ("suppr__!"),
      // which no drawn text holds, are given in generation order.
      bool aggregate = false, suppressed = false;
      for (const std::string& line : it.lines) {
        aggregate |= line.find("..@") != std::string::npos;
        suppressed |= line.find("suppr__!") != std::string::npos;
      }
      const std::string a = aggregate ? std::to_string(counter++) : "";
      const std::string sn = suppressed ? std::to_string(++suppr) : "";
      for (std::string line : it.lines) {
        for (size_t at; (at = line.find("..@")) != std::string::npos;) line.replace(at, 3, ".." + a);
        for (size_t at; (at = line.find("suppr__!")) != std::string::npos;) line.replace(at, 8, "suppr__" + sn);
        out += "\t" + line + "\n";
      }
      has = true;
    }
    go(d.rows + 1);
    return out;
  }

  static std::string body_of(const std::string& code, int type, int seq) {
    const std::string head = std::string("\nfunction void r.s.") + (type == 2 ? "header" : type == 4 ? "detail" : "footer") +
                             "." + std::to_string(seq) + "()\n{\n";
    size_t at = code.find(head);
    if (at == std::string::npos) return "<no function>";
    at = code.find("\tflush_multicol()\n\tendif\n", at);
    if (at == std::string::npos) return "<no multi-column lines>";
    at += strlen("\tflush_multicol()\n\tendif\n");
    const size_t end = code.find("\tr_multicol_check_for_flush()\n", at);
    return end == std::string::npos ? "<no end>" : code.substr(at, end - at);
  }
};

TEST_F(DrawnLayouts, BodiesAreWhatTheRowsSay) {
  const char* env = getenv("LANMOR_DRAWS");
  const int draws = env ? atoi(env) : 20;
  int compared = 0;
  for (int round = 0; round < draws; round++) {
    if (round) {
      TearDown();
      SetUp();
    }
    rfont = pick(0, 2);
    oblf = pick(0, 1) * 2;
    fake_tdb::add(report().n("font", rfont).n("oblf", oblf));
    counter = 0;
    text_number = 0;
    suppr = 0;
    labels = 0;
    std::vector<drawn_layout> layouts;
    for (int type : {2, 4, 6})
      for (int seq = 1; seq <= 4; seq++) layouts.push_back(draw(type, seq));
    start();
    rep_sections();
    ASSERT_EQ(lm.errcount, 0) << "round " << round;
    const std::string c = code();
    for (drawn_layout& d : layouts) {
      EXPECT_EQ(body_of(c, d.type, d.seq), model(d)) << "round " << round << ", layout " << d.type << "." << d.seq;
      compared++;
    }
    if (HasFailure()) break;
  }
  EXPECT_EQ(compared, draws * 12);
}

// Drawn label tables against a model of the lookup: of the variants of height
// and length not above the wanted ones, each counts with its row of the best
// release-tree position when that row's expi is 2; the greatest width less
// height wins, the highest variant (height, then length) on a tie.
TEST_F(DrawnLayouts, LabelLookupIsTheModels) {
  const char* env = getenv("LANMOR_DRAWS");
  const int draws = env ? atoi(env) : 20;
  // The fixture's tree: 1 B61O/a7/std1, 2 B61O/a7/blank, 3 B61/blank/blank.
  const struct {
    const char *v, *r, *c;
    int position;
  } vrcs[] = {{"B61O", "a7", "std1", 1}, {"B61O", "a7", "    ", 2}, {"B61 ", "  ", "    ", 3},
              {"B70 ", "a7", "    ", 0}, {"A1  ", "  ", "    ", 0}, {"B61O", "b1", "std1", 0}};
  int compared = 0;
  for (int round = 0; round < draws; round++) {
    if (round) {
      TearDown();
      SetUp();
    }
    fake_tdb::add(report());
    struct row {
      int h, l, vrc, expi;
      std::string text;
    };
    std::vector<row> rows;
    const std::string code = "c" + std::to_string(round);
    const int lengths[] = {0, 1, 5, 10, 20, 255};
    for (int h = 0; h <= 3; h++)
      for (int l : lengths)
        for (int v = 0; v < 6; v++)
          if (pick(0, 4) == 0) {
            std::string t;
            for (int n = pick(0, 12); n > 0; n--) t += "ab %"[pick(0, 3)];
            rows.push_back({h, l, v, pick(0, 3) ? 2 : 1, t});
            fake_tdb::add(Row("ttadv140").s("clan", "2").s("cpac", "td").s("clab", code).n("lhgt", h).n("leng", l)
                              .s("vers", vrcs[v].v).s("rele", vrcs[v].r).s("cust", vrcs[v].c).s("desc", t)
                              .n("expi", rows.back().expi));
          }
    start();
    for (int want = 0; want < 10; want++) {
      const int H = pick(-1, 4), L = std::vector<int>{-1, 0, 3, 10, 19, 20, 254, 255, 300}[size_t(pick(0, 8))];
      // The model.
      std::string expected;
      bool found = false;
      int best = 0;
      for (int h = 3; h >= 0; h--)
        for (int li = 5; li >= 0; li--) {
          const int l = lengths[li];
          if (h > H || l > L) continue;
          const row* kept = nullptr;
          for (const row& r : rows)
            if (r.h == h && r.l == l && vrcs[r.vrc].position &&
                (!kept || vrcs[r.vrc].position < vrcs[kept->vrc].position))
              kept = &r;
          if (!kept || kept->expi != 2) continue;
          std::string t = kept->text;
          while (!t.empty() && t.back() == ' ') t.pop_back();
          const int score = int(t.size()) - h;
          if (!found || score > best) {
            expected = t;
            best = score;
            found = true;
          }
        }
      char text[LM_TEXTBUF] = "stale";
      lookup_label("2", "td", code.c_str(), L, H, text);
      EXPECT_EQ(text, expected) << "round " << round << ", length " << L << ", height " << H;
      compared++;
    }
    if (HasFailure()) break;
  }
  EXPECT_EQ(compared, draws * 10);
}

}  // namespace
