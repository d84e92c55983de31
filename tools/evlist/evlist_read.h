// The decoder of the event store's text, apart from the program so that it can
// be run on any bytes (the fuzz target does).
#pragma once
#include <cstdio>
#include <string>

namespace evlist {

// Lists every event of the store's text all on out (the form of evlist.cpp's
// header) and names each malformed line on err: 0, or 1 when a line was
// malformed.
int list(const std::string& all, FILE* out, FILE* err);

}  // namespace evlist
