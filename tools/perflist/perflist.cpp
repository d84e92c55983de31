// Lists the machine's performance data, as a system monitor would show it: the
// objects, the instances in use and every counter's value. It reads the shared
// mapping named by TOLM_PERF_DATA (default "/TOLM_PERFORMANCE_DATA") with its
// own decoder and checks every offset against the mapping's size.
//
// Output:
//   version <v> objects <n>
//   object <number> counters <n> [instances <in use> of <max>]
//   [instance <slot> "<name>" references <r> releases <r>]
//   counter <number> type <t> value <v>
// Exit status 0, 1 when the mapping is missing or badly laid out.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Set once by main; word checks every read against size before touching it.
const unsigned char* view = nullptr;
uint64_t size = 0;

// Reads a 32-bit value stored least significant byte first, so bytes 01 00 00 00 give 1, and fails
// rather than read past the end of the mapping.
bool word(uint64_t off, int32_t* v) {
  if (off + 4 > size) return false;
  uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | view[off + static_cast<uint64_t>(i)];
  *v = static_cast<int32_t>(u);
  return true;
}

// A length field must be readable, at least min and no larger than the whole mapping.
bool length(uint64_t off, int32_t min, int32_t* v) { return word(off, v) && *v >= min && static_cast<uint64_t>(*v) <= size; }

int bad(const char* what) {
  fprintf(stderr, "perflist: bad layout: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  const char* name = getenv("TOLM_PERF_DATA");
  if (!name || !*name) name = "/TOLM_PERFORMANCE_DATA";
  const int fd = shm_open(name, O_RDONLY, 0);
  struct stat sb;
  if (fd < 0 || fstat(fd, &sb) != 0) {
    fprintf(stderr, "perflist: no performance data '%s'\n", name);
    return 1;
  }
  size = static_cast<uint64_t>(sb.st_size);
  // A mapping of size zero cannot be mapped, so it goes straight to the error.
  void* p = size ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (p == MAP_FAILED) return bad("cannot be mapped");
  view = static_cast<const unsigned char*>(p);

  int32_t hlen, version, nobj;
  // The header length also marks where the first object starts; more than 64 objects counts as a
  // bad layout.
  if (!length(0, 12, &hlen) || !word(4, &version) || !word(8, &nobj) || nobj < 0 || nobj > 64)
    return bad("data block header");
  printf("version %d objects %d\n", version, nobj);
  // Each record length is read from the first object that has that record and reused for every
  // later object.
  int32_t olen = 0, dlen = 0, ilen = 0, clen = 0;
  uint64_t off = static_cast<uint64_t>(hlen);
  for (int32_t i = 0; i < nobj; ++i) {
    int32_t number, in_use, max, n, used_head;
    if (!olen && !length(off, 32, &olen)) return bad("object header length");
    if (!word(off + 4, &number) || !word(off + 12, &in_use) || !word(off + 16, &max) || !word(off + 20, &n) ||
        !word(off + 28, &used_head) || n < 0 || n > 1024 || max > 1024)
      return bad("object header");
    const uint64_t defs = off + static_cast<uint64_t>(olen);
    if (n > 0 && !dlen && !length(defs, 28, &dlen)) return bad("counter definition length");
    const uint64_t data = defs + static_cast<uint64_t>(n) * static_cast<uint64_t>(dlen);
    if (max > 0 && !ilen && !length(data, 52, &ilen)) return bad("instance definition length");
    // The cell length is read from the first cell: after the first instance definition when there
    // are instances, at data when max is negative; with max 0 there are no cells to read.
    if (n > 0 && !clen && max != 0 && !length(max > 0 ? data + static_cast<uint64_t>(ilen) : data, 8, &clen))
      return bad("counter cell length");
    // A slot is one instance definition followed by its cells: ilen 52, two counters and clen 8
    // give 68, so slot 3 starts at data + 204.
    const uint64_t slot = static_cast<uint64_t>(ilen) + static_cast<uint64_t>(n) * static_cast<uint64_t>(clen);
    auto counters = [&](uint64_t cells) -> bool {
      for (int32_t c = 0; c < n; ++c) {
        int32_t cnum, type, value;
        const uint64_t d = defs + static_cast<uint64_t>(c) * static_cast<uint64_t>(dlen);
        // The counter number sits at offset 4 and the type at 24 of its definition; the value at
        // offset 4 of its cell.
        if (!word(d + 4, &cnum) || !word(d + 24, &type) ||
            !word(cells + static_cast<uint64_t>(c) * static_cast<uint64_t>(clen) + 4, &value))
          return false;
        printf("counter %d type %d value %d\n", cnum, type, value);
      }
      return true;
    };
    // A negative max means one block of cells right after the definitions and no instances.
    if (max < 0) {
      printf("object %d counters %d\n", number, n);
      if (!counters(data)) return bad("counters");
      off = data + static_cast<uint64_t>(n) * static_cast<uint64_t>(clen);
    } else {
      printf("object %d counters %d instances %d of %d\n", number, n, in_use, max);
      int32_t s = used_head;
      // Follows the chain from used_head until -1; counting steps against max ends a chain that
      // loops.
      for (int32_t steps = 0; s != -1; ++steps) {
        if (s < 0 || s >= max || steps >= max) return bad("chain of instances in use");
        const uint64_t inst = data + static_cast<uint64_t>(s) * slot;
        int32_t next, refs, rels;
        // The 52-byte check also covers the 32-byte name read at offset 4.
        if (inst + 52 > size || !word(inst + 36, &next) || !word(inst + 44, &refs) || !word(inst + 48, &rels))
          return bad("instance definition");
        char iname[32];
        memcpy(iname, view + inst + 4, sizeof iname);
        // The last byte is forced to NUL so a name without one prints at most 31 characters.
        iname[31] = '\0';
        printf("instance %d \"%s\" references %d releases %d\n", s, iname, refs, rels);
        if (!counters(inst + static_cast<uint64_t>(ilen))) return bad("counters");
        s = next;
      }
      // The next object starts after all max slots, in use or not.
      off = data + static_cast<uint64_t>(max) * slot;
    }
    if (off > size) return bad("object beyond the mapping");
  }
  return 0;
}
