// The generator's two uses of the data dictionary: the local dictionary at
// start-up and the domain names of the external input fields.
#include <stdio.h>

#include "lanmor.h"
#include "qpd.h"
#include "shm.h"
#include "shmdir.h"

extern "C" {

void lm_init_dd(void) {
  if (link_shm() != 0) {
    fprintf(stderr, "Shared memory not available.\n");
    aborted();
  }
  init_local_dd();
  sds_set_base(tshellptrs[4]);
}

void rep_externs(void) {
  for (int i = 1; i <= lm.fieldcount; i++) {
    symbol* f = lm.fieldtab[i];
    if (f->kind & SYM_TABLE) continue;
    char domain[32];
    dddomainname_from_domain(f->domain, domain);
    if (f->depth > 1)
      dgenv("extern\tdomain\t%s\t%s(%d)", domain, f->name, int(f->depth));
    else
      dgenv("extern\tdomain\t%s\t%s", domain, f->name);
  }
}

}  // extern "C"
