// Labels and specials of a layout: the ttadv333 rows of a layout in a list
// sorted by position, labels looked up along the package's release tree and
// split into lines, and the generated value of each special.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "lm_report.h"
#include "lm_run.h"
#include "mal.h"
#include "qpd.h"
#include "textutil.h"
#include "zss.h"

namespace {

// Freeable blocks of the generation: free_rspec_list returns them one by one,
// the end of the generation whatever is left.
rspec_entry* new_entry() { return static_cast<rspec_entry*>(lm_alloc_freeable(sizeof(rspec_entry))); }

char* save_text(const char* text) { return lm_strsave_freeable(text); }

int width_of(const char* text) { return ZSSmbs_width(reinterpret_cast<const unsigned char*>(text)); }

// Moves the text right by n blanks / pads it with n blanks, within LM_TEXTBUF.
void pad_front(char* text, int n) {
  const int len = int(strlen(text));
  if (n <= 0 || len + n >= LM_TEXTBUF) return;
  memmove(text + n, text, size_t(len) + 1);
  memset(text, ' ', size_t(n));
}

void pad_back(char* text, int n) {
  const int len = int(strlen(text));
  if (n <= 0 || len + n >= LM_TEXTBUF) return;
  memset(text + len, ' ', size_t(n));
  text[len + n] = 0;
}

bool same_label(const char* lang, const char* pkg, const char* code) {
  const ttadv140_row& r = ttadv140;
  return memcmp(r.clan, lang, 1) == 0 && memcmp(r.cpac, pkg, 2) == 0 && memcmp(r.clab, code, 17) == 0;
}

void set_label_key(const char* lang, const char* pkg, const char* code, int height, int length, const char* v,
                   const char* r, const char* c) {
  ttadv140_row& l = ttadv140;
  memcpy(l.clan, lang, 1);
  memcpy(l.cpac, pkg, 2);
  memcpy(l.clab, code, 17);
  l.lhgt = uint8_t(height);
  l.leng = uint8_t(length);
  lm_set_field(l.vers, 4, v);
  lm_set_field(l.rele, 2, r);
  lm_set_field(l.cust, 4, c);
}

// Position of the row's VRC in the release tree, from 1; 9999 when absent.
int tree_position() {
  const ttadv111_row& t = ttadv111;
  const ttadv140_row& l = ttadv140;
  for (int p = 1; p <= t.tdep && p <= 40; p++) {
    if (memcmp(t.tver + (p - 1) * 4, l.vers, 4) == 0 && memcmp(t.trel + (p - 1) * 2, l.rele, 2) == 0 &&
        memcmp(t.tcus + (p - 1) * 4, l.cust, 4) == 0)
      return p;
  }
  return 9999;
}

}  // namespace

void ltrim_spaces(char* text) {
  size_t n = strspn(text, " ");
  if (n) memmove(text, text + n, strlen(text + n) + 1);
}

void right_align(char* text, int width) { pad_front(text, width - int(strlen(text))); }

void left_align(char* text, int width) { pad_back(text, width - int(strlen(text))); }

void centre_text(char* text, int width) {
  ltrim_spaces(text);
  const int rest = width - int(strlen(text));
  if (rest <= 0) return;
  pad_front(text, rest / 2);
  pad_back(text, rest - rest / 2);
}

void free_rspec_list(void) {
  for (rspec_entry* e = lm.rspec; e;) {
    rspec_entry* next = e->next;
    if (e->text) mal_free(e->text);
    mal_free(e);
    e = next;
  }
  lm.rspec = nullptr;
}

void insert_rspec(rspec_entry* e) {
  const int64_t key = int64_t(e->row) * 65536 + e->column;
  rspec_entry** at = &lm.rspec;
  while (*at && int64_t((*at)->row) * 65536 + (*at)->column < key) at = &(*at)->next;
  e->next = *at;
  *at = e;
}

int read_upper_parameter(void) { return lm_read(tttadv341, DB_FIRST, 0, -1) == 0 && ttadv341.upre == 1 ? 1 : 0; }

void lookup_label(const char* lang, const char* pkg, const char* code, int length, int height, char* text) {
  text[0] = 0;
  // A variant's height and length are bytes: no variant is lower or shorter
  // than 0, every one is as high and as long as 255.
  if (length < 0 || height < 0) return;
  if (length > 255) length = 255;
  if (height > 255) height = 255;
  // Any variant found beats none: a text narrower than its height less one
  // (one character on two lines) was dropped as if no variant qualified.
  int best = INT_MIN;
  char lg[2] = {lang[0] ? lang[0] : ' ', 0}, pk[3], cd[18];
  lm_set_field(pk, 2, pkg);
  lm_set_field(cd, 17, code);
  set_label_key(lg, pk, cd, height, length, "~~~~", "~~", "~~~~");
  int rc = lm_read(tttadv140, DB_LE, 0, -1);
  static char kept[LM_DESCLEN + 1];
  while (rc == 0 && same_label(lg, pk, cd)) {
    ttadv140_row& l = ttadv140;
    if (l.leng > length) {
      set_label_key(lg, pk, cd, l.lhgt, length, "~~~~", "~~", "~~~~");
      rc = lm_read(tttadv140, DB_LT, 0, -1);
      continue;
    }
    const int h = l.lhgt, len = l.leng;
    int best_pos = 9999, kept_expi = 0;
    for (;;) {
      const int p = tree_position();
      if (p < best_pos) {
        best_pos = p;
        lm_field_text(kept, l.desc, LM_DESCLEN);
        kept_expi = l.expi;
      }
      if (p == 1) break;
      if (lm_read(tttadv140, DB_PREV, 0, -1) != 0) break;
      if (!same_label(lg, pk, cd) || l.lhgt != h || l.leng != len) break;
    }
    if (best_pos != 9999 && kept_expi == 2) {
      strip(kept);
      // A cut character ends the text (the text library would report it
      // naming nothing of the report).
      if (const int cut = lm_incomplete_char(kept, int(strlen(kept))); cut >= 0) {
        char name[18];
        b_err("Special %d of layout %s: the text of label '%s' of height %d and length %d has an incomplete "
              "multibyte character at byte %d",
              int(ttadv333.sequ), layout_called().c_str(), lm_field_text(name, cd, 17), h, len, cut + 1);
        kept[cut] = 0;
      }
      const int score = width_of(kept) - h;
      if (score > best) {
        strcpy(text, kept);
        best = score;
      }
    }
    set_label_key(lg, pk, cd, h, len, "", "", "");
    rc = lm_read(tttadv140, DB_LT, 0, -1);
    // Rows of this variant whose VRC sorts below the blank one come back here:
    // they were walked already, or lie below a row of the first position.
    while (rc == 0 && same_label(lg, pk, cd) && l.lhgt == h && l.leng == len)
      rc = lm_read(tttadv140, DB_PREV, 0, -1);
  }
}

void split_label(const char* code, int length, int ficf, int adjr, int mult, const char* text, char* lines[3],
                 int offsets[3]) {
  for (int i = 0; i < 3; i++) {
    lines[i][0] = 0;
    offsets[i] = 0;
  }
  static char src[LM_TEXTBUF];
  snprintf(src, sizeof src, "%s", text);
  strip(src);
  if (!src[0]) return;

  int a = adjr;
  if (adjr == 0 || adjr == 1) {
    a = lm.bidi ? 3 : 2;
    if (mult == 1) {
      char name[18];
      snprintf(name, sizeof name, "%s", code);
      strip(name);
      if (dd_column* c = ddcolumn(name)) {
        const dd_domain* d = c->type == DDT_COMBINED ? nullptr : c->domain;
        const int t = d ? d->type : 0;
        if ((t >= 1 && t <= 5) || t == 9)
          a = 3;
        else if (d && d->a == 'c')
          a = 4;
        else if (d && d->a == 'l')
          a = 2;
        else if (d && d->a == 'r')
          a = 3;
        else
          a = lm.bidi ? 3 : 2;
      } else {
        warning("Column %s not found in DD for adjusting label", name);
      }
    }
  }

  // Splitting at single '%'; "%%" is one '%'; the third line takes the rest.
  zss_errno = 0;
  int line = 0;
  char* out = lines[0];
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  while (*p) {
    if (line == 2) {
      strcat(out, reinterpret_cast<const char*>(p));
      out += strlen(out);
      break;
    }
    if (*p == '%' && p[1] == '%') {
      *out++ = '%';
      p += 2;
      continue;
    }
    if (*p == '%') {
      *out = 0;
      p++;
      if (!*p) break;  // no empty last line
      out = lines[++line];
      continue;
    }
    const unsigned char* next = ZSSmbnext(p);
    if (!next) break;
    memcpy(out, p, size_t(next - p));
    out += next - p;
    p = next;
  }
  *out = 0;
  if (zss_errno != 0) warning("ZSS Error %d\n", zss_errno);

  for (int i = 0; i < 3; i++) {
    char* l = lines[i];
    if (!l[0]) continue;
    const int n = int(strlen(l)), w = width_of(l), e = n - w;
    switch (a) {
      case 3:
        if (ficf == 1) {
          right_align(l, length + e);
          left_align(l, length + e);
        } else {
          offsets[i] = length - w > 0 ? length - w : 0;
        }
        break;
      case 4:
        if (ficf == 1) {
          centre_text(l, length + e);
          left_align(l, length + e);
        } else {
          ltrim_spaces(l);
          offsets[i] = (length - w) / 2 > 0 ? (length - w) / 2 : 0;
        }
        break;
      case 2:
        ltrim_spaces(l);
        if (ficf == 1) left_align(l, length + e);
        break;
      default:
        if (ficf == 1) left_align(l, length + e);
        break;
    }
  }
}

void build_rspec_list(void) {
  free_rspec_list();
  ttadv333_row& r = ttadv333;
  lm_copy_layout_key(r);
  r.sequ = INT16_MIN;  // from the lowest number: one below 0 was left out without a word
  int rc = lm_read(tttadv333, DB_GE, 0, -1);
  static char text[LM_TEXTBUF], l1[LM_TEXTBUF], l2[LM_TEXTBUF], l3[LM_TEXTBUF];
  while (rc == 0 && lm_same_layout(r)) {
    // What the text library reports about its texts names the special.
    const lm_text_context about("Special " + std::to_string(r.sequ) + " of layout " + layout_called());
    // The length of a company name, counter, page number, description or label
    // goes into its format or its lookup ("%.-3s" is no format).
    if (r.plen < 0 && (r.spec == 1 || (r.spec >= 5 && r.spec <= 8)))
      b_err("Special %d of layout %s: length %d is below 0", int(r.sequ), layout_called().c_str(), int(r.plen));
    auto make = [&] {
      rspec_entry* e = new_entry();
      e->kind = r.spec;
      e->column = r.xpos;
      e->row = r.ypos;
      e->length = e->width = r.plen;
      e->layout_type = r.layt;
      e->colour = int16_t(r.colr);
      e->cf = int8_t(convert_cf(r.cfbo, r.cfre, r.cful));
      e->sequ = r.sequ;
      return e;
    };
    if (r.spec == 7) {
      rspec_entry* e = make();
      snprintf(text, sizeof text, "%s", lm.desc);
      strip(text);
      if (const int cut = lm_incomplete_char(text, int(strlen(text))); cut >= 0) {
        b_err("Special %d of layout %s: the report's description has an incomplete multibyte character at byte %d",
              int(r.sequ), layout_called().c_str(), cut + 1);
        text[cut] = 0;
      }
      const int w = width_of(text);
      if (w < e->length) {
        e->column += (e->length - w) / 2;
        e->length = w;
      }
      if (read_upper_parameter() == 1) str_toupper(text);
      e->text = save_text(text);
      insert_rspec(e);
    } else if (r.spec == 8) {
      char code[18];
      memcpy(code, r.clab, 18);
      lookup_label(lm.lang, r.cpac, r.clab, r.plen, r.lhgt, text);
      char* lines[3] = {l1, l2, l3};
      int offsets[3];
      split_label(code, r.plen, r.ficf, r.adjr, r.mult, text, lines, offsets);
      for (int i = 1; i <= r.lhgt; i++) {
        // Lines past the third print empty, as a missing line does.
        const char* t = i <= 3 ? lines[i - 1] : "";
        const int off = i <= 3 ? offsets[i - 1] : 0;
        rspec_entry* e = make();
        e->column = r.xpos + off;
        e->width = r.plen - off;
        e->row = r.ypos + i - 1;
        e->length = width_of(t);
        e->text = save_text(t);
        insert_rspec(e);
      }
    } else {
      insert_rspec(make());
    }
    rc = lm_read(tttadv333, DB_NEXT, 0, -1);
  }
}

rspec_entry* rep_special(rspec_entry* e, line_state* st) {
  st->fields++;
  char v[3 * LM_TEXTBUF];
  switch (e->kind) {
    case 1:
      if (lm.bidi) {
        genv("r.bidi.left.aligned(company$,%d)", e->length);
        strcpy(v, "r.toprint");
      } else {
        strcpy(v, "company$");
      }
      break;
    case 2:
      strcpy(v, "edit$(compnr,\"999\")");
      break;
    case 3:
      if (e->length == 8) {
        strcpy(v, "r.today$");
      } else {
        gen("if isspace(r.todayl$) then ");
        gen("     r.todayl$ = r.today$");
        gen("endif");
        strcpy(v, "r.todayl$");
      }
      lm.flags |= LMF_DTES;
      break;
    case 4:
      strcpy(v, "r.hour$");
      lm.flags |= LMF_DTES;
      break;
    case 5: {
      static char value[LM_TEXTBUF];
      strcpy(value, "1");
      if (e->layout_type == 4) {
        rep_aggregate(3, value, "1", nullptr);
        strcat(value, "+1");
      } else {
        rep_aggregate(1, value, "1", nullptr);
      }
      snprintf(v, sizeof v, "sprintf$(\"%%%dd\",%s)", e->length, value);
      break;
    }
    case 6:
      snprintf(v, sizeof v, "sprintf$(\"%%%dd\",lattr.pageno)", e->length);
      break;
    case 7:
    case 8: {
      const lm_text_context about("Special " + std::to_string(e->sequ) + " of layout " + layout_called());
      const char* text = e->text ? e->text : "";
      static char quoted[2 * LM_TEXTBUF + 1];
      quote_text(text, quoted, int(strlen(text)));
      if (lm.bidi) {
        static char shown[LM_TEXTBUF];
        const auto* q = reinterpret_cast<const unsigned char*>(quoted);
        ZSSdisplay(shown, q, int(strlen(quoted)), sizeof shown, ZSSmbs_width(q), nullptr, ' ', 4);
        snprintf(v, sizeof v, "\"%s\"", shown);
      } else if (width_of(text) == e->length) {
        snprintf(v, sizeof v, "\"%s\"", quoted);
      } else {
        snprintf(v, sizeof v, "sprintf$(\"%%.%ds\",\"%s\")", e->length, quoted);
      }
      break;
    }
    default:
      b_err("'%d': bad report special", int(e->kind));
      aborted();
  }
  std::string s = "\"\"", end = "\"\"";
  char buf[64];
  if (e->cf != 0) {
    snprintf(buf, sizeof buf, "cf$(%d)", int(e->cf));
    s = buf;
    end = "cf$(0)";
  }
  if (e->colour != 0 && e->colour != 8) {
    snprintf(buf, sizeof buf, "fg$(%d) & ", e->colour - 1);
    s.insert(0, buf);
    end += " & fg$(7)";
  }
  genv("r_append_line(%d, %s, %s, %s, REP_SPECIAL) | rep_special", e->column, s.c_str(), v, end.c_str());
  return e->next;
}
