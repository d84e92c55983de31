// Row store: fixed-layout rows of typed columns in sixteen 4 KB pages and, past
// 64 KB, an overflow file in the temporary directory; sequential, indexed and
// delta-reduced stores; the stream form in which a store crosses a process
// boundary.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bytecopy.h"
#include "byteorder.h"
#include "fatal.h"
#include "fpformat.h"
#include "fsops.h"
#include "install.h"
#include "log.h"
#include "mal.h"
#include "qp_int.h"
#include "resource.h"

namespace {

// Module name passed to QP_ILLEGAL and log_mesg by every check in this file.
constexpr const char* kMod = "QP_RDS";

// ---- pages ---------------------------------------------------------------------

// A page entry: a link word for the free list, then the page.
struct page_entry {
  // Next free entry while the page sits on the free list; cleared when a store takes the page.
  page_entry* link;
  uint8_t data[RDS_PAGE_SIZE];
};

// Process-wide free list of pages given back by free_store_pages; new_page takes from it before it
// allocates.
page_entry* free_pages;

// Returns the data part of an entry. A page taken from the free list keeps the bytes its last
// store left; only a newly allocated page is zero-filled. Null when allocation fails.
uint8_t* new_page() {
  page_entry* e = free_pages;
  if (e) {
    free_pages = e->link;
  } else {
    // Pages are made one at a time, when a store first needs one (zero-filled
    // plain blocks of group A, never given back): no page is touched before a
    // store writes it.
    e = static_cast<page_entry*>(mal_allocater(sizeof(page_entry), MAL_GROUP_A | MAL_ZERO, 0, nullptr));
    if (!e) return nullptr;
  }
  e->link = nullptr;
  return e->data;
}

// Stops at the first null page. Pages are taken in order of offset, because st_write refuses a
// write that starts past tot_bytes, so a store's pages form a prefix of its array.
void free_store_pages(rds* r) {
  for (auto& p : r->page) {
    if (!p) break;
    // Recovers the entry from the data pointer that new_page handed out, so it can be pushed back
    // on the free list.
    auto* e = reinterpret_cast<page_entry*>(p - offsetof(page_entry, data));
    e->link = free_pages;
    free_pages = e;
    p = nullptr;
  }
}

// ---- overflow files --------------------------------------------------------------

// Every byte written to an overflow file is also kept in memory, in 64 KB chunks
// from the file's start, while a process-wide budget lasts; reads of those bytes
// (sorts, searches, scans, the stream form) do not go to the file. The file is
// written all the same, each write at once, so it always holds the storage past
// the pages.
constexpr uint32_t kCopyChunk = 65536;
constexpr int kCopyChunks = 512;  // 32 MB over all the stores of the process
// Chunks held over all stores; copy_in stops taking chunks at kCopyChunks, and drop_copy gives
// them back.
int copy_chunks_used;

}  // namespace

// In-memory copy of a store's overflow file, owned by the store (ovf_copy) and freed by drop_copy.
struct rds_ovf_copy {
  uint8_t* chunk[kCopyChunks];
  int32_t nchunks;   // chunks 0 to nchunks - 1 hold the file's bytes
  bool closed;       // no further chunk: what lies past them is only in the file
  int64_t file_pos;  // the stream's position after its last write, -1 when not known
};

namespace {

// Frees every chunk and the copy itself, and returns the chunks to the process budget; the file is
// left as it is.
void drop_copy(rds* r) {
  rds_ovf_copy* c = r->ovf_copy;
  if (!c) return;
  for (int i = 0; i < c->nchunks; ++i) mal_free(c->chunk[i]);
  copy_chunks_used -= c->nchunks;
  mal_free(c);
  r->ovf_copy = nullptr;
}

// Copies n bytes written at file position fo into the chunks. A chunk is taken
// when a write reaches its first byte; writes never leave a gap, so the chunks
// hold every byte of the file below their end.
void copy_in(rds_ovf_copy* c, uint32_t fo, const uint8_t* src, uint32_t n, int32_t mal_id) {
  while (n) {
    uint32_t k = fo / kCopyChunk, at = fo % kCopyChunk;
    if (k >= uint32_t(c->nchunks)) {
      // Once a chunk cannot be had, the copy closes for good: budget spent, a chunk after one
      // already skipped, or a write that begins inside a chunk never taken. Example: with nchunks
      // 2, a write at fo 131072 takes chunk 2, but one at fo 131082 closes the copy.
      if (c->closed || k != uint32_t(c->nchunks) || at != 0 || copy_chunks_used >= kCopyChunks) {
        c->closed = true;
        return;
      }
      auto* b = static_cast<uint8_t*>(mal_allocater(kCopyChunk, MAL_BY_ID | MAL_FREEABLE, mal_id, nullptr));
      if (!b) {
        c->closed = true;
        return;
      }
      c->chunk[c->nchunks++] = b;
      ++copy_chunks_used;
    }
    // Up to the end of the current chunk; the rest goes on into the next chunk.
    uint32_t m = std::min(n, kCopyChunk - at);
    memcpy(c->chunk[k] + at, src, m);
    fo += m;
    src += m;
    n -= m;
  }
}

// Bytes at file position fo taken from the chunks, as many as they hold of n.
uint32_t copy_out(const rds_ovf_copy* c, uint32_t fo, uint8_t* dst, uint32_t n) {
  // Returns how many leading bytes the chunks held, 0 for a null copy. It stops at the first chunk
  // not taken, and st_read reads the remainder from the file.
  uint32_t done = 0;
  while (c && done < n) {
    uint32_t k = fo / kCopyChunk, at = fo % kCopyChunk;
    if (k >= uint32_t(c->nchunks)) break;
    uint32_t m = std::min(n - done, kCopyChunk - at);
    memcpy(dst + done, c->chunk[k] + at, m);
    fo += m;
    done += m;
  }
  return done;
}

// Paths of the overflow files open in this process, removed by the emergency
// handler and at exit when their stores were never closed.
std::vector<std::string>& open_ovf() {
  // The list is made on the heap and never destroyed, so it is still usable from the atexit
  // handler and the emergency handler after static destructors have run.
  static auto* v = new std::vector<std::string>;
  return *v;
}

// Only local files: a name with a host ('!') needs its file server, which an
// emergency cannot reach.
void remove_open_ovf(intptr_t) {
  for (const auto& p : open_ovf())
    if (!strchr(p.c_str(), '!')) unlink(p.c_str());
}

// Adapts remove_open_ovf to the signature atexit needs.
void remove_open_ovf_at_exit() { remove_open_ovf(0); }

// The signals that end a program with its files removed (rds_remove_overflow_files
// in their handler) wait while the list of open files changes.
class EndSignalsHeld {
 public:
  // Blocks the three end signals and keeps the previous mask in old_; the destructor restores it,
  // so nesting keeps the outer block.
  EndSignalsHeld() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&s, sig);
    sigprocmask(SIG_BLOCK, &s, &old_);
  }
  ~EndSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Built once per process as the temporary directory, "qp", the pid padded to six digits, and a
// dot; ovf_counter is appended in hex. Example: pid 4242 and counter 26 give ".../qp004242.1a".
char ovf_prefix[600];
uint32_t ovf_counter;

// Creates a new overflow file for r, records its stream, path and copy in r, and lists the path
// for removal. Returns 0, or -1 after reporting the error.
int open_overflow_file(rds* r) {
  static bool hooks;
  // The removal hooks are registered once, on the first overflow file of the process.
  if (!hooks) {
    hooks = true;
    add_emergency(remove_open_ovf, 0);
    atexit(remove_open_ovf_at_exit);
  }
  if (!ovf_prefix[0]) snprintf(ovf_prefix, sizeof ovf_prefix, "%s/qp%06d.", get_tse_tmp(), int(getpid()));
  char path[640];
  // Each try takes a fresh counter value, so a name found in use is never tried again.
  for (int tries = 0;; ++tries) {
    snprintf(path, sizeof path, "%s%x", ovf_prefix, ovf_counter++);
    EndSignalsHeld held;  // the file is made and listed at once
    STREAM* s = tolm_sopen(path, "x+");
    if (s) {
      // The file as it was opened: a temporary folder named with variables
      // (${...}) leads elsewhere than its text, and the file is removed where
      // it was made.
      const char* opened = get_last_exploded_fname_ptr();
      const char* made = opened && *opened ? opened : path;
      r->ovf_stream = s;
      // The path is kept in the store's memory group so close_overflow_file can remove the file
      // and drop its entry from the list.
      r->ovf_path = mal_strsave(made, 0x14, r->mal_id);
      open_ovf().push_back(made);
      // Zero-filled, so the copy starts with no chunks and is not closed. When this allocation
      // fails the store runs from the file alone, since every user of ovf_copy checks for null.
      r->ovf_copy = static_cast<rds_ovf_copy*>(
          mal_allocater(sizeof(rds_ovf_copy), MAL_BY_ID | MAL_FREEABLE | MAL_ZERO, r->mal_id, nullptr));
      // An empty new file: the stream stands at position 0, so the first write needs no seek.
      if (r->ovf_copy) r->ovf_copy->file_pos = 0;
      return 0;
    }
    // A leftover file of the same name is skipped; a bounded number of them.
    if (errno == EEXIST && tries < 4096) continue;
    int e = errno;
    log_mesg(kMod, __LINE__, "open_overflow_file", 1, "Can't create overflow-file <%s>, errno %d", path, e);
    qpc_errno(E_SQL_GENERAL);
    sql_error("Can't open %s (error %d)", path, e);
    return -1;
  }
}

// Drops the copy, closes the stream, removes the file, and unlists it. The unlink and the list
// change run with end signals blocked, so the handler never walks the vector while it changes.
void close_overflow_file(rds* r) {
  drop_copy(r);
  if (r->ovf_stream) sclose(r->ovf_stream);
  r->ovf_stream = nullptr;
  if (r->ovf_path) {
    EndSignalsHeld held;
    // A name with a host goes through the stream layer's own removal; a local name uses unlink.
    if (strchr(r->ovf_path, '!'))
      stream_unlink(r->ovf_path);
    else
      unlink(r->ovf_path);
    auto& v = open_ovf();
    // Only the first equal path is erased, matching the single push_back made when the file was
    // created.
    auto it = std::find(v.begin(), v.end(), std::string(r->ovf_path));
    if (it != v.end()) v.erase(it);
    mal_free(r->ovf_path);
    r->ovf_path = nullptr;
  }
}

// ---- storage ------------------------------------------------------------------------

// Storage offsets are 32-bit file positions past the pages.
constexpr uint64_t kMaxStorage = uint64_t(RDS_MEM_BYTES) + 0x7fffffffu;

// Writes len bytes at off, first into the pages and then the remainder into the overflow file,
// opened on first need. A write may not start past tot_bytes, so storage never has holes. Example:
// 100 bytes at RDS_MEM_BYTES - 40 put 40 bytes in the last page and 60 at file position 0. Returns
// 0 or -1.
int st_write(rds* r, uint32_t off, const uint8_t* p, uint32_t len) {
  if (off > r->tot_bytes) {
    QP_ILLEGAL(kMod);
    sql_error("W: Part of overflow skipped (tot %d offset %d)\n", int(r->tot_bytes), int(off));
    return -1;
  }
  // Checked in 64 bits so that off + len cannot wrap.
  if (len == 0 || uint64_t(off) + len > kMaxStorage) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  uint32_t o = off, n = len;
  const uint8_t* src = p;
  while (n && o < uint32_t(RDS_MEM_BYTES)) {
    uint32_t pg = o / RDS_PAGE_SIZE, at = o % RDS_PAGE_SIZE;
    // A page is taken only when a write first reaches it.
    if (!r->page[pg]) {
      r->page[pg] = new_page();
      if (!r->page[pg]) return -1;
    }
    uint32_t k = std::min(n, uint32_t(RDS_PAGE_SIZE) - at);
    memcpy(r->page[pg] + at, src, k);
    o += k;
    src += k;
    n -= k;
  }
  if (n) {
    if (!r->ovf_stream && open_overflow_file(r) < 0) return -1;
    STREAM* s = r->ovf_stream;
    rds_ovf_copy* c = r->ovf_copy;
    // Storage offsets past the pages map one to one to file positions from 0.
    const uint32_t fo = o - RDS_MEM_BYTES;
    // A write that goes on where the last one ended needs no seek.
    const bool here = c && c->file_pos == int64_t(fo);
    // The position is unknown while I/O is under way; if the write fails, the next write seeks
    // instead of trusting a stale value.
    if (c) c->file_pos = -1;
    if ((!here && sseek(s, int32_t(fo), 0) < 0) || swrite_blok(src, int32_t(n), s) != int32_t(n)) {
      sql_error("swrite error %d", errno);
      return -1;
    }
    // Each write is flushed at once; a failed flush is reported through qpc_errno and fails the
    // write.
    if (sflush(s) != 0) {
      int e = errno;
      qpc_errno(e);
      sql_error("sflush error %d", e);
      return -1;
    }
    // Only after the write succeeded is the position known again and the copy updated, so the copy
    // never holds bytes the file lacks.
    if (c) {
      c->file_pos = int64_t(fo) + n;
      copy_in(c, fo, src, n, r->mal_id);
    }
  }
  // The storage grows only once all of it is written.
  if (off + len > r->tot_bytes) r->tot_bytes = off + len;
  return 0;
}

// 0 read, 1 a page is missing, -1 error.
int st_read(rds* r, uint32_t off, uint8_t* buf, uint32_t len) {
  if (off > r->tot_bytes) {
    QP_ILLEGAL(kMod);
    sql_error("R: Part of overflow skipped (tot %d offset %d)\n", int(r->tot_bytes), int(off));
    return -1;
  }
  if (uint64_t(off) + len > r->tot_bytes) len = r->tot_bytes - off;
  if (len == 0) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  uint32_t o = off, n = len;
  uint8_t* dst = buf;
  while (n && o < uint32_t(RDS_MEM_BYTES)) {
    uint32_t pg = o / RDS_PAGE_SIZE, at = o % RDS_PAGE_SIZE;
    // A page below tot_bytes that was never taken gives 1, not -1.
    if (!r->page[pg]) return 1;
    uint32_t k = std::min(n, uint32_t(RDS_PAGE_SIZE) - at);
    memcpy(dst, r->page[pg] + at, k);
    o += k;
    dst += k;
    n -= k;
  }
  if (n) {
    uint32_t k = copy_out(r->ovf_copy, o - RDS_MEM_BYTES, dst, n);
    o += k;
    dst += k;
    n -= k;
  }
  if (n) {
    STREAM* s = r->ovf_stream;
    // Reading moves the stream, so the next st_write must seek.
    if (r->ovf_copy) r->ovf_copy->file_pos = -1;
    if (!s || sseek(s, int32_t(o - RDS_MEM_BYTES), 0) < 0 || sread_blok(dst, int32_t(n), s) != int32_t(n)) {
      sql_error("sread error %d", errno);
      return -1;
    }
  }
  return 0;
}

// The address of len stored bytes at off when they lie whole in one page or one
// chunk of the overflow file's copy, else null.
const uint8_t* st_addr(const rds* r, uint64_t off, uint32_t len) {
  if (len == 0 || off + len > r->tot_bytes) return nullptr;
  if (off < uint64_t(RDS_MEM_BYTES)) {
    uint32_t pg = uint32_t(off / RDS_PAGE_SIZE), at = uint32_t(off % RDS_PAGE_SIZE);
    if (at + len > uint32_t(RDS_PAGE_SIZE) || !r->page[pg]) return nullptr;
    return r->page[pg] + at;
  }
  const rds_ovf_copy* c = r->ovf_copy;
  uint64_t fo = off - RDS_MEM_BYTES;
  uint64_t k = fo / kCopyChunk;
  uint32_t at = uint32_t(fo % kCopyChunk);
  // The same edge rule holds for chunks; bytes past the copy's chunks, or with no copy at all,
  // give null.
  if (!c || k >= uint64_t(c->nchunks) || at + len > kCopyChunk) return nullptr;
  return c->chunk[k] + at;
}

// ---- helpers --------------------------------------------------------------------------

inline uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// The kind bits distinguish reduced, sequential and indexed stores (see rds_open).
inline int kind_of(const rds* r) { return int(r->flags & RDS_KIND_MASK); }
inline bool is_reduced(const rds* r) { return kind_of(r) == RDS_REDUCED; }
// Column states take two bits each, four to a byte: 9 columns need 3 bytes.
inline int tail_len(const rds* r) { return (r->nr_cols + 3) / 4; }
// With RDS_STATE a slot holds the row followed by its state tail, and rds_open sets reduce_size to
// row_size plus tail_len. Otherwise a slot is just the row.
inline uint32_t stride(const rds* r) {
  return uint32_t((r->flags & RDS_STATE) ? r->reduce_size : r->row_size);
}
// Width of a column with all its elements; depth below 1 counts as 1. Size 4 and depth 3 give 12.
inline int col_bytes(const rdscol* c) { return int(c->size) * (c->depth < 1 ? 1 : c->depth); }

inline int32_t dtol(double d) { return qp_dtol(d); }

// Scratch buffer that grows as needed (single thread).
uint8_t* scratch(std::vector<uint8_t>& v, size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// rec_buf holds reduced records, row_buf slot I/O (shared by write_slot and rds_get_idx), and
// cmp_a, cmp_b and cmp_tail the rows qsort_compare reads.
std::vector<uint8_t> rec_buf, row_buf, cmp_a, cmp_b, cmp_tail;

// Writes one row into slot slot at slot * stride. A state store appends the tail that the caller
// packed into r->work. Example: row_size 20 with 9 columns gives stride 23, so slot 5 lands at
// offset 115.
int write_slot(rds* r, int32_t slot, const uint8_t* row) {
  uint64_t off = uint64_t(uint32_t(slot)) * stride(r);
  if (off > kMaxStorage) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  if (r->flags & RDS_STATE) {
    uint8_t* b = scratch(row_buf, stride(r));
    memcpy(b, row, size_t(r->row_size));
    memcpy(b + r->row_size, r->work, size_t(tail_len(r)));
    return st_write(r, uint32_t(off), b, stride(r));
  }
  if (r->row_size <= 0) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  return st_write(r, uint32_t(off), row, uint32_t(r->row_size));
}

// The next slot that no position uses: storage grows by whole slots.
int32_t next_slot(const rds* r) {
  uint32_t s = stride(r);
  return s ? int32_t(r->tot_bytes / s) : 0;
}

// Grows the index to hold at least n entries (capacity in steps of 256).
bool grow_index(rds* r, int64_t n, int32_t insert_at = -1, int32_t slot = 0) {
  int64_t cap = r->tot_idx;
  while (cap < n) cap += RDS_IDX_STEP;
  if (cap > INT32_MAX / 4) return false;
  auto* ni = static_cast<int32_t*>(mal_allocater(long(cap) * 4, 0x34, r->mal_id, nullptr));
  if (!ni) return false;
  int32_t used = r->tot_entry;
  if (insert_at < 0) {
    if (r->idx && used > 0) memcpy(ni, r->idx, size_t(used) * 4);
  } else {
    if (insert_at) memcpy(ni, r->idx, size_t(insert_at) * 4);
    ni[insert_at] = slot;
    if (used > insert_at) memcpy(ni + insert_at + 1, r->idx + insert_at, size_t(used - insert_at) * 4);
  }
  mal_free(r->idx);
  r->idx = ni;
  r->tot_idx = int32_t(cap);
  return true;
}

// ---- reduced records ---------------------------------------------------------------

// Encodes row against work as the record of position pos; the record's length,
// or -1 for a column that does not fit the row.
int encode_reduced(rds* r, const uint8_t* row, uint8_t* out, int32_t pos) {
  uint32_t entry = uint32_t(pos) + 1;
  put32(out, entry);
  int n = 4, last = -1;
  for (int i = 0; i < r->nr_cols; ++i) {
    rdscol* c = &r->col[i];
    // Clears the last-item mark left by an earlier record, so a state byte copied whole carries no
    // stale mark.
    c->state &= uint8_t(~RDS_ST_LAST);
    int s = c->state & RDS_ST_MASK;
    int sz = col_bytes(c);
    if (c->offset < 0 || c->offset + sz > r->row_size) {
      QP_ILLEGAL(kMod);
      return -1;
    }
    const uint8_t* v = row + c->offset;
    uint8_t* w = r->work + c->offset;
    if (s == RDS_ST_VALUE) {
      // An unchanged value is omitted only when the column was a value last time too; a column
      // coming back from another state always sends its value.
      if (entry != 1 && c->prev_state == RDS_ST_VALUE && memcmp(v, w, size_t(sz)) == 0) continue;
      put16(out + n, uint32_t(i + 1));
      last = n + 2;
      out[n + 2] = RDS_ST_VALUE;
      n += 3;
      if (c->type == RDS_LSTRING) {
        int len = sz;
        while (len > 0 && v[len - 1] == ' ') --len;
        put16(out + n, uint32_t(len));
        memcpy(out + n + 2, v, size_t(len));
        n += 2 + len;
      } else {
        memcpy(out + n, v, size_t(sz));
        n += sz;
      }
      memcpy(w, v, size_t(sz));
      c->prev_state = RDS_ST_VALUE;
    } else if (entry == 1 || c->prev_state != s) {
      put16(out + n, uint32_t(i + 1));
      last = n + 2;
      out[n + 2] = c->state;
      n += 3;
      c->prev_state = uint8_t(s);
    }
  }
  if (last >= 0) {
    out[last] |= RDS_ST_LAST;
  } else {
    // No column changed: a placeholder item for column 1 carries the last-item mark and
    // RDS_ST_NOCHG, so every record has at least one item.
    out[n] = 0;
    out[n + 1] = 1;
    out[n + 2] = RDS_ST_LAST | RDS_ST_NOCHG;
    n += 3;
  }
  return n;
}

// Decodes the record in rec (n bytes available) into work: the bytes consumed,
// 0 for the end mark, -1 for a record that does not fit the store.
int decode_reduced(rds* r, const uint8_t* rec, uint32_t n) {
  auto refuse = [] {
    QP_ILLEGAL(kMod);
    return -1;
  };
  if (n < 4) return refuse();
  if (be32(rec) == 0) return 0;
  uint32_t p = 4;
  if (p + 2 > n) return refuse();
  int pending = be16(rec + p);
  p += 2;
  // The store's layout, read once: the states and values written below are
  // not part of it.
  const int nr_cols = r->nr_cols, row_size = r->row_size;
  rdscol* const cols = r->col;
  uint8_t* const work = r->work;
  if (pending < 1 || pending > nr_cols) return refuse();
  int off = 0;
  for (int i = 1; i <= nr_cols; ++i) {
    rdscol* c = &cols[i - 1];
    int sz = col_bytes(c);
    if (off + sz > row_size) return refuse();
    if (i == pending) {
      if (p + 1 > n) return refuse();
      uint8_t b = rec[p++];
      // A byte with no state bits keeps the column's current state and only adds its flag bits;
      // otherwise it replaces the state byte.
      c->state = (b & RDS_ST_MASK) == 0 ? uint8_t((c->state & RDS_ST_MASK) | b) : b;
      if (b & RDS_ST_VALUE) {
        uint8_t* w = work + off;
        if (c->type == RDS_LSTRING) {
          if (p + 2 > n) return refuse();
          int len = be16(rec + p);
          p += 2;
          if (len > sz || p + uint32_t(len) > n) return refuse();
          // A shortened LSTRING is padded back to its full width with blanks.
          copy_short(w, rec + p, size_t(len));
          fill_short(w + len, ' ', size_t(sz - len));
          p += uint32_t(len);
        } else {
          if (p + uint32_t(sz) > n) return refuse();
          copy_short(w, rec + p, size_t(sz));
          p += uint32_t(sz);
        }
      }
      if (b & RDS_ST_LAST) return int(p);
      if (p + 2 > n) return refuse();
      int next = be16(rec + p);
      p += 2;
      if (next <= i || next > nr_cols) return refuse();
      pending = next;
    }
    off += sz;
  }
  // All columns were passed without a last-item mark, so the record is malformed.
  return refuse();
}

// ---- stream form in ---------------------------------------------------------------------

// Source of the stream form: a stream or a block in memory.
struct form_source {
  STREAM* s = nullptr;
  const uint8_t* mem = nullptr;
  uint32_t at = 0;
  // Returns false only for a stream that hit end or an error; an empty form gives count 0.
  bool header(uint32_t* n, int32_t* count) {
    if (mem) {
      *n = be32(mem);
      *count = *n ? int32_t(be32(mem + 4)) : 0;
      at = 8;
      return true;
    }
    *n = uint32_t(r_long(s));
    if (s->flags & (SF_EOF | SF_ERR)) return false;
    if (*n == 0) {
      *count = 0;
      return true;
    }
    *count = r_long(s);
    return !(s->flags & (SF_EOF | SF_ERR));
  }
  bool piece(uint8_t* buf, uint32_t k) {
    if (mem) {
      memcpy(buf, mem + at, k);
      at += k;
      return true;
    }
    return sread_blok(buf, int32_t(k), s) == int32_t(k);
  }
};

// Leaves the store with no file, pages, bytes or entries, so a failed read never leaves a partial
// store behind.
void empty_store(rds* r) {
  close_overflow_file(r);
  free_store_pages(r);
  r->tot_bytes = 0;
  r->tot_entry = 0;
}

// Replaces r's contents with a stream form. The header is checked first: n at most max, count not
// negative, and for a non-reduced store count * stride at most n. Example: stride 23 with count 10
// needs n of at least 230. The bytes go through st_write from offset 0 in RDS_PIECE pieces, and an
// indexed store's index becomes 0 to count - 1.
int read_form(rds* r, form_source& src, const char* tr_int, const char* tr_piece, uint32_t max = 0x7fffffffu) {
  uint32_t n;
  int32_t count;
  if (!src.header(&n, &count) || n > max) {
    empty_store(r);
    return -1;
  }
  if (QP_DBG & 0x4000) qpdump(0, tr_int, int32_t(n));
  // An empty form drops entries and bytes but keeps pages and any file for reuse.
  if (n == 0) {
    r->tot_bytes = 0;
    r->tot_entry = 0;
    return 0;
  }
  if (QP_DBG & 0x4000) qpdump(0, tr_int, count);
  bool bad = n > 0x7fffffffu || count < 0;
  if (!bad && !is_reduced(r) && (stride(r) == 0 || uint64_t(count) * stride(r) > n)) bad = true;
  if (bad) {
    QP_ILLEGAL(kMod);
    empty_store(r);
    return -1;
  }
  // tot_bytes restarts at 0 so each piece begins exactly where storage ends, as st_write requires.
  r->tot_bytes = 0;
  uint8_t buf[RDS_PIECE];
  for (uint32_t off = 0; off < n;) {
    uint32_t k = std::min<uint32_t>(RDS_PIECE, n - off);
    if (!src.piece(buf, k) || st_write(r, off, buf, k) < 0) {
      empty_store(r);
      return -1;
    }
    if (QP_DBG & 0x4000) qpdump(0, tr_piece, int(k), int(k), reinterpret_cast<const char*>(buf));
    off += k;
  }
  r->tot_entry = count;
  if (r->flags & RDS_INDEX) {
    if (count > r->tot_idx) {
      int32_t keep = r->tot_entry;
      // With tot_entry at 0, grow_index copies no old entries; they are rewritten just below
      // anyway.
      r->tot_entry = 0;
      if (!grow_index(r, count)) {
        empty_store(r);
        return -1;
      }
      r->tot_entry = keep;
    }
    for (int32_t i = 0; i < count; ++i) r->idx[i] = i;
  }
  return 0;
}

// The limit rds_full uses for 0, found on its first such call and kept.
int32_t cfg_full;

}  // namespace

extern "C" {

// Removes every listed local overflow file; callable from a signal handler.
void rds_remove_overflow_files(void) { remove_open_ovf(0); }

// ---- open, reset, close ------------------------------------------------------------------

rds* rds_open(int reduce_size, int row_size, int nr_cols, const rdscol* cols, int32_t mal_id, uint32_t flags) {
  int kind = int(flags & RDS_KIND_MASK);
  // An unknown kind is only dumped; the store is still made.
  if (kind != RDS_REDUCED && kind != RDS_SEQ && kind != (RDS_SEQ | RDS_INDEX))
    qpdump(0, "Illegal flag for RDS: %o (%o)\n", unsigned(kind), unsigned(flags));
  if (reduce_size > RDS_MAX_SIZE || row_size > RDS_MAX_SIZE || reduce_size < 0 || row_size < 0 || nr_cols < 0) {
    log_mesg(kMod, __LINE__, "rds", 1, "Rds size (%d,%d) exceeds internal limit (%d)\n", reduce_size, row_size,
             int(RDS_MAX_SIZE));
    return nullptr;
  }
  if (mal_id == 0) {
    flags |= RDS_OWN_MAL;
  } else if (!Qpc_top) {
    // A store in a given group goes into the current query's list.
    QP_ILLEGAL(kMod);
    return nullptr;
  }
  if (flags & RDS_OWN_MAL && mal_id == 0) {
    mal_id = mal_reserve_id(0, 1024);
    if (!mal_id) return nullptr;
  }
  auto* r = static_cast<rds*>(mal_allocater(sizeof(rds), 0x24, mal_id, nullptr));
  if (!r) return nullptr;
  r->flags = flags;
  r->mal_id = mal_id;
  r->nr_cols = int16_t(nr_cols);
  r->row_size = int16_t(row_size);
  r->reduce_size = int16_t(reduce_size);
  if (!(flags & RDS_OWN_MAL)) {
    r->next = Qpc_top->rds_list;
    Qpc_top->rds_list = r;
  }
  if (flags & RDS_REDUCED) {
    r->work = static_cast<uint8_t*>(mal_allocater(row_size > 0 ? row_size : 1, 0x24, mal_id, nullptr));
  } else if (flags & RDS_STATE) {
    int t = (nr_cols + 3) / 4;
    r->work = static_cast<uint8_t*>(mal_allocater(t > 0 ? t : 1, 0x24, mal_id, nullptr));
    if (row_size + t > RDS_MAX_SIZE) {
      log_mesg(kMod, __LINE__, "rds", 1, "Rds size (%d,%d) exceeds internal limit (%d)\n", row_size + t, row_size,
               int(RDS_MAX_SIZE));
      rds_close(r);
      return nullptr;
    }
    r->reduce_size = int16_t(row_size + t);
  }
  // An indexed store starts with RDS_IDX_STEP entries of capacity and grows through grow_index.
  if (flags & RDS_INDEX) {
    r->idx = static_cast<int32_t*>(mal_allocater(RDS_IDX_STEP * 4, 0x34, mal_id, nullptr));
    r->tot_idx = RDS_IDX_STEP;
  }
  if (nr_cols > 0) {
    r->col = static_cast<rdscol*>(mal_allocater(long(nr_cols) * long(sizeof(rdscol)), 0x24, mal_id, nullptr));
    if (cols) memcpy(r->col, cols, size_t(nr_cols) * sizeof(rdscol));
    // Every column starts as a value, whatever state the given columns carried.
    for (int i = 0; i < nr_cols; ++i) r->col[i].state = RDS_ST_VALUE;
  }
  return r;
}

// Empties the store but keeps its columns, index capacity and work buffer. Constant stores are
// kept unless force is set; a store already empty is left untouched.
void rds_reset(rds* r, int force) {
  if (!r) return;
  if ((r->flags & RDS_CONST) && !force) return;
  if (r->tot_entry == 0 && r->tot_bytes == 0 && !r->ovf_stream) return;
  close_overflow_file(r);
  free_store_pages(r);
  r->red_offset = 0;
  r->tot_entry = 0;
  r->cur_entry = 0;
  r->tot_bytes = 0;
}

void rds_reset_all(rds* first) {
  for (rds* r = first; r; r = r->next) rds_reset(r, 0);
}

// Frees the store's pages, file and copy. With RDS_OWN_MAL the whole group is freed, including r
// itself, which lives in it, so r must not be used afterwards.
void rds_close(rds* r) {
  if (!r) return;
  free_store_pages(r);
  close_overflow_file(r);
  r->tot_bytes = 0;
  r->tot_entry = r->cur_entry = r->red_offset = 0;
  if (r->flags & RDS_OWN_MAL) mal_free_id(r->mal_id);
}

void rds_close_all(rds* first) {
  for (rds* r = first; r;) {
    // The next link is taken before rds_close, which may free r.
    rds* n = r->next;
    rds_close(r);
    r = n;
  }
}

void rds_close_all_non_const(rds* first) {
  for (rds* r = first; r;) {
    rds* n = r->next;
    if (!(r->flags & RDS_CONST)) rds_close(r);
    r = n;
  }
}

// Walks through the link fields so that removing the head works like removing any other store;
// only stores of mal_id are unlinked and closed.
void rds_drop_mal_id(rds** head, int32_t mal_id) {
  if (!head) return;
  for (rds** pp = head; *pp;) {
    rds* r = *pp;
    if (r->mal_id == mal_id) {
      *pp = r->next;
      rds_close(r);
    } else {
      pp = &r->next;
    }
  }
}

// ---- puts ------------------------------------------------------------------------------------

int rds_start_put(rds* r) {
  if (!r) return -1;
  r->cur_entry = 0;
  r->tot_entry = 0;
  if (is_reduced(r)) {
    r->red_offset = 0;
    r->tot_bytes = 0;
  }
  return 0;
}

// Appends a row at the next sequential position; indexed stores are refused. A reduced store
// encodes the row against the previous one at red_offset. Otherwise the column states are packed
// into work and the row goes to slot cur_entry.
int rds_put_seq(rds* r, const void* row) {
  if (!r || (r->flags & RDS_INDEX)) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  const auto* p = static_cast<const uint8_t*>(row);
  if (is_reduced(r)) {
    // Bounds a record: 4 bytes of entry number, at most 5 item bytes per column plus the values
    // within row_size, and 3 bytes of placeholder.
    uint8_t* rec = scratch(rec_buf, size_t(4 + 5 * r->nr_cols + r->row_size + 3));
    int len = encode_reduced(r, p, rec, r->cur_entry);
    if (len < 0 || r->red_offset < 0 || st_write(r, uint32_t(r->red_offset), rec, uint32_t(len)) < 0) return -1;
    r->red_offset += len;
  } else {
    // A failed pack is reported, but the row is still written.
    if ((r->flags & RDS_STATE) && rds_pack_states(r, r->work) < 0) QP_ILLEGAL(kMod);
    if (write_slot(r, r->cur_entry, p) < 0) return -1;
  }
  ++r->tot_entry;
  ++r->cur_entry;
  return 0;
}

// Inserts a row at index position pos (0 to tot_entry), or with replace rewrites the row already
// at pos in its slot. An insert writes the row to a new slot and shifts the later positions up.
// Example: idx [4,0,2] with an insert at 1 into slot 5 gives [4,5,0,2].
int rds_put_at(rds* r, const void* row, int32_t pos, int replace) {
  if (!r || !r->idx || pos < 0) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  if (pos > r->tot_entry) {
    sql_error("InsIdx too large (rds->tot_entry %d ins_idx %d)\n", r->tot_entry, pos);
    return -1;
  }
  const auto* p = static_cast<const uint8_t*>(row);
  if (replace) {
    if (pos >= r->tot_entry || r->idx[pos] == RDS_DELETED) {
      QP_ILLEGAL(kMod);
      return -1;
    }
    return write_slot(r, r->idx[pos], p);
  }
  int32_t slot = next_slot(r);
  if (write_slot(r, slot, p) < 0) return -1;
  if (r->tot_entry < r->tot_idx) {
    memmove(r->idx + pos + 1, r->idx + pos, size_t(r->tot_entry - pos) * 4);
    r->idx[pos] = slot;
  } else if (!grow_index(r, int64_t(r->tot_idx) + RDS_IDX_STEP, pos, slot)) {
    return -1;
  }
  ++r->tot_entry;
  ++r->cur_entry;
  return 0;
}

int rds_put_first(rds* r, const void* row) { return rds_put_at(r, row, 0, 0); }

// Rewrites the row at cur_entry - 1: the last one read by rds_get_seq or put.
int rds_put_back(rds* r, const void* row) {
  if (!r || r->cur_entry < 1) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  return rds_put_at(r, row, r->cur_entry - 1, 1);
}

// ---- reads ----------------------------------------------------------------------------------

int rds_get_idx(rds* r, void* row, int32_t slot) {
  if (!r || slot < 0 || slot == RDS_DELETED) return 1;
  uint64_t off = uint64_t(uint32_t(slot)) * stride(r);
  if (stride(r) == 0 || off + stride(r) > r->tot_bytes) return 1;
  auto* out = static_cast<uint8_t*>(row);
  if (r->flags & RDS_STATE) {
    uint8_t* b = scratch(row_buf, stride(r));
    if (st_read(r, uint32_t(off), b, stride(r)) != 0) return 1;
    if (out) memcpy(out, b, size_t(r->row_size));
    memcpy(r->work, b + r->row_size, size_t(tail_len(r)));
    rds_unpack_states(r, r->work);
    return 0;
  }
  if (!out) out = scratch(row_buf, stride(r));
  return st_read(r, uint32_t(off), out, stride(r)) != 0 ? 1 : 0;
}

int rds_start_get_seq(rds* r) {
  if (!r) return -1;
  r->cur_entry = 0;
  r->red_offset = 0;
  return 0;
}

// Returns 0 with the next row, 1 at the end, or -1 on error. A reduced record is read with at most
// reduce_size bytes, the largest record the store allows, and is decoded into work, which carries
// the unchanged columns from earlier rows. Other stores map the position to a slot through the
// index when there is one.
int rds_get_seq(rds* r, void* row) {
  if (!r) return -1;
  if (r->cur_entry >= r->tot_entry) return 1;
  if (is_reduced(r)) {
    if (r->red_offset < 0 || uint32_t(r->red_offset) >= r->tot_bytes) {
      QP_ILLEGAL(kMod);
      return -1;
    }
    uint32_t n = std::min<uint32_t>(uint32_t(r->reduce_size), r->tot_bytes - uint32_t(r->red_offset));
    // A record whose bytes lie in one page or chunk is decoded where it lies.
    const uint8_t* rec = st_addr(r, uint32_t(r->red_offset), n);
    if (!rec) {
      uint8_t* buf = scratch(rec_buf, n ? n : 1);
      if (n == 0 || st_read(r, uint32_t(r->red_offset), buf, n) != 0) return -1;
      rec = buf;
    }
    int used = decode_reduced(r, rec, n);
    // An end mark before tot_entry rows counts as the end.
    if (used == 0) return 1;
    if (used < 0) return -1;
    if (row && row != r->work) memcpy(row, r->work, size_t(r->row_size));
    r->red_offset += used;
  } else {
    int32_t slot = r->idx ? r->idx[r->cur_entry] : r->cur_entry;
    if (slot == RDS_DELETED) {
      QP_ILLEGAL(kMod);
      return -1;
    }
    if (rds_get_idx(r, row, slot) != 0) return -1;
  }
  ++r->cur_entry;
  return 0;
}

int rds_get_eos(rds* r) { return r->cur_entry >= r->tot_entry; }

// Gives the last row a reduced store decoded or encoded, or zeros for other or empty stores.
void rds_get_expand_row(rds* r, void* row) {
  if (!r || !row) return;
  if (r->tot_entry == 0 || !r->work || !is_reduced(r))
    memset(row, 0, size_t(r->row_size));
  else
    memcpy(row, r->work, size_t(r->row_size));
}

// ---- search, compare, sort, delete ---------------------------------------------------------------

int rds_compare(rds* r, const uint8_t* a, const uint8_t* b, const int16_t* keys, const uint8_t* ta,
                const uint8_t* tb) {
  auto one = [&](int c) -> int {
    int desc = c < 0;
    int n = desc ? -c : c;
    if (n < 1 || n > r->nr_cols) {
      QP_ILLEGAL(kMod);
      // A bad column number is reported and counts as equal.
      return 0;
    }
    const rdscol* col = &r->col[n - 1];
    int res = 0;
    if (ta) {
      if (!tb) {
        QP_ILLEGAL(kMod);
        return 0;
      }
      // Two-bit state of column n from the packed tail, the layout rds_pack_states writes.
      int sa = (ta[(n - 1) / 4] >> (2 * ((n - 1) % 4))) & 3;
      int sb = (tb[(n - 1) / 4] >> (2 * ((n - 1) % 4))) & 3;
      if (sa != sb) return (sa < sb ? -1 : 1) * (desc ? -1 : 1);
      if (sa != 0) return 0;
    }
    const uint8_t* pa = a + col->offset;
    const uint8_t* pb = b + col->offset;
    // The elements of an array column in turn, the first that differs decides.
    const int depth = col->depth < 1 ? 1 : col->depth;
    switch (col->type) {
      case RDS_BYTE:
        // Bytes compare as unsigned.
        for (int k = 0; k < depth && !res; ++k) res = int(pa[k]) - int(pb[k]);
        break;
      case RDS_SHORT:
        for (int k = 0; k < depth && !res; ++k) {
          int16_t x = int16_t(be16(pa + 2 * k)), y = int16_t(be16(pb + 2 * k));
          res = x < y ? -1 : x > y;
        }
        break;
      case RDS_LONG:
        for (int k = 0; k < depth && !res; ++k) {
          int32_t x = int32_t(be32(pa + 4 * k)), y = int32_t(be32(pb + 4 * k));
          res = x < y ? -1 : x > y;
        }
        break;
      case RDS_FLOAT:
        for (int k = 0; k < depth && !res; ++k) {
          float x = float_out(pa + 4 * k), y = float_out(pb + 4 * k);
          res = x < y ? -1 : x > y;
        }
        break;
      case RDS_DOUBLE:
        for (int k = 0; k < depth && !res; ++k) {
          double x = double_out(pa + 8 * k), y = double_out(pb + 8 * k);
          res = x < y ? -1 : x > y;
        }
        break;
      case RDS_STRING:
      // Strings are compared over the column's full width, every element included.
      case RDS_LSTRING: res = qp_strcmp_len(pa, pb, col_bytes(col)); break;
      default: sql_error("Unknown type %d in rds_compare_col", int(col->type)); return 0;
    }
    return desc ? -res : res;
  };
  if (!keys) {
    for (int i = 1; i <= r->nr_cols; ++i)
      if (int c = one(i)) return c;
    return 0;
  }
  for (const int16_t* k = keys; *k; ++k)
    if (int c = one(*k)) return c;
  return 0;
}

// Binary search with an optional packed tail of the key row.
int rds_srch_tail(rds* r, const void* key, const uint8_t* ktail, int32_t* pos, void* scr, const int16_t* keys) {
  if (r->tot_entry == 0) {
    *pos = 0;
    return 0;
  }
  const auto* k = static_cast<const uint8_t*>(key);
  auto* s = static_cast<uint8_t*>(scr);
  int32_t lo = 0, hi = r->tot_entry - 1, mid = hi / 2;
  int c = 0;
  for (;;) {
    if (!r->idx || rds_get_idx(r, s, r->idx[mid]) != 0) return -1;
    c = rds_compare(r, k, s, keys, ktail, ktail ? r->work : nullptr);
    if (c == 0) {
      *pos = mid;
      return 1;
    }
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
    if (hi < lo) {
      *pos = c > 0 ? mid + 1 : mid;
      return 0;
    }
    mid = (lo + hi) / 2;
  }
}

int rds_srch(rds* r, const void* key, int32_t* pos, void* scr, const int16_t* keys) {
  if (!r || !pos || !scr) return -1;
  return rds_srch_tail(r, key, nullptr, pos, scr, keys);
}

// A qsort callback over index entries, which are slots. Before a sort, a call with a pointing at
// RDS_DELETED and b at the store sets the store the later calls compare in; it returns 0.
int qsort_compare(const void* a, const void* b) {
  static rds* cur;
  int32_t sa = *static_cast<const int32_t*>(a);
  if (sa == RDS_DELETED) {
    cur = static_cast<rds*>(const_cast<void*>(b));
    return 0;
  }
  rds* r = cur;
  if (!r) return 0;
  int32_t sb = *static_cast<const int32_t*>(b);
  if (sa > r->tot_idx) qpdump(0, "Arg1 (%d) > rds->tot_idx (%d)\n", sa, r->tot_idx);
  if (sb > r->tot_idx) qpdump(0, "Arg2 (%d) > rds->tot_idx (%d)\n", sb, r->tot_idx);
  // Rows that lie whole in a page or in the overflow file's copy are compared
  // where they are; the store's tail buffer and column states end as the two
  // reads below leave them.
  const uint32_t st = stride(r);
  const uint8_t* pa = sa >= 0 && sa != RDS_DELETED ? st_addr(r, uint64_t(uint32_t(sa)) * st, st) : nullptr;
  const uint8_t* pb = pa && sb >= 0 && sb != RDS_DELETED ? st_addr(r, uint64_t(uint32_t(sb)) * st, st) : nullptr;
  if (pa && pb && st >= uint32_t(r->row_size)) {
    // Without states the rows are compared in place with the store's sort keys.
    if (!(r->flags & RDS_STATE)) return rds_compare(r, pa, pb, r->sort_keys, nullptr, nullptr);
    const size_t tl = size_t(tail_len(r));
    memcpy(r->work, pa + r->row_size, tl);
    rds_unpack_states(r, r->work);
    memcpy(r->work, pb + r->row_size, tl);
    rds_unpack_states(r, r->work);
    return rds_compare(r, pa, pb, r->sort_keys, pa + r->row_size, pb + r->row_size);
  }
  // Fallback: a is read and its tail saved before b is read, since reading b overwrites r->work.
  uint8_t* ra = scratch(cmp_a, size_t(r->row_size) + 1);
  uint8_t* rb = scratch(cmp_b, size_t(r->row_size) + 1);
  rds_get_idx(r, ra, sa);
  const uint8_t* ta = nullptr;
  if (r->flags & RDS_STATE) {
    uint8_t* t = scratch(cmp_tail, size_t(tail_len(r)) + 1);
    memcpy(t, r->work, size_t(tail_len(r)));
    ta = t;
  }
  rds_get_idx(r, rb, sb);
  return rds_compare(r, ra, rb, r->sort_keys, ta, ta ? r->work : nullptr);
}

// Marks the position last read or put. The slot's bytes remain, and rds_cleanup later drops the
// mark from the index.
void rds_del_curr(rds* r) {
  if (!r || !r->idx || r->cur_entry < 1 || r->cur_entry > r->tot_entry) {
    QP_ILLEGAL(kMod);
    return;
  }
  r->idx[r->cur_entry - 1] = RDS_DELETED;
}

// Compacts the index in order, dropping deleted marks; cur_entry is clipped to the new count.
void rds_cleanup(rds* r) {
  if (!r || !r->idx) return;
  int32_t o = 0;
  for (int32_t i = 0; i < r->tot_entry; ++i)
    if (r->idx[i] != RDS_DELETED) r->idx[o++] = r->idx[i];
  r->tot_entry = o;
  if (r->cur_entry > o) r->cur_entry = o;
}

void rds_del_idx(rds* r, int32_t pos) {
  if (!r || !r->idx || pos < 0 || pos >= r->tot_entry) {
    QP_ILLEGAL(kMod);
    return;
  }
  r->idx[pos] = RDS_DELETED;
  rds_cleanup(r);
}

// ---- stream form -----------------------------------------------------------------------------------

void rds_write_to_sp(rds* r, STREAM* s) {
  w_long(s, int32_t(r->tot_bytes));
  if (QP_DBG & 0x4000) qpdump(0, "(bu4)%d ", int32_t(r->tot_bytes));
  if (r->tot_bytes == 0) return;
  w_long(s, r->tot_entry);
  if (QP_DBG & 0x4000) qpdump(0, "(bu4)%d ", r->tot_entry);
  uint8_t buf[RDS_PIECE];
  for (uint32_t off = 0; off < r->tot_bytes;) {
    uint32_t k = std::min<uint32_t>(RDS_PIECE, r->tot_bytes - off);
    if (st_read(r, off, buf, k) != 0) {
      // The stream form would be short: the stream carries the failure.
      s->flags |= SF_ERR;
      return;
    }
    swrite_blok(buf, int32_t(k), s);
    if (QP_DBG & 0x4000) qpdump(0, "(m%d)%.*s ", int(k), int(k), reinterpret_cast<const char*>(buf));
    off += k;
  }
}

// Reads a stream form into r, replacing what it held; on failure the store is left empty. Returns
// 0 or -1.
int rds_read_from_sp(rds* r, STREAM* s) {
  if (!r || !s) return -1;
  form_source src;
  src.s = s;
  return read_form(r, src, "(Bu4)%d ", "(M%d)%.*s ");
}

// Same, but refuses a form of more than max bytes.
int rds_read_from_sp_max(rds* r, STREAM* s, uint32_t max) {
  if (!r || !s) return -1;
  form_source src;
  src.s = s;
  return read_form(r, src, "(Bu4)%d ", "(M%d)%.*s ", max);
}

// Reads a block made by rds_read_from_sp_into_mem.
int rds_read_from_mem(rds* r, const void* block) {
  if (!r || !block) return -1;
  form_source src;
  src.mem = static_cast<const uint8_t*>(block);
  return read_form(r, src, "(Bu4)%d ", "(M%d)%.*s ");
}

// Reads one form into a block of group mal_id laid out for rds_read_from_mem. With skip, the bytes
// are read and discarded. Returns null for an empty form, skip, or failure.
void* rds_read_from_sp_into_mem(STREAM* s, int32_t mal_id, int skip) {
  uint32_t n = uint32_t(r_long(s));
  if (s->flags & (SF_EOF | SF_ERR)) return nullptr;
  if (n == 0) return nullptr;
  int32_t count = r_long(s);
  if (s->flags & (SF_EOF | SF_ERR)) return nullptr;
  uint8_t buf[RDS_PIECE];
  if (skip) {
    // A short read ends the skip early.
    for (uint64_t left = n; left;) {
      int32_t k = int32_t(std::min<uint64_t>(RDS_PIECE, left));
      if (sread_blok(buf, k, s) != k) break;
      left -= uint64_t(k);
    }
    return nullptr;
  }
  // The block grows with the bytes that really arrive.
  uint64_t total = uint64_t(n) + 8;
  // The block starts at no more than the pages plus header and doubles as bytes arrive. Example: n
  // 200000 with 65536 pages gives 65544, then 131088, then 200008.
  uint64_t cap = std::min<uint64_t>(total, uint64_t(RDS_MEM_BYTES) + 8);
  int flags = 0x14;
  auto* blk = static_cast<uint8_t*>(mal_allocater(long(cap), flags, mal_id, nullptr));
  if (!blk) return nullptr;
  put32(blk, n);
  put32(blk + 4, uint32_t(count));
  for (uint64_t at = 8; at < total;) {
    int32_t k = int32_t(std::min<uint64_t>(RDS_PIECE, total - at));
    if (at + uint64_t(k) > cap) {
      cap = std::min<uint64_t>(total, cap * 2);
      auto* nb = static_cast<uint8_t*>(mal_realloc(blk, long(cap)));
      if (!nb) {
        mal_free(blk);
        return nullptr;
      }
      blk = nb;
    }
    if (sread_blok(blk + at, k, s) != k) {
      mal_free(blk);
      return nullptr;
    }
    at += uint64_t(k);
  }
  return blk;
}

// ---- small accessors ---------------------------------------------------------------------------------

int rds_size_of_row(rds* r) { return r->row_size; }

// Same returns as st_read: 0, 1 for a missing page, -1 for an error.
int rds_read_storage(rds* r, uint32_t off, void* buf, uint32_t len) {
  return st_read(r, off, static_cast<uint8_t*>(buf), len);
}

// Limit 0 uses the configured one: RDS_FULL from the environment, else the rds_full resource, else
// 5. Example: RDS_FULL set to 99999999999 gives INT32_MAX; text that is not a number gives 0 and
// falls through to the resource.
int rds_full(rds* r, int32_t limit) {
  if (limit == 0) {
    if (cfg_full == 0) {
      const char* e = getenv("RDS_FULL");
      int32_t v = 0;
      // A number past the width of the limit is the largest limit, not what
      // is left of it.
      if (e && *e) v = int32_t(std::clamp<long long>(strtoll(e, nullptr, 10), 0, INT32_MAX));
      if (v < 1) {
        char buf[64];
        if (al_getres_by_name_n("rds_full", buf, sizeof buf) == 1) v = int32_t(atoi(buf));
      }
      cfg_full = v >= 1 ? v : 5;
      qpdump(0, "RDS_FULL: %d\n", cfg_full);
    }
    limit = cfg_full;
  }
  return r->tot_entry >= limit;
}

// Reads a numeric column as a 32-bit integer; floats go through qp_dtol, and text types are
// refused with 0.
int32_t rds_get_long(const rdscol* c, const uint8_t* row) {
  const uint8_t* p = row + c->offset;
  switch (c->type) {
    case RDS_BYTE: return p[0];
    case RDS_SHORT: return int16_t(be16(p));
    case RDS_LONG: return int32_t(be32(p));
    case RDS_FLOAT: return dtol(float_out(p));
    case RDS_DOUBLE: return dtol(double_out(p));
    default: QP_ILLEGAL(kMod); return 0;
  }
}

double rds_get_double(const rdscol* c, const uint8_t* row) {
  const uint8_t* p = row + c->offset;
  switch (c->type) {
    case RDS_BYTE: return p[0];
    case RDS_SHORT: return int16_t(be16(p));
    case RDS_LONG: return int32_t(be32(p));
    case RDS_FLOAT: return float_out(p);
    case RDS_DOUBLE: return double_out(p);
    default: QP_ILLEGAL(kMod); return 0;
  }
}

// Stores v in the column's own width; bytes and shorts keep only their low bits.
void rds_set_long(const rdscol* c, uint8_t* row, int32_t v) {
  uint8_t* p = row + c->offset;
  switch (c->type) {
    case RDS_BYTE: p[0] = uint8_t(v); break;
    case RDS_SHORT: put16(p, uint32_t(v)); break;
    case RDS_LONG: put32(p, uint32_t(v)); break;
    case RDS_FLOAT: float_in(double(v), p); break;
    case RDS_DOUBLE: double_in(double(v), p); break;
    default: QP_ILLEGAL(kMod);
  }
}

// Integer columns take v through qp_dtol.
void rds_set_double(const rdscol* c, uint8_t* row, double v) {
  uint8_t* p = row + c->offset;
  switch (c->type) {
    case RDS_BYTE:
    case RDS_SHORT:
    case RDS_LONG: rds_set_long(c, row, dtol(v)); break;
    case RDS_FLOAT: float_in(v, p); break;
    case RDS_DOUBLE: double_in(v, p); break;
    default: QP_ILLEGAL(kMod);
  }
}

// Uses the store's first column.
int32_t long_from_rds(rds* r, const void* row) {
  if (!r || r->nr_cols < 1) {
    QP_ILLEGAL(kMod);
    return 0;
  }
  return rds_get_long(&r->col[0], static_cast<const uint8_t*>(row));
}

double double_from_rds(rds* r, const void* row) {
  if (!r || r->nr_cols < 1) {
    QP_ILLEGAL(kMod);
    return 0;
  }
  return rds_get_double(&r->col[0], static_cast<const uint8_t*>(row));
}

// Copies column scol of srow into column dcol of drow. Equal types copy element by element,
// cutting or padding each element. Example: a STRING of size 10 into size 4 keeps 4 bytes; a
// depth-2 source into depth 3 leaves the third element all padding. Bytes and shorts widen into a
// long, and floats into a double.
int rdscol_to_rdscol(rds* src, const void* srow, int scol, rds* dst, void* drow, int dcol) {
  if (!src || !dst || scol < 0 || scol >= src->nr_cols || dcol < 0 || dcol >= dst->nr_cols) {
    QP_ILLEGAL(kMod);
    return -1;
  }
  const rdscol* s = &src->col[scol];
  const rdscol* d = &dst->col[dcol];
  const auto* sp = static_cast<const uint8_t*>(srow);
  auto* dp = static_cast<uint8_t*>(drow);
  if (s->type == d->type) {
    // Every element of an array column; an element or a text of another
    // width is cut or padded (texts with blanks, numbers with zeros).
    const int sdep = s->depth < 1 ? 1 : s->depth, ddep = d->depth < 1 ? 1 : d->depth;
    if (s->size == d->size && sdep == ddep) {
      memcpy(dp + d->offset, sp + s->offset, size_t(col_bytes(d)));
      return 0;
    }
    const int pad = d->type == RDS_STRING || d->type == RDS_LSTRING ? ' ' : 0;
    const int n = std::min(d->size, s->size);
    for (int k = 0; k < ddep; ++k) {
      uint8_t* to = dp + d->offset + k * d->size;
      const int got = k < sdep ? n : 0;
      if (got > 0) memcpy(to, sp + s->offset + k * s->size, size_t(got));
      if (d->size > got) memset(to + got, pad, size_t(d->size - got));
    }
    return 0;
  }
  if (s->type == RDS_BYTE || s->type == RDS_SHORT) {
    // Another target type is reported, but the value is still set.
    if (d->type != RDS_LONG) QP_ILLEGAL(kMod);
    rds_set_long(d, dp, rds_get_long(s, sp));
    return 0;
  }
  if (s->type == RDS_FLOAT) {
    if (d->type != RDS_DOUBLE) QP_ILLEGAL(kMod);
    rds_set_double(d, dp, rds_get_double(s, sp));
    return 0;
  }
  QP_ILLEGAL(kMod);
  return -1;
}

// Text columns take the fill byte over their full width; numeric columns are zeroed.
void rds_fill_unref(rdscol* c, void* row, int fill) {
  uint8_t* p = static_cast<uint8_t*>(row) + c->offset;
  switch (c->type) {
    case RDS_STRING:
    case RDS_LSTRING: memset(p, fill, size_t(col_bytes(c))); break;
    case RDS_BYTE:
    case RDS_SHORT:
    case RDS_LONG:
    case RDS_FLOAT:
    case RDS_DOUBLE: memset(p, 0, size_t(col_bytes(c))); break;
    default: qpdump(0, "Undefined type %d in fill_unref\n", int(c->type));
  }
}

// Returns 0 for an unknown type.
int rdstype_to_qptype(int type) {
  switch (type) {
    case RDS_BYTE:
    case RDS_SHORT:
    case RDS_LONG: return QpLong;
    case RDS_FLOAT:
    case RDS_DOUBLE: return QpDouble;
    case RDS_STRING:
    case RDS_LSTRING: return QpString;
    default: return 0;
  }
}

// c must point into r->col; its index comes from the pointer difference. Returns that column's
// 2-bit code from tail, or -1 out of range.
int rds_get_stat(rds* r, const rdscol* c, const uint8_t* tail) {
  intptr_t i = (reinterpret_cast<intptr_t>(c) - reinterpret_cast<intptr_t>(r->col)) / intptr_t(sizeof(rdscol));
  if (reinterpret_cast<intptr_t>(c) < reinterpret_cast<intptr_t>(r->col) || i >= r->nr_cols) {
    sql_error("RdsId out of range: %d (nr_cols %d)\n", int(i), int(r->nr_cols));
    return -1;
  }
  return (tail[i / 4] >> (2 * (i % 4))) & 3;
}

// Leaves the column alone when it already has any bit of state; otherwise it replaces the state
// bits and keeps the flag bits.
void set_rdscol_state(rdscol* c, int state) {
  if (c->state & state) return;
  c->state = uint8_t((c->state & ~RDS_ST_MASK) | (state & RDS_ST_MASK));
}

// Codes are value 0, unref 1, clear 2 and null 3, with column i at bit 2 * (i % 4) of byte i / 4.
// Example: states value, null, clear, value, unref give bytes 0x2C and 0x01.
int rds_pack_states(rds* r, uint8_t* tail) {
  memset(tail, 0, size_t(tail_len(r)));
  for (int i = 0; i < r->nr_cols; ++i) {
    int code;
    switch (r->col[i].state & RDS_ST_MASK) {
      case RDS_ST_VALUE: code = 0; break;
      case RDS_ST_UNREF: code = 1; break;
      case RDS_ST_CLEAR: code = 2; break;
      case RDS_ST_NULL: code = 3; break;
      default: QP_ILLEGAL(kMod); return -1;
    }
    tail[i / 4] = uint8_t(tail[i / 4] | (code << (2 * (i % 4))));
  }
  return 0;
}

// Reverses rds_pack_states through set_rdscol_state, so a column's flag bits are kept.
void rds_unpack_states(rds* r, const uint8_t* tail) {
  static const int map[4] = {RDS_ST_VALUE, RDS_ST_UNREF, RDS_ST_CLEAR, RDS_ST_NULL};
  for (int i = 0; i < r->nr_cols; ++i) set_rdscol_state(&r->col[i], map[(tail[i / 4] >> (2 * (i % 4))) & 3]);
}

}  // extern "C"
