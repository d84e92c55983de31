// Test double of the definition-table reading and the layout generation, linked
// into the test build lanmor_double in place of lm_tables.cpp. Every call
// succeeds and is appended as one line to the file named by LMD_LOG. On request
// it also acts like a report definition would (open_database also records the
// VRC, the package combination and TOLM_SCM_GRP):
//   LMD_SCRIPT  script name set by search_report_and_script
//   LMD_PLANT   read_release_tree_for_the_labels plants a symbolic link to this
//               target under the name the code file is about to get
//   LMD_DECL    a line written with dgenv by rep_input
//   LMD_CODE    a line written with genv by rep_sections
//   LMD_AGGR    a line written with agenv by rep_sections
//   LMD_FLAGS   bits OR-ed into lm.flags by rep_sections
//   LMD_CALLED  rep_sections marks every layout section of the script as called
//   LMD_ERRORS  rep_sections reports that many counted errors
//   LMD_DEATH   rep_sections calls the lost-connection handler of the client
//   LMD_THROW   rep_sections throws what a failed allocation of a string throws
//   LMD_CRASH   rep_sections writes where it may not
//   LMD_SWAP    close_database puts the code file aside and a symbolic link to
//               this target in its place, as another user of the temporary
//               folder could between the generation and the joining
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <string>

#include "install.h"
#include "lanmor.h"
#include "mal.h"
#include "tdb_death.h"
#include "user.h"

namespace {

void record(const char* call) {
  const char* log = getenv("LMD_LOG");
  if (!log) return;
  if (FILE* f = fopen(log, "a")) {
    fprintf(f, "%s\n", call);
    fclose(f);
  }
}

void mark_called(void* rec) {
  auto* e = static_cast<layout_entry*>(rec);
  if (e->before_layout) e->before_layout->flags |= SECTION_CALLED;
  if (e->after_layout) e->after_layout->flags |= SECTION_CALLED;
}

}  // namespace

extern "C" {

// The first call also records what the command line and start-up set.
void open_database(void) {
  char line[1024];
  const char* grp = getenv("TOLM_SCM_GRP");
  snprintf(line, sizeof line, "open_database vrc=%s pacc=%s TOLM_SCM_GRP=%s", lm.vrc, user_info.pacc,
           grp ? grp : "(unset)");
  record(line);
}
void close_database(void) {
  record("close_database");
  if (const char* target = getenv("LMD_SWAP")) {
    const std::string name = lm.csname, aside = name + ".aside";
    if (rename(name.c_str(), aside.c_str()) != 0 || symlink(target, name.c_str()) != 0) perror("swap");
  }
}

void search_report_and_script(void) {
  record("search_report_and_script");
  if (const char* s = getenv("LMD_SCRIPT")) script.name = lm_strsave(s);
}

void read_release_tree_for_the_labels(void) {
  record("read_release_tree_for_the_labels");
  if (const char* target = getenv("LMD_PLANT")) {
    char name[512];
    snprintf(name, sizeof name, "%s/cs_%d", get_tse_tmp(), int(getpid()));
    if (symlink(target, name) != 0) perror("symlink");
  }
}

void rep_input(void) {
  record("rep_input");
  if (const char* d = getenv("LMD_DECL")) dgenv("%s", d);
}

void rep_options(void) { record("rep_options"); }
void sort_gen(void) { record("sort_gen"); }

int rep_fieldtab(void) {
  record("rep_fieldtab");
  return 0;
}

void ttadv330_record_times(void) {
  record("ttadv330_record_times");
  gen("\tlattr.recordtimes = 1");
}

void ttadv330_fixed_font(void) { record("ttadv330_fixed_font"); }

void rep_sections(void) {
  record("rep_sections");
  if (const char* c = getenv("LMD_CODE")) genv("%s", c);
  if (const char* a = getenv("LMD_AGGR")) agenv("%s", a);
  if (const char* f = getenv("LMD_FLAGS")) lm.flags |= uint32_t(strtoul(f, nullptr, 0));
  if (getenv("LMD_CALLED")) loop_hash(script.layouts, mark_called);
  if (const char* n = getenv("LMD_ERRORS"))
    for (int i = 1, k = atoi(n); i <= k; i++) b_err("Double error %d", i);
  if (getenv("LMD_DEATH")) {
    sflush(lm.cs);
    sflush(lm.out);
    tdb_default_server_death(nullptr, nullptr);
  }
  if (getenv("LMD_THROW")) {
    sflush(lm.cs);
    sflush(lm.out);
    throw std::bad_alloc();
  }
  if (getenv("LMD_CRASH")) {
    sflush(lm.cs);
    sflush(lm.out);
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  }
}

}  // extern "C"
