// The event store (the file eventlog): any bytes are listed by the lister's
// own decoder (tools/evlist) without reading out of bounds, each event with
// exactly the text length it announces; and the input's text, reported
// through the store's writer, is listed back as one event with that text.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "../tools/evlist/evlist_read.h"
#include "fuzz_support.h"
#include "hal_evlog.h"

namespace {

// The listing of text: its status and what it wrote.
int list(const std::string& text, std::string* listing) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  static FILE* err = fopen("/dev/null", "w");
  if (!out || !err) abort();
  const int status = evlist::list(text, out, err);
  fclose(out);
  listing->assign(buf, len);
  free(buf);
  return status;
}

// The events of a listing, each header followed by exactly its length of text
// and a newline; the texts of the events into texts (separated by NULs).
size_t events_of(const std::string& listing, std::string* texts) {
  size_t pos = 0, n = 0;
  while (pos < listing.size()) {
    const size_t nl = listing.find('\n', pos);
    if (nl == std::string::npos) __builtin_trap();
    const std::string head = listing.substr(pos, nl - pos);
    const size_t at = head.rfind(" length ");
    if (head.compare(0, 6, "event ") != 0 || at == std::string::npos) __builtin_trap();
    const size_t len = strtoul(head.c_str() + at + 8, nullptr, 10);
    if (nl + 1 + len >= listing.size() || listing[nl + 1 + len] != '\n') __builtin_trap();
    texts->append(listing, nl + 1, len).push_back('\0');
    pos = nl + 2 + len;
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz_support::temp_dir("event_store");
  static const std::string store = dir + "/eventlog";
  if (size > 1 << 16) return 0;
  const std::string in(reinterpret_cast<const char*>(data), size);

  std::string listing, texts;
  const int status = list(in, &listing);
  size_t lines = 0;
  for (char c : in) lines += c == '\n';
  if ((status != 0 && status != 1) || events_of(listing, &texts) > lines) __builtin_trap();
  if (status == 0 && !in.empty() && in.back() != '\n') __builtin_trap();  // an unended line is malformed

  // Written by the store's writer, listed back.
  const std::string text = in.substr(0, strnlen(in.c_str(), in.size()));
  unlink(store.c_str());
  if (!HAL_evlog_report(dir.c_str(), "Tolm", HAL_EVENT_WARNING, 50, 0xFFFFFFFFu, text.c_str())) abort();
  FILE* f = fopen(store.c_str(), "rb");
  if (!f) abort();
  std::string written;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) written.append(buf, n);
  fclose(f);
  unlink(store.c_str());
  texts.clear();
  if (list(written, &listing) != 0 || events_of(listing, &texts) != 1 || texts != text + '\0') __builtin_trap();
  if (listing.find(" source Tolm type 2 category 50 id 4294967295 ") == std::string::npos) __builtin_trap();
  return 0;
}
