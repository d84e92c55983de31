// Fixture builder: runs a SQL text into a new SQLite file (the stand-in
// driver's data of the test installation).
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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
  const std::string tmp = std::string(argv[2]) + ".tmp";
  unlink(tmp.c_str());
  sqlite3* db = nullptr;
  char* err = nullptr;
  if (sqlite3_open(tmp.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, text.str().c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    fprintf(stderr, "mksqlite: %s\n", err ? err : sqlite3_errmsg(db));
    sqlite3_close(db);
    unlink(tmp.c_str());
    return 1;
  }
  sqlite3_close(db);
  return rename(tmp.c_str(), argv[2]) == 0 ? 0 : 1;
}
