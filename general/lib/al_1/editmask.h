// Numeric edit masks: a number given as text shown in a field of fixed width.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Applies mask to the number text. out receives the field (the mask's length
// less a leading '*' and less the 'V') and a NUL; the number text is cut in place
// at the blank that ends it. Returns out, or NULL on overflow (out then holds the
// overflow character over the whole field) or invalid number text (out holds the
// overflow character alone; nothing before its NUL when the field is empty).
char* str_edit(char* number, const char* mask, char* out);

// Adds the digit positions of the mask before and after its 'V' to the two
// counters (trailing white space of the mask is stripped in place); returns the
// sum of the two counters.
int count_digits_edit_fmt(char* mask, int* int_count, int* dec_count);

// Length of the text str_edit writes for the mask when it has no leading '*':
// strlen(mask), less 1 when the mask contains a 'V'.
int len_edit_str(const char* mask);

#ifdef __cplusplus
}

// The user's characters that str_edit shows; 0 stands for "not set".
struct edit_chars {
  char radixchar;    // for 'D' ('D' when not set)
  char thousep;      // for 'T' ('T' when not set)
  char overflow_ch;  // fills the field on overflow ('!' when not set)
};

// str_edit with the given characters in place of those of the user environment.
char* str_edit_with(char* number, const char* mask, char* out, const edit_chars& chars);
#endif
