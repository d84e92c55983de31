// Sorted doubly linked list with a cursor.
#include "olist.h"

#include "mal.h"

namespace {

constexpr int kZeroFreeableDefault = MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO;

void insert_sorted(al_olist* l, al_olist_element* e) {
  al_olist_element* at = l->head;
  while (at && !(l->before && l->before(e->data, at->data))) at = at->next;
  e->next = at;
  if (at) {
    e->prev = at->prev;
    at->prev = e;
  } else {
    e->prev = l->tail;
    l->tail = e;
  }
  if (e->prev)
    e->prev->next = e;
  else
    l->head = e;
  ++l->count;
}

// Takes e out of the list; the cursor changes only when the list becomes empty.
void unlink(al_olist* l, al_olist_element* e) {
  // e must be in l; a one-element list is the only case where head and tail are both e.
  if (l->head == e && l->tail == e) {
    l->head = l->tail = l->cursor = nullptr;
  } else if (l->head == e) {
    l->head = e->next;
    l->head->prev = nullptr;
  } else if (l->tail == e) {
    l->tail = e->prev;
    l->tail->next = nullptr;
  } else {
    e->prev->next = e->next;
    e->next->prev = e->prev;
  }
  // Cleared links mean callers must read e->next before unlinking, as al_olist_destroy_element
  // does.
  e->prev = e->next = nullptr;
  --l->count;
}

}  // namespace

extern "C" al_olist* al_olist_create(int (*before)(void*, void*), int (*match)(void*, void*),
                                     void (*free_data)(void*)) {
  auto* l = static_cast<al_olist*>(mal_allocater(sizeof(al_olist), kZeroFreeableDefault, 0, nullptr));
  if (!l) return nullptr;
  l->before = before;
  l->match = match;
  l->free_data = free_data;
  return l;
}

extern "C" int al_olist_add_element(al_olist* l, void* data) {
  if (!l) return -1;
  auto* e =
      static_cast<al_olist_element*>(mal_allocater(sizeof(al_olist_element), kZeroFreeableDefault, 0, nullptr));
  if (!e) return -1;
  e->data = data;
  insert_sorted(l, e);
  l->cursor = e;
  return 0;
}

extern "C" void al_olist_find_element(al_olist* l, void* key) {
  if (!l) return;
  al_olist_element* e = l->head;
  while (e && !(l->match && l->match(key, e->data))) e = e->next;
  l->cursor = e;
}

extern "C" void al_olist_first_element(al_olist* l) {
  if (l) l->cursor = l->head;
}

extern "C" void al_olist_next_element(al_olist* l) {
  if (l && l->cursor) l->cursor = l->cursor->next;
}

extern "C" void al_olist_previous_element(al_olist* l) {
  if (l && l->cursor) l->cursor = l->cursor->prev;
}

extern "C" int al_olist_element_valid(al_olist* l) { return l && l->cursor; }

extern "C" void* al_olist_get_element(al_olist* l) { return l && l->cursor ? l->cursor->data : nullptr; }

extern "C" uint32_t al_olist_get_n_elements(al_olist* l) { return l ? l->count : 0; }

extern "C" void al_olist_reorder_element(al_olist* l) {
  // With fewer than two elements there is nowhere else to put the element.
  if (!l || !l->cursor || l->count < 2) return;
  al_olist_element* e = l->cursor;
  // unlink lowers count and insert_sorted raises it again, so count is unchanged.
  unlink(l, e);
  insert_sorted(l, e);
  l->cursor = e;
}

extern "C" void al_olist_destroy_element(al_olist* l) {
  if (!l || !l->cursor) return;
  al_olist_element* e = l->cursor;
  // Taken before unlink, which clears e->next.
  al_olist_element* following = e->next;
  unlink(l, e);
  l->cursor = following;
  // The element is already out of the list, so free_data sees a consistent list.
  if (l->free_data) l->free_data(e->data);
  mal_free(e);
}

extern "C" void al_olist_destroy(al_olist* l) {
  if (!l) return;
  // Each element leaves the list before free sees its data, so that free may
  // walk or search the list and meets only elements that are still alive.
  while (al_olist_element* e = l->head) {
    // Keeps the cursor off the element about to be freed.
    if (l->cursor == e) l->cursor = e->next;
    unlink(l, e);
    if (l->free_data) l->free_data(e->data);
    mal_free(e);
  }
  // The list block goes last, after every element is freed.
  mal_free(l);
}
