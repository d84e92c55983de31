// Registry stand-in: keys and values kept in a small file store, one file per root
// key, in the directory named by the environment variable TOLM_REGISTRY_DIR (default
// "$HOME/.tolm-registry"; created when missing). The file of a root is named after it
// ("HKEY_LOCAL_MACHINE", ...); the file format is described in hal_registry.cpp.
//
// Key paths are components separated by '\'; each component is 1 to 255 bytes, a
// whole path at most 1023 bytes. Key and value names are compared without regard to
// ASCII case and kept with the spelling they were created with. A NULL or empty path
// is the key itself; a NULL value name is the same as "" (the key's unnamed value).
//
// Every call reads the store afresh (in time proportional to its size), so a key
// handle only remembers its path: a key deleted by another process makes later
// calls on the handle fail with ENOENT. Writes are
// read-modify-write under an exclusive lock of "<root>.lock" beside the file, written
// to "<root>.tmp" (created exclusively) and renamed over the file, so a reader sees
// either the old or the new content and concurrent writers never lose an update.
//
// Results: 0 on success, -1 on failure with errno; the enumerations give 1 when the
// index is past the end.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A root key or an open key.
typedef struct hal_regkey* HKEY;

#define HKEY_CLASSES_ROOT ((HKEY)(intptr_t)(int32_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(intptr_t)(int32_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(intptr_t)(int32_t)0x80000002u)
#define HKEY_USERS ((HKEY)(intptr_t)(int32_t)0x80000003u)

// Value types. The store keeps any type number with its bytes unchanged.
enum {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
};

// Sizes of a key's contents; name lengths without their NUL.
typedef struct hal_reg_info {
  uint32_t subkeys;
  uint32_t max_subkey_len;
  uint32_t values;
  uint32_t max_value_name_len;
  uint32_t max_value_len;
} hal_reg_info;

// Opens the key path below parent (a root or an open key). ENOENT when it is absent.
int hal_reg_open_key(HKEY parent, const char* path, HKEY* key);

// Opens the key, creating it and every missing key above it; *created (when given)
// becomes 1 when the key is new, else 0.
int hal_reg_create_key(HKEY parent, const char* path, HKEY* key, int* created);

// Releases an open key; roots and NULL are left alone.
void hal_reg_close_key(HKEY key);

// Deletes the key path below parent; it must have no subkeys (ENOTEMPTY). A root
// cannot be deleted (EINVAL).
int hal_reg_delete_key(HKEY parent, const char* path);

// Reads a value. On entry *size is the room in data; on return the value's size.
// data NULL asks only for type and size; too little room gives ERANGE. ENOENT when
// there is no such value. type and size may be NULL when not wanted (size NULL
// requires data NULL).
int hal_reg_query_value(HKEY key, const char* name, uint32_t* type, void* data, uint32_t* size);

// Stores a value (replacing one of the same name in place). Value names are at most
// 16383 bytes.
int hal_reg_set_value(HKEY key, const char* name, uint32_t type, const void* data, uint32_t size);

// Removes a value; ENOENT when there is none.
int hal_reg_delete_value(HKEY key, const char* name);

int hal_reg_query_info(HKEY key, hal_reg_info* info);

// The name of the subkey at index (subkeys in ASCII-case-insensitive order) into
// name (size bytes with the NUL; ERANGE when too small). 1 past the end.
int hal_reg_enum_key(HKEY key, uint32_t index, char* name, uint32_t size);

// The value at index (values in the order they were first stored): its name into
// name (name_size bytes with the NUL), type, and data as hal_reg_query_value. 1 past
// the end.
int hal_reg_enum_value(HKEY key, uint32_t index, char* name, uint32_t name_size, uint32_t* type, void* data,
                       uint32_t* size);

// The names of the key's subkeys (in their order) or values (in theirs), all from
// one read of the store, so that a list is never half of one state and half of
// another: each name and its NUL, then one more NUL, into buf (size bytes; buf NULL
// asks only for the size). *needed (when given) becomes the bytes of the list;
// ERANGE when size is smaller.
int hal_reg_subkey_names(HKEY key, char* buf, uint32_t size, uint32_t* needed);
int hal_reg_value_names(HKEY key, char* buf, uint32_t size, uint32_t* needed);
// The registry of another host: none can be reached (EOPNOTSUPP).
int hal_reg_connect(const char* host, HKEY root, HKEY* key);

#ifdef __cplusplus
}
#endif
