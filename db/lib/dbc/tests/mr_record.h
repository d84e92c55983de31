// The program record of the stand-in tests' table tttmr001 (counters, key ka,
// kb, kc, kd, ke, the lock id) and its column binds.
#pragma once

#include <cstdint>
#include <vector>

#include "ext_binds.h"

struct MrRecord {
  int32_t refd = 0, refu = 0;
  char ka[4];
  int32_t kb = 0;
  int16_t kc = 0;
  double kd = 0;
  char ke[12];
  int32_t dlock = 0;
};

// The binds of r's columns, its _dlock too when with_dlock.
inline std::vector<ext_bind> mr_binds(MrRecord& r, bool with_dlock) {
  std::vector<ext_bind> b;
  add_bind(b, &r.refd, 4, "tttmr001.Refcntd", 3);
  add_bind(b, &r.refu, 4, "tttmr001.Refcntu", 3);
  add_bind(b, r.ka, 4, "tttmr001.ka", 6);
  add_bind(b, &r.kb, 4, "tttmr001.kb", 3);
  add_bind(b, &r.kc, 2, "tttmr001.kc", 2);
  add_bind(b, &r.kd, 8, "tttmr001.kd", 5);
  add_bind(b, r.ke, 12, "tttmr001.ke", 6);
  if (with_dlock) add_bind(b, &r.dlock, 4, "tttmr001._dlock", 3);
  return b;
}
