// User environment: who the process works for and how. One global record,
// user_info, filled by init_user from the user-environment resource table, the
// default resource files and the user's own resource file.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The foundation trace mask (0 at start); every trace goes to standard error.
// Bits: 8 expression engine, 0x80 process timers, 0x400 file-name resolution,
// opens and library searches, 0x800 resources, 0x80000 successful opens only,
// 0x100000 text library.
extern int DEBUG_LEVEL;

typedef struct tdb_user_info {
  char usertype;               // 'S' (super user) skips terminal, hours and company checks
  unsigned char exec_perms;    // permission flags (conv_exec_perms)
  char locale[15];
  char language;
  char datesep, timesep, thousep, radixchar;
  unsigned char history;
  char _1st_dow;               // resource 1st_dow: first day of the week
  char startmenu[17];
  char dateformat[7];          // three two-letter groups, e.g. "YYMMDD"
  char date_long[9];           // derived: "YYYYMMDD"
  char date_short_sep[9];      // derived: "YY/MM/DD"
  char date_long_sep[11];      // derived: "YYYY/MM/DD"
  char user[9];                // product user name
  char passwd[33];
  unsigned char compauth[125]; // bit n (byte n/8, bit n%8) set: company n allowed
  char company[31];
  char tty[11];                // always "CON:"
  char std_program[17];
  int16_t compnr;              // company number 0..999
  int16_t starttime, endtime;  // working hours as hhmm
  int16_t lockdelay;
  char* appl_server;
  char* unixuser;              // operating-system users allowed for a mapped user
  char pacc[9];                // package combination
  char* datecurr[11];          // date/currency file: 0 text, odd first line, even last found
  char shell[21];
  unsigned char max_main;
  int16_t domaincheck;
  char overflow_ch, hide_ch, noref_ch, input_ch;
  int16_t timer;
  char** vrc_path;             // version-path list
  int16_t n_vrc_path;          // its capacity
  int16_t termauth;            // 1 when the terminal is authorised
  char ghoststart, ghostend;
  int32_t bidi;
  char* startprogram;
  char* startprogram_gui;
  char* system_shell;
  char timeam[16], timepm[16];
  char timezone[51];
  int32_t stp_win_def;
  char* text_auth;
  char* def_textg;
  char* def_textf;
  char* roles;
  int32_t stp_old_options, stp_session_code, all_dev, print_delay;
  char* startprogram_inet;
  int32_t toolbar1, toolbar2;
} tdb_user_info;

extern tdb_user_info user_info;

// File-creation mask bits (TMASK, octal 006 at start) and whether it is absolute.
extern int MASKER;
extern int USE_TMASK_AS_ABSOLUTE;

// Build the user environment (modes 2, 1 and 6). 0 success; 1 program name
// unknown or company number out of range; 2 terminal not authorised; 3 outside
// working hours; 4 not a valid user.
int init_user(void);
int init_tshell_user(void);
int init_server_user(void);
// Loads the user file of a product user and runs the checks; same results.
int read_user_info(const char* user);
// Registers the user-environment table and loads lib/defaults/all and
// lib/defaults/<program>.
void al_load_default_res(void);

tdb_user_info* tdb_get_user_info(void);
char* alGetPacComb(void);
const char* get_tty_name(void);
void dump_resources(void);
// Passes NAME=value to the environment; the caller keeps text alive.
int tolm_putenv(char* text);
// Rebuilds date_long, date_short_sep and date_long_sep from dateformat.
void set_formatted_date(void);
// Non-zero when the user is a super user or company compnr is allowed.
int compnr_change_allowed(int compnr);
// The version path for code (its first two characters), or NULL.
char* get_vrc_path(const char* code);

// Date/currency lookups: 0 found, 1 not. A field is cut to 255 characters, so
// each output buffer holds 256 bytes.
int get_default_currency_code(char* out, int n);
int get_default_date_code(char* out, int n);
int get_default_time_code(char* out, int n);
int get_default_utc_code(char* out, int n);
int get_currency_format(const char* code, int idx, char* out0, char* outidx, int n);
int get_date_format(const char* code, int idx, char* out0, char* outidx, int n);
int get_time_format(const char* code, int idx, char* out0, char* outidx, int n);
int get_utc_format(const char* code, int idx, char* out0, char* outidx, int n);

// Conversion callbacks of the user-environment table.
struct res_def;
void conv_exec_perms(struct res_def* row, const char* text);
void conv_compauth(struct res_def* row, const char* text);
void conv_vrc_path(struct res_def* row, const char* text);
void conv_n_vrc_path(struct res_def* row, const char* text);
void conv_termauth(struct res_def* row, const char* text);

#ifdef __cplusplus
}
#endif
