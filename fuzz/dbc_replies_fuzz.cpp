// Every reply reader of the driver request protocol: the first byte picks the
// request code, the rest is the reply. Any bytes are read without reading or
// writing out of bounds; a reply that breaks a limit of the format is refused.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "byteorder.h"
#include "dbc_commu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  commu_block* b = tdb_commu_block();
  const int code = data[0] % COMMU_CODES;
  b->action = data[0] & 0x80 ? 1 : 7;  // commit forms of EXE_DB_CNTR
  uint8_t row[64];
  b->row = row;
  b->row_max = sizeof row;
  std::vector<uint8_t> reply(data + 1, data + size);
  STREAM* s = sopenFixedByteArray(reply.data(), int32_t(reply.size()), "r");
  if (!s) return 0;
  commu_reply_broken = 0;
  client_get_commu_fun_tbl[code](b, s);
  sclose(s);
  if (b->n_missing > COMMU_MISSING_MAX || b->reply_len > COMMU_REPLY_MAX) __builtin_trap();
  return 0;
}
