// Test double of the definition-table reading and the layout generation for the
// generator's unit tests, in which the emitters run without a database: the
// entry points stand under their own names; open_database ends a run with one
// counted error, the others write nothing, and the lists of display formats,
// suppressions, text expressions and specials stay empty.
#include "lanmor.h"

extern "C" {

void open_database(void) {
  b_err("No definition tables in this build");
  aborted();
}

void close_database(void) {}
void search_report_and_script(void) {}
void read_release_tree_for_the_labels(void) {}
void rep_input(void) {}
void rep_options(void) {}
void sort_gen(void) {}
int rep_fieldtab(void) { return 0; }
void ttadv330_record_times(void) {}
void ttadv330_fixed_font(void) {}
void rep_sections(void) {}

}  // extern "C"
