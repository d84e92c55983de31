// The report generator's script scan on arbitrary bytes, then every section it
// found copied with its line directives into a byte-array stream. Each input is
// one generation: its records, tables and stream go with it.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "byteorder.h"
#include "lanmor.h"

namespace {

void copy_layout_sections(void* rec) {
  auto* e = static_cast<layout_entry*>(rec);
  section_gen(e->before_layout);
  section_gen(e->after_layout);
}

void copy_before_print(void* rec) { section_gen(static_cast<symbol*>(rec)->before_print); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The scan reports every problem on standard error; the reports of the
  // sanitizers and of the fuzzer keep the real one (descriptor 2 and the
  // fuzzer's own stream are untouched).
  if (FILE* quiet = fopen("/dev/null", "w")) stderr = quiet;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lm_init();
  strcpy(lm.repcode, "2tdB61Oa7std1slsrpt000001");
  strcpy(lm.outname, "out.4gl");
  lm_init_hashtab();
  addsymbol("amount", SYM_FIELD | SYM_INTEGER, 0);  // a field that field.amount can name
  std::vector<char> text(data, data + size);
  text.push_back(0);
  script.name = const_cast<char*>("rtdslsrpt000001");
  script.buffer = script.cursor = text.data();
  script.size = uint32_t(size);
  script.line = 1;
  lm.errcount = INT32_MIN / 2;  // far from the limit of counted errors, which ends the run
  scan_script();

  lm.cs = sopenVariableByteArray("w", 0, 0);
  section_gen(script.declaration);
  section_gen(script.before_program);
  section_gen(script.after_program);
  section_gen(script.after_receive_data);
  section_gen(script.functions);
  loop_hash(script.layouts, copy_layout_sections);
  loop_hash(lm.symtab, copy_before_print);
  lm_free();  // the stream, the tables and the records
  return 0;
}
