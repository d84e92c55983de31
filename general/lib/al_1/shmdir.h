// Shared object directories: how processes find files that the shared-memory
// service loaded into the region. Root slot 4 holds one of two kinds:
// kind 1, the file directory (sds_*): files by host, device and inode, checked
// against base name and modification time; kind 2, the static object directory
// (shm*): objects by file name and by package and description in two hash tables.
// Only a process with an allocator (the service) adds; every other process looks
// up. All records live in the region and are a format shared between processes.
#pragma once
#include <stdint.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

// Allocator returning memory inside the region (shm_brk has this form).
typedef void* (*shm_alloc_fn)(int32_t n);

// Kind 1. Host record, 44 bytes.
typedef struct sds_host {
  uint32_t first;  // first block
  uint32_t next;   // next host record
  uint32_t dev;    // device number of the files
  char host[32];   // empty for local files; files of a longer host are not kept
} sds_host;

// Entry, 44 bytes. Only 16 bits of the inode are kept: two files of one device
// whose inodes agree in the low 16 bits share an entry.
typedef struct sds_entry {
  char name[32];   // base name
  uint32_t value;  // address of the file's image in the region
  uint16_t ino;
  uint16_t pad;
  uint32_t mtime;
} sds_entry;

// Block of up to 256 entries sorted by inode, 11280 bytes.
typedef struct sds_block {
  uint32_t next;   // block of higher inodes
  uint32_t prev;
  uint16_t high;   // inode of the last entry
  uint16_t pad;
  uint32_t count;
  sds_entry e[256];
} sds_block;

shm_alloc_fn sds_set_alloc(shm_alloc_fn alloc);  // returns alloc
int sds_load_possible(void);                     // non-zero with an allocator
void sds_set_base(uint32_t root);
uint32_t* sds_get_base(uint32_t* var);
int sds_add(const char* path, const struct stat* st, void* value);  // 1, -1 present, 0 not added
void* sds_search(const char* path, const struct stat* st);          // value or NULL
int sds_change(const char* path, const struct stat* st, void* value);  // 0 or -1
void sds_loop(void (*fn)(const char* name, struct stat* st, void* value));

// Kind 2. Directory header, 24 bytes.
typedef struct shm_objdir {
  uint32_t unused0;
  uint32_t size;     // buckets of each table (0 = no tables)
  uint32_t mult;     // hash multiplier
  uint32_t unused1;
  uint32_t by_name;  // bucket array by file name
  uint32_t by_desc;  // bucket array by package and description
} shm_objdir;

// Object node, 36 bytes.
typedef struct shm_objnode {
  uint32_t file_name;    // copy in the region
  uint32_t description;  // copy in the region
  char package[12];
  uint32_t value;        // address of the loaded object
  uint32_t type;
  uint32_t unused;
  uint32_t next;         // next node of the bucket
} shm_objnode;

typedef void (*shm_loop_fn)(void* arg, const char* file_name, const char* description, const char* package,
                            void* value, int32_t type);

int shmGetShmType(void);  // 2 when SHMTYPE is "static", else 1
void shmInitGlobals(shm_alloc_fn alloc, uint32_t* slot);
int shmIamSrddInit(void);
void shmSetShmContents(uint32_t* slot);
void shmClearShmContents(uint32_t* slot);
void shmSetToZero(void);
void srddInitNodeArrays(int32_t n);
int shmAddObjectToShm(const char* package, const char* description, const char* file_name, int32_t type,
                      void* value);
int shmHideObjectInShm(const char* package, const char* description, const char* file_name);
int shmObjectIsLoaded(const char* package, const char* description);
void* shmGetObject(const char* description);
void* shmGetObjectByFN(const char* file_name);  // file names compare ignoring case
void* shmGetZssObject(const char* name);
void* shmGetObjectByType(const char* name, int32_t type);
void* shmGetObjectByDesc(const char* logical_name);
const char* shmGetPacComb(void);
int shmNewPackage(const char* entry, char* out, int out_size);
int shmDetermineObjectType(const char* name);
void SshmLoop(shm_loop_fn fn, void* arg);

#ifdef __cplusplus
}
#endif
