// A scripted security-package provider for the tests of the integrated-login
// layer. What each call answers comes from the variable SSPI_SCRIPT, read at
// every call: comma-separated settings
//   packages=a:b      the package names offered (default negotiate:kerberos:ntlm)
//   client<n>=<hex>   status of a client's step n (default 90312 for the
//                     first, 0 for the others)
//   server<n>=<hex>   the same for a server's steps
//   complete=ok|fail|none   CompleteAuthToken succeeds, fails, or is missing
//   missing=<n>       entry n (1 to 10 in table order) of the table is missing
//   notable           the entry point answers no table
//   acquire=fail      credentials cannot be had
// Output tokens are texts: "c<step>:<package>" for a client step (with ":done"
// behind once completed by CompleteAuthToken), "s<step>:<package>" for a server
// step, where step counts from 1 per context. The numbers of credentials and
// contexts held are written to the file of SSPI_SCRIPT_COUNTS (when set) as
// "credentials N contexts M" after every change.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal_sspi.h"

namespace {

int credentials_held = 0, contexts_held = 0;

std::string script_value(const char* key, const char* fallback) {
  const char* s = getenv("SSPI_SCRIPT");
  std::string text = s ? s : "";
  std::string k = std::string(key) + "=";
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (item.compare(0, k.size(), k) == 0) return item.substr(k.size());
    if (item == key) return "1";
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return fallback;
}

SECURITY_STATUS status_of(const char* key, const char* fallback) {
  return SECURITY_STATUS(strtoul(script_value(key, fallback).c_str(), nullptr, 16));
}

void counts() {
  const char* path = getenv("SSPI_SCRIPT_COUNTS");
  if (!path) return;
  if (FILE* f = fopen(path, "w")) {
    fprintf(f, "credentials %d contexts %d", credentials_held, contexts_held);
    fclose(f);
  }
}

bool offered(const char* name) {
  std::string list = ":", want = ":";
  list.append(script_value("packages", "negotiate:kerberos:ntlm")).append(":");
  want.append(name).append(":");
  return list.find(want) != std::string::npos;
}

struct cred {
  std::string package;
};
struct ctx {
  std::string package;
  int steps;
};

SECURITY_STATUS put(SecBufferDesc* d, const std::string& t) {
  if (!d || d->cBuffers < 1 || d->pBuffers[0].cbBuffer < t.size() + 1) return SEC_E_BUFFER_TOO_SMALL;
  memcpy(d->pBuffers[0].pvBuffer, t.c_str(), t.size() + 1);
  d->pBuffers[0].cbBuffer = uint32_t(t.size());
  return SEC_E_OK;
}

SECURITY_STATUS query(const char* name, SecPkgInfoA** info) {
  *info = nullptr;
  if (!offered(name)) return SEC_E_SECPKG_NOT_FOUND;
  auto* i = static_cast<SecPkgInfoA*>(calloc(1, sizeof(SecPkgInfoA)));
  i->cbMaxToken = 64;
  *info = i;
  return SEC_E_OK;
}

SECURITY_STATUS free_buffer(void* p) {
  free(p);
  return SEC_E_OK;
}

SECURITY_STATUS acquire(const char*, const char* package, uint32_t, void*, void*, void*, void*, CredHandle* out,
                        TimeStamp*) {
  if (script_value("acquire", "") == "fail") return SEC_E_NO_CREDENTIALS;
  out->dwLower = reinterpret_cast<uintptr_t>(new cred{package});
  ++credentials_held;
  counts();
  return SEC_E_OK;
}

SECURITY_STATUS free_cred(CredHandle* h) {
  delete reinterpret_cast<cred*>(h->dwLower);
  --credentials_held;
  counts();
  return SEC_E_OK;
}

SECURITY_STATUS step(bool server, CredHandle* cr, CtxtHandle* c, CtxtHandle* made, SecBufferDesc* out) {
  ctx* x = c ? reinterpret_cast<ctx*>(c->dwLower) : nullptr;
  if (!x) {
    x = new ctx{reinterpret_cast<cred*>(cr->dwLower)->package, 0};
    ++contexts_held;
    counts();
  }
  ++x->steps;
  made->dwLower = reinterpret_cast<uintptr_t>(x);
  char key[24];
  snprintf(key, sizeof key, "%s%d", server ? "server" : "client", x->steps);
  const SECURITY_STATUS st = status_of(key, x->steps == 1 ? "90312" : "0");
  char text[80];
  snprintf(text, sizeof text, "%c%d:%.60s", server ? 's' : 'c', x->steps, x->package.c_str());
  put(out, text);
  if (st < 0 && x->steps == 1) {  // a failed first step makes no context
    delete x;
    --contexts_held;
    counts();
  }
  return st;
}

SECURITY_STATUS init(CredHandle* cr, CtxtHandle* c, const char*, uint32_t, uint32_t, uint32_t, SecBufferDesc*,
                     uint32_t, CtxtHandle* made, SecBufferDesc* out, uint32_t*, TimeStamp*) {
  return step(false, cr, c, made, out);
}

SECURITY_STATUS accept(CredHandle* cr, CtxtHandle* c, SecBufferDesc*, uint32_t, uint32_t, CtxtHandle* made,
                       SecBufferDesc* out, uint32_t*, TimeStamp*) {
  return step(true, cr, c, made, out);
}

SECURITY_STATUS complete(CtxtHandle*, SecBufferDesc* d) {
  if (script_value("complete", "ok") == "fail") return SEC_E_INVALID_TOKEN;
  std::string t(static_cast<const char*>(d->pBuffers[0].pvBuffer), d->pBuffers[0].cbBuffer);
  t.append(":done");
  d->pBuffers[0].cbBuffer = 64;
  return put(d, t);
}

SECURITY_STATUS delete_ctx(CtxtHandle* h) {
  delete reinterpret_cast<ctx*>(h->dwLower);
  --contexts_held;
  counts();
  return SEC_E_OK;
}

SECURITY_STATUS ok(CtxtHandle*) { return SEC_E_OK; }

SecurityFunctionTableA table;

}  // namespace

extern "C" __attribute__((visibility("default"))) SecurityFunctionTableA* InitSecurityInterfaceA(void) {
  if (script_value("notable", "") == "1") return nullptr;
  table = {1, query, free_buffer, acquire, free_cred, init, accept, complete, delete_ctx, ok, ok};
  if (script_value("complete", "ok") == "none") table.CompleteAuthToken = nullptr;
  void** entries = reinterpret_cast<void**>(&table.QuerySecurityPackageInfoA);
  const int missing = atoi(script_value("missing", "0").c_str());
  if (missing >= 1 && missing <= 10) entries[missing - 1] = nullptr;
  return &table;
}
