// Fixture builder: runs a SQL text into a new SQLite file (the stand-in
// driver's data of the test installation) that replaces the database file
// named, together with its rollback journal, write-ahead log and log index, so
// that nothing of the old file can apply to the new one. A database that a
// driver has open (SQLite's shared lock on it) is refused and left as it was.
// Key 1 of every table that the installation's dictionary knows must stay
// unique, as a database keeps its primary key: a text whose rows break it is
// refused, naming the table, the key and the value, and the old file stays.
// The installation is the one TSE names, else the folder above the file's
// (as a tabledef line names ${TSE}/data/<file>); its dictionary is read with
// each package combination it has a package definition file for.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fatal.h"
#include "install.h"
#include "key1.h"
#include "log.h"
#include "qpd.h"
#include "user.h"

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

// The installation whose dictionary describes the tables: TSE, else the folder
// above the database file's folder when it holds an installation's lib folder;
// empty when there is none.
std::string installation_of(const std::string& target) {
  if (const char* tse = getenv("TSE"); tse && *tse) return tse;
  const size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  if (folder.empty()) folder = "/";
  const std::string inst = folder + "/..";
  struct stat st;
  if (stat((inst + "/lib").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return inst;
}

// The package combinations of the installation's package definition files
// (lib/fd<release>.<combination>).
std::vector<std::string> package_combinations(const std::string& inst) {
  std::vector<std::string> out;
  const std::string prefix = std::string("fd") + get_release() + ".";
  if (DIR* d = opendir((inst + "/lib").c_str())) {
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 && e->d_name[prefix.size()] &&
          strlen(e->d_name + prefix.size()) < sizeof user_info.pacc)
        out.push_back(e->d_name + prefix.size());
    closedir(d);
  }
  return out;
}

// The columns of key 1 of the dictionary's table, in the file's names (arrays
// as <column>_1 to <column>_n, combined columns by their parts); empty when the
// dictionary does not know the table or it has no key 1.
std::vector<key1::Part> key1_of(const std::string& table, const std::vector<std::string>& combinations) {
  dd_table* t = nullptr;
  for (const std::string& pacc : combinations) {
    snprintf(user_info.pacc, sizeof user_info.pacc, "%s", pacc.c_str());
    if ((t = ddtable(table.c_str()))) break;
  }
  std::vector<key1::Part> parts;
  for (int k = 0; t && k < t->nkeys; ++k) {
    if (t->keys[k].keyno != 1) continue;
    for (dd_column** p = t->keys[k].parts; p && *p; ++p) {
      std::vector<dd_column*> flat;
      if ((*p)->type == DDT_COMBINED)
        for (dd_column** q = (*p)->parts; q && *q; ++q) flat.push_back(*q);
      else
        flat.push_back(*p);
      for (const dd_column* c : flat) {
        if (c->flags & DDC_EXCLUDED) continue;
        const char* dot = strchr(c->name, '.');
        const std::string name = dot ? dot + 1 : c->name;
        const bool text = c->type == 6 || c->type == 14;
        const int depth = c->depth ? c->depth : 1;
        for (int e = 1; e <= depth; ++e) {
          const std::string n = depth > 1 ? name + "_" + std::to_string(e) : name;
          parts.push_back({"\"" + n + "\"", n, text});
        }
      }
    }
  }
  return parts;
}

// The first table of the new file whose rows break key 1, described; empty
// when every table keeps its key.
std::string broken_key1(sqlite3* db, const std::string& inst) {
  const std::vector<std::string> combinations = package_combinations(inst);
  if (combinations.empty()) return {};
  setenv("TSE", inst.c_str(), 1);
  set_tse(inst.c_str());
  init_local_dd();
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &st, nullptr) ==
      SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) tables.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const std::string& table : tables) {
    if (table.size() != 8) continue;
    const std::vector<key1::Part> parts = key1_of(table, combinations);
    if (parts.empty()) continue;
    // A table without the key's columns is not the dictionary's: the driver
    // refuses it when it reads it.
    std::vector<std::string> have;
    if (sqlite3_prepare_v2(db, ("PRAGMA table_info(\"" + table + "\")").c_str(), -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) have.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    bool all = std::find(have.begin(), have.end(), "_compnr") != have.end();
    for (const key1::Part& p : parts) all = all && std::find(have.begin(), have.end(), p.name) != have.end();
    if (!all) continue;
    const std::string found = key1::duplicate(db, table, parts, std::string::npos);
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  al_end_uncaught_exceptions();  // an exception that nothing catches ends as a fatal condition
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
  // The dictionary's reports (a table it does not know) go nowhere.
  log_set_progname("mksqlite", 0);
  if (const std::string inst = installation_of(target); !inst.empty()) {
    if (const std::string why = broken_key1(db, inst); !why.empty()) {
      fprintf(stderr, "mksqlite: %s; %s is left as it was\n", why.c_str(), target.c_str());
      sqlite3_close(db);
      remove_database(tmp);
      return 1;
    }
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
