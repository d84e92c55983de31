// Database client: company-number mapping from lib/compnr<release>, shared with
// the other processes of the installation through the shared-memory region.
#pragma once
#include <stdint.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { COMPNR_MAGIC = 0xC0DA, COMPNR_ROOT_MAGIC = 0xB501 };

typedef struct compnr_pair {
  int16_t logical, physical;
} compnr_pair;

typedef struct compnr_pairs {
  int16_t capacity;
  int16_t count;
  compnr_pair pairs[1];  // count pairs
} compnr_pairs;

typedef struct compnr_phys {
  int16_t physical;
  struct compnr_phys* next;
  int16_t capacity;
  int16_t count;
  int16_t* logicals;
} compnr_phys;

typedef struct CompnrData {
  uint16_t magic;
  compnr_pairs* pairs;
  compnr_phys* phys;
} CompnrData;

typedef struct compnr_spec {
  char* key;
  CompnrData data;
  struct compnr_spec* next;
} compnr_spec;

// Shared copy, below root slot 6.
typedef struct compnr_shm_env {
  char* env;
  struct compnr_shm_env* next;
  compnr_spec* specs;
} compnr_shm_env;

typedef struct compnr_shm_root_rec {
  uint16_t magic;
  volatile uint16_t busy;
  compnr_shm_env* envs;
} compnr_shm_root_rec;

CompnrData* compnrGetCompnrData(const char* table);
uint16_t compnrLogicToPhysic(const CompnrData* m, int logical);
int compnrGetLogicCompnrs(const CompnrData* m, int physical, int16_t** list);
int compnrIsPhysic(const CompnrData* m, int number);
const char* compnrGetEnv(void);
int compnrInit(const char* env);
int dbc_send_compnrs(STREAM* s);
void compnrPrintData(void);

// Frees a list made by compnr_parse (the process's own list is kept for its life).
void compnr_free_specs(compnr_spec* list);
int compnr_load(void);
compnr_spec* compnr_parse(STREAM* s);
int compnr_add_pair(CompnrData* m, int physical, int logical, int mode);
// 0, or -1 when a pair taken over finds no room (501).
int compnr_inherit(compnr_spec* list);
compnr_spec* compnr_shm_lookup(const char* env);
int compnr_shm_root(void);
int compnr_copy_to_shm(const char* env, compnr_spec* list);

#ifdef __cplusplus
}
#endif
