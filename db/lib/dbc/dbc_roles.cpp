// Database roles and permissions.
#include "dbc_roles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "byteorder.h"
#include "dbc.h"
#include "log.h"
#include "mal.h"
#include "rolefile.h"
#include "textutil.h"
#include "user.h"
#include "yy.h"

namespace {

bool dbg(int bit) { return (tdb_info.debug & bit) != 0; }

bool super_user() { return user_info.usertype == 'S'; }

// Maps the level letter of a permission line to its level; '-' gives PERM_NONE, as does any letter
// that add_line has not already refused.
int level_of(char c) {
  switch (c) {
    case 'R': return PERM_READ;
    case 'M': return PERM_MODIFY;
    case 'W': return PERM_WRITE;
    case 'D': return PERM_DELETE;
    default: return PERM_NONE;
  }
}

// Allocator for permission entries, and also the one handed to the expression compiler for
// compiled conditions.
void* role_alloc(unsigned n) { return mal_allocater(long(n), 0x32, 0, nullptr); }

// A role name that would leave the role folder is never opened: no folder
// separator or "..", and none of the characters that give a file name another
// meaning (';' an alternative, '$' a variable, '!' a host).
bool safe_role_name(const char* n) {
  // An empty name is refused too, so an empty segment of a role list such as "a::b" is reported
  // and skipped.
  return *n && !strpbrk(n, "/\\;$!") && !strstr(n, "..");
}

// The table and row that perm_condition_column decodes identifiers from; the identifier hook takes
// no context, so condition_holds sets these before each evaluation.
const dd_table* cond_table;
const uint8_t* cond_row;

// Identifier hook for a condition on a row: "table.ident" is looked up as a column and its bytes
// are decoded from the row by type. An unknown column is logged and leaves the result YY_NONE.
void perm_condition_column(yy_value* result, yy_value* ident) {
  result->type = YY_NONE;
  ident->nsub = 0;
  char name[64];
  snprintf(name, sizeof name, "%s.%s", cond_table->name, ident->str ? ident->str : "");
  dd_column* c = ddcolumn(name);
  if (!c) {
    log_mesg(__FILE__, __LINE__, "Check condition", 0, "Unknown column %s (table %s)", ident->str, cond_table->name);
    return;
  }
  const uint8_t* p = cond_row + c->offset;
  switch (c->type) {
    // Integers are stored most significant byte first. A one-byte type reads unsigned (0xFF gives
    // 255), type 2 as signed 16-bit (0xFF 0xFE gives -2), and the four-byte types as signed 32-bit
    // (00 00 01 00 gives 256).
    case 1: case 11: result->type = YY_LONG; result->l = p[0]; break;
    case 2: result->type = YY_LONG; result->l = int16_t(p[0] << 8 | p[1]); break;
    case 3: case 7: case 8: case 9: case 10: case 12:
      result->type = YY_LONG;
      result->l = int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
      break;
    case 4: { float f; memcpy(&f, p, 4); result->type = YY_DOUBLE; result->d = f; break; }
    case 5: { double d; memcpy(&d, p, 8); result->type = YY_DOUBLE; result->d = d; break; }
    case 6: case 14: {
      // The value without its trailing blanks, at most the area's size minus
      // one, goes to the area where it fits; one that does not fit is reported
      // as the engine reports its own overflow and stays undefined.
      size_t n = size_t(c->length < _yy_strbuf_size - 1 ? c->length : _yy_strbuf_size - 1);
      while (n && p[n - 1] == ' ') --n;
      const char* end = _yy_strbuf + _yy_strbuf_size;
      // The string area's cursor must lie inside the area and leave room for the n bytes plus a
      // terminator.
      if (!_yy_tmptr || _yy_tmptr < _yy_strbuf || _yy_tmptr > end || n + 1 > size_t(end - _yy_tmptr)) {
        yy_message("Overflow of expression evaluation string buffer");
        expr_err = -1;
        break;
      }
      memcpy(_yy_tmptr, p, n);
      _yy_tmptr[n] = 0;
      strip(_yy_tmptr);
      result->type = YY_STRING;
      result->str = _yy_tmptr;
      // The cursor moves past the stripped text and its terminator, so the next string of the same
      // evaluation starts right after it.
      _yy_tmptr += strlen(_yy_tmptr) + 1;
      break;
    }
    default: break;
  }
}

// Installs perm_condition_column as the getid hook and evaluates the compiled condition. "$$" is
// passed as long (1), double (2) or string (3), following the column type. Afterwards the previous
// getid hook is put back.
bool condition_holds(const rpl_perm* e, const dd_table* t, const uint8_t* row) {
  yy_setid_fn old_set = nullptr;
  yy_getid_fn old_get = nullptr;
  yy_get_setid_getid(&old_set, &old_get);
  cond_table = t;
  cond_row = row;
  yy_set_setid_getid(nullptr, perm_condition_column, nullptr, nullptr);
  yy_expr* x = static_cast<yy_expr*>(e->condition);
  int r = 0;
  // "$$" is the value of the entry's column in the row; 0 for a table entry.
  const dd_column* c = static_cast<const dd_column*>(e->column);
  if (!c) {
    r = yy_b_express(x, 1, int32_t(0));
  } else {
    const uint8_t* p = row + c->offset;
    switch (c->type) {
      case 1: case 11: r = yy_b_express(x, 1, int32_t(p[0])); break;
      case 2: r = yy_b_express(x, 1, int32_t(int16_t(p[0] << 8 | p[1]))); break;
      case 4: { float f; memcpy(&f, p, 4); r = yy_b_express(x, 2, double(f)); break; }
      case 5: { double d; memcpy(&d, p, 8); r = yy_b_express(x, 2, d); break; }
      case 6: case 14: {
        char text[TDB_ROW_MAX + 1];
        const size_t n = c->length < int(TDB_ROW_MAX) ? size_t(c->length) : size_t(TDB_ROW_MAX);
        memcpy(text, p, n);
        text[n] = 0;
        strip(text);
        r = yy_b_express(x, 3, text);
        break;
      }
      // Every other type, including 3 and 7 to 12, is read as a signed 32-bit big-endian value.
      default:
        r = yy_b_express(x, 1, int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]));
        break;
    }
  }
  yy_hooks.getid = old_get;
  // Only a result of exactly 1 grants; false and any evaluation error leave the entry out.
  return r == 1;
}

const char* key_for(int step, const char* table, int compnr, char* buf, size_t size);

// The expression engine compiles any text; a syntax error shows when the
// grammar runs, at evaluation. A condition is therefore run once at load, its
// identifiers answered with empty values of their columns' types (of the
// line's table, when its object names one; else 0): a syntax error reported
// on that run is the condition's.
const dd_table* trial_table;
// Cleared before each trial run and read by condition_parses right after it.
bool trial_syntax_error;

// Installed as the message sink during the trial run only. It records a syntax error and passes
// nothing on, so trial messages are not shown.
void trial_message(const char* text) {
  if (strncmp(text, "Syntax error", 12) == 0) trial_syntax_error = true;
}

// Answers each identifier with a zero long, unless it names a column of trial_table. Floating
// columns get 0.0; text columns get a one-byte empty string in the string area, when the area's
// cursor lies inside it.
void trial_column(yy_value* result, yy_value* ident) {
  ident->nsub = 0;
  result->type = YY_LONG;
  result->l = 0;
  if (!trial_table) return;
  char name[64];
  snprintf(name, sizeof name, "%s.%s", trial_table->name, ident->str ? ident->str : "");
  const dd_column* c = ddcolumn(name);
  if (!c) return;
  if (c->type == 4 || c->type == 5) {
    result->type = YY_DOUBLE;
    result->d = 0;
  } else if ((c->type == 6 || c->type == 14) && _yy_tmptr && _yy_tmptr >= _yy_strbuf &&
             _yy_tmptr < _yy_strbuf + _yy_strbuf_size) {
    _yy_tmptr[0] = 0;
    result->type = YY_STRING;
    result->str = _yy_tmptr;
    _yy_tmptr += 1;
  }
}

void trial_setid(yy_value*, yy_value*) {}

// The table is the first eight characters of the line's object: "customer.name:001" gives
// "customer". An object shorter than eight, such as "ab:*", looks up no table, so every identifier
// is 0.
bool condition_parses(yy_expr* x, const char* table, const dd_column* column) {
  char tname[9] = {};
  snprintf(tname, sizeof tname, "%.8s", table);
  // A failed table lookup may set tdb_errno; restoring it keeps a condition on an unknown table
  // from leaving an error behind.
  const int kept = tdb_errno;
  trial_table = strlen(tname) == 8 ? ddtable(tname) : nullptr;
  tdb_errno = kept;
  yy_setid_fn old_set = nullptr;
  yy_getid_fn old_get = nullptr;
  yy_get_setid_getid(&old_set, &old_get);
  yy_set_setid_getid(trial_setid, trial_column, nullptr, nullptr);
  const yy_message_func old_message = yy_set_message_func(trial_message);
  trial_syntax_error = false;
  // "$$" gets the empty value of the entry's column type, or 0 for a table entry, just as
  // condition_holds will pass it.
  const int type = !column ? 0 : column->type;
  if (type == 4 || type == 5) yy_b_express(x, 2, 0.0);
  else if (type == 6 || type == 14) yy_b_express(x, 3, "");
  else yy_b_express(x, 1, int32_t(0));
  yy_set_message_func(old_message);
  yy_hooks.setid = old_set;
  yy_hooks.getid = old_get;
  trial_table = nullptr;
  return !trial_syntax_error;
}

// The level that the entries of one key give: an unconditional entry its own;
// conditional ones the highest whose condition holds on the row (0: none holds,
// the lookup goes on), or no_row when there is no row.
int chain_level(const rpl_perm* e, const dd_table* t, const uint8_t* row, int no_row) {
  // add_line gives conditional entries keys ending in 'c' and keeps one unconditional entry per
  // key, so the head tells the kind of the whole chain.
  if (!e->condition) return e->level;
  if (!row || !t) return no_row;
  int best = 0;
  for (; e; e = e->next)
    if (e->condition && condition_holds(e, t, row) && e->level > best) {
      best = e->level;
      // PERM_DELETE is the highest level a permission line can give, so no later entry can raise
      // it.
      if (best == PERM_DELETE) break;
    }
  return best;
}

// The level of a role for a column (lookup steps 1 to 4): 64 when no key is found.
int column_level(rpl_role* role, const dd_column* col, const dd_table* t, int compnr, const uint8_t* row) {
  // Steps 1 to 4 try the column's company conditional key, then its any-company conditional key,
  // then the same two unconditional keys.
  char key[64];
  for (int step = 1; step <= 4; ++step) {
    rpl_slot* slot = rpl_get_perm_from_role(role, key_for(step, col->name, compnr, key, sizeof key));
    if (!slot || !slot->chain) continue;
    // A chain whose conditions all fail on the row gives 0, and the next key is tried. With no
    // row, a conditional chain answers PERM_COND at once.
    if (const int lv = chain_level(slot->chain, t, row, PERM_COND)) return lv;
  }
  return PERM_NOENTRY;
}

// Key of lookup step n for table (or table.column) and company.
const char* key_for(int step, const char* table, int compnr, char* buf, size_t size) {
  // Steps 5 to 8 repeat steps 1 to 4 for a table. Steps 9 and 10 use the table's first five
  // characters, 11 and 12 its first two, and 13 and 14 any table. For "customer" and company 7,
  // step 1 gives "customer:007c", step 9 "custo:007" and step 14 "*:*".
  switch (step) {
    case 1: case 5: snprintf(buf, size, "%s:%03dc", table, compnr); break;
    case 2: case 6: snprintf(buf, size, "%s:*c", table); break;
    case 3: case 7: snprintf(buf, size, "%s:%03d", table, compnr); break;
    case 4: case 8: snprintf(buf, size, "%s:*", table); break;
    case 9: snprintf(buf, size, "%.*s:%03d", 5, table, compnr); break;
    case 10: snprintf(buf, size, "%.*s:*", 5, table); break;
    case 11: snprintf(buf, size, "%.*s:%03d", 2, table, compnr); break;
    case 12: snprintf(buf, size, "%.*s:*", 2, table); break;
    case 13: snprintf(buf, size, "*:%03d", compnr); break;
    case 14: snprintf(buf, size, "*:*"); break;
    default:
      log_mesg(__FILE__, __LINE__, "convert_name_for_level", 0, "Wrong level ('%d') specified", step);
      snprintf(buf, size, "%s", table);
      break;
  }
  return buf;
}

// For these actions tdb_role_level treats a conditional chain with no row as PERM_NONE, and
// tdb_action_allowed requires PERM_DELETE.
bool table_action(int a) {
  return a == TBL_CREATE_TABLE || a == TBL_CLEAR_TABLE || a == TBL_DROP_TABLE || a == TBL_LOCK_TABLE ||
         a == TBL_ALTER_TABLE;
}

bool load_role(const char* name, int depth);

// Role names are separated by ':' and loaded in order. The list is copied because the separators
// are overwritten. Loading stops at the first role whose load returns false.
bool load_role_list(const char* list, int depth) {
  if (!list) return true;
  char* copy = mal_strsave(list, 0x12, 0);
  if (!copy) return false;
  bool ok = true;
  for (char* p = copy; ok;) {
    char* colon = strchr(p, ':');
    if (colon) *colon = 0;
    ok = load_role(p, depth + 1);
    if (!colon) break;
    p = colon + 1;
  }
  mal_free(copy);
  return ok;
}

bool bad_line(const char* obj, const char* lvl, const char* cond) {
  tdb_errno = E_ROLE_CORRUPT;
  log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Error in permission line\n'%s:%s%s%s'", obj, lvl,
           cond ? ":" : "", cond ? cond : "");
  return false;
}

// One permission line into the role: false when the line is corrupt.
bool add_line(rpl_role* role, char* fields[3]) {
  char* obj = fields[0];
  // Everything after the first ':' is the company part; it must be "*" or exactly three digits, so
  // "cust:7" is refused and "cust:007" accepted.
  char* comp = strchr(obj, ':') + 1;
  const char* lvl = fields[1];
  const char* cond = fields[2];
  const bool digits = strlen(comp) == 3 && comp[0] >= '0' && comp[0] <= '9' && comp[1] >= '0' && comp[1] <= '9' &&
                      comp[2] >= '0' && comp[2] <= '9';
  if (!(strcmp(comp, "*") == 0 || digits)) return bad_line(obj, lvl, cond);
  dd_column* column = nullptr;
  {
    char object[64] = {};
    memcpy(object, obj, size_t(comp - 1 - obj) < sizeof object - 1 ? size_t(comp - 1 - obj) : sizeof object - 1);
    // A dot makes this a column entry. An unknown column marks the line corrupt, and the column is
    // named in the log only when its table exists.
    if (strchr(object, '.')) {
      column = ddcolumn(object);
      if (!column) {
        char tname[16] = {};
        memcpy(tname, object, size_t(strchr(object, '.') - object) < 15 ? size_t(strchr(object, '.') - object) : 15);
        if (ddtable(tname))
          log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Permission for unknown column %s in table %s",
                   strchr(object, '.') + 1, tname);
        return bad_line(obj, lvl, cond);
      }
    }
  }
  if (strlen(lvl) != 1 || !strchr("DWMR-", lvl[0])) return bad_line(obj, lvl, cond);
  // A condition goes to the drivers behind a 16-bit length.
  if (cond && strlen(cond) > size_t(INT16_MAX)) return bad_line(obj, lvl, cond);
  void* compiled = nullptr;
  if (cond) {
    // An empty condition holds for no row here, but would reach the drivers as
    // an entry without one: it is no condition and refused as a syntax error.
    const bool empty = strspn(cond, " \t") == strlen(cond);
    expr_err = 0;
    compiled = empty ? nullptr : yy_expr_compile(cond, role_alloc);
    // The line is refused when compiling fails, when the engine flagged an error, or when the
    // trial run reports a syntax error.
    if (!compiled || expr_err || !condition_parses(static_cast<yy_expr*>(compiled), obj, column)) {
      yy_free_express(static_cast<yy_expr*>(compiled));
      log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Syntax error in condition : %s:%s:%s", obj, lvl, cond);
      return bad_line(obj, lvl, cond);
    }
  }
  rpl_perm* e = static_cast<rpl_perm*>(role_alloc(sizeof(rpl_perm)));
  char key[128];
  // A conditional line's key gets a trailing 'c': "cust:001" with a condition becomes "cust:001c",
  // the form key_for builds at steps 1 and 5.
  snprintf(key, sizeof key, "%s%s", obj, cond ? "c" : "");
  if (!e || !(e->key = mal_strsave(key, 0x12, 0))) { tdb_errno = E_MEMORY; return false; }
  e->level = uint8_t(level_of(lvl[0]));
  e->column = column;
  e->condition = compiled;
  e->cond_text = cond ? mal_strsave(cond, 0x12, 0) : nullptr;
  rpl_print_perm(key, cond);
  rpl_slot* slot = rpl_get_perm_from_role(role, key);
  if (!slot) return rpl_add_perm(role, key, e) == 1 || (tdb_errno = E_MEMORY, false);
  rpl_perm* old = slot->chain;
  // Further conditional lines for the same key go to the chain's head; chain_level weighs all of
  // them.
  if (old->condition) {
    e->next = old;
    slot->chain = e;
  } else if ((column && e->level < old->level) || (!column && e->level > old->level)) {
    slot->chain = e;
  }
  return true;
}

// Sub-roles are loaded recursively; a chain of them deeper than this is cut
// there, reported, as a role whose file cannot be opened is.
constexpr int kRoleDepth = 64;

bool load_role(const char* name, int depth) {
  // A chain that is too deep is logged and returns true, so the rest of the list still loads.
  if (depth > kRoleDepth) {
    log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Role '%s' not loaded: sub-roles nested deeper than %d", name,
             kRoleDepth);
    return true;
  }
  // An unsafe or unopenable name is reported and skipped. For a refused name the message shows
  // EINVAL instead of errno.
  if (!safe_role_name(name) || !role_open(ROLE_DB, name)) {
    log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Error in opening rolefile '%s'; error %d", name,
             safe_role_name(name) ? errno : EINVAL);
    return true;
  }
  rpl_role* role = nullptr;
  // A result of 0 is a memory failure and ends all loading; -1 leaves the role as it is and moves
  // on.
  const int made = rpl_new_role(ROLE_DB, name, &role);
  if (made == 0) { role_close(); tdb_errno = E_MEMORY; return false; }
  if (made == -1) { role_close(); return true; }
  char* subroles = nullptr;
  // A corrupt sub-role list destroys the new role and returns false, which stops the whole role
  // list.
  if (!role_read_subroles(name, &subroles)) {
    log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Corrupt rolefile '%s'", name);
    role_close();
    rpl_destroy_role(role, nullptr);
    mal_free(subroles);
    return false;
  }
  bool good = true;
  char* fields[3];
  for (int r; (r = role_read_perm_line(2, fields)) != -1;) {
    if (r == 0 || !add_line(role, fields)) { good = false; break; }
  }
  // A bad line discards only this role and returns true, so the list goes on. The corruption
  // message is skipped when the cause was memory.
  if (!good) {
    if (tdb_errno != E_MEMORY) log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Corrupt rolefile '%s'", name);
    role_close();
    rpl_destroy_role(role, nullptr);
    mal_free(subroles);
    return true;
  }
  // The reading calls take no file handle, so this file is closed before the sub-roles open
  // theirs.
  if (!role_close())
    log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Error in closing rolefile '%s'; error %d", name, errno);
  const bool ok = load_role_list(subroles, depth);
  mal_free(subroles);
  return ok;
}

}  // namespace

extern "C" {

int srch_permission(void) { return PERM_ALL; }

// Sets up the database role type, then loads the user's role list. Super users load nothing and
// succeed. The result is -1 when setup fails, the list is empty, or a load fails fatally.
int tdb_load_roles(void) {
  if (!rpl_init_role_type(ROLE_DB)) return -1;
  if (super_user()) return 0;
  if (!user_info.roles || !*user_info.roles) {
    log_mesg(__FILE__, __LINE__, "Load DB roles", 0, "Error: There are no roles specified in your userfile\n");
    return -1;
  }
  return load_role_list(user_info.roles, 0) ? 0 : -1;
}

// For each role, sends the name's length including its terminator as a short, then the name. For
// each table slot it sends every entry: key, level, condition length, and the condition with its
// terminator when not empty, then a 0 byte. A final 0 byte ends the role. Column slots are not
// sent.
int dbc_send_roles(STREAM* s) {
  for (rpl_role* r = rpl_get_role(ROLE_DB, 1); r; r = rpl_get_role(ROLE_DB, 2)) {
    if (dbg(0x40)) fprintf(stderr, "Sending permissions of role '%s'\n", r->name);
    w_short(s, int32_t(strlen(r->name) + 1));
    swrite_blok(r->name, int32_t(strlen(r->name) + 1), s);
    uint32_t bucket = 0;
    for (void* p = hash_seq(r->perms, nullptr, &bucket); p; p = hash_seq(r->perms, p, &bucket)) {
      rpl_slot* slot = static_cast<rpl_slot*>(p);
      if (!slot->chain || slot->chain->column) continue;
      for (rpl_perm* e = slot->chain; e; e = e->next) {
        if (dbg(0x40))
          fprintf(stderr, "Sending entry '%s : %d : %s'\n", e->key, e->level, e->cond_text ? e->cond_text : "");
        swrite_blok(e->key, int32_t(strlen(e->key) + 1), s);
        w_short(s, e->level);
        const int n = e->cond_text ? int(strlen(e->cond_text)) : 0;
        w_short(s, n);
        if (n) swrite_blok(e->cond_text, n + 1, s);
      }
      sputc(0, s);
    }
    sputc(0, s);
  }
  // The stream ends like a role with an empty name: length 1 and its single 0 byte.
  w_short(s, 1);
  sputc(0, s);
  return 0;
}

// Tries steps 5 to 14, most specific first; the first key whose chain gives a nonzero level
// decides. With no row, a conditional chain gives PERM_NONE for table actions and PERM_COND for
// others. Finding no key gives PERM_NONE.
int tdb_role_level(void* rp, const char* table, int compnr, const uint8_t* row, int action) {
  rpl_role* role = static_cast<rpl_role*>(rp);
  const dd_table* t = ddtable(table);
  char key[64];
  for (int step = 5; step <= 14; ++step) {
    rpl_slot* slot = rpl_get_perm_from_role(role, key_for(step, table, compnr, key, sizeof key));
    if (!slot || !slot->chain) continue;
    if (const int lv = chain_level(slot->chain, t, row, table_action(action) ? PERM_NONE : PERM_COND)) return lv;
  }
  return PERM_NONE;
}

int tdb_action_allowed(internal_cursor* ic, int action, const uint8_t* row) {
  if (super_user()) return 0;
  const int L = ic->cc->logical, P = ic->cc->physical;
  const char* table = ic->st->tc->table->name;
  int need;
  // A role grants when its level exceeds need. A need of 15 admits only PERM_DELETE, insert's 7
  // admits W or D, and update's 3 admits M and above. Other actions get -1: they are logged for
  // each role and never allowed.
  if (table_action(action) || action == BFRD_DELETE) need = 15;
  else if (action == BFRD_INSERT) need = 7;
  else if (action == BFRD_UPDATE) need = 3;
  else need = -1;
  // The physical company and, when mapped, the logical one must each be granted, possibly by
  // different roles. With no roles loaded the action is refused.
  bool gotP = false, gotL = L == P;
  for (rpl_role* r = rpl_get_role(ROLE_DB, 1); r; r = rpl_get_role(ROLE_DB, 2)) {
    if (need < 0) {
      log_mesg(__FILE__, __LINE__, "tdb_action_allowed", 0, "Wrong com_code (%d)", action);
      continue;
    }
    // A level that a condition decides (32) grants no action without its row.
    auto grants = [&](int lv) { return lv != PERM_COND && lv > need; };
    if (grants(tdb_role_level(r, table, P, row, action))) gotP = true;
    if (L != P && grants(tdb_role_level(r, table, L, row, action))) gotL = true;
    if (gotP && gotL) return 0;
  }
  tdb_errno = E_PERM;
  if (dbg(2))
    fprintf(stderr, "<-> PERM_READ no permission for (%s%03d) action %s\n", table, L,
            table_action(action) ? tdb_table_action(action) : tdb_row_action(action));
  return -1;
}

}  // extern "C"

extern "C" {

int tdb_permission(tdb_cursor* c, int compnr, dd_column* column, const uint8_t* row) {
  if (super_user()) return PERM_ALL;
  if (!c) {
    tdb_errno = E_BAD_CURSOR;
    return -1;
  }
  // -1 selects the cursor's own company; only 0 to 999 are accepted.
  const int company = compnr == -1 ? c->compnr : compnr;
  if (company < 0 || company > 999) {
    tdb_errno = E_COMPNR;
    return -1;
  }
  internal_cursor* ic = nullptr;
  if (tdb_get_internal_cursor(&ic, c, company) != 0 || tdb_attach_cursor(ic) != 0) return -1;
  const dd_table* t = c->table;
  const int L = ic->cc->logical, P = ic->cc->physical;
  int level = 0;
  // For the table, keeps the highest level per company over all roles. When the logical company
  // differs, the lower of the two is the answer: physical 16 and logical 4 give 4. The loop stops
  // once each needed company reaches PERM_DELETE.
  if (!column) {
    int bestP = 0, bestL = 0;
    bool any = false;
    for (rpl_role* r = rpl_get_role(ROLE_DB, 1); r; r = rpl_get_role(ROLE_DB, 2)) {
      any = true;
      const int p = tdb_role_level(r, t->name, P, row, 0);
      if (p > bestP) bestP = p;
      if (L != P) {
        const int l = tdb_role_level(r, t->name, L, row, 0);
        if (l > bestL) bestL = l;
      }
      if (bestP >= PERM_DELETE && (L == P || bestL >= PERM_DELETE)) break;
    }
    level = !any ? PERM_NONE : (L != P && bestL < bestP ? bestL : bestP);
    if (dbg(0x40)) fprintf(stderr, "Permission for table '%s' : %d\n", t->name, level);
  } else {
    // A column is checked for the logical company only, and roles without a key for it are
    // skipped. A role giving PERM_WRITE sets the answer to PERM_WRITE and ends the search. If no
    // role has a key, the answer is PERM_NOENTRY.
    for (rpl_role* r = rpl_get_role(ROLE_DB, 1); r; r = rpl_get_role(ROLE_DB, 2)) {
      const int l = column_level(r, column, t, L, row);
      if (l == PERM_NOENTRY) continue;
      if (l > level) level = l;
      if (l == PERM_WRITE) {
        level = PERM_WRITE;
        break;
      }
    }
    if (!level) level = PERM_NOENTRY;
    if (dbg(0x40)) {
      fprintf(stderr, "Permission for field '%s': %d\n", column->name, level);
      if (row) print_row_from_table(const_cast<dd_table*>(t), row, "Row:");
    }
  }
  return level;
}

// Prints only the heading with the table's name; a null table prints an empty name.
void dump_tdb_permission(const dd_table* t) {
  fprintf(stderr, "Permissions for table: %s\n", t ? t->name : "");
}

}  // extern "C"
