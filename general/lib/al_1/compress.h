// Compressed files in the LZW ".Z" format (9- to 16-bit codes, block mode).
// An argument vector gives flags and a file list; each file is compressed to
// its name + ".Z", or expanded from such a file, and replaces its input;
// without files standard input is filtered to standard output. All file I/O
// goes through streams.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Flags word.
enum {
  CMP_BITS = 0x1F,     // maximum code width, 9 to 16 (-b; default 16)
  CMP_FORCE = 0x40,    // replace the input even when nothing is saved (-f, -F)
  CMP_BLOCK = 0x80,    // block mode: the table is reset when the ratio drops (default; -C clears it)
  CMP_VERBOSE = 0x100, // report on standard error (-u; -q clears it)
  CMP_NOHDR = 0x200,   // no three-byte header is written or expected (-n)
  CMP_STDOUT = 0x400,  // write to standard output and keep the input (-c)
  CMP_DEBUG = 0x800,   // code and table dumps on standard error (-D sets 0x900)
};

// Options word.
enum {
  CMP_OPT_DECOMPRESS = 1,  // -d
  CMP_OPT_VERSION = 2,     // -V, -v
  CMP_OPT_HELP = 4,        // -h
};

// Result codes of process_compress_filelist.
enum {
  CMP_OK = 0,
  CMP_NOT_SAVED = 2,     // the output would not be smaller; the input is kept unless forced
  CMP_HAS_Z = 3,         // the name already ends in ".Z"
  CMP_NO_Z = 4,          // the name does not end in ".Z"
  CMP_NO_OPEN = 5,       // a name could not be expanded, a file or standard stream not opened
  CMP_WRITE_ERROR = 7,   // the output could not be opened or written
  CMP_BAD_INPUT = 8,     // not in compressed format, or a read error
  CMP_TOO_WIDE = 9,      // compressed with more than 16 bits
  CMP_REFUSED = 10,      // refused by the confirm function
  CMP_NOT_REGULAR = 12,  // no file information, or not a regular file
  CMP_LINKED = 13,       // the file has other links
  CMP_BAD_CODE = 14,     // a code outside the string table
};

// Size of the message buffer of parse_compress_arguments.
enum { CMP_MESSAGE_SIZE = 64 };

// Buffer size of the input files when positive (resource compress_iobuf_size).
extern int compress_iobuf_size;

// Parses argv[1..argc-1]. The non-option arguments go to files, kept
// NULL-terminated from files[0] on: the caller's array holds argc + 1 entries.
// flags gets CMP_BLOCK, the option bits and the width; options the option
// bits. 0, or 1 with the reason in message (CMP_MESSAGE_SIZE bytes).
int parse_compress_arguments(int argc, char** argv, char** files, uint32_t* flags, uint32_t* options,
                             char* message);

// Called with the output name before each file; the character 'y' or 'Y' lets
// the file be processed.
typedef int (*compress_confirm_fn)(const char* output_name);

// Compresses (options CMP_OPT_DECOMPRESS: expands) each file of the
// NULL-terminated list in turn, stopping at the first whose result is not 0;
// with no list or an empty one, standard input to standard output. The result
// of the last file processed.
int process_compress_filelist(char** files, uint32_t flags, uint32_t options, compress_confirm_fn confirm);

// The output file of the current or last file, or NULL when there is none
// (standard output): the output's name from the moment it is known (confirm
// may ask for it); while the output is written, the private file that the run
// made for it (a remote output: its name); once that has been renamed into
// place, the name it now has (the file a symbolic link of the output's name
// leads to); after a failure, the output's name again.
const char* get_ofile(void);

#ifdef __cplusplus
}
#endif
