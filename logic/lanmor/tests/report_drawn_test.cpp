// Drawn layouts against a model of what their rows say: text segments spread
// over several text rows, print expressions (numbers and strings, with and
// without a print condition, character format and colour) and specials (page
// number, company number, counter, report description) at drawn positions, in
// header, detail and footer layouts. The model merges them by position (a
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
};

struct drawn_layout {
  int type, seq, rows;
  std::vector<item> items;
};

class Drawn : public Report {
 protected:
  std::mt19937 rng{20261218};
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  int counter = 0;  // the aggregate counter of the run, in generation order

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

  // Draws the rows of one layout into the fake database and its items.
  drawn_layout draw(int type, int seq) {
    drawn_layout d{type, seq, pick(1, 6), {}};
    fake_tdb::add(layout(type, seq, d.rows, 80));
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
                          ", REP_TEXT) | No Bidi"}});
    }
    if (!row_bytes.empty() || pick(0, 1)) flush_row();
    // Print expressions in position order.
    auto exprs = positions(pick(0, 6), 60);
    std::sort(exprs.begin(), exprs.end());
    order = 0;
    for (auto [r, c] : exprs) {
      const bool number = pick(0, 1);
      const int plen = pick(1, 12), cfbo = pick(0, 1), colr = pick(0, 9);
      const bool cond = pick(0, 2) == 0;
      const std::string e = "e" + std::to_string(order);
      fake_tdb::add(part("ttadv334", type, seq, order + 1)
                        .s("pexp", e)
                        .s("pacd", "rp")
                        .s("cdom", number ? "qty" : "name")
                        .n("xpos", c)
                        .n("ypos", r)
                        .n("plen", plen)
                        .n("cfbo", cfbo)
                        .n("colr", colr)
                        .s("pcon", cond ? "$$ > 0" : ""));
      const std::string v = number ? "r_sprintf$(\"%" + std::to_string(plen) + "d\"," + e + ")"
                                   : "sprintf$(\"%." + std::to_string(plen) + "s\",strip$(" + e + "))";
      std::string s = cfbo ? "cf$(1)" : "\"\"", en = cfbo ? "cf$(0)" : "\"\"";
      if (colr != 0 && colr != 8) {
        s = "fg$(" + std::to_string(colr - 1) + ") & " + s;
        en += " & fg$(7)";
      }
      const std::string append =
          "r_append_line(" + std::to_string(c) + ", " + s + ", " + v + ", " + en + ", REP_FIELD) | rep_printexp";
      item it{r, c, 1, order++, {}};
      if (cond) {
        it.lines = {"#context_on \"" + std::string(layout_name(type, "")) + " " + std::to_string(seq) +
                        ", PrintExp '" + e + "'\"",
                    "if ((" + e + ") > 0) then", "#context_off", "\t" + append, "else",
                    "\tr_append_line(" + std::to_string(c) + ", \"\", \"\", \"\", REP_FIELD) | empty suppress",
                    "endif"};
      } else {
        it.lines = {append};
      }
      d.items.push_back(it);
    }
    // Specials in drawn order; at one position the one read last comes first.
    auto specials = positions(pick(0, 5), 60);
    int sq = 1;
    for (auto [r, c] : specials) {
      const int kind = std::vector<int>{2, 5, 6, 7}[size_t(pick(0, 3))];
      const int plen = pick(1, 30);
      fake_tdb::add(part("ttadv333", type, seq, sq).n("spec", kind).n("xpos", c).n("ypos", r).n("plen", plen));
      item it{r, c, 0, -sq, {}};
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
    auto go = [&](int row) {
      if (row == cur) return;
      const int distance = row - cur - (has ? 1 : 0);
      if (has) out += "\tr_spool_line()\n";
      has = false;
      if (distance) out += "\tr.skip.value\t= " + std::to_string(distance) + "\n\tr.skip.cmd()\n";
      if (d.type == 4 && cur == 1) out += "\tlattr.header = false\n";
      cur = row;
    };
    for (item& it : d.items) {
      go(it.row);
      for (std::string line : it.lines) {
        // The counter's aggregate number ("@", which no drawn text holds) is
        // given in generation order.
        if (const size_t at = line.find("..@"); at != std::string::npos)
          line.replace(at, 3, ".." + std::to_string(counter++));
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

TEST_F(Drawn, BodiesAreWhatTheRowsSay) {
  const char* env = getenv("LANMOR_DRAWS");
  const int draws = env ? atoi(env) : 20;
  int compared = 0;
  for (int round = 0; round < draws; round++) {
    if (round) {
      TearDown();
      SetUp();
    }
    fake_tdb::add(report());
    counter = 0;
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

}  // namespace
