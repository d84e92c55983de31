// A machine of its own for every test program: the machine-wide names the system
// uses (its system folder, its registry folder, the performance mapping) point
// into a private folder, and the shared-memory objects and semaphores named after
// the program's own folders are looked for once its tests have run.
#include <dirent.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "machine.h"
#include "testsupport.h"

namespace testsupport {

namespace {

// Names the machine of the test program that started this process.
constexpr const char* kMachineVariable = "LANMOR_TEST_MACHINE";

struct Folders {
  std::mutex lock;
  std::vector<std::string> paths;  // made by this process, in order
};

Folders& folders() {
  static Folders* f = new Folders;  // never destroyed: folders go at exit too
  return *f;
}

std::unique_ptr<TempDir>& machine() {
  static std::unique_ptr<TempDir> m;
  return m;
}

// An entry of /dev/shm names an object of folder when the folder's stem is
// followed by the end, '_' (a path below it) or '.' (the object's index).
bool names_folder(const std::string& entry, const std::string& stem) {
  for (size_t at = entry.find(stem); at != std::string::npos; at = entry.find(stem, at + 1)) {
    const size_t end = at + stem.size();
    if (end == entry.size() || entry[end] == '_' || entry[end] == '.') return true;
  }
  return false;
}

}  // namespace

std::string object_stem(const std::string& folder) {
  std::string s;
  for (char c : folder) s += c == '/' || c == '\\' ? '_' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return s;
}

void own_folder(const std::string& path) {
  Folders& f = folders();
  std::lock_guard<std::mutex> g(f.lock);
  f.paths.push_back(path);
}

std::vector<std::string> objects_of(const std::string& folder) {
  std::vector<std::string> found;
  const std::string stem = object_stem(folder);
  DIR* d = opendir("/dev/shm");
  if (!d) return found;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.' && names_folder(e->d_name, stem)) found.emplace_back(e->d_name);
  closedir(d);
  return found;
}

// The machine's folder: made by this process, or inherited from the test
// program that started this one (a death test run again, a program started by
// its own tests), whose machine it shares.
std::string& machine_path() {
  static std::string p;
  return p;
}

const std::string& machine_dir() { return machine_path(); }

void set_up_machine() {
  if (const char* inherited = getenv(kMachineVariable); inherited && *inherited) {
    machine_path() = inherited;
    return;
  }
  machine() = std::make_unique<TempDir>("testmachine");
  const TempDir& m = *machine();
  machine_path() = m.path();
  // Children that drop to an ordinary user look into it too.
  chmod(m.path().c_str(), 0755);
  chmod(m.mkdir("system").c_str(), 0755);
  chmod(m.mkdir("registry").c_str(), 01777);
  setenv(kMachineVariable, m.path().c_str(), 1);
  setenv("TOLM_SYSTEM_DIR", (m / "system").c_str(), 1);
  setenv("TOLM_REGISTRY_DIR", (m / "registry").c_str(), 1);
  std::string perf(1, '/');
  perf.append(object_stem(m.path())).append(".perf");
  setenv("TOLM_PERF_DATA", perf.c_str(), 1);
}

std::vector<std::string> remove_leftovers() {
  std::vector<std::string> gone;
  {
    Folders& f = folders();
    std::lock_guard<std::mutex> g(f.lock);
    for (const std::string& p : f.paths)
      if (!exists(p)) gone.push_back(p);
  }
  if (machine()) gone.push_back(machine()->path());  // only the owner judges the machine's own names
  std::vector<std::string> left;
  for (const std::string& p : gone)
    for (const std::string& name : objects_of(p)) {
      if (std::find(left.begin(), left.end(), name) != left.end()) continue;
      left.push_back(name);
      // A semaphore "/x" is the entry "sem.x".
      const bool sem = name.rfind("sem.", 0) == 0;
      std::string object(1, '/');
      object.append(name, sem ? 4 : 0);
      if (sem)
        sem_unlink(object.c_str());
      else
        shm_unlink(object.c_str());
    }
  return left;
}

void tear_down_machine() { machine().reset(); }

}  // namespace testsupport
