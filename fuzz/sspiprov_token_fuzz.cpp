// The integrated-login stand-in's reading of the tokens it is handed
// (tools/sspiprov, compiled in), through its function table: the first byte
// picks the side. A server is given a first token and, when that asks for
// more, a second; a client makes its first token and is given the server's
// answer. The rest of the input is the two tokens: a 16-bit length and the
// first, then the second. Every step ends with a known status, writes no more
// than the output's room, and what it made is released.
#include <pwd.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fuzz_support.h"
#include "hal_sspi.h"

extern "C" SecurityFunctionTableA* InitSecurityInterfaceA(void);

namespace {

constexpr uint32_t kRoom = 512;  // the package's largest token

const char kKey[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

void setup() {
  const std::string& dir = fuzz_support::temp_dir("sspiprov_token");
  const struct passwd* pw = getpwuid(geteuid());
  if (!pw) fuzz_support::refuse("sspiprov_token", "this user has no name");
  const std::string key = dir + "/key", table = dir + "/keytable";
  FILE* k = fopen(key.c_str(), "w");
  FILE* t = fopen(table.c_str(), "w");
  if (!k || !t) fuzz_support::refuse("sspiprov_token", "cannot write the key files");
  fprintf(k, "%s\n", kKey);
  fprintf(t, "someone %s\n%s %s\n", std::string(64, '7').c_str(), pw->pw_name, kKey);
  fclose(k);
  fclose(t);
  chmod(key.c_str(), 0600);
  chmod(table.c_str(), 0600);
  setenv("SSPI_LOCAL_KEY", key.c_str(), 1);
  setenv("SSPI_LOCAL_KEYTABLE", table.c_str(), 1);
  unsetenv("SSPI_LOCAL_PACKAGES");
}

bool known(SECURITY_STATUS st) {
  return st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED || st == SEC_E_INVALID_TOKEN || st == SEC_E_LOGON_DENIED ||
         st == SEC_E_BUFFER_TOO_SMALL || st == SEC_E_INVALID_HANDLE;
}

// One step's buffers: the input token and the room for the output.
struct Step {
  explicit Step(const std::string& token) : in_token(token) {
    in = {uint32_t(in_token.size()), SECBUFFER_TOKEN, in_token.data()};
    out = {kRoom, SECBUFFER_TOKEN, room};
    in_desc = {SECBUFFER_VERSION, 1, &in};
    out_desc = {SECBUFFER_VERSION, 1, &out};
  }
  void check(SECURITY_STATUS st) const {
    if (!known(st)) abort();
    if (st >= 0 && out.cbBuffer > kRoom) abort();
  }
  std::string in_token;
  char room[kRoom];
  SecBuffer in, out;
  SecBufferDesc in_desc, out_desc;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SecurityFunctionTableA* f = nullptr;
  if (!f) {
    setup();
    f = InitSecurityInterfaceA();
  }
  if (size < 3 || size > 4096) return 0;
  const bool server = data[0] & 1;
  size_t first = size_t(data[1]) << 8 | data[2];
  if (first > size - 3) first = size - 3;
  const std::string one(reinterpret_cast<const char*>(data) + 3, first);
  const std::string two(reinterpret_cast<const char*>(data) + 3 + first, size - 3 - first);
  CredHandle cred {};
  CtxtHandle ctx {};
  uint32_t attributes = 0;
  TimeStamp expiry {};
  if (f->AcquireCredentialsHandleA(nullptr, "negotiate", server ? SECPKG_CRED_INBOUND : SECPKG_CRED_OUTBOUND, nullptr,
                                   nullptr, nullptr, nullptr, &cred, &expiry) != SEC_E_OK)
    abort();
  bool have_context = false;
  if (server) {
    Step a(one);
    SECURITY_STATUS st = f->AcceptSecurityContext(&cred, nullptr, &a.in_desc, 0, SECURITY_NATIVE_DREP, &ctx,
                                                  &a.out_desc, &attributes, &expiry);
    a.check(st);
    have_context = st == SEC_I_CONTINUE_NEEDED;
    if (have_context) {
      if (a.out.cbBuffer != 20 || memcmp(a.room, "LCL2", 4) != 0) abort();
      Step b(two);
      st = f->AcceptSecurityContext(&cred, &ctx, &b.in_desc, 0, SECURITY_NATIVE_DREP, &ctx, &b.out_desc, &attributes,
                                    &expiry);
      b.check(st);
      if (st == SEC_E_OK && b.out.cbBuffer != 0) abort();
      if (st == SEC_E_OK) f->ImpersonateSecurityContext(&ctx);
    }
  } else {
    Step a("");
    SECURITY_STATUS st = f->InitializeSecurityContextA(&cred, nullptr, "", 0, 0, SECURITY_NATIVE_DREP, nullptr, 0, &ctx,
                                                       &a.out_desc, &attributes, &expiry);
    if (st != SEC_I_CONTINUE_NEEDED) abort();
    have_context = true;
    Step b(one);
    st = f->InitializeSecurityContextA(&cred, &ctx, "", 0, 0, SECURITY_NATIVE_DREP, &b.in_desc, 0, &ctx, &b.out_desc,
                                       &attributes, &expiry);
    b.check(st);
    if (st == SEC_E_OK && (b.out.cbBuffer != 36 || memcmp(b.room, "LCL3", 4) != 0)) abort();
  }
  if (have_context && f->DeleteSecurityContext(&ctx) != SEC_E_OK) abort();
  if (f->FreeCredentialsHandle(&cred) != SEC_E_OK) abort();
  return 0;
}
