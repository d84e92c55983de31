// Test driver of the compressed-file module: passes its arguments to
// parse_compress_arguments and process_compress_filelist and exits with the
// result (1 with the message after an argument error; 0 without processing
// when a version or help was asked for). Reports go to standard error.
// Process tests and the benchmark run it beside compress and gzip.
#include <cstdio>
#include <vector>

#include "compress.h"
#include "fatal.h"
#include "log.h"

int main(int argc, char** argv) {
  al_end_uncaught_exceptions();  // an exception that nothing catches ends as a fatal condition
  log_set_progname(argv[0], 2);
  std::vector<char*> files(size_t(argc) + 1);
  uint32_t flags = 0, options = 0;
  char message[CMP_MESSAGE_SIZE];
  if (parse_compress_arguments(argc, argv, files.data(), &flags, &options, message) != 0) {
    fputs(message, stderr);
    return 1;
  }
  if (options & (CMP_OPT_VERSION | CMP_OPT_HELP)) return 0;
  return process_compress_filelist(files.data(), flags, options, nullptr);
}
