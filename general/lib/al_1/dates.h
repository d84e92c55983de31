// Day numbers and dates. A date is held as a day number: the days of the proleptic
// Gregorian calendar counted from 1 = 0001-01-01 (a Monday) to 3652059 =
// 9999-12-31; -1 is the invalid value, 0 no date. A time of day is seconds since
// midnight; a packed UTC time is seconds since 1970-01-01 00:00:00 UTC.
//
// Days of the week given and taken are numbered from the ISO weekday (1 Monday to
// 7 Sunday) shifted back by the process-wide shift (initially 6: Sunday is 1,
// Monday 2, Saturday 7); weeks begin on the process-wide week start day
// (initially Monday: ISO weeks).
#pragma once
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Day number of year, month 1-12 and day; -1 when the month or day is invalid for
// that year. The year is not checked.
int32_t date_to_num(int year, int month, int day);
// Date of day number n: 0, or -1 (outputs untouched) outside 1 to 3652059.
int num_to_date(int32_t n, int* year, int* month, int* day);
// Day number of today's local date, and of today's UTC date.
int32_t date_num(void);
int32_t date_num_utc(void);

// The current local time and the current UTC time, broken down, with the month
// counted 1-12. The record returned is the one static result record of
// tolm_localtime / tolm_gmtime: its month field has been incremented in place,
// and the next call of either time-zone function (or of al_getdate /
// al_getdate_utc) overwrites it.
struct tm* al_getdate(void);
struct tm* al_getdate_utc(void);

// Reads text (two digits per field) by pattern (D, M and Y fields, other
// characters skipped): the day number, 0 for "" or "0", -1 when invalid. A 6-long
// text has a year of 1900 + two digits (no century window); otherwise the year
// takes four digits. Missing fields are today's.
int32_t str_to_date(const char* text, const char* pattern);
// Writes day number n by pattern (DD, MM, YYYY, YY; other characters copied;
// fields blank when n is invalid) into out; returns the pattern's length.
int format_date(int32_t n, const char* pattern, char* out);

// Week of day number n: text (when not NULL) gets the DDMMYY date of the Sunday
// that ends ISO week 1 of the year, dow the day of week, yday the day of year,
// week the week number; with year not NULL the week belongs to the week-numbering
// year given there (ISO 8601 with the initial settings), without it no year
// adjustment is made (days before week 1 are in week 0). 0, or -1 when invalid.
int num_to_week(int32_t n, char* text, int* dow, int* yday, int* week, int* year);
// Day number of day of week dow in week of year; at most 3652059, -1 when an
// argument is out of range.
int32_t week_to_num(int week, int year, int dow);
// Reads "DDMMYY" (years below 80 are 20yy, from 80 on 19yy): out gets the DDMMYY
// date that ends week 1, dow, yday and the raw week are set; returns dow, or 0
// with all outputs 0 for an invalid date.
int gregdate(const char* text, char* out, int* dow, int* yday, int* week);
// format_date(week_to_num(week, year, dow), "DDMMYY", out).
int w_to_dat(int week, int year, int dow, char* out);

// Local day and time of day of the process zone to UTC and back: 0, or 1 on failure.
int al_local_to_utc(int32_t* utc_day, int32_t* utc_time, int32_t local_day, int32_t local_time);
int al_utc_to_local(int32_t* local_day, int32_t* local_time, int32_t utc_day, int32_t utc_time);

// Packs a UTC date and time (year 1970-2038, month 1-12, day 1-31, hour 0-23,
// minute 0-59, second 0-61) into seconds since 1970: 0, or -1 (out untouched).
int al_pack_utc(int year, int month, int day, int hour, int minute, int second, int32_t* out);
// The UTC date and time of packed time t (month 1-12): 0, or -1 when t < 0.
int al_unpack_utc(int32_t t, int* year, int* month, int* day, int* hour, int* minute, int* second);

// Sets the day-of-week shift (0-6) and makes weeks begin on ISO weekday shift + 1
// (wrapped to 1-7).
void set_first_day_of_week(int shift);

#ifdef __cplusplus
}
#endif
