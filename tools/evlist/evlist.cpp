// Lists the events of the event store, the file "eventlog" that stands in for
// the system event log: each line is
//   <UTC time>\t<source>\t<type>\t<category>\t<event id>\t<pid>\t<text>
// with backslash, tab, carriage return and newline of the text written as \\,
// \t, \r and \n. Reads the file given as the argument, else eventlog in
// TSE_LOG, else in $TSE/log, with its own decoder (evlist_read.cpp).
//
// Output per event: a line
//   event <n>: time <t> source <s> type <t> category <c> id <id> pid <pid> length <bytes>
// then the text, exactly <bytes> bytes, and a newline. A malformed line is
// named on standard error and makes the exit status 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "evlist_read.h"

int main(int argc, char** argv) {
  std::string path;
  if (argc > 1) {
    path = argv[1];
  } else if (const char* log = getenv("TSE_LOG"); log && *log) {
    path = std::string(log) + "/eventlog";
  } else if (const char* tse = getenv("TSE"); tse && *tse) {
    path = std::string(tse) + "/log/eventlog";
  } else {
    fprintf(stderr, "evlist: no event store (give a file, or set TSE_LOG or TSE)\n");
    return 2;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    fprintf(stderr, "evlist: cannot open '%s'\n", path.c_str());
    return 2;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  return evlist::list(ss.str(), stdout, stderr);
}
