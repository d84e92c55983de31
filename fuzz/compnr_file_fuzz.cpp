// The company-mapping file reader with its inheritance: any text is read
// without reading or writing out of bounds, and the lookups on the result stay
// one step deep.
#include <stdint.h>

#include <string>

#include "byteorder.h"
#include "dbc_compnr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  STREAM* s = sopenFixedByteArray(&text[0], int32_t(text.size()), "r");
  if (!s) return 0;
  compnr_spec* list = compnr_parse(s);
  sclose(s);
  for (compnr_spec* p = list; p; p = p->next) {
    for (int l = 0; l < 5; ++l) {
      const int phys = compnrLogicToPhysic(&p->data, l);
      // A physical number is not mapped on to another one.
      if (compnrLogicToPhysic(&p->data, phys) != phys) __builtin_trap();
      int16_t* logicals = nullptr;
      compnrGetLogicCompnrs(&p->data, phys, &logicals);
    }
  }
  compnr_free_specs(list);  // a process keeps its list; here each input's goes
  return 0;
}
