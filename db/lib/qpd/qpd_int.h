// Internals of the data dictionary shared by its modules.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <functional>
#include <vector>

#include "qpd.h"

// Longest line of a dictionary file; longer lines are read as several lines.
constexpr int kDDLine = 8190;
// Entries of the column lists built by the list helpers and the parser.
constexpr int kDDListMax = 1024;
// Longest texts of a domain file: the L, IL, O and IF attributes, the DM
// attribute, an enumerate keyword and a description.
constexpr size_t kDDMaxAttr = 255;
constexpr size_t kDDMaxDm = 31;
constexpr size_t kDDMaxKeyword = 16;
constexpr size_t kDDMaxDesc = 255;
// Levels of column lists that the row helpers follow, a list and the parts of
// the combined columns in it, and theirs, and so on: a combined column nests at
// most kDDMaxNesting - 1 levels (a table with a deeper one is refused).
constexpr int kDDMaxNesting = 16;

// A decimal number of a dictionary text as a 32-bit long reads it (atol): one
// beyond the range is the range's end, never wrapped to another value.
inline int32_t dd_atol32(const char* text) {
  const long v = strtol(text, nullptr, 10);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// Zero-filled memory of the dictionary's allocator; NULL for sizes beyond 32
// bits or when the allocator gives none.
void* dd_alloc(size_t n);
// Number of dd_alloc calls that got no memory: a parse that saw it change made
// records with parts missing.
unsigned long dd_alloc_failures();
// Copy of n bytes and a NUL in the dictionary's text pool; an empty text is
// dd_info.empty.
char* dd_pool_text(const char* s, size_t n);
// The built-in domains of _dlock and _compnr, made on first use.
dd_domain* dd_builtin_dlock();
dd_domain* dd_builtin_compnr();
// Forgets the built-in domains (a new dictionary makes its own).
void dd_forget_builtins();

// Forgets the spare records of failed loads (a new dictionary makes its own).
void dd_forget_spares();
// Forgets the last-table shortcut.
void dd_forget_table_shortcut();
// The cached list of pkg for the current mode and its cache record, or NULL.
dd_domain_entry* dd_domain_entry_of(const char* pkg);

// Reads the next line of a dictionary file (at most kDDLine characters) into
// buf (kDDLine + 1 bytes): false at the end of the file.
bool dd_read_line(STREAM* s, char* buf);

// Parses one table file from the stream into t, which is already linked into the
// table cache: 0, or -1 (reported; tdb_errno set where the file is corrupt).
// fname names the file in the reports.
int dd_parse_table(STREAM* s, dd_table* t, const char* fname = nullptr);
// A new empty list of pkg for the current mode, parsed from the stream (NULL
// for none): the domains counted, read and sorted.
dd_domain_list* dd_parse_domain_list(STREAM* s, const char* pkg, uint8_t mode_bits);
// Enters a value for a file into the shared file directory of a filling
// process: 0 added, 1 replaced, -2 neither.
struct stat;
int dd_enter_in_sds(const char* phys, const struct stat* st, void* value);
// Links a domain list into the cache (not from a ".pd.new" file).
void dd_cache_domain_list(dd_domain_list* l);
// The reference mode code of a text of up to five characters.
int16_t dd_ref_mode(const char* text);
// Parses a tabledef text (NUL-terminated) for the fuzz target: every line as a
// lookup would, from a file of host host; the records live in the dictionary's
// memory.
void dd_tabledef_parse_all(const char* text, const char* host);

// The shared dictionary store lies in the shared-memory region, which every
// local user may write; its records are checked before they are used
// (qpd_shared.cpp). A record that fails reports the region as damaged.
// A domain list (NULL passes) or a table of the store holds nothing that
// could not be followed or read safely.
bool dd_shared_domain_list_ok(const dd_domain_list* l);
bool dd_shared_table_ok(const dd_table* t);
// Calls fn for each record of a chain of stored tables until it returns true
// (the result then); false at the end or when a record does not fit.
bool dd_shared_chain_walk(dd_shared_table* chain, const std::function<bool(dd_shared_table*)>& fn);
// The domain lists that a stored table was parsed against, each checked as far
// as its package code; false when one does not fit.
bool dd_shared_lists_of(dd_shared_table* s, std::vector<dd_domain_list*>* out);
