// The state of one generation that the generator keeps beside lm and script
// (lanmor.h): what goes from one read, layout or print expression to the next.
// lm_init makes a new record (ending the one before it), lm_free ends it; with
// it go the blocks of the generation's memory group (lm_alloc, lm_strsave).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct lm_generation {
  int32_t group = 0;  // memory group of the generation's blocks

  // Start-up and driver: the database counts as open from open_database until
  // close_database has run.
  bool database_open = false;

  // Script reader: the tokenizer.
  char word[512] = {};  // a word keeps at most 511 characters
  char* word_start = nullptr;
  int tokens_on_line = 0;
  bool select = false;

  // Definition tables: logged on from open_database until close_database.
  bool logged_on = false;

  // Layouts: reset statements of aggregates waiting for the end of the layout;
  // lines already full stand before lm.resetbuf.
  bool resets_pending = false;
  std::vector<std::string> full_resets;

  // Print expressions: the number of the next aggregate, and whether a minimum
  // or maximum needs its start-value flag set at the end.
  int aggregate_counter = 0;
  bool minmax_used = false;
};

// The current generation; one is made when none is.
lm_generation& lm_current();
// The memory group of the current generation.
int32_t lm_group();

// What the allocation about to be made is for ("<n> bytes for script '<name>'"),
// told by the run's end when the memory cannot be had; NULL after it.
void lm_allocating(const char* purpose);
