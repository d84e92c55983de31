/*
 * Tests an ordered linked list of untyped data pointers. A "before" callback decides where each
 * added element goes, a "same" callback matches a key for find, and an optional free callback gets
 * the data of each destroyed element. One cursor is shared by adding, finding, stepping,
 * reordering and destroying, so each check depends on where the previous call left it. The list is
 * read forwards through the cursor calls and backwards through the raw tail and prev links, so
 * both link directions are checked.
 */
#include "olist.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The callbacks receive void pointers, and these read them as ints, so every element added here
// must point to an int that outlives the list.
int never(void*, void*) { return 0; }
int always(void*, void*) { return 1; }
int smaller(void* a, void* b) { return *static_cast<int*>(a) < *static_cast<int*>(b); }
int same(void* key, void* data) { return *static_cast<int*>(key) == *static_cast<int*>(data); }

// This walks with the list's own cursor, so afterwards the cursor is no longer valid; tests that
// need it afterwards call find or first again.
std::vector<int> forward(al_olist* l) {
  std::vector<int> v;
  for (al_olist_first_element(l); al_olist_element_valid(l); al_olist_next_element(l))
    v.push_back(*static_cast<int*>(al_olist_get_element(l)));
  return v;
}

// This reads the tail and prev links directly and leaves the cursor where it was.
std::vector<int> backward(al_olist* l) {
  std::vector<int> v;
  for (al_olist_element* e = l->tail; e; e = e->prev) v.push_back(*static_cast<int*>(e->data));
  return v;
}

TEST(Olist, InsertionOrderFollowsBefore) {
  int v[] = {3, 1, 2, 1};
  struct Case {
    int (*before)(void*, void*);
    std::vector<int> order;
  };
  const Case cases[] = {
      {never, {3, 1, 2, 1}},   // insertion order
      {always, {1, 2, 1, 3}},  // reverse order
      {smaller, {1, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    // The list holds the addresses of v's entries, not copies, which is why the checks compare
    // against &x.
    al_olist* l = al_olist_create(c.before, same, nullptr);
    ASSERT_NE(l, nullptr);
    for (int& x : v) {
      ASSERT_EQ(al_olist_add_element(l, &x), 0);
      EXPECT_EQ(al_olist_get_element(l), &x);  // the cursor is on the new element
    }
    EXPECT_EQ(al_olist_get_n_elements(l), 4u);
    EXPECT_EQ(forward(l), c.order);
    // The backward walk must give the same sequence reversed, or a prev link was set wrongly on
    // insertion.
    std::vector<int> rev(c.order.rbegin(), c.order.rend());
    EXPECT_EQ(backward(l), rev);
    al_olist_destroy(l);
  }
}

// With a strict "smaller", the second of two equal values is not placed before the first, so
// arrival order is kept.
TEST(Olist, EqualDataKeepsArrivalOrderWithStrictBefore) {
  int a = 1, b = 1;
  al_olist* l = al_olist_create(smaller, same, nullptr);
  al_olist_add_element(l, &a);
  al_olist_add_element(l, &b);
  al_olist_first_element(l);
  EXPECT_EQ(al_olist_get_element(l), &a);
  al_olist_destroy(l);
}

TEST(Olist, CursorMovesAndFind) {
  int v[] = {10, 20, 30};
  al_olist* l = al_olist_create(smaller, same, nullptr);
  EXPECT_FALSE(al_olist_element_valid(l));
  EXPECT_EQ(al_olist_get_element(l), nullptr);
  for (int& x : v) al_olist_add_element(l, &x);
  int key = 20;
  al_olist_find_element(l, &key);
  EXPECT_EQ(al_olist_get_element(l), &v[1]);
  al_olist_previous_element(l);
  EXPECT_EQ(al_olist_get_element(l), &v[0]);
  al_olist_previous_element(l);
  EXPECT_FALSE(al_olist_element_valid(l));
  al_olist_next_element(l);  // nothing to move from
  EXPECT_FALSE(al_olist_element_valid(l));
  key = 99;
  al_olist_first_element(l);
  // A find with no match leaves the cursor invalid rather than where it started.
  al_olist_find_element(l, &key);
  EXPECT_FALSE(al_olist_element_valid(l));
  al_olist_destroy(l);
}

TEST(Olist, ReorderAfterDataChange) {
  int v[] = {1, 2, 3, 4};
  al_olist* l = al_olist_create(smaller, same, nullptr);
  for (int& x : v) al_olist_add_element(l, &x);
  int key = 1;
  al_olist_find_element(l, &key);
  // Changing the data in place breaks the order until reorder_element moves the cursor's element,
  // and the cursor stays on that moved element.
  v[0] = 9;
  al_olist_reorder_element(l);
  EXPECT_EQ(al_olist_get_element(l), &v[0]);
  EXPECT_EQ(l->tail->data, &v[0]);
  EXPECT_EQ(forward(l), (std::vector<int>{2, 3, 4, 9}));
  EXPECT_EQ(backward(l), (std::vector<int>{9, 4, 3, 2}));
  EXPECT_EQ(al_olist_get_n_elements(l), 4u);
  key = 3;
  al_olist_find_element(l, &key);
  v[2] = 0;
  al_olist_reorder_element(l);
  EXPECT_EQ(forward(l), (std::vector<int>{0, 2, 4, 9}));
  al_olist_destroy(l);

  int one = 5;
  l = al_olist_create(smaller, same, nullptr);
  al_olist_add_element(l, &one);
  al_olist_reorder_element(l);  // fewer than 2: nothing
  EXPECT_EQ(al_olist_get_element(l), &one);
  al_olist_destroy(l);
}

// Records the value of each datum in the order the list frees it.
std::vector<int> g_freed;
void note_free(void* data) { g_freed.push_back(*static_cast<int*>(data)); }

TEST(Olist, DestroyElementRelinksAndMovesCursor) {
  int v[] = {1, 2, 3, 4};
  al_olist* l = al_olist_create(smaller, same, note_free);
  for (int& x : v) al_olist_add_element(l, &x);

  int key = 2;  // inner
  al_olist_find_element(l, &key);
  // Destroying an inner element moves the cursor on to the next one, here the 3.
  al_olist_destroy_element(l);
  EXPECT_EQ(al_olist_get_element(l), &v[2]);
  key = 1;  // head
  al_olist_find_element(l, &key);
  al_olist_destroy_element(l);
  EXPECT_EQ(al_olist_get_element(l), &v[2]);
  EXPECT_EQ(l->head->data, &v[2]);
  EXPECT_EQ(l->head->prev, nullptr);
  key = 4;  // tail: the cursor ends up NULL
  al_olist_find_element(l, &key);
  al_olist_destroy_element(l);
  EXPECT_FALSE(al_olist_element_valid(l));
  EXPECT_EQ(l->tail->data, &v[2]);
  EXPECT_EQ(l->tail->next, nullptr);
  al_olist_destroy_element(l);  // no cursor: nothing
  EXPECT_EQ(al_olist_get_n_elements(l), 1u);
  al_olist_first_element(l);  // the only element empties the list
  al_olist_destroy_element(l);
  EXPECT_EQ(l->head, nullptr);
  EXPECT_EQ(l->tail, nullptr);
  EXPECT_EQ(l->cursor, nullptr);
  EXPECT_EQ(al_olist_get_n_elements(l), 0u);
  // The freed values follow the order of the destroy calls: 2, 1, 4 and then 3.
  EXPECT_EQ(g_freed, (std::vector<int>{2, 1, 4, 3}));

  int w[] = {7, 8};
  for (int& x : w) al_olist_add_element(l, &x);
  g_freed.clear();
  al_olist_destroy(l);
  EXPECT_EQ(g_freed, (std::vector<int>{7, 8}));
}

// A free function that looks into its own list meets only the elements not yet
// destroyed.
al_olist* g_dying;
std::vector<std::vector<int>> g_left;
// Appends the live values followed by the negated element count. Because it calls forward, it also
// moves the dying list's cursor. An empty list gives {0}, since -0 is 0.
void look_around(void*) { g_left.push_back(forward(g_dying)); g_left.back().push_back(-int(al_olist_get_n_elements(g_dying))); }

TEST(Olist, DestroyFreeFunctionSeesOnlyTheElementsStillAlive) {
  int v[] = {1, 2, 3};
  al_olist* l = al_olist_create(smaller, same, look_around);
  for (int& x : v) al_olist_add_element(l, &x);
  g_dying = l;
  g_left.clear();
  al_olist_destroy(l);
  // Each call sees the head already unlinked and the count already lowered, so elements are freed
  // from head to tail.
  EXPECT_EQ(g_left, (std::vector<std::vector<int>>{{2, 3, -2}, {3, -1}, {0}}));
}

}  // namespace
