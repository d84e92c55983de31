// The tabledef map: which drivers serve a table in a company. The local
// tabledef file (and remote ones it points to) is read once and its lines are
// parsed as lookups need them; the driver records are shared by every line.
#include <arpa/inet.h>
#include <ctype.h>
#include <stdlib.h>
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "install.h"
#include "log.h"
#include "mal.h"
#include "msgtext.h"
#include "qpd_int.h"
#include "server.h"
#include "stream.h"
#include "user.h"

namespace {

constexpr size_t kMaxText = 1023;  // a name or an argument text
constexpr int kHostCache = 32;

struct tdef_line {
  char* tables;
  char* companies;
  driver_spec* drivers;
  tdef_line* next;
};

}  // namespace

struct tdef_file {
  std::string text;   // the whole file and a line feed
  size_t pos = 0;     // parse position
  int line_no = 0;
  tdef_line* lines = nullptr;
  tdef_line** tail = &lines;
  std::string host;   // empty for the local file
  std::string name;   // for messages
};

namespace {

server_spec* servers = nullptr;   // every server record, newest first
tdef_file* local_tdef = nullptr;
tdef_line* fixed_line = nullptr;

struct HostAddr {
  std::string name;
  bool resolves;
  in_addr_t addr;
};
std::vector<HostAddr> host_cache;
bool resolving = true;  // off while the fuzz entry point parses

// Records and texts of the map: the dictionary's memory when it is set up, else
// the built-in group; never freed.
void* rec_alloc(size_t n) {
  if (dd_info.alloc) return dd_alloc(n);
  return mal_allocater(long(n), 0x21, 0, nullptr);
}

char* save(const std::string& s) {
  auto* p = static_cast<char*>(rec_alloc(s.size() + 1));
  if (p) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

bool resolve(const std::string& host, in_addr_t* out) {
  for (const HostAddr& h : host_cache)
    if (h.name == host) {
      *out = h.addr;
      return h.resolves;
    }
  in_addr_t a = 0;
  bool ok = false;
  in_addr lit;
  if (inet_pton(AF_INET, host.c_str(), &lit) == 1) {
    a = lit.s_addr;
    ok = true;
  } else {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res) {
      a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
      ok = true;
    }
    if (res) freeaddrinfo(res);
  }
  if (host_cache.size() < size_t(kHostCache)) host_cache.push_back({host, ok, a});
  *out = a;
  return ok;
}

// Whether host has this machine's address (a loopback address is this machine).
bool is_this_machine(const std::string& host) {
  if (!resolving) return false;
  in_addr_t a;
  if (!resolve(host, &a)) return false;
  if ((ntohl(a) >> 24) == 127) return true;
  char me[256] = "";
  if (GetHostName(me, sizeof me) != 0 || !*me) return false;
  in_addr_t m;
  return resolve(me, &m) && m == a;
}

uint32_t kind_of(const std::string& type) {
  static const struct {
    const char* prefix;
    uint32_t kind;
  } kinds[] = {{"audit", SRV_AUDIT},   {"oracle", SRV_DATABASE}, {"informix", SRV_DATABASE},
               {"db2", SRV_DATABASE},  {"msql", SRV_DATABASE},   {"mysql", SRV_DATABASE}};
  for (const auto& k : kinds)
    if (!strncmp(type.c_str(), k.prefix, strlen(k.prefix))) return k.kind;
  return SRV_REMOTE_TDEF;
}

bool same_server(const server_spec* s, uint32_t type, const std::string& name, const std::string& specs) {
  if ((s->type & 0x3F) != (type & 0x3F) || name != s->name) return false;
  if (type & SRV_REMOTE_TDEF) return true;
  return specs == (s->specs ? s->specs : "") && (s->type & SRV_PREFERRED) == (type & SRV_PREFERRED);
}

// The server record of one element, or NULL when the element is left out or
// (*no_memory set, tdb_errno 501) when its record or texts get no memory.
server_spec* make_server(const std::string& full, const std::string& specs, const std::string& file_host,
                         bool preferred, bool* no_memory) {
  std::string host, type = full;
  size_t bang = full.find('!');
  if (bang != std::string::npos) {
    host = full.substr(0, bang);
    type = full.substr(bang + 1);
  }
  uint32_t kind = kind_of(type);
  uint32_t bits = kind | (preferred ? SRV_PREFERRED : 0);
  std::string name;
  if (kind == SRV_REMOTE_TDEF && !preferred) {
    if (bang != std::string::npos) {
      tdb_errno = 505;
      log_mesg(__FILE__, __LINE__, "tabledef", 0, "Unknown driver type: %s", full.c_str());
      return nullptr;
    }
    if (!file_host.empty() && is_this_machine(type)) return nullptr;
    name = type;
  } else {
    if (host.empty()) host = file_host;
    if (!host.empty() && is_this_machine(host)) {
      remote_info ri;
      al_disable_log_mesg();
      int known = ipc_remote_info(&ri, host.c_str());
      al_enable_log_mesg();
      if (known != 0) host.clear();
    }
    if (!host.empty()) {
      name = host + "!" + type;
      bits |= SRV_ON_HOST;
    } else {
      name = type;
    }
  }
  for (server_spec* s = servers; s; s = s->next)
    if (same_server(s, bits, name, specs)) return s;
  auto* s = static_cast<server_spec*>(rec_alloc(sizeof(server_spec)));
  char* saved_name = s ? save(name) : nullptr;
  char* saved_specs = saved_name && !(bits & SRV_REMOTE_TDEF) ? save(specs) : nullptr;
  if (!saved_name || (!(bits & SRV_REMOTE_TDEF) && !saved_specs)) {
    tdb_errno = 501;
    *no_memory = true;
    return nullptr;
  }
  s->type = bits;
  s->name = saved_name;
  if (!(bits & SRV_REMOTE_TDEF)) s->specs = saved_specs;
  s->next = servers;
  servers = s;
  return s;
}

driver_spec* new_element(server_spec* s) {
  auto* d = static_cast<driver_spec*>(rec_alloc(sizeof(driver_spec)));
  if (d) d->server = s;
  return d;
}

// A host name goes into the names of the files and connections opened there:
// letters, digits, '.', '-', '_' and '@' only, never first a '-'. Anything else
// (';', "${", '!', '/', a blank, ...) could change where such a name leads.
bool plain_host(const std::string& h) {
  if (h.empty() || h[0] == '-') return false;
  for (unsigned char c : h)
    if (!isalnum(c) && c != '.' && c != '-' && c != '_' && c != '@') return false;
  return true;
}

// The host an element names: its part before '!', or the whole name of a
// remote tabledef (marked preferred or not: its file is read on that host);
// empty when it names none.
std::string named_host(const std::string& name) {
  const size_t bang = name.find('!');
  if (bang != std::string::npos) return name.substr(0, bang);
  return kind_of(name) == SRV_REMOTE_TDEF ? name : std::string();
}

// Parses a drivers field (and, after a colon outside parentheses, an audit
// field) into a chain. false on a syntax error, and (*no_memory set, tdb_errno
// 501) when a record gets no memory: a chain without that driver is no chain.
bool parse_drivers(const char*& p, const std::string& file_host, bool with_audit, driver_spec** chain,
                   std::string* why, bool* no_memory) {
  driver_spec* first_of_group = nullptr;
  driver_spec* last_alt = nullptr;
  driver_spec** tail = chain;
  bool alternative = false;
  while (*p && *p != ':' && *p != '\n') {
    if (*p == ' ' || *p == '\t') {
      *why = "name with leading blanks";
      return false;
    }
    std::string name;
    while (*p && !strchr(":(&|+\n", *p)) name += *p++;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    bool preferred = false;
    if (*p == '+') {
      preferred = true;
      ++p;
    }
    std::string args;
    if (*p == '(') {
      ++p;
      bool quoted = false;
      while (*p && *p != '\n' && (quoted || *p != ')')) {
        if (*p == '\'') {
          quoted = !quoted;
        } else if (*p == ',' && !quoted) {
          args += '\x01';
        } else {
          args += *p;
        }
        ++p;
      }
      if (*p != ')') {
        *why = "unbalanced parentheses";
        return false;
      }
      ++p;
    }
    if (name.empty() || name.size() > kMaxText || args.size() > kMaxText) {
      *why = name.empty() ? "empty driver name" : "name or argument text too long";
      return false;
    }
    if (const std::string h = named_host(name); !h.empty() && !plain_host(h)) {
      *why = "a host name holds a character that is not allowed";
      return false;
    }
    server_spec* s = make_server(name, args, file_host, preferred, no_memory);
    driver_spec* d = s ? new_element(s) : nullptr;
    if (s && !d) {
      tdb_errno = 501;
      *no_memory = true;
    }
    if (*no_memory) return false;
    if (d) {
      if (alternative && first_of_group) {
        last_alt->alt = d;
        last_alt = d;
      } else {
        *tail = d;
        tail = &d->next;
        first_of_group = last_alt = d;
      }
    }
    if (*p == '&') {
      // A new driver: an element left out before its first "|" (an unknown
      // type on a host) leaves the alternatives after it a driver of their own.
      alternative = false;
      first_of_group = last_alt = nullptr;
      ++p;
    } else if (*p == '|') {
      alternative = first_of_group != nullptr;
      ++p;
    } else if (*p && *p != ':' && *p != '\n') {
      *why = "unexpected character after a driver";
      return false;
    }
  }
  if (with_audit && *p == ':') {
    ++p;
    std::string audit;
    while (*p && *p != '\n') audit += *p++;
    while (!audit.empty() && (audit.back() == ' ' || audit.back() == '\t' || audit.back() == '\r')) audit.pop_back();
    std::string host, args;
    bool want = false;
    if (audit == "N" || audit == "n" || audit.empty()) {
    } else if (audit == "Y" || audit == "y") {
      want = true;
      host = file_host;
    } else {
      want = true;
      size_t open = audit.find('(');
      host = audit.substr(0, open);
      if (open != std::string::npos) {
        if (audit.back() != ')') {
          *why = "unbalanced parentheses";
          return false;
        }
        // The same argument text as a driver's: quotes dropped, commas outside them 0x01.
        bool quoted = false;
        for (char ch : audit.substr(open + 1, audit.size() - open - 2)) {
          if (ch == '\'')
            quoted = !quoted;
          else
            args += (ch == ',' && !quoted) ? '\x01' : ch;
        }
      }
      if (host.size() > kMaxText || args.size() > kMaxText) {
        *why = "name or argument text too long";
        return false;
      }
      if (!host.empty() && !plain_host(host)) {
        *why = "a host name holds a character that is not allowed";
        return false;
      }
    }
    if (want) {
      server_spec* s = make_server(host.empty() ? "audit" : host + "!audit", args, "", false, no_memory);
      driver_spec* d = s ? new_element(s) : nullptr;
      if (s && !d) {
        tdb_errno = 501;
        *no_memory = true;
      }
      if (*no_memory) return false;
      if (d) *tail = d;
    }
  }
  return true;
}

bool companies_ok(const std::string& c) {
  if (c.empty()) return true;
  size_t start = 0;
  for (;;) {
    size_t comma = c.find(',', start);
    std::string item = c.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    bool digits = item.size() == 3 && isdigit(static_cast<unsigned char>(item[0])) &&
                  isdigit(static_cast<unsigned char>(item[1])) && isdigit(static_cast<unsigned char>(item[2]));
    if (item != "*" && !digits) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Parses the next used line of f; NULL at the end of its text, and (tdb_errno
// 501) when the line's records get no memory: the line is then parsed again by
// the next lookup.
tdef_line* parse_next(tdef_file* f) {
  while (f->pos < f->text.size()) {
    const size_t start = f->pos;
    const int start_no = f->line_no;
    auto again = [&] {
      f->pos = start;
      f->line_no = start_no;
      tdb_errno = 501;
      return nullptr;
    };
    size_t eol = f->text.find('\n', f->pos);
    if (eol == std::string::npos) eol = f->text.size();
    std::string line = f->text.substr(f->pos, eol - f->pos);
    f->pos = eol + 1;
    ++f->line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string why;
    const char* p = line.c_str();
    auto bad = [&](const char* reason) {
      log_mesg(__FILE__, __LINE__, "tabledef", 0, "%s line %d: %s, line skipped", f->name.c_str(), f->line_no,
               reason);
    };
    // The line is parsed as a C string: what follows a NUL (a driver, the
    // audit field) would be lost without a word.
    if (line.find('\0') != std::string::npos) {
      bad("NUL byte in the line");
      continue;
    }
    if (*p == '{') {
      const char* close = strchr(p, '}');
      if (!close) {
        bad("brace prefix without its closing brace");
        continue;
      }
      std::string words(p + 1, close);
      bool tolm = false;
      size_t start = 0;
      for (;;) {
        size_t comma = words.find(',', start);
        // Only the word exactly "tolm" (no blanks around it) selects the line.
        std::string w = words.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (w == "tolm") tolm = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      if (!tolm) continue;
      p = close + 1;
    }
    const char* c1 = strchr(p, ':');
    const char* c2 = c1 ? strchr(c1 + 1, ':') : nullptr;
    if (!c2) {
      bad("fewer than two colons");
      continue;
    }
    std::string tables(p, c1), companies(c1 + 1, c2);
    if (!companies_ok(companies)) {
      bad("company items must be three digits or *");
      continue;
    }
    const char* d = c2 + 1;
    driver_spec* chain = nullptr;
    bool no_memory = false;
    if (!parse_drivers(d, f->host, true, &chain, &why, &no_memory)) {
      if (no_memory) return again();
      bad(why.c_str());
      continue;
    }
    auto* l = static_cast<tdef_line*>(rec_alloc(sizeof(tdef_line)));
    char* saved_tables = l ? save(tables) : nullptr;
    char* saved_companies = saved_tables ? save(companies) : nullptr;
    if (!saved_companies) return again();
    l->tables = saved_tables;
    l->companies = saved_companies;
    l->drivers = chain;
    *f->tail = l;
    f->tail = &l->next;
    return l;
  }
  return nullptr;
}

bool table_matches(const tdef_line* l, const char* table) {
  std::string t = table;
  std::string list = l->tables;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item == "*" || item == t || (item.size() == 5 && t.compare(0, 5, item) == 0)) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

bool company_matches(const tdef_line* l, int compnr) {
  std::string c = l->companies;
  if (c.empty()) return true;
  size_t start = 0;
  for (;;) {
    size_t comma = c.find(',', start);
    std::string item = c.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item == "*" || (item.size() == 3 && atoi(item.c_str()) == compnr)) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

bool has_star(const tdef_line* l) {
  std::string c = l->companies;
  size_t start = 0;
  for (;;) {
    size_t comma = c.find(',', start);
    if (c.substr(start, comma == std::string::npos ? std::string::npos : comma - start) == "*") return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

// Reads a whole tabledef file; NULL (reported) when it cannot be opened.
tdef_file* read_tdef(STREAM* s, const std::string& name, const std::string& host) {
  if (!s) {
    log_mesg(__FILE__, __LINE__, "tabledef", 0, "%s open error %d", name.c_str(), errno);
    return nullptr;
  }
  auto* f = new tdef_file;
  char buf[4096];
  int32_t n;
  while ((n = sread_blok(buf, sizeof buf, s)) > 0) f->text.append(buf, size_t(n));
  bool failed = n < 0;
  sclose(s);
  if (failed) {
    delete f;
    return nullptr;
  }
  f->text += '\n';
  f->host = host;
  f->name = name;
  return f;
}

tdef_file* local() {
  if (local_tdef) return local_tdef;
  char name[64];
  snprintf(name, sizeof name, "lib/tabledef%s", get_release());
  STREAM* s = open_tse_file("%s", name);
  std::string host;
  if (s) {
    char phys[256];
    get_last_exploded_fname(phys, sizeof phys);
    const char* bang = strchr(phys, '!');
    if (bang) host.assign(phys, size_t(bang - phys));
  }
  local_tdef = read_tdef(s, name, host);
  return local_tdef;
}

// The remote tabledef of a server record, read on first use; NULL (and the
// record marked) when it cannot be read.
tdef_file* remote(server_spec* s) {
  if (s->type & SRV_TDEF_FAILED) return nullptr;
  if (s->tdef) return s->tdef;
  char name[128];
  int n = snprintf(name, sizeof name, "%s%c%s/lib/tabledef%s", s->name, '!', "${TSE}", get_release());
  STREAM* st = (n > 0 && n < int(sizeof name)) ? tolm_sopen(name, "rt") : nullptr;
  s->tdef = read_tdef(st, name, s->name);
  if (!s->tdef) s->type |= SRV_TDEF_FAILED;
  return s->tdef;
}

// The first line of f matching a table and a company (a number outside 0..999
// only by an empty companies field or "*").
tdef_line* find_line(tdef_file* f, const char* table, int compnr) {
  for (tdef_line* l = f->lines; l; l = l->next)
    if (table_matches(l, table) && company_matches(l, compnr)) return l;
  while (tdef_line* l = parse_next(f))
    if (table_matches(l, table) && company_matches(l, compnr)) return l;
  return nullptr;
}

// Lines of f matching the table for any company, up to the first with "*".
bool collect(tdef_file* f, const char* table, std::vector<tdef_line*>* out) {
  tdef_line* l = f->lines;
  for (;;) {
    if (!l) l = parse_next(f);
    if (!l) return false;
    if (table_matches(l, table)) {
      out->push_back(l);
      if (has_star(l)) return true;
    }
    l = l->next;
  }
}

bool is_remote_tdef(const driver_spec* d) { return d && (d->server->type & SRV_KIND) == SRV_REMOTE_TDEF; }

// The first element of a group that is not a failed remote tabledef; with
// drivers_only (a line of a remote tabledef, which is not followed further)
// the first that is no remote tabledef at all.
driver_spec* usable(driver_spec* g, bool drivers_only = false) {
  while (g && ((g->server->type & SRV_TDEF_FAILED) || (drivers_only && is_remote_tdef(g)))) g = g->alt;
  return g;
}

driver_spec* line_read_driver(const tdef_line* l, bool drivers_only) {
  driver_spec* fallback = nullptr;
  for (driver_spec* g = l->drivers; g; g = g->next) {
    driver_spec* e = usable(g, drivers_only);
    if (!e) continue;
    if (e->server->type & SRV_PREFERRED) return e;
    if (!fallback && !(e->server->type & SRV_AUDIT)) fallback = e;
  }
  return fallback;
}

// The common read driver of lines, or false when they differ.
bool common_driver(const std::vector<tdef_line*>& lines, driver_spec** out, bool drivers_only = false) {
  driver_spec* first = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    driver_spec* d = line_read_driver(lines[i], drivers_only);
    if (i == 0)
      first = d;
    else if ((first ? first->server : nullptr) != (d ? d->server : nullptr))
      return false;
  }
  *out = first;
  return true;
}

bool line_names(tdef_line* l, const char* table, const server_spec* server, int level);

bool file_names(tdef_file* f, const char* table, const server_spec* server, int level) {
  tdef_line* l = f->lines;
  for (;;) {
    if (!l) l = parse_next(f);
    if (!l) return false;
    if (table_matches(l, table)) {
      if (line_names(l, table, server, level)) return true;
      if (has_star(l)) return false;
    }
    l = l->next;
  }
}

bool line_names(tdef_line* l, const char* table, const server_spec* server, int level) {
  for (driver_spec* g = l->drivers; g; g = g->next)
    for (driver_spec* e = g; e; e = e->alt) {
      if (e->server->type & SRV_TDEF_FAILED) continue;
      if (e->server == server) return true;
      if ((e->server->type & SRV_REMOTE_TDEF) && e->server->tdef && level < 4 &&
          file_names(e->server->tdef, table, server, level + 1))
        return true;
    }
  return false;
}

int fill_list(const tdef_line* l, const char* table, int compnr, driver_list* out) {
  for (driver_spec* g = l->drivers; g; g = g->next) {
    driver_spec* e = g;
    for (;;) {
      while (e && (e->server->type & SRV_TDEF_FAILED)) e = e->alt;
      if (!e) return -1;
      if (!(e->server->type & SRV_REMOTE_TDEF)) break;
      if (tdef_file* f = remote(e->server)) {
        // A remote tabledef is followed once: in its lines another remote
        // tabledef is no driver, its group's next alternative is used, and a
        // group without one adds nothing.
        if (tdef_line* rl = find_line(f, table, compnr))
          for (driver_spec* rg = rl->drivers; rg; rg = rg->next) {
            driver_spec* u = usable(rg, true);
            if (!u) continue;
            if (out->count >= DD_MAX_DRIVERS) goto too_many;
            out->drivers[out->count++] = u;
          }
        e = nullptr;
        break;
      }
      e = e->alt;  // marked failed: the next alternative
      if (!e) return -1;
    }
    if (!e) continue;
    if (out->count >= DD_MAX_DRIVERS) goto too_many;
    out->drivers[out->count++] = e;
  }
  return 0;
too_many:
  log_mesg(__FILE__, __LINE__, "tabledef", 0, "More than %d servers defined for table %s compnr %d", DD_MAX_DRIVERS,
           table, compnr);
  return -1;
}

}  // namespace

void dd_tabledef_parse_all(const char* text, const char* host) {
  server_spec* saved = servers;
  servers = nullptr;
  resolving = false;
  tdef_file f;
  f.text = text ? text : "";
  f.text += '\n';
  f.host = host ? host : "";
  f.name = "tabledef";
  while (parse_next(&f)) {
  }
  servers = saved;
  resolving = true;
}

extern "C" {

void specify_server(const char* spec) {
  if (fixed_line) {
    log_mesg(__FILE__, __LINE__, "server_spec", 0, "Can't redefine server ('%s' ignored)", spec ? spec : "");
    return;
  }
  if (!spec) return;
  if (DEBUG_LEVEL & 0x20) fprintf(stderr, "Specified server: %s\n", spec);
  // Records that get no memory make no fixed line: a later call may make it.
  auto* l = static_cast<tdef_line*>(rec_alloc(sizeof(tdef_line)));
  char* tables = l ? save("*") : nullptr;
  char* companies = tables ? save("") : nullptr;
  if (!companies) {
    tdb_errno = 501;
    return;
  }
  l->tables = tables;
  l->companies = companies;
  std::string why;
  const char* p = spec;
  bool no_memory = false;
  if (!parse_drivers(p, "", true, &l->drivers, &why, &no_memory)) {
    if (no_memory) return;
    log_mesg(__FILE__, __LINE__, "tabledef", 0, "server specification '%s': %s", spec, why.c_str());
  }
  fixed_line = l;
}

int client_get_tabledef(const char* table, int compnr, driver_list* out) {
  if (!table || !out) return -1;
  out->count = 0;
  tdef_line* l = nullptr;
  bool failed = false;
  if (fixed_line) {
    l = fixed_line;
  } else if (tdef_file* f = local()) {
    l = find_line(f, table, compnr);
  } else {
    failed = true;
  }
  if (!failed && l && fill_list(l, table, compnr, out) != 0) failed = true;
  if (failed) {
    log_mesg(__FILE__, __LINE__, "tabledef", 0, "could not read tabledef for t%s%03d", table, compnr);
    tdb_errno = 505;
    out->count = 0;
    return -1;
  }
  if (!strncmp(table, "ttaud", 5)) {
    int n = 0;
    for (int i = 0; i < out->count; ++i)
      if (!(out->drivers[i]->server->type & SRV_AUDIT)) out->drivers[n++] = out->drivers[i];
    out->count = uint16_t(n);
  }
  if (DEBUG_LEVEL & 0x20) {
    fprintf(stderr, "Driver(s) for %s%03d, total %d:\n", table, compnr, int(out->count));
    for (int i = 0; i < out->count; ++i)
      for (driver_spec* e = out->drivers[i]; e; e = e->alt)
        fprintf(stderr, "[%d] dr_type '%s' specs '%s' (type 0%o addr %p)\n", i + 1, e->server->name,
                (e->server->type & SRV_REMOTE_TDEF) ? "*remote*" : e->server->specs, unsigned(e->server->type),
                static_cast<void*>(e));
    dump_server_list();
  }
  if (out->count == 0) {
    log_mesg(__FILE__, __LINE__, "server_spec", 0, "no server defined for '%s%03d', cannot start driver", table,
             compnr);
    tdb_errno = 505;
    return -1;
  }
  return 0;
}

driver_spec* read_driver_for_table(const char* table, int compnr) {
  driver_list list;
  if (client_get_tabledef(table, compnr, &list) != 0) return nullptr;
  driver_spec* preferred = nullptr;
  driver_spec* first = nullptr;
  for (int i = 0; i < list.count; ++i) {
    driver_spec* d = list.drivers[i];
    if (is_remote_tdef(d)) continue;  // never a driver
    if (d->server->type & SRV_PREFERRED) preferred = d;
    if (!first && !(d->server->type & SRV_AUDIT)) first = d;
  }
  if (preferred) return preferred;
  if (first) return first;
  log_mesg(__FILE__, __LINE__, "server_spec", 0, "No ReadDriver defined for '%s%03d'", table, compnr);
  tdb_errno = 505;
  return nullptr;
}

server_spec* get_dbc_read_driver(const char* table, int compnr) {
  driver_spec* d = read_driver_for_table(table, compnr);
  return d ? d->server : nullptr;
}

driver_spec* table_fixed_driver(const char* table) {
  if (!table) return nullptr;
  std::vector<tdef_line*> lines;
  if (fixed_line) {
    lines.push_back(fixed_line);
  } else {
    tdef_file* f = local();
    if (!f || !collect(f, table, &lines)) return nullptr;
  }
  driver_spec* d = nullptr;
  if (!common_driver(lines, &d)) return nullptr;
  if (!d || !(d->server->type & SRV_REMOTE_TDEF)) return d;
  tdef_file* rf = remote(d->server);
  if (!rf) {
    if (!common_driver(lines, &d)) return nullptr;  // the failed record is passed over now
    if (!d || !(d->server->type & SRV_REMOTE_TDEF)) return d;
    rf = remote(d->server);
    if (!rf) return nullptr;
  }
  // The remote tabledef's own answer, without following remote tabledefs further:
  // in its lines another remote tabledef is no driver.
  std::vector<tdef_line*> rlines;
  if (!collect(rf, table, &rlines) || !common_driver(rlines, &d, true)) return nullptr;
  return d;
}

int table_in_driver(const char* table, const server_spec* server) {
  if (!table || !server) return 0;
  if (fixed_line) return line_names(fixed_line, table, server, 0) ? 1 : 0;
  tdef_file* f = local();
  return f && file_names(f, table, server, 0) ? 1 : 0;
}

int get_audit_hosts(const char* table, int compnr, char* out) {
  if (!out) return -1;
  out[0] = 0;
  driver_list list;
  if (client_get_tabledef(table, compnr, &list) != 0) return -1;
  std::string hosts;
  for (int i = 0; i < list.count; ++i) {
    const server_spec* s = list.drivers[i]->server;
    if (!(s->type & SRV_AUDIT)) continue;
    if (!hosts.empty()) hosts += ',';
    if (s->type & SRV_ON_HOST) {
      const char* bang = strchr(s->name, '!');
      hosts.append(s->name, bang ? size_t(bang - s->name) : strlen(s->name));
    } else {
      hosts += "localhost";
    }
  }
  snprintf(out, DD_AUDIT_HOSTS_MAX, "%s", hosts.c_str());
  return 0;
}

int compare_single_spec(const driver_spec* a, const driver_spec* b) {
  while (a && b) {
    if (a->server != b->server) return 1;
    a = a->alt;
    b = b->alt;
  }
  return (a || b) ? 1 : 0;
}

uint32_t server_tdb_type(const server_spec* server) { return server ? server->type : 0; }

void dump_server_list(void) {
  fputs("---------- start global server list -------------\n", stderr);
  for (server_spec* s = servers; s; s = s->next)
    fprintf(stderr, "server '%s' specs '%s' server %p type 0%o\n", s->name,
            (s->type & SRV_REMOTE_TDEF) ? "*remote*" : s->specs, static_cast<void*>(s), unsigned(s->type));
  fputs("--------------- end server list -----------------\n", stderr);
}

}  // extern "C"
