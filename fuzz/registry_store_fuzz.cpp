// The registry store's file (one file per root key): any bytes are either a
// store, which the writer's form of it reads back to the same form, or refused
// as a whole (EBADMSG) and never overwritten. A store is read through the
// interface as the installation's helpers read it: keys walked and values
// read into rooms large and small, the installations below "SOFTWARE\Tolm"
// with their directories, numbers, multi-strings and environments.
//
// The store's reader and writer are compiled in here so that the text can be
// parsed and written back in memory, without a file, as well.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../general/lib/hal/hal_registry.cpp"
#include "fuzz_support.h"
#include "mal.h"
#include "registry.h"

namespace {

std::string store_path;
size_t budget;  // interface calls left for this input: each reads the whole store

std::string file_text() {
  std::string t;
  if (FILE* f = fopen(store_path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) t.append(buf, n);
    fclose(f);
  }
  return t;
}

// Every value of the open key: whole, asked for its size, and into too little room.
void read_values(HKEY k) {
  for (uint32_t i = 0; budget > 0; ++i, --budget) {
    char name[64];
    uint32_t type = 0, size = 0;
    int r = hal_reg_enum_value(k, i, name, sizeof name, &type, nullptr, &size);
    if (r == 1) break;
    if (r != 0) continue;  // a name longer than the room
    std::vector<char> data(size + 1);
    uint32_t room = size, small = size ? size - 1 : 0;
    if (hal_reg_enum_value(k, i, name, sizeof name, &type, data.data(), &room) != 0 || room != size) __builtin_trap();
    // By its name (which may be cut at a NUL and then name another value).
    const int q = hal_reg_query_value(k, name, &type, data.data(), &small);
    if (q == 0 ? small > (size ? size - 1 : 0) : (errno != ERANGE && errno != ENOENT)) __builtin_trap();
  }
}

// The keys below path, depth first, while the budget lasts.
void walk_keys(const std::string& path, int depth) {
  HKEY k = nullptr;
  if (budget == 0 || depth > 40 || hal_reg_open_key(HKEY_LOCAL_MACHINE, path.c_str(), &k) != 0) return;
  --budget;
  hal_reg_info info;
  if (hal_reg_query_info(k, &info) != 0) __builtin_trap();
  read_values(k);
  for (uint32_t i = 0; budget > 0 && i < info.subkeys; ++i, --budget) {
    char name[256];
    if (hal_reg_enum_key(k, i, name, sizeof name) != 0) continue;
    if (!name[0]) continue;  // a component holding a NUL cannot be named here
    walk_keys(path.empty() ? name : path + "\\" + name, depth + 1);
  }
  hal_reg_close_key(k);
}

int count_var(void* ctx, const char* name, const char* value) {
  if (!name || !value) __builtin_trap();
  return ++*static_cast<int*>(ctx) > 64;
}

const char* lookup_var(void*, const char* name) { return strcmp(name, "X") == 0 ? "x-value" : nullptr; }

// The installation helpers over each installation key.
void installations() {
  HKEY k = nullptr;
  if (hal_reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolm", &k) != 0) return;
  char buf[64];
  GetTseNameForTse("/inst", buf, sizeof buf);
  for (uint32_t i = 0; i < 4; ++i) {
    char inst[256];
    if (hal_reg_enum_key(k, i, inst, sizeof inst) != 0) break;
    char dir[300], small[4];
    GetTseForTseName(inst, dir, sizeof dir);
    GetTseForTseName(inst, small, sizeof small);
    int n = 0;
    for (const char* name : {"TSE", "n", ""}) RegIntGetEx(inst, nullptr, name, &n);
    char* list[4];
    char mbuf[128];
    int count = 4;
    RegMultiStringGetEx(inst, nullptr, "m", &count, list, mbuf, sizeof mbuf);
    if (count < 0 || count > 4) __builtin_trap();
    int vars = 0;
    EnumTseEnvironment(1, inst, "/tse", count_var, lookup_var, &vars);
    vars = 0;
    EnumTseEnvironment(0, inst, "/tse", count_var, nullptr, &vars);
    if (char* block = CreateTseEnvBlock(inst, "/tse")) {
      GetVarFromTseEnvBlock(block, "PATH");
      FreeTseEnvBlock(block);
    }
  }
  hal_reg_close_key(k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (store_path.empty()) {
    const std::string dir = fuzz_support::temp_dir("registry_store") + "/registry";
    mkdir(dir.c_str(), 0700);
    setenv("TOLM_REGISTRY_DIR", dir.c_str(), 1);
    store_path = dir + "/HKEY_LOCAL_MACHINE";
  }
  if (size > 1 << 14) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // In memory: what the writer makes of a store reads back to the same text.
  Key tree;
  const bool is_store = parse(text, tree);
  if (is_store) {
    const std::string once = serialize(tree);
    Key again;
    if (!parse(once, again) || serialize(again) != once) __builtin_trap();
  }

  // Through the file.
  FILE* f = fopen(store_path.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();
  hal_reg_info info;
  const int r = hal_reg_query_info(HKEY_LOCAL_MACHINE, &info);
  if (is_store ? r != 0 : (r == 0 || errno != EBADMSG)) __builtin_trap();
  if (!is_store) {
    // A store that cannot be read is not overwritten.
    HKEY k = nullptr;
    if (hal_reg_set_value(HKEY_LOCAL_MACHINE, "v", REG_SZ, "x", 2) == 0 ||
        hal_reg_create_key(HKEY_LOCAL_MACHINE, "SOFTWARE", &k, nullptr) == 0)
      __builtin_trap();
    if (file_text() != text) __builtin_trap();
    return 0;
  }
  budget = 200;
  walk_keys("", 0);
  installations();
  return 0;
}
