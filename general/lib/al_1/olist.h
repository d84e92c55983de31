// Sorted doubly linked list with a cursor, ordered by the caller's comparison.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct al_olist_element {
  void* data;
  struct al_olist_element* prev;
  struct al_olist_element* next;
} al_olist_element;

typedef struct al_olist {
  uint32_t count;
  int (*before)(void* a, void* b);    // non-zero when data a goes before data b
  int (*match)(void* key, void* data);  // non-zero on a hit
  void (*free_data)(void* data);      // or NULL
  al_olist_element* head;
  al_olist_element* tail;
  al_olist_element* cursor;
} al_olist;

al_olist* al_olist_create(int (*before)(void*, void*), int (*match)(void*, void*), void (*free_data)(void*));

// Inserts data before the first element (from the head) it goes before, else at
// the tail; the cursor moves to it. 0, or -1 when no memory could be had.
int al_olist_add_element(al_olist* list, void* data);

void al_olist_find_element(al_olist* list, void* key);
void al_olist_first_element(al_olist* list);
void al_olist_next_element(al_olist* list);
void al_olist_previous_element(al_olist* list);
int al_olist_element_valid(al_olist* list);
void* al_olist_get_element(al_olist* list);
uint32_t al_olist_get_n_elements(al_olist* list);

// Re-sorts the element under the cursor after its data changed; the cursor stays.
void al_olist_reorder_element(al_olist* list);
// Removes the element under the cursor (free_data on its data); the cursor moves
// to the element that followed it.
void al_olist_destroy_element(al_olist* list);
// Frees every element and the list; an element is out of the list when free_data
// sees its data.
void al_olist_destroy(al_olist* list);

#ifdef __cplusplus
}
#endif
