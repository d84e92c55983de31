// Stand-in for the platform's security-package provider of the integrated
// login (a library loaded as "security.so"). It offers one local mechanism,
// under each package name of the setting SSPI_LOCAL_PACKAGES (comma-separated;
// default "negotiate,kerberos,ntlm"); it is none of the mechanisms those names
// stand for elsewhere: there is no domain, key centre or logon session here.
//
// The mechanism proves the client's effective user to the server in three
// legs. The client's key is 64 hexadecimal digits in the file of the setting
// SSPI_LOCAL_KEY (default ~/.tolm-sspi-key); the server's table of keys, lines
// "user <64 hex digits>", is the file of SSPI_LOCAL_KEYTABLE. Both files must
// belong to the effective user and be closed to group and others.
//   leg 1, client: "LCL1", user length (1 byte), user, client nonce (16 bytes);
//                  status 0x00090312
//   leg 2, server: "LCL2", server nonce (16 bytes); status 0x00090312
//   leg 3, client: "LCL3", proof: HMAC-SHA-256 under the user's key over
//                  "tolm local proof", package, 0, user, 0, both nonces; status 0
//   the server checks the proof with the key of its table: status 0 with an
//   empty token, or 0x8009030C when it does not match or the user has no key.
// Impersonation succeeds only for a context of the server's own user.
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hal_sspi.h"

namespace {

// --- SHA-256 (FIPS 180-4) and HMAC (RFC 2104) ---

constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Callers pass n only from 2 to 25, so the shift by 32 - n never reaches 32.
uint32_t ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes one 64-byte block into the running state h: the 16 words of the block are expanded to 64,
// then 64 rounds run over working copies that are added back into h at the end.
void sha256_block(uint32_t h[8], const uint8_t* p) {
  uint32_t w[64];
  // Bytes are read most significant first, so block bytes 00 01 02 03 become the word 0x00010203.
  for (int i = 0; i < 16; ++i) w[i] = uint32_t(p[4 * i]) << 24 | p[4 * i + 1] << 16 | p[4 * i + 2] << 8 | p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // The eighth working variable is named k here; kK is the separate array of round constants.
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = k + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
    uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

// Returns the raw 32-byte digest, not hex. Padding is 0x80, then zeros up to 56 mod 64, then the
// bit length in eight bytes, most significant first; a 3-byte message pads to one 64-byte block
// ending in 0x18.
std::string sha256(const std::string& m) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string p = m;
  p += char(0x80);
  while (p.size() % 64 != 56) p += char(0);
  const uint64_t bits = uint64_t(m.size()) * 8;
  for (int i = 7; i >= 0; --i) p += char(bits >> (8 * i));
  // p.size() is a multiple of 64 here, so every block passed is whole.
  for (size_t i = 0; i < p.size(); i += 64) sha256_block(h, reinterpret_cast<const uint8_t*>(p.data() + i));
  std::string out;
  for (uint32_t v : h)
    for (int i = 3; i >= 0; --i) out += char(v >> (8 * i));
  return out;
}

// Keys over 64 bytes are hashed to 32 bytes first; every key is then zero-padded to 64 bytes
// before being xored into the inner and outer pads, so the 32-byte keys of parse_key are only
// padded.
std::string hmac(const std::string& key, const std::string& msg) {
  std::string k = key.size() > 64 ? sha256(key) : key;
  k.resize(64, '\0');
  std::string ipad(64, '\0'), opad(64, '\0');
  for (int i = 0; i < 64; ++i) {
    ipad[size_t(i)] = char(k[size_t(i)] ^ 0x36);
    opad[size_t(i)] = char(k[size_t(i)] ^ 0x5c);
  }
  // The tag is 32 raw bytes, so an "LCL3" token is 4 + 32 = 36 bytes, the size accept checks.
  return sha256(opad + sha256(ipad + msg));
}

// --- settings and files ---

const char* setting(const char* name, const char* fallback) {
  const char* v = getenv(name);
  // An unset variable and an empty one both give the fallback.
  return v && *v ? v : fallback;
}

// Compares package exactly with each comma-separated entry, spaces and case included: with the
// default list "ntlm" matches but "NTLM" and " ntlm" do not. An empty entry, as in "a,,b", matches
// the empty name.
bool offered(const char* package) {
  const std::string list = setting("SSPI_LOCAL_PACKAGES", "negotiate,kerberos,ntlm");
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    // With no comma left, npos as the length takes the rest of the list.
    if (list.compare(start, comma == std::string::npos ? std::string::npos : comma - start, package) == 0)
      return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

std::string own_user() {
  // An effective user with no passwd entry gives the empty name, which acquire refuses for client
  // credentials.
  const struct passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_name ? pw->pw_name : "";
}

// The whole of a file that belongs to this user and is closed to others.
bool read_private(const std::string& path, std::string& out) {
  // With O_NOFOLLOW, open fails when the last path component is a symbolic link, and fstat on the
  // same descriptor checks the very file that is then read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  // Only a regular file owned by the effective user, with no group or other permission bits and
  // under 64 KiB, is read; otherwise out is cleared and false returned.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
            st.st_size < 65536;
  out.clear();
  char buf[4096];
  for (ssize_t n; ok && (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fd);
  return ok;
}

// 64 hexadecimal digits into 32 key bytes.
bool parse_key(const std::string& text, std::string& key) {
  // Only the first 64 characters are read, as 32 pairs; isxdigit is checked on both characters
  // because "%2x" alone would take a pair such as " 1".
  if (text.size() < 64) return false;
  key.clear();
  for (size_t i = 0; i < 64; i += 2) {
    unsigned v;
    if (sscanf(text.substr(i, 2).c_str(), "%2x", &v) != 1 || !isxdigit(text[i]) || !isxdigit(text[i + 1]))
      return false;
    key += char(v);
  }
  // Text after the 64 digits must start with a newline, carriage return or space, so a 65th hex
  // digit makes the key invalid rather than ignored.
  return text.size() == 64 || text[64] == '\n' || text[64] == '\r' || text[64] == ' ';
}

bool client_key(std::string& key) {
  const char* home = getenv("HOME");
  // With HOME unset the default becomes "/.tolm-sspi-key" at the root.
  const std::string fallback = std::string(home ? home : "") + "/.tolm-sspi-key";
  std::string text;
  return read_private(setting("SSPI_LOCAL_KEY", fallback.c_str()), text) && parse_key(text, key);
}

// There is no default path: without SSPI_LOCAL_KEYTABLE no user has a key and every leg 3 is
// denied. The first line whose text before its first space equals user decides, even if its key
// fails to parse; lines without a space are skipped.
bool table_key(const std::string& user, std::string& key) {
  const char* path = getenv("SSPI_LOCAL_KEYTABLE");
  std::string text;
  if (!path || !read_private(path, text)) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline is still read.
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    size_t sp = line.find(' ');
    if (sp != std::string::npos && line.compare(0, sp, user) == 0) return parse_key(line.substr(sp + 1), key);
  }
  return false;
}

// --- records behind the handles ---

constexpr uintptr_t kCredMagic = 0x4C4F4343, kCtxMagic = 0x4C4F4358;

// Inbound (server) credentials keep only the package; outbound (client) ones also hold the
// effective user and the 32-byte key read when they are acquired.
struct credentials {
  bool server;
  std::string package;
  std::string user;  // client
  std::string key;   // client
};

// leg counts legs done: client 1 after LCL1 and 3 after LCL3; server 2 after LCL2 and 4 once the
// proof matches. The server's key is filled only in leg 3, from the table.
struct context {
  int leg;  // legs done
  bool server;
  std::string package, user, key, client_nonce, server_nonce;
};

// dwLower holds the record pointer; it is used only when dwUpper carries the expected tag, so a
// credential handle passed as a context, or the reverse, gives null instead of a wrong cast.
template <typename T>
T* from_handle(const SecHandle* h, uintptr_t magic) {
  return h && h->dwUpper == magic ? reinterpret_cast<T*>(h->dwLower) : nullptr;
}

// The stores go through a volatile pointer, so they must be performed even though the string is
// cleared right after.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

std::string nonce() {
  std::string n(16, '\0');
  // A short read or an error aborts the process, so no partly filled nonce is ever used.
  if (getrandom(n.data(), n.size(), 0) != ssize_t(n.size())) abort();
  return n;
}

// Both sides compute this over their own package name, so a client of "ntlm" and a server of
// "kerberos" never match. The zero bytes keep "ab"+"c" and "a"+"bc" apart.
std::string proof(const context& c) {
  return hmac(c.key, std::string("tolm local proof") + c.package + '\0' + c.user + '\0' + c.client_nonce +
                         c.server_nonce);
}

SecBuffer* token_of(SecBufferDesc* d) {
  // Returns the first SECBUFFER_TOKEN buffer, or null when the descriptor is missing or holds
  // none.
  if (!d || d->cBuffers < 1 || !d->pBuffers) return nullptr;
  for (uint32_t i = 0; i < d->cBuffers; ++i)
    if (d->pBuffers[i].BufferType == SECBUFFER_TOKEN) return &d->pBuffers[i];
  return nullptr;
}

std::string input_of(SecBufferDesc* d) {
  SecBuffer* b = token_of(d);
  // A missing token gives an empty string, which every leg that reads input refuses by its size.
  return b && b->pvBuffer ? std::string(static_cast<const char*>(b->pvBuffer), b->cbBuffer) : std::string();
}

SECURITY_STATUS put_output(SecBufferDesc* d, const std::string& bytes) {
  SecBuffer* b = token_of(d);
  // A nonempty token needs a buffer at least its size; the empty final token needs only the
  // buffer, whose length is set to 0.
  if (!b || (!bytes.empty() && (!b->pvBuffer || b->cbBuffer < bytes.size()))) return SEC_E_BUFFER_TOO_SMALL;
  if (!bytes.empty()) memcpy(b->pvBuffer, bytes.data(), bytes.size());
  b->cbBuffer = uint32_t(bytes.size());
  return SEC_E_OK;
}

void give_handle(CtxtHandle* out, context* c) {
  out->dwLower = reinterpret_cast<uintptr_t>(c);
  out->dwUpper = kCtxMagic;
}

bool equal_in_time(const std::string& a, const std::string& b) {
  // Every byte pair is compared whatever the first mismatch, so the time taken depends on length
  // only.
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

// --- the function table ---

SECURITY_STATUS query_package(const char* name, SecPkgInfoA** info) {
  if (!name || !info) return SEC_E_INVALID_HANDLE;
  *info = nullptr;
  if (!offered(name)) return SEC_E_SECPKG_NOT_FOUND;
  // One allocation holds the record with the name right after it, so the single free in
  // free_buffer releases both; Comment points at the name's terminating zero.
  auto* i = static_cast<SecPkgInfoA*>(calloc(1, sizeof(SecPkgInfoA) + strlen(name) + 1));
  if (!i) return SEC_E_INTERNAL_ERROR;
  // The largest token is LCL1 with a 255-byte user: 4 + 1 + 255 + 16 = 276 bytes, within 512.
  i->cbMaxToken = 512;
  i->wVersion = 1;
  i->Name = reinterpret_cast<char*>(i + 1);
  strcpy(i->Name, name);
  i->Comment = i->Name + strlen(name);  // empty
  *info = i;
  return SEC_E_OK;
}

SECURITY_STATUS free_buffer(void* p) {
  free(p);
  return SEC_E_OK;
}

SECURITY_STATUS acquire(const char*, const char* package, uint32_t use, void*, void*, void*, void*,
                        CredHandle* out, TimeStamp*) {
  // Any use value other than exactly inbound or outbound is refused.
  if (!package || !out || (use != SECPKG_CRED_INBOUND && use != SECPKG_CRED_OUTBOUND)) return SEC_E_INVALID_HANDLE;
  if (!offered(package)) return SEC_E_SECPKG_NOT_FOUND;
  auto* c = new credentials{use == SECPKG_CRED_INBOUND, package, "", ""};
  if (!c->server) {
    c->user = own_user();
    // The name must fit the single length byte of LCL1, hence 255; a missing or malformed key file
    // gives SEC_E_NO_CREDENTIALS.
    if (c->user.empty() || c->user.size() > 255 || !client_key(c->key)) {
      delete c;
      return SEC_E_NO_CREDENTIALS;
    }
  }
  out->dwLower = reinterpret_cast<uintptr_t>(c);
  out->dwUpper = kCredMagic;
  return SEC_E_OK;
}

SECURITY_STATUS free_credentials(CredHandle* h) {
  auto* c = from_handle<credentials>(h, kCredMagic);
  if (!c) return SEC_E_INVALID_HANDLE;
  wipe(c->key);
  delete c;
  h->dwLower = h->dwUpper = 0;
  return SEC_E_OK;
}

SECURITY_STATUS initialize(CredHandle* cred, CtxtHandle* ctx, const char*, uint32_t, uint32_t, uint32_t,
                           SecBufferDesc* input, uint32_t, CtxtHandle* new_ctx, SecBufferDesc* output,
                           uint32_t* attributes, TimeStamp*) {
  auto* cr = from_handle<credentials>(cred, kCredMagic);
  if (!cr || cr->server || !new_ctx) return SEC_E_INVALID_HANDLE;
  if (attributes) *attributes = 0;
  // Without a context this is leg 1, otherwise leg 3; if the output cannot be written the new
  // context is deleted and no handle is given out.
  if (!ctx) {
    auto* c = new context{1, false, cr->package, cr->user, cr->key, nonce(), ""};
    std::string t = "LCL1";
    // For user "ann": "LCL1", 0x03, "ann", then the 16-byte nonce, 24 bytes in all.
    t += char(c->user.size());
    t += c->user + c->client_nonce;
    if (SECURITY_STATUS st = put_output(output, t); st != SEC_E_OK) {
      delete c;
      return st;
    }
    give_handle(new_ctx, c);
    return SEC_I_CONTINUE_NEEDED;
  }
  auto* c = from_handle<context>(ctx, kCtxMagic);
  if (!c || c->server) return SEC_E_INVALID_HANDLE;
  const std::string in = input_of(input);
  // LCL2 is 4 + 16 = 20 bytes; leg must be 1, so a finished client context refuses a second LCL2.
  if (c->leg != 1 || in.size() != 20 || in.compare(0, 4, "LCL2") != 0) return SEC_E_INVALID_TOKEN;
  c->server_nonce = in.substr(4);
  // On a too-small buffer the context stays at leg 1, so the call can be repeated with a larger
  // one.
  if (SECURITY_STATUS st = put_output(output, "LCL3" + proof(*c)); st != SEC_E_OK) return st;
  c->leg = 3;
  *new_ctx = *ctx;
  return SEC_E_OK;
}

SECURITY_STATUS accept(CredHandle* cred, CtxtHandle* ctx, SecBufferDesc* input, uint32_t, uint32_t,
                       CtxtHandle* new_ctx, SecBufferDesc* output, uint32_t* attributes, TimeStamp*) {
  auto* cr = from_handle<credentials>(cred, kCredMagic);
  if (!cr || !cr->server || !new_ctx) return SEC_E_INVALID_HANDLE;
  if (attributes) *attributes = 0;
  const std::string in = input_of(input);
  if (!ctx) {
    // For a user length n the token must be exactly 5 + n + 16 bytes, 24 for "ann"; a length of
    // zero is refused.
    if (in.size() < 5 || in.compare(0, 4, "LCL1") != 0) return SEC_E_INVALID_TOKEN;
    const size_t n = static_cast<unsigned char>(in[4]);
    if (n == 0 || in.size() != 5 + n + 16) return SEC_E_INVALID_TOKEN;
    // The user named in the token stays unproven until leg 3; the client nonce is the 16 bytes
    // after it.
    auto* c = new context{2, true, cr->package, in.substr(5, n), "", in.substr(5 + n), nonce()};
    if (SECURITY_STATUS st = put_output(output, "LCL2" + c->server_nonce); st != SEC_E_OK) {
      delete c;
      return st;
    }
    give_handle(new_ctx, c);
    return SEC_I_CONTINUE_NEEDED;
  }
  auto* c = from_handle<context>(ctx, kCtxMagic);
  if (!c || !c->server) return SEC_E_INVALID_HANDLE;
  if (c->leg != 2 || in.size() != 36 || in.compare(0, 4, "LCL3") != 0) return SEC_E_INVALID_TOKEN;
  // The key is looked up only now; a user missing from the table and a wrong proof give the same
  // status, and the context stays at leg 2.
  if (!table_key(c->user, c->key) || !equal_in_time(in.substr(4), proof(*c))) return SEC_E_LOGON_DENIED;
  c->leg = 4;
  *new_ctx = *ctx;
  // The context is already at leg 4 here, even if the empty token cannot be written.
  return put_output(output, "");
}

SECURITY_STATUS delete_context(CtxtHandle* h) {
  auto* c = from_handle<context>(h, kCtxMagic);
  if (!c) return SEC_E_INVALID_HANDLE;
  wipe(c->key);
  delete c;
  // Zeroing the handle makes a second delete through the same handle fail the tag check.
  h->dwLower = h->dwUpper = 0;
  return SEC_E_OK;
}

SECURITY_STATUS impersonate(CtxtHandle* h) {
  auto* c = from_handle<context>(h, kCtxMagic);
  // Only a finished server context may impersonate, and only when the proven user is the server's
  // own effective user; no identity is switched.
  if (!c || !c->server || c->leg != 4) return SEC_E_INVALID_HANDLE;
  return c->user == own_user() ? SEC_E_OK : SEC_E_NO_IMPERSONATION;
}

SECURITY_STATUS revert(CtxtHandle* h) {
  auto* c = from_handle<context>(h, kCtxMagic);
  // Any server context passes, finished or not; nothing else is done.
  return c && c->server ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

// The null slot follows accept and is left unfilled by this provider.
SecurityFunctionTableA functions = {
    1, query_package, free_buffer, acquire, free_credentials, initialize, accept, nullptr,
    delete_context, impersonate, revert,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) SecurityFunctionTableA* InitSecurityInterfaceA(void) {
  // Every call returns the address of the same static table.
  return &functions;
}
