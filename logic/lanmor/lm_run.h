// The state of one generation that the generator keeps beside lm and script
// (lanmor.h): what goes from one read, layout or print expression to the next.
// lm_init makes a new record (ending the one before it), lm_free ends it; with
// it go the blocks of the generation's memory group (lm_alloc, lm_strsave).
#pragma once
#include <stdint.h>

#include <map>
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

  // The functions of the program claimed so far (lm_claim_function), each
  // with what it is generated for.
  std::map<std::string, std::string> functions;

  // While not empty, what the text library's reports are about: the first
  // report of that text is a counted error that names it, the rest are not
  // repeated (lm_text_context).
  std::string text_context;
  bool text_reported = false;

  // Whether the names in the line directives were checked (section_gen).
  bool directives_checked = false;
};

// The current generation; one is made when none is.
lm_generation& lm_current();
// The memory group of the current generation.
int32_t lm_group();

// What the allocation about to be made is for ("<n> bytes for script '<name>'"),
// told by the run's end when the memory cannot be had; NULL after it.
void lm_allocating(const char* purpose);

// Claims a function name of the generated program for owner (as the messages
// name it: "layout Detail 1"): false, with a counted error naming both, when
// the name is claimed already, as a second function of that name would make
// the program wrong.
bool lm_claim_function(const std::string& name, const std::string& owner);

// The text for a message: each control byte shown as '?'.
std::string lm_shown(const char* text);

// The text library's reports made while one lives are about context ("Text
// row 1 of layout Detail 1: segment at row 1, column 3"): the first is a
// counted error that names it, the others are not repeated.
struct lm_text_context {
  explicit lm_text_context(const std::string& context);
  ~lm_text_context();
  lm_text_context(const lm_text_context&) = delete;
  lm_text_context& operator=(const lm_text_context&) = delete;
};
