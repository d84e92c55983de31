// A message library for the tests that gives a category but has no report
// function.
extern "C" __attribute__((visibility("default"))) int RodaZodFindCategory(const char*) { return 9; }
