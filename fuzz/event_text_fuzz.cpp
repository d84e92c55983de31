// The expansion of event message texts: any text with "$n", "$n(format)" and
// "${name:format}" references stays inside its area and leaves no slot taken.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ev.h"
#include "evfmt.h"
#include "install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once, on the first input, through the static initializer.
  static bool ready = [] {
    setenv("CORE", "1", 1);
    setenv("TSE", "/nonexistent", 1);
    EvInitDefaults("/x/bin/evfuzz", 3);
    return true;
  }();
  (void)ready;
  if (size > 4096) return 0;
  const std::string msg(reinterpret_cast<const char*>(data), size);
  // A nested event, passed below as the EV_PT_EVENT parameter.
  ev_event* inner = EvEvent(EV_ID('A', 'B', 'C', 1), EvParamNew(EV_PT_STRING, "in"), static_cast<ev_param*>(nullptr));
  // One parameter of each kind, so any "$n" index can name a different type; the list ends with a
  // null ev_param pointer.
  ev_event* ev = EvEvent(EV_ID('F', 'U', 'Z', 1), EvParamNew(EV_PT_STRING, "text"), EvParamNew(EV_PT_DOUBLE, 2.5),
                         EvParamNew(EV_PT_INT, -7), EvParamNew(EV_PT_ULONG, 99ul), EvParamNew(EV_PT_POINTER, &size),
                         EvParamNew(EV_PT_DATA, nullptr, 0), EvParamNew(EV_PT_EVENT, inner),
                         static_cast<ev_param*>(nullptr));
  // Room given as 300 out of 301 bytes, leaving one byte for the closing NUL that the check below
  // needs.
  static char area[301];
  evfmt::out o(area, 300);
  evfmt::expand(o, msg.c_str(), ev, "FUZ0001", 0);
  if (o.len > 300 || area[o.len] != '\0' || strlen(area) > o.len) abort();
  // The slot checks below need this to release inner as well.
  EvEventFree(ev);
  // Every slot is free again.
  ev_event* all[EV_MAX_EVENTS];
  // Takes all EV_MAX_EVENTS event slots at once; a slot still held would come back without an
  // event.
  for (auto& e : all)
    if ((e = EvEventNew(0))->type != EV_PT_EVENT) abort();
  for (auto& e : all) EvEventFree(e);
  ev_param* ps[EV_PARAM_SLOTS];
  // Likewise every parameter slot must be free to take.
  for (auto& p : ps)
    if (!(p = EvParamNew(EV_PT_INT, 0))) abort();
  for (auto& p : ps) EvParamFree(p);
  return 0;
}
