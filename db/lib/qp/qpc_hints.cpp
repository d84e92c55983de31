// A small list with a cursor that survives insertions at the head and the
// deletion of the current node, and the hints record of a query (the HINT
// clause) that the db-view writer sends and the join order obeys.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mal.h"
#include "qpc_int.h"
#include "qpd.h"

namespace {
// Keeps the hints of the query being compiled in a record of kind bits plus values. qpc_hint_start
// makes the record and hangs it on the current query, and each qpc_hint_* action the HINT clause
// calls afterwards checks the kind bit for a repeat before calling the hints_add_* setter that
// stores the value and sets the bit. USE INDEX numbers are collected between qpc_hint_index_start
// and qpc_hint_index_end and become qpc_index_hint entries in a list. The list's cursor points at
// the link that holds the current node, so inserting at the head or deleting the current node
// leaves iteration in step. Allocations use MAL_ZERO, so new records start with all fields zero.
constexpr int kFreeZero = MAL_BY_ID | MAL_FREEABLE | MAL_ZERO;

// Reads the token as a base-10 number; a missing token or text gives 0, which the array size and
// buffer actions then refuse.
long token_number(const qp_token* t) { return t && t->text ? strtol(t->text, nullptr, 10) : 0; }

// The hints record being filled; none when it could not be made.
qpc_hints* cur_hints() { return qpc_st.hints; }
}

extern "C" {

// ---- list with cursor ------------------------------------------------------------

int createList(qpc_list** out, int32_t mal_id) {
  if (!out) return -1;
  auto* l = static_cast<qpc_list*>(mal_allocater(sizeof(qpc_list), kFreeZero, mal_id, nullptr));
  *out = l;
  if (!l) return -1;
  // Zeroed memory leaves valid at 0 here, so the first nextList call returns the first node
  // without advancing.
  l->cursor = &l->first;  // on the header: no current node yet
  l->mal_id = mal_id;
  return 0;
}

void destroyList(qpc_list* l) {
  if (!l) return;
  // Frees only the nodes and the list, not the data they point to; the owner frees the data first,
  // as hints_destroy does.
  for (qpc_list_node* n = l->first; n;) {
    qpc_list_node* next = n->next;
    mal_free(n);
    n = next;
  }
  mal_free(l);
}

int insertList(qpc_list* l, void* data) {
  if (!l) return -1;
  auto* n = static_cast<qpc_list_node*>(mal_allocater(sizeof(qpc_list_node), kFreeZero, l->mal_id, nullptr));
  if (!n) return -1;
  n->data = data;
  n->next = l->first;
  l->first = n;
  // Only a cursor on the head link is touched, since the new node goes in front of it; a cursor
  // deeper in the list points at a link that did not move.
  if (l->cursor == &l->first) {
    if (l->valid)
      l->cursor = &n->next;  // the node that was current stays current
    else
      l->valid = 1;  // the new node becomes current
  }
  return 0;
}

// On an empty list this returns NULL, and later nextList calls also return NULL because the head
// link holds no node.
void* firstList(qpc_list* l) {
  if (!l) return nullptr;
  l->cursor = &l->first;
  l->valid = 1;
  return l->first ? l->first->data : nullptr;
}

void* nextList(qpc_list* l) {
  if (!l || !l->cursor) return nullptr;
  if (!l->valid) {
    // The current node was deleted: its follower already sits in the link.
    l->valid = 1;
    return *l->cursor ? (*l->cursor)->data : nullptr;
  }
  qpc_list_node* cur = *l->cursor;
  if (!cur) return nullptr;
  // Moves the cursor to the current node's next link, which then holds the new current node; e.g.
  // on A,B with A current the cursor becomes &A->next and B's data is returned.
  l->cursor = &cur->next;
  return cur->next ? cur->next->data : nullptr;
}

int deleteCurList(qpc_list* l) {
  // Refuses with -1 when there is no current node, including right after a deletion, so two
  // deletions in a row need a nextList between them.
  if (!l || !l->valid || !l->cursor || !*l->cursor) return -1;
  qpc_list_node* cur = *l->cursor;
  *l->cursor = cur->next;
  mal_free(cur);
  l->valid = 0;
  return 0;
}

// ---- hints record ----------------------------------------------------------------

qpc_hints* hints_create(int32_t mal_id) {
  // Zeroed record: kinds starts empty, and index and text start NULL, which hints_destroy relies
  // on.
  auto* h = static_cast<qpc_hints*>(mal_allocater(sizeof(qpc_hints), kFreeZero, mal_id, nullptr));
  if (h) h->mal_id = mal_id;
  return h;
}

void hints_destroy(qpc_hints* h) {
  if (!h) return;
  if (h->index) {
    // Entries are freed before the list because destroyList frees only the nodes.
    for (void* e = firstList(h->index); e; e = nextList(h->index)) mal_free(e);
    destroyList(h->index);
  }
  if (h->text) mal_free(h->text);
  mal_free(h);
}

int hints_is_added(const qpc_hints* h, int kind) {
  // Kinds outside 0..31 have no bit in the mask and read as not added, as does a NULL record.
  return h && kind >= 0 && kind < 32 ? int((h->kinds >> kind) & 1u) : 0;
}

int hints_has_exec_plan_hints(const qpc_hints* h) {
  // Only the index, row mode, ordered and text bits count here; buffer, array fetch, array size
  // and no-hints do not.
  return hints_is_added(h, HINT_INDEX) || hints_is_added(h, HINT_ROW_MODE) || hints_is_added(h, HINT_ORDERED) ||
                 hints_is_added(h, HINT_TEXT)
             ? 1
             : 0;
}

void hints_add(qpc_hints* h, int kind) {
  if (h && kind >= 0 && kind < 32) h->kinds |= 1u << kind;
}

void hints_add_rds_full(qpc_hints* h, int32_t rows) {
  if (!h) return;
  hints_add(h, HINT_BUFFER);
  h->rds_full = rows;
}

void hints_add_array_fetch(qpc_hints* h, int on) {
  if (!h) return;
  hints_add(h, HINT_ARRAY_FETCH);
  h->array_fetch = uint8_t(on ? 1 : 0);
}

void hints_add_array_size(qpc_hints* h, int32_t size) {
  if (!h) return;
  hints_add(h, HINT_ARRAY_SIZE);
  h->array_size = size;
}

void hints_add_row_mode(qpc_hints* h, int mode) {
  if (!h) return;
  hints_add(h, HINT_ROW_MODE);
  h->row_mode = uint8_t(mode);
}

int hints_add_string(qpc_hints* h, const char* text) {
  if (!h || !text) return -1;
  // The copy is made before the old text is freed, so a failed copy keeps the earlier string.
  char* copy = mal_strsave(text, MAL_BY_ID | MAL_FREEABLE, h->mal_id);
  if (!copy) return -1;
  if (h->text) mal_free(h->text);
  h->text = copy;
  hints_add(h, HINT_TEXT);
  return 0;
}

void hints_add_ordered(qpc_hints* h) { hints_add(h, HINT_ORDERED); }

void hints_add_no_hints(qpc_hints* h) { hints_add(h, HINT_NO_HINTS); }

int hints_add_index(qpc_hints* h, struct qpc_table* t, const uint8_t* index, int count, int dir) {
  // A count of 0 is allowed and leaves index unused; more than HINT_MAX_INDEX numbers or a missing
  // array are refused before anything is allocated. The list itself is made on the first index
  // hint.
  if (!h || count < 0 || count > HINT_MAX_INDEX || (count && !index)) return -1;
  if (!h->index && createList(&h->index, h->mal_id) != 0) return -1;
  auto* e = static_cast<qpc_index_hint*>(mal_allocater(sizeof(qpc_index_hint), kFreeZero, h->mal_id, nullptr));
  if (!e) return -1;
  e->table = t;
  if (count) memcpy(e->index, index, size_t(count));
  e->count = uint8_t(count);
  e->dir = uint8_t(dir);
  // On a failed insert the entry is freed, and the HINT_INDEX bit is left as it was.
  if (insertList(h->index, e) != 0) {
    mal_free(e);
    return -1;
  }
  hints_add(h, HINT_INDEX);
  return 0;
}

// ---- the HINT clause's actions ----------------------------------------------------

void qpc_hint_start(void) {
  // The record lives in the top handle's life_mal pool. Without a top handle or memory,
  // qpc_st.hints stays NULL, and every later action reached through cur_hints meets a NULL record
  // that the hints_* functions pass over.
  qpc_st.hints = Qpc_top ? hints_create(Qpc_top->life_mal) : nullptr;
  if (!qpc_st.hints) {
    qpc_errno(E_MEMORY);
    return;
  }
  if (qpc_st.cur) qpc_st.cur->hints = qpc_st.hints;
}

void qpc_hint_index_start(void) {
  // Resets the per-table collection; idx_over lets a USE INDEX with too many numbers report the
  // limit once and drop the extra numbers.
  qpc_st.idx_count = 0;
  qpc_st.idx_over = 0;
}

void qpc_hint_index_number(const qp_token* number) {
  if (qpc_st.idx_count >= HINT_MAX_INDEX) {
    if (!qpc_st.idx_over) sql_error("Only %d index hints allowed per table", int(HINT_MAX_INDEX));
    qpc_st.idx_over = 1;
    return;
  }
  qpc_st.idx[qpc_st.idx_count++] = token_number(number);
}

void qpc_hint_index_end(const qp_token* table, int dir) {
  qpc_hints* h = cur_hints();
  const char* name = table && table->text ? table->text : "";
  // By dictionary name, the first such table in FROM (the list is newest first).
  struct qpc_table* t = nullptr;
  for (struct qpc_table* x = qpc_st.cur ? qpc_st.cur->tables : nullptr; x; x = x->next)
    if (x->dd && strcmp(x->dd->name, name) == 0) t = x;
  if (!t) {
    sql_error("Table '%s' not in query.", name);
    return;
  }
  // Each number as written: one beyond a key number's byte names no key.
  uint8_t idx[HINT_MAX_INDEX];
  for (int i = 0; i < qpc_st.idx_count; ++i) {
    const long n = qpc_st.idx[i];
    if (n < 0 || n > UINT8_MAX || !key_desc(t->dd, int(n))) sql_error("No index %ld on table '%s'", n, name);
    idx[i] = uint8_t(n);
  }
  // The numbers are checked even without a record, so their errors are still reported.
  if (!h) return;
  // A table may carry only one USE INDEX; a second one is reported and not stored.
  for (auto* e = static_cast<qpc_index_hint*>(firstList(h->index)); e;
       e = static_cast<qpc_index_hint*>(nextList(h->index))) {
    if (e->table == t) {
      sql_error("Multiple index hints specified on table %s", name);
      return;
    }
  }
  if (hints_add_index(h, t, idx, qpc_st.idx_count, dir) != 0) qpc_errno(E_MEMORY);
}

void qpc_hint_row_mode_check(void) {
  if (hints_is_added(cur_hints(), HINT_ROW_MODE)) sql_error("Row mode already specified");
}

// The repeat check is kept apart in qpc_hint_row_mode_check; this call stores the mode, replacing
// any earlier one.
void qpc_hint_row_mode(int mode) { hints_add_row_mode(cur_hints(), mode); }

void qpc_hint_array_fetch(int on) {
  if (hints_is_added(cur_hints(), HINT_ARRAY_FETCH)) sql_error("Array fetch mode already specified");
  hints_add_array_fetch(cur_hints(), on);
}

void qpc_hint_array_size(const qp_token* number) {
  // A zero or absent number is refused; values above INT32_MAX are clamped, e.g. 3000000000 is
  // stored as 2147483647.
  long n = token_number(number);
  if (n == 0)
    sql_error("Array size must be at least 1");
  else if (hints_is_added(cur_hints(), HINT_ARRAY_SIZE))
    sql_error("Array size already specified");
  else
    hints_add_array_size(cur_hints(), int32_t(n > INT32_MAX ? INT32_MAX : n));
}

void qpc_hint_buffer(const qp_token* number) {
  // Values below 1, including an absent number, are refused, and large values are clamped as for
  // the array size.
  long n = token_number(number);
  if (n < 1)
    sql_error("Buffer size must be at least 1");
  else if (hints_is_added(cur_hints(), HINT_BUFFER))
    sql_error("Buffer size already specified");
  else
    hints_add_rds_full(cur_hints(), int32_t(n > INT32_MAX ? INT32_MAX : n));
}

void qpc_hint_text(const qp_token* text) {
  const char* s = text && text->text ? text->text : "";
  // An absent token counts as the empty string and passes the length check.
  if (strlen(s) >= size_t(HINT_MAX_TEXT))
    sql_error("String hint too long, max. %d", int(HINT_MAX_TEXT));
  else if (hints_is_added(cur_hints(), HINT_TEXT))
    sql_error("String hint already specified");
  else if (cur_hints() && hints_add_string(cur_hints(), s) != 0)
    qpc_errno(E_MEMORY);
}

void qpc_hint_ordered(void) {
  if (hints_is_added(cur_hints(), HINT_ORDERED))
    sql_error("Hint 'ordered' already specified");
  else
    hints_add_ordered(cur_hints());
}

void qpc_hint_no_hints(void) {
  // Like 'ordered', this hint only sets its kind bit and carries no value.
  if (hints_is_added(cur_hints(), HINT_NO_HINTS))
    sql_error("Hint 'no hints' already specified");
  else
    hints_add_no_hints(cur_hints());
}

}  // extern "C"
