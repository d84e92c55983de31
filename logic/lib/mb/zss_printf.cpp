// Diagnostic printer of internal text on standard error.
#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "zss.h"
#include "zss_int.h"

namespace {
// One character in readable form.
void readable(std::string& out, zsswc c) {
  char buf[24];
  if (c == '\n' || (c >= 32 && c <= 126)) {
    out += static_cast<char>(c);
    return;
  }
  if (c >= 1 && c <= 30)
    snprintf(buf, sizeof buf, "^%c", static_cast<char>(c + 64));
  else if (c >= 160 && c <= 255)
    snprintf(buf, sizeof buf, "<%02x>", c);
  else if (c >= 139 && c <= 154)
    snprintf(buf, sizeof buf, "CF(%d)", static_cast<int>(c - 139));
  else if (c >= 128 && c <= 138)
    snprintf(buf, sizeof buf, "LDC(%d)", static_cast<int>(c - 128));
  else if (c >= 512 && c <= 9299)
    snprintf(buf, sizeof buf, "[KEY:%d]", static_cast<int>(c));
  else if (c >= 0x9B000000u)
    snprintf(buf, sizeof buf, "[%4x]", c);
  else if (c >= 255)
    snprintf(buf, sizeof buf, "<%4x?>", c);
  else
    snprintf(buf, sizeof buf, "<%02x?>", c);
  out += buf;
}
}  // namespace

extern "C" int ZSSprintf(int mode, const char* fmt, ...) {
  // Text beyond the 1024-byte buffers is cut between characters. The format's
  // '%' bytes inside four-byte characters are doubled, so the formatter gives
  // them back as they were and no byte of the result needs restoring.
  char pfmt[1024];
  char text[1024];
  ZSSprotect_fmt(pfmt, fmt, sizeof pfmt);
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(text, sizeof text, pfmt, ap);
  va_end(ap);
  // A text cut by the buffer ends between characters.
  if (n >= static_cast<int>(sizeof text)) text[zss_int::whole_prefix(text, sizeof text - 1)] = 0;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
  switch (mode & 3) {
    case 1: {
      char ext[4 * sizeof text];
      ZSSzssmbs2extmbs_sized(ext, u, sizeof ext);
      return fputs(ext, stderr);
    }
    case 2: {
      zsswc wide[4096];
      ZSSmbs_n2wcs_n(wide, u, 32767, 4095);
      std::string out;
      int state = 0, count = 0;
      bool in_seq = false;
      for (const zsswc* p = wide; *p; ++p) {
        // Characters of an escape sequence are marked as one group.
        bool part = esc_seq(*p < 256 ? static_cast<int>(*p) : 256, &state, &count) != 0;
        if (in_seq && (!part || (state == 1 && *p == 27))) {
          out += ']';
          in_seq = false;
        }
        if (part && !in_seq) {
          out += "[ESC:";
          in_seq = true;
        }
        readable(out, *p);
      }
      if (in_seq) out += ']';
      return fputs(out.c_str(), stderr);
    }
    default:
      return fputs(text, stderr);
  }
}
