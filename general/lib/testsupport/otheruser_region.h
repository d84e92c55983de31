// Another local user's writes into an installation's shared-memory region: the
// region and its locks are open to every user, so tests play a user who changes
// it behind the back of the processes that read it. The writer runs as an
// ordinary user (as_unprivileged) and maps the region's object by its name, as
// any process of that user could, at an address of its own; it names places by
// the region addresses that the installation's processes see.
//
// Header only: a test program that includes it links the foundation library.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "install.h"
#include "shm.h"
#include "testsupport.h"
#include "textutil.h"

namespace testsupport {

// The name of the mapping object of the region of the installation at tse.
inline std::string region_object(const std::string& tse) {
  const std::string param = tse + "/lib/shm_param";
  std::string name(1, '/');
  name.append(std::to_string(un_ftok(param.c_str(), 1))).append(object_stem(param)).append(".3");
  return name;
}

// The other user's mapping of the region.
class RegionWriter {
 public:
  RegionWriter(unsigned char* p, size_t size) : p_(p), size_(size) { memcpy(&base_, p + 128, 4); }
  uint32_t base() const { return base_; }
  // The bytes at region address a (n of them must lie in the region).
  unsigned char* at(uint32_t a, size_t n = 1) const {
    if (a < base_ || a - base_ > size_ || n > size_ - (a - base_)) {
      ADD_FAILURE() << "address " << a << " is not in the region";
      static unsigned char scratch[1 << 16];
      return scratch;
    }
    return p_ + (a - base_);
  }
  void put32(uint32_t a, uint32_t v) const { memcpy(at(a, 4), &v, 4); }
  void put64(uint32_t a, uint64_t v) const { memcpy(at(a, 8), &v, 8); }
  void put16(uint32_t a, uint16_t v) const { memcpy(at(a, 2), &v, 2); }
  uint32_t get32(uint32_t a) const {
    uint32_t v;
    memcpy(&v, at(a, 4), 4);
    return v;
  }
  uint64_t get64(uint32_t a) const {
    uint64_t v;
    memcpy(&v, at(a, 8), 8);
    return v;
  }
  // Root slot i.
  void slot(int i, uint32_t v) const { put32(base_ + 48 + 4 * uint32_t(i), v); }

 private:
  unsigned char* p_;
  size_t size_;
  uint32_t base_ = 0;
};

// Runs fn as an ordinary user on a mapping of its own of the region of the
// installation at tse (TSE when empty).
inline void as_other_user_in_region(const std::function<void(const RegionWriter&)>& fn, std::string tse = "") {
  if (tse.empty()) tse = get_tse();
  const std::string name = region_object(tse);
  as_unprivileged([&] {
    int fd = shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0) << name << ": " << strerror(errno);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(p, MAP_FAILED);
    fn(RegionWriter(static_cast<unsigned char*>(p), size_t(st.st_size)));
    munmap(p, size_t(st.st_size));
  });
}

// The installation's region for a test: start() starts the shared-memory
// manager stand-in and attaches; stop() lets go of every attach, stops the
// manager and removes the region's objects.
struct RegionService {
  Child manager;
  void start() {
    ASSERT_TRUE(start_standin(manager, {tool("shmmgr")}));
    ASSERT_EQ(link_shm(), 0);
  }
  void stop() {
    while (shm_linked() > 0) unlink_shm();
    manager.signal(SIGTERM);
    EXPECT_EQ(manager.wait(), 0);
    shm_unlink_objects();
  }
};

}  // namespace testsupport
