// A machine of its own for every test program: the machine-wide names the system
// uses (its system folder, its registry folder, the performance mapping) point
// into a private folder, and the shared-memory objects and semaphores named after
// the program's own folders are looked for once its tests have run. A janitor
// process removes what is left when the program is killed (a runner's time
// limit, an interrupted run): every process of the test support has one, also a
// program that shares the machine of the one that started it.
#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// The entries of /dev/shm that name an object of a folder with one of stems.
std::vector<std::string> objects_named(const std::vector<std::string>& stems) {
  std::vector<std::string> found;
  DIR* d = opendir("/dev/shm");
  if (!d) return found;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.' &&
        std::any_of(stems.begin(), stems.end(), [&](const std::string& s) { return names_folder(e->d_name, s); }))
      found.emplace_back(e->d_name);
  closedir(d);
  return found;
}

// Unlinks the object of an entry of /dev/shm (a semaphore "/x" is the entry "sem.x").
void unlink_object(const std::string& name) {
  const bool sem = name.rfind("sem.", 0) == 0;
  std::string object(1, '/');
  object.append(name, sem ? 4 : 0);
  if (sem)
    sem_unlink(object.c_str());
  else
    shm_unlink(object.c_str());
}

// Unlinks the shared-memory objects and semaphores named after folder: their
// names.
std::vector<std::string> unlink_objects_of(const std::string& folder) {
  std::vector<std::string> names = objects_of(folder);
  for (const std::string& name : names) unlink_object(name);
  return names;
}

// ---- the janitor ------------------------------------------------------------------
//
// A process outside the program's process tree that is told every folder and
// file the program makes, one packet each: "d <device> <inode> <path>" for a
// folder, "f <device> <inode> <path>" for a file, with a descriptor of it, which
// it keeps, so that the inode cannot be given to another while it runs. When
// the last holder of the other end has gone (the program and the children
// forked from it, however they ended) it removes each folder and file that is
// still the one it was told of, and the shared-memory objects and semaphores
// named after the folders that are gone or still its own. A folder or file made
// anew under a told name by someone else is left alone, with its objects.
//
// Every process that makes something has a janitor: the program's own is
// started with its machine; a program that shares the machine of the one that
// started it starts its own then too, and a process without a janitor of its
// own (a role, a forked child that closed its descriptors) starts one when it
// first makes something.

// The program's end of the janitor's socket, and what it is (a forked child
// that closed its descriptors may have the number for another file).
struct JanitorEnd {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

JanitorEnd& janitor_end() {
  static JanitorEnd e;
  return e;
}

void start_janitor();

bool janitor_reachable() {
  const JanitorEnd& j = janitor_end();
  struct stat s;
  return j.fd >= 0 && fstat(j.fd, &s) == 0 && s.st_dev == j.dev && s.st_ino == j.ino;
}

// Tells the janitor of what was made at path (kind 'd' a folder, 'f' a file);
// one is started first when this process has none it can reach.
void tell_janitor(char kind, const std::string& path) {
  if (!janitor_reachable()) start_janitor();
  if (!janitor_reachable()) return;
  const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (kind == 'd' ? O_DIRECTORY : 0));
  if (fd < 0) return;
  struct stat s;
  if (fstat(fd, &s) == 0 && (kind == 'd' ? S_ISDIR(s.st_mode) : S_ISREG(s.st_mode))) {
    std::string packet = std::string(1, kind) + " " + std::to_string(static_cast<unsigned long long>(s.st_dev)) + " " +
                         std::to_string(static_cast<unsigned long long>(s.st_ino)) + " " + path;
    struct iovec text = {packet.data(), packet.size()};
    union {
      char buf[CMSG_SPACE(sizeof(int))];
      struct cmsghdr align;
    } control{};
    struct msghdr m {};
    m.msg_iov = &text;
    m.msg_iovlen = 1;
    m.msg_control = control.buf;
    m.msg_controllen = sizeof control.buf;
    struct cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof(int));
    // Never waits and never raises SIGPIPE: the tests go on whatever the janitor does.
    ssize_t r;
    do r = sendmsg(janitor_end().fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
  }
  close(fd);
}

struct Told {
  char kind;
  unsigned long long dev, ino;
  std::string path;
};

[[noreturn]] void janitor(int in) {
  // Room for a descriptor of every folder.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  std::vector<Told> told;
  std::string packet(8192, '\0');
  for (;;) {
    struct iovec text = {packet.data(), packet.size()};
    union {
      char buf[CMSG_SPACE(sizeof(int))];
      struct cmsghdr align;
    } control{};
    struct msghdr m {};
    m.msg_iov = &text;
    m.msg_iovlen = 1;
    m.msg_control = control.buf;
    m.msg_controllen = sizeof control.buf;
    const ssize_t n = recvmsg(in, &m, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The folder's descriptor stays open, unused, until the janitor ends.
    int dir = -1;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) memcpy(&dir, CMSG_DATA(c), sizeof dir);
    Told t{};
    int used = 0;
    const std::string got = packet.substr(0, size_t(n));
    if (!(m.msg_flags & MSG_TRUNC) &&  // cut short: no name to trust
        sscanf(got.c_str(), "%c %llu %llu %n", &t.kind, &t.dev, &t.ino, &used) == 3 && (t.kind == 'd' || t.kind == 'f') &&
        used > 0 && got[size_t(used)] == '/') {
      t.path = got.substr(size_t(used));
      told.push_back(std::move(t));
    } else if (dir >= 0) {
      close(dir);
    }
  }
  std::vector<std::string> stems;
  for (const Told& t : told) {
    struct stat s;
    if (t.kind == 'f') {
      if (lstat(t.path.c_str(), &s) == 0 && S_ISREG(s.st_mode) && s.st_dev == t.dev && s.st_ino == t.ino)
        unlink(t.path.c_str());
      continue;
    }
    if (lstat(t.path.c_str(), &s) == 0) {
      if (!S_ISDIR(s.st_mode) || s.st_dev != t.dev || s.st_ino != t.ino) continue;  // not ours now
      remove_tree(t.path);
    }
    stems.push_back(object_stem(t.path));
  }
  if (!stems.empty())
    for (const std::string& name : objects_named(stems)) unlink_object(name);
  _exit(0);
}

// Starts the janitor outside this program's process tree, in a session of its
// own (a runner that ends the program's process group or tree does not reach
// it), with nothing of the program's open but its end of the socket.
void start_janitor() {
  int p[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, p) != 0) return;
  fflush(nullptr);
  const pid_t middle = fork();
  if (middle < 0) {
    close(p[0]);
    close(p[1]);
    return;
  }
  if (middle == 0) {
    setsid();
    if (fork() != 0) _exit(0);
    for (int sig : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir("/") != 0) _exit(1);
    const int in = fcntl(p[0], F_DUPFD, 10);
    const int null = open("/dev/null", O_RDWR);
    if (in < 0 || null < 0) _exit(1);
    for (int fd : {0, 1, 2}) dup2(null, fd);
    if (dup2(in, 3) != 3) _exit(1);
    close_range(4, ~0u, 0);
    janitor(3);
  }
  close(p[0]);
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  struct stat s;
  if (fstat(p[1], &s) != 0) {
    close(p[1]);
    return;
  }
  janitor_end() = {p[1], s.st_dev, s.st_ino};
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
  tell_janitor('d', path);
}

void own_file(const std::string& path) { tell_janitor('f', path); }

StopSignalsHeld::StopSignalsHeld() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, sig);
  pthread_sigmask(SIG_BLOCK, &stops, &old_);
}

StopSignalsHeld::~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

std::vector<std::string> objects_of(const std::string& folder) { return objects_named({object_stem(folder)}); }

// The machine's folder: made by this process, or inherited from the test
// program that started this one (a death test run again, a program started by
// its own tests), whose machine it shares.
std::string& machine_path() {
  static std::string p;
  return p;
}

const std::string& machine_dir() { return machine_path(); }

const char* machine_variable() { return kMachineVariable; }

void set_up_machine() {
  if (const char* inherited = getenv(kMachineVariable); inherited && *inherited) {
    machine_path() = inherited;
    start_janitor();  // for what this program makes on the shared machine
    return;
  }
  start_janitor();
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
    for (const std::string& name : unlink_objects_of(p))
      if (std::find(left.begin(), left.end(), name) == left.end()) left.push_back(name);
  return left;
}

void tear_down_machine() { machine().reset(); }

}  // namespace testsupport

// The temporary files that a test program makes with mkstemp (among them the
// test framework's captured streams) are the janitor's too: an interrupted
// program leaves none of them behind.
extern "C" int mkstemp(char* name) {
  const testsupport::StopSignalsHeld held;
  const int fd = mkostemp(name, 0);
  if (fd >= 0) {
    const int e = errno;  // as the library leaves it, whatever the telling met
    testsupport::own_file(name);
    errno = e;
  }
  return fd;
}
