// Fixture builder: runs a SQL text into a new SQLite file (the stand-in
// driver's data of the test installation) that replaces the database file
// named, together with its rollback journal, write-ahead log and log index, so
// that nothing of the old file can apply to the new one. A database that a
// driver has open (SQLite's shared lock on it) is refused and left as it was.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char* const kCompanions[] = {"-wal", "-shm", "-journal"};

// Removes a temporary database and what SQLite made beside it.
void remove_database(const std::string& path) {
  unlink(path.c_str());
  for (const char* c : kCompanions) unlink((path + c).c_str());
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Takes the target away from every other user: 0 when it can be replaced (the
// connection then holds its exclusive lock, or the file is no database any
// more), 1 while another connection has it open, -1 on another failure.
int take_target(const std::string& target, sqlite3** lock, std::string* why) {
  if (!exists(target)) return 0;
  if (sqlite3_open_v2(target.c_str(), lock, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    *why = sqlite3_errmsg(*lock);
    sqlite3_close(*lock);
    *lock = nullptr;
    return -1;
  }
  sqlite3_busy_timeout(*lock, 0);
  // Leaving write-ahead logging needs the file to itself: a driver holds a
  // shared lock as long as it has the file open. Then the exclusive lock of a
  // write keeps everyone out until the replacement is done.
  int rc = sqlite3_exec(*lock, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(*lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return 0;
  *why = sqlite3_errmsg(*lock);
  const int primary = sqlite3_extended_errcode(*lock) & 0xFF;
  sqlite3_close(*lock);
  *lock = nullptr;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return 1;
  // A damaged file, or one that is no database: nobody can use it, it goes.
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return 0;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: mksqlite <sql file> <database file>\n");
    return 2;
  }
  std::ifstream f(argv[1]);
  std::stringstream text;
  text << f.rdbuf();
  if (!f) {
    fprintf(stderr, "mksqlite: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string target = argv[2];
  // The new file beside the target, under a name of its own made new.
  std::string tmp = target + ".XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) {
    fprintf(stderr, "mksqlite: cannot create a file beside %s: %s\n", target.c_str(), strerror(errno));
    return 1;
  }
  close(fd);
  sqlite3* db = nullptr;
  char* err = nullptr;
  // The new file is nobody's until the rename: no statement of the text needs
  // its own journal on disk or a wait for the disk (a failure removes it; the
  // finished file goes to the disk once, below).
  if (sqlite3_open(tmp.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF", nullptr, nullptr, &err) != SQLITE_OK ||
      sqlite3_exec(db, text.str().c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    fprintf(stderr, "mksqlite: %s\n", err ? err : sqlite3_errmsg(db));
    sqlite3_free(err);
    sqlite3_close(db);
    remove_database(tmp);
    return 1;
  }
  const int written = open(tmp.c_str(), O_RDONLY);
  if (sqlite3_close(db) != SQLITE_OK || written < 0 || fsync(written) != 0) {
    fprintf(stderr, "mksqlite: %s not written\n", tmp.c_str());
    if (written >= 0) close(written);
    remove_database(tmp);
    return 1;
  }
  close(written);
  // The mode of the file it replaces, or that of a new file.
  struct stat old_st;
  const mode_t mask = umask(0);
  umask(mask);
  chmod(tmp.c_str(), stat(target.c_str(), &old_st) == 0 ? old_st.st_mode & 07777 : 0644 & ~mask);
  sqlite3* lock = nullptr;
  std::string why;
  const int taken = take_target(target, &lock, &why);
  if (taken != 0) {
    if (taken == 1)
      fprintf(stderr, "mksqlite: %s is open in a database driver (%s); it is left as it was\n", target.c_str(),
              why.c_str());
    else
      fprintf(stderr, "mksqlite: %s cannot be replaced: %s\n", target.c_str(), why.c_str());
    remove_database(tmp);
    return 1;
  }
  // No journal or log of the old file may outlive it: the new file would take
  // them for its own.
  bool ok = true;
  for (const char* c : kCompanions) {
    const std::string companion = target + c;
    if (unlink(companion.c_str()) != 0 && errno != ENOENT) {
      fprintf(stderr, "mksqlite: cannot remove %s: %s\n", companion.c_str(), strerror(errno));
      ok = false;
    }
  }
  if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
    fprintf(stderr, "mksqlite: cannot rename %s to %s: %s\n", tmp.c_str(), target.c_str(), strerror(errno));
    ok = false;
  }
  // The lock was on the old file, which is gone now.
  if (lock) {
    sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
  }
  if (!ok) {
    remove_database(tmp);
    return 1;
  }
  return 0;
}
