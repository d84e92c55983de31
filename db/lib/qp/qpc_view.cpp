// Evaluation views: the client-side executor of a query or subquery.
#include <string.h>

#include "mal.h"
#include "qp.h"
#include "tdb.h"

extern "C" {

view* get_new_view(view** head) {
  if (!head || !Qpc_top) return nullptr;
  auto* v = static_cast<view*>(mal_allocater(sizeof(view), 0x24, Qpc_top->plan_mal, nullptr));
  if (!v) return nullptr;
  memset(v, 0, sizeof *v);
  v->state = 1;
  v->next = *head;
  *head = v;
  return v;
}

// Interim: views cannot run yet.
int get_next_for_fetch(SqlId*) {
  tdb_errno = 215;
  return -1;
}

}  // extern "C"
