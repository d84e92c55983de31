// Data dictionary: tables, columns, keys, references and domains loaded from the
// installation's dictionary files (or the shared dictionary store) on first use
// and cached for the life of the process; row and key helpers over rows laid out
// by these records; the tabledef map from tables and companies to drivers.
// Every record is made once from the dictionary's allocator and never changed or
// freed afterwards, so callers may keep pointers to them.
#pragma once
#include <stdint.h>

#include "hash.h"
#include "stream.h"
#include "yy.h"

#ifdef __cplusplus
extern "C" {
#endif

// Type codes of columns and domains (letter of the domain file in the comment).
enum {
  DDT_NONE = 0,
  DDT_BYTE = 1,       // b, 1 byte, unsigned
  DDT_INTEGER = 2,    // i, 2 bytes, most significant first, signed
  DDT_LONG = 3,       // l, 4 bytes, most significant first, signed
  DDT_FLOAT = 4,      // f, 4 bytes, least significant first
  DDT_DOUBLE = 5,     // d, 8 bytes, least significant first
  DDT_STRING = 6,     // s, single-byte text padded with blanks
  DDT_DATE = 7,       // t, as a long
  DDT_K = 8,          // k, as a long
  DDT_U = 9,          // u, as a long
  DDT_V = 10,         // v, as a long
  DDT_ENUM = 11,      // e, 1 byte
  DDT_SET = 12,       // p, as a long; constant n is bit n-1
  DDT_COMBINED = 13,  // c, no storage: stands for its part columns
  DDT_MBSTRING = 14,  // m, internal multibyte text padded with blanks
};

// Column flags.
enum {
  DDC_ARRAY = 0x01,       // depth above 1
  DDC_FMARK = 0x02,       // the column had an F mark sub-record
  DDC_PART = 0x04,        // part of a combined column
  DDC_OUTREF = 0x08,      // the column has an out-reference
  DDC_PART_OUTREF = 0x10, // part of a combined column with an out-reference
  DDC_EXCLUDED = 0x20,    // left out of the column lists
  DDC_INDEX = 0x40,       // an _index column
  DDC_ASECTION = 0x80,    // named in the table's A section
};

// Dictionary modes (dd_info.mode).
enum {
  DD_LOCAL = 0x01,
  DD_GLOBAL = 0x02,
  DD_NEW = 0x04,      // new definitions (files ending in ".new")
  DD_CURRENT = 0x08,  // current definitions
  DD_LOADREFS = 0x10, // load referencing tables too
};

// Format limits.
enum {
  DD_MAX_ROW_DATA = 3066,  // sum of a table's column lengths
  DD_MAX_ROWLENGTH = 3072,
  DD_MAX_KEYLENGTH = 247,
  DD_NAME_FIELD = 17,      // width of a full column name field
  DD_MAX_DRIVERS = 10,     // drivers of one table and company
};

struct dd_domain;
struct dd_table;
struct dd_enum_def;

typedef struct dd_column {
  union {
    struct dd_domain* domain;  // the column's domain
    struct dd_column** parts;  // combined columns: NULL-terminated part columns
  };
  uint16_t offset;  // first byte in the row
  uint16_t length;  // bytes in the row, all elements
  uint8_t depth;    // elements, at least 1
  uint8_t type;     // DDT_*
  uint8_t flags;    // DDC_*
  char name[21];    // "tablenam.column"
} dd_column;

typedef struct dd_key {
  dd_column** parts;  // NULL-terminated, in key order
  int8_t keyno;
  uint8_t a;
  uint8_t du;
} dd_key;

// Out-reference: a column of this table refers to a column of another.
typedef struct dd_from_ref {
  dd_column* column;
  struct dd_table* table;
  char name[18];      // referencing column
  char ref_name[18];  // referenced column
  char rf_text[14];
  int16_t refm;       // reference mode code
} dd_from_ref;

// In-reference: a column of another table refers to this one.
typedef struct dd_to_ref {
  char name[18];  // referencing column, trailing blanks removed
  int16_t mode;
} dd_to_ref;

typedef struct dd_enum_const {
  char* keyword;
  char* description;
  int32_t value;  // enumerate: the number; set: 1 << (number - 1)
} dd_enum_const;

// The constants of an enumerate or set domain in one language.
typedef struct dd_enum_def {
  struct dd_enum_def* next;
  dd_enum_const* constants;
  uint8_t max_desc_len;
  uint8_t count;
  char language;
} dd_enum_def;

typedef struct dd_domain {
  union {
    int32_t value;          // strings: case conversion in the low byte; others: DIV
    dd_enum_def* enum_defs; // enumerate and set domains: the language blocks
  };
  yy_expr* range;  // RA, or NULL
  char* attrs;     // L, IL, O, IF and DM texts packed, each NUL-terminated
  int16_t length;
  uint8_t a;
  char name[13];   // without the package code
  uint8_t type;
  uint8_t digv, diga, rn;
  int16_t p;
} dd_domain;

typedef struct dd_domain_list {
  char package[3];
  dd_domain* domains;  // sorted by name
  uint16_t count;
  uint8_t mode_bits;   // DD_NEW or DD_CURRENT
} dd_domain_list;

typedef struct dd_range {
  int16_t offset;
  int16_t length;  // 0 ends the list
} dd_range;

typedef struct dd_table {
  dd_column* columns;  // ncols, sorted by column part
  dd_column* key1_column;
  dd_key* keys;        // nkeys, file order
  int16_t* relations;  // groups, or NULL
  dd_column* refcntu_column;
  dd_column* refcntd_column;
  dd_range* a_ranges;
  char ref_text_u[14];
  char ref_text_d[14];
  unsigned char* default_row;
  dd_from_ref* out_refs;  // nout, sorted by column part
  dd_to_ref* in_refs;     // nin, file order
  char name[9];
  int16_t implicit_offset;  // offset of _dlock
  int16_t row_length;       // implicit_offset + 6
  int16_t ncols;
  int16_t nout, nin;
  uint8_t nkeys;
  uint8_t mode_bits;
  dd_column** s_columns;  // S section, NULL-terminated, or NULL
} dd_table;

typedef struct dd_table_entry {
  dd_table* table;
  struct dd_table_entry* link;
  dd_from_ref** in_ref_links;  // nin slots, NULL while the referencing table is not loaded
} dd_table_entry;

typedef struct dd_domain_entry {
  dd_domain_list* list;
  struct dd_domain_entry* link;
} dd_domain_entry;

// One copy of a table in the shared store, parsed against these domain lists.
typedef struct dd_shared_table {
  dd_table* table;
  dd_domain_list** domain_lists;  // NULL-terminated
  struct dd_shared_table* next;
} dd_shared_table;

// The dictionary allocator: zero-filled memory, never freed.
typedef void* (*dd_alloc_fn)(unsigned size);

struct dd_info {
  hash_tbl* domain_lists;  // dd_domain_entry by package code
  hash_tbl* tables;        // dd_table_entry by table name
  uint32_t mode;           // DD_*
  uint32_t new_loaded;     // the last dictionary file read was a ".new" file
  char* empty;
  char* empty_attrs;
  dd_alloc_fn alloc;       // NULL until init_local_dd or init_global_dd
};
extern struct dd_info dd_info;

// Set-up and mode. Each call sets up a fresh dictionary (empty caches); the
// records of an earlier one stay where they are.
void init_local_dd(void);
void init_global_dd(dd_alloc_fn alloc);
void init_dd_mode(int m);  // 1 current, 3 new, 4 load referencing tables
int get_dd_mode(void);     // 1, 3 or 0

// Tables.
dd_table_entry* local_ddtable(const char* name);
dd_table* ddtable_local(const char* name);
dd_table* ddtable(const char* name);
dd_table* ddtable_from_columnname(const char* name);
char* ddtablename_from_column(const dd_column* col, char* buf);
char* ddtablename_from_columnname(const char* name, char* buf);

// Columns.
int check_syntax_column_name(const char* name);
dd_column* ddcolumn(const char* name);
dd_column* ddcolumn_by_ddtable(const dd_table* t, const char* column);
int get_nr_columns(dd_column* const* list);

// Keys.
dd_key* key_desc(const dd_table* t, int keyno);

// References.
dd_from_ref* ddfrom_ref(const char* name);
dd_from_ref** ddto_ref_list(const char* name, int* count);
int ref_route(dd_table* from, dd_column* to, dd_column** path, dd_from_ref** route, int exact, int maxdepth);

// Domains.
dd_domain_list* dddomain_list(const char* pkg);
void unlink_domain_list(const char* pkg);
dd_domain* dddomain(const char* name);
dd_domain* dddomain_with_read(const char* name);
dd_domain_list* dddomain_list_from_domain(const dd_domain* d);
char* dddomainname_from_domain(const dd_domain* d, char* buf);
dd_domain* dddomain_from_enum_keyw(const char* keyword, int32_t* value);
void extract_dom_attributes(const dd_domain* d, char* out[5]);

// Table files and the shared store.
int read_dd_table_in_sds(const char* pacc, const char* fname);  // 0, 1, 2, -1, -2
int count_items(STREAM* s, const char* spec);
const char* qpdDDGetEnv(void);

// Row and key helpers. Rows and packed buffers are byte arrays.
int tdb_max_key_size_of_table(const dd_table* t);
int _tdb_key_size(dd_column* const* parts);
dd_column** search_key_parts(const dd_table* t, int keyno);
int is_key_part(dd_column* const* parts, const dd_column* col);
char* tdb_extract_key(char* buf, const char* row, const dd_key* key);
char* tdb_extract_cols(char* buf, const char* row, dd_column* const* cols);
char* tdb_extract_n_cols(char* buf, const char* row, dd_column* const* cols, int n);
const char* tdb_fill_key(char* row, const char* buf, const dd_key* key);
const char* tdb_fill_cols(char* row, const char* buf, dd_column* const* cols);
const char* tdb_fill_n_cols(char* row, const char* buf, dd_column** cols, int n);
int compare_column(const char* row1, const char* row2, const dd_column* col);
int tdb_compare_key_in_row(const char* row1, const char* row2, const dd_key* key);
int tdb_compare_cols(const char* buf1, const char* buf2, dd_column* const* cols);
int tdb_compare_key(const char* buf1, const char* buf2, const dd_key* key);
void fill_default(const dd_column* col, char* row, const char* text);
void fill_default_row(const dd_table* t, char* row);
void defa_domain(const dd_table* t, const dd_column* col, char* buf);
dd_column** list_all_columns(dd_column** out, dd_column* const* cols);
dd_column** list_column_columns(dd_column* col, dd_column** out);
dd_column** list_index_columns(const dd_table* t, int keyno, dd_column** out);
dd_column** sort_columns_by_offset(const dd_table* t, dd_column** out);
int offset_compar(const void* a, const void* b);
void print_list(void);
dd_enum_def* get_enum_def(const dd_domain* d, int lang);
int32_t enum_keyw_const(const dd_domain* d, const char* keyword);
int get_enum_descr(const dd_domain* d, int32_t value, int lang, char* out);
int32_t get_enum_const(const dd_domain* d, const char* text, const char* allowed);
void get_enum_minmax(const dd_domain* d, int32_t* min, int32_t* max);

// Domain files.
dd_domain_list* read_domain_list(const char* pkg);
void read_doma_geg(STREAM* s, dd_domain* domains);
char* concat_dom_attrs(const char* l, const char* il, const char* o, const char* if_, const char* dm);
void qpdNullifyStatics(void);
int read_dd_domain_list_in_sds(const char* pacc, const char* fname);
int qpdrLoadPDomainList(const char* pacc, const char* fname);

// Table-to-driver map (tabledef).
enum {
  SRV_AUDIT = 0x08,
  SRV_DATABASE = 0x10,
  SRV_REMOTE_TDEF = 0x20,
  SRV_KIND = 0x3F,  // the kind bits: a driver on a named host is of its kind too
  SRV_ON_HOST = 0x40,
  SRV_PREFERRED = 0x200,
  SRV_TDEF_FAILED = 0x400,
};

struct tdef_file;

typedef struct server_spec {
  uint32_t type;  // SRV_*
  char* name;     // driver type, "host!type" on a named host; remote tabledef: the host
  union {
    char* specs;             // argument text
    struct tdef_file* tdef;  // remote tabledef once read (SRV_REMOTE_TDEF)
  };
  struct server_spec* next;
} server_spec;

typedef struct driver_spec {
  server_spec* server;
  struct driver_spec* next;  // next driver of the line (first alternative only)
  struct driver_spec* alt;   // next alternative of the same driver
} driver_spec;

typedef struct driver_list {
  uint16_t count;
  driver_spec* drivers[DD_MAX_DRIVERS];
} driver_list;

void specify_server(const char* spec);
int client_get_tabledef(const char* table, int compnr, driver_list* out);
driver_spec* read_driver_for_table(const char* table, int compnr);
server_spec* get_dbc_read_driver(const char* table, int compnr);
driver_spec* table_fixed_driver(const char* table);
int table_in_driver(const char* table, const server_spec* server);
// out holds at least DD_AUDIT_HOSTS_MAX bytes.
enum { DD_AUDIT_HOSTS_MAX = 10 * 1023 + 9 + 1 };
int get_audit_hosts(const char* table, int compnr, char* out);
int compare_single_spec(const driver_spec* a, const driver_spec* b);
uint32_t server_tdb_type(const server_spec* server);
void dump_server_list(void);

#ifdef __cplusplus
}
#endif
