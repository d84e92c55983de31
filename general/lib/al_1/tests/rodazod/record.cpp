// A message library for the tests: gives every program category 7 and records
// each report it is given; the test reads the records through
// RodaZodTestCall and RodaZodTestProgram.
#include <string>
#include <vector>

namespace {
struct call {
  int category, type;
  std::string text;
};
std::vector<call> calls;
std::string program;
}  // namespace

extern "C" __attribute__((visibility("default"))) int RodaZodFindCategory(const char* prog) {
  program = prog ? prog : "(null)";
  return 7;
}

extern "C" __attribute__((visibility("default"))) int RodaZodReportEvent(int category, int type, const char* text) {
  calls.push_back({category, type, text ? text : "(null)"});
  return 1;
}

// The i-th report: 1 with its fields, 0 when there is none.
extern "C" __attribute__((visibility("default"))) int RodaZodTestCall(int i, int* category, int* type,
                                                                      const char** text) {
  if (i < 0 || static_cast<size_t>(i) >= calls.size()) return 0;
  *category = calls[i].category;
  *type = calls[i].type;
  *text = calls[i].text.c_str();
  return 1;
}

extern "C" __attribute__((visibility("default"))) const char* RodaZodTestProgram(void) { return program.c_str(); }
