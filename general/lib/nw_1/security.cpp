// The security-package layer of the integrated login: the provider library and
// its function table, package records, context steps and the texts of the
// provider's statuses.
#include <cstdio>
#include <cstring>
#include <string>

#include "hal_dl.h"
#include "log.h"
#include "mal.h"
#include "sspi.h"

namespace {

// Provider library handle, opened by LoadSSPI and closed by UnloadSSPI; it stays open across
// calls, so a later LoadSSPI skips the open and only fetches the function table again.
void* library = nullptr;
// The provider's function table. Every package function refuses work while it is null, so it, not
// the library handle, is what SSPILoaded reports.
SecurityFunctionTableA* table = nullptr;

// Packages in order of preference. InitSSPIClient without a name tries them first to last, and
// InitSSPIServer searches only from the requested one onward.
constexpr const char* kPackages[] = {"negotiate", "kerberos", "ntlm"};
// Must equal the number of entries in kPackages; InitSSPIServer bounds its index with it.
constexpr int kPackageCount = 3;

// One provider status code and its readable text; success statuses have entries too, so a
// successful step also gets a text.
struct status_text {
  uint32_t status;
  const char* text;
};

// Searched linearly by text_of; a status that is not listed makes role_text print the code in
// hexadecimal instead.
constexpr status_text kStatusTexts[] = {
    {0x80090300u,
     "One or more of the SecBufferDesc structures passed as an OUT parameter has a buffer that is too small."},
    {0x80090301u, "The handle passed to the function is invalid."},
    {0x80090302u, "The function requested is not supported"},
    {0x80090303u, "The target was not recognized."},
    {0x80090304u, "The Local Security Authority cannot be contacted."},
    {0x80090305u, "The requested security package does not exist"},
    {0x80090306u, "The caller is not the owner of the desired credentials"},
    {0x80090307u, "The security package failed to initialize, and cannot be installed"},
    {0x80090308u, "The token supplied to the function is invalid"},
    {0x80090309u, "The security package is not able to marshall the logon buffer, so the logon attempt has failed"},
    {0x8009030Au, "The per-message Quality of Protection is not supported by the security package"},
    {0x8009030Bu, "The security context does not allow impersonation of the client"},
    {0x8009030Cu, "The logon failed."},
    {0x8009030Du, "The credentials supplied to the package were not recognized"},
    {0x8009030Eu, "No credentials are available in the security package."},
    {0x8009030Fu, "The message or signature supplied for verification has been altered"},
    {0x80090310u, "The message supplied for verification is out of sequence"},
    {0x80090311u,
     "No authority could be contacted for authentication. The domain name of the authenticating party could be "
     "wrong, the domain could be unreachable, or there might have been a trust relationship failure."},
    {0x80090316u, "The requested security package does not exist"},
    {0x80090317u, "The context has expired and can no longer be used."},
    {0x80090318u, "The supplied message is incomplete. The signature was not verified."},
    {0x80090320u,
     "The credentials supplied were not complete, and could not be verified. The context could not be initialized."},
    {0x80090321u, "Buffer too small"},
    {0x80090322u, "The target principal name is incorrect."},
    {0x80090324u, "The clocks on the client and server machines are skewed."},
    {0x80090325u, "The certificate chain was issued by an untrusted authority."},
    {0x80090326u, "The message received was unexpected or badly formatted."},
    {0x80090327u, "An unknown error occurred while processing the certificate."},
    {0x80090328u, "The received certificate has expired."},
    {0x80090329u, "The specified data could not be encrypted."},
    {0x80090330u, "The specified data could not be decrypted."},
    {0x80090331u, "The client and server cannot communicate, because they do not possess a common algorithm."},
    {0x80090332u,
     "The security context could not be established due to a failure in the requested quality of service (e.g. "
     "mutual authentication or delegation)."},
    {0x00000000u,
     "The security context was successfully initialized. There is no need for another InitializeSecurityContext "
     "call. If the function returns an output token, that is, if the SECBUFFER_TOKEN in pOutput is of non-zero "
     "length, that token must be sent to the server."},
    {0x00090312u,
     "The client must send the output token to the server, and wait for a return token. The returned token is then "
     "passed in another call to InitializeSecurityContext."},
    {0x00090313u, "The client must finish building the message, then call the CompleteAuthToken function."},
    {0x00090314u,
     "The client must call CompleteAuthToken, then pass the output to the server. The client then waits for a "
     "returned token and passes it in another call to InitializeSecurityContext."},
    {0x00090315u,
     "The logon was completed, but no network authority was available. The logon was made using locally known "
     "information"},
    {0x00090320u,
     "The credentials supplied were not complete, and could not be verified. Additional information can be returned "
     "from the context."},
    {0x00090321u, "The context data must be renegotiated with the peer."},
    {0x00090323u, "There is no LSA mode context associated with this context."},
};

// The first matching entry wins; NULL when the status is not in the table.
const char* text_of(uint32_t status) {
  for (const status_text& t : kStatusTexts)
    if (t.status == status) return t.text;
  return nullptr;
}

// "client: " or "server: " and the text of the status.
std::string role_text(int role, SECURITY_STATUS status) {
  // Any role other than SSPI_SERVER is reported as the client.
  const char* who = role == SSPI_SERVER ? "server" : "client";
  // Holds the hexadecimal fallback text, which fits easily in 64 bytes; it is copied into the
  // returned string before the buffer goes out of scope.
  char buf[64];
  const char* t = text_of(uint32_t(status));
  if (!t) {
    snprintf(buf, sizeof buf, "unknown status 0x%08X", unsigned(status));
    t = buf;
  }
  return std::string(who) + ": " + t;
}

// The text into the caller's buffer, cut to size - 1 characters.
void copy_cut(char* buf, int size, const std::string& text) {
  // A null buffer or a size of 0 or less writes nothing; with size 1 only the terminating NUL is
  // written.
  if (!buf || size <= 0) return;
  snprintf(buf, size_t(size), "%s", text.c_str());
}

// The flag prevents freeing the handle twice. It is cleared even without a table, so after
// UnloadSSPI the record still reads as holding nothing.
void free_credentials(security_package* p) {
  if (p->has_credentials && table) table->FreeCredentialsHandle(&p->credentials);
  p->has_credentials = 0;
}

// Same guard as free_credentials, here for the context handle.
void delete_context(security_package* p) {
  if (p->has_context && table) table->DeleteSecurityContext(&p->context);
  p->has_context = 0;
}

// Frees the buffer and closes the package; both become NULL.
void release(security_package** p, char** token) {
  FreeTokenBuffer(*token);
  *token = nullptr;
  CloseSecurityPackage(p);
}

// One package's first step as client: 1 with package and token, else 0 with
// nothing left behind.
int client_first_step(security_package** out, const char* name, char** token, int* length, int* done, char* errbuf,
                      int errsize) {
  security_package* p = nullptr;
  // Fails when no table is loaded or the provider does not know the package.
  if (!CreateSecurityPackage(&p, SSPI_CLIENT, name)) return 0;
  char* buf = AllocateTokenBuffer(p);
  // No input token: a client's first step produces the opening token by itself.
  if (!ProcessSecurityContext(p, nullptr, 0, buf, length, done, errbuf, errsize)) {
    release(&p, &buf);
    return 0;
  }
  *out = p;
  *token = buf;
  return 1;
}

}  // namespace

extern "C" {

int LoadSSPI(void) {
  if (!library) {
    // The second library name is tried only when the first one cannot be opened.
    library = HAL_dlopen("security.so");
    if (!library) library = HAL_dlopen("secur32.so");
    if (!library) return 0;
  }
  // Looked up on every call, even when the library was already open.
  auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_A>(HAL_dlsym(library, "InitSecurityInterfaceA"));
  SecurityFunctionTableA* t = init ? init() : nullptr;
  // CompleteAuthToken is not required here; ProcessSecurityContext checks for it only when a
  // status asks for it.
  const bool complete = t && t->QuerySecurityPackageInfoA && t->FreeContextBuffer && t->AcquireCredentialsHandleA &&
                        t->FreeCredentialsHandle && t->InitializeSecurityContextA && t->AcceptSecurityContext &&
                        t->DeleteSecurityContext && t->ImpersonateSecurityContext && t->RevertSecurityContext;
  // The library is closed on an incomplete table, so the next call starts again with the open.
  if (!complete) {
    HAL_dlclose(library);
    library = nullptr;
    table = nullptr;
    return 0;
  }
  table = t;
  return 1;
}

int UnloadSSPI(void) {
  // Cleared first, so package functions refuse work from now on even when no library was open; the
  // return is then 0.
  table = nullptr;
  if (!library) return 0;
  HAL_dlclose(library);
  library = nullptr;
  return 1;
}

int SSPILoaded(void) { return table ? 1 : 0; }

int CreateSecurityPackage(security_package** out, int role, const char* name) {
  if (!out) return 0;
  *out = nullptr;
  if (!table || !name) return 0;
  SecPkgInfoA* info = nullptr;
  // The package information is freed on the failure path as well as after use.
  if (table->QuerySecurityPackageInfoA(name, &info) != SEC_E_OK || !info) {
    if (info) table->FreeContextBuffer(info);
    return 0;
  }
  // MAL_ZERO leaves has_credentials, has_context and target empty until a step fills them.
  auto* p = static_cast<security_package*>(
      mal_allocater(sizeof(security_package), MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  p->name = mal_strsave(name, MAL_DEFAULT | MAL_FREEABLE, 0);
  // Size of the provider's largest token: the output buffer of every step is declared with this
  // size.
  p->max_token = info->cbMaxToken;
  p->role = role;
  // Makes the next ProcessSecurityContext acquire credentials and start a new context.
  p->first_step = 1;
  table->FreeContextBuffer(info);
  *out = p;
  return 1;
}

int ProcessSecurityContext(security_package* p, const char* in, int inlen, char* out, int* outlen, int* done,
                           char* errbuf, int errsize) {
  if (done) *done = 0;
  if (errbuf && errsize > 0) errbuf[0] = '\0';
  // done and errbuf are reset before this check, so even a rejected call leaves them in a defined
  // state.
  if (!p || !table || !out || !outlen || !done) return 0;
  TimeStamp expiry {};
  // Credentials are acquired only on the first step: inbound for a server, outbound for a client.
  if (p->first_step) {
    const uint32_t use = p->role == SSPI_SERVER ? SECPKG_CRED_INBOUND : SECPKG_CRED_OUTBOUND;
    if (table->AcquireCredentialsHandleA(nullptr, p->name, use, nullptr, nullptr, nullptr, nullptr, &p->credentials,
                                         &expiry) != SEC_E_OK)
      return 0;
    p->has_credentials = 1;
  }
  // The provider may write up to max_token bytes, so out must hold that many; buffers from
  // AllocateTokenBuffer do.
  SecBuffer out_buf = {p->max_token, SECBUFFER_TOKEN, out};
  SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, &out_buf};
  // A negative length is treated as an empty input token.
  SecBuffer in_buf = {uint32_t(inlen > 0 ? inlen : 0), SECBUFFER_TOKEN, const_cast<char*>(in)};
  SecBufferDesc in_desc = {SECBUFFER_VERSION, 1, &in_buf};
  // A null context tells the provider to start a new context; later steps continue the stored one.
  CtxtHandle* current = p->first_step ? nullptr : &p->context;
  CtxtHandle made {};
  SECURITY_STATUS st;
  if (p->role == SSPI_SERVER) {
    st = table->AcceptSecurityContext(&p->credentials, current, &in_desc, 0x8001, SECURITY_NATIVE_DREP, &made,
                                      &out_desc, &p->attributes, &expiry);
  } else {
    // ntlm is given no target name; other packages get the package's target, or an empty text when
    // none is set.
    const char* target = strcmp(p->name, "ntlm") == 0 ? nullptr : (p->target ? p->target : "");
    // The client's first step passes no input token; later steps pass the server's reply.
    st = table->InitializeSecurityContextA(&p->credentials, current, target, 0x4801, 0, SECURITY_NATIVE_DREP,
                                           p->first_step ? nullptr : &in_desc, 0, &made, &out_desc, &p->attributes,
                                           &expiry);
  }
  const std::string text = role_text(p->role, st);
  // errbuf receives the status text on success as well, cut to its size.
  copy_cut(errbuf, errsize, text);
  if (st < 0 || (st == SEC_E_OK && p->first_step)) {
    // A first step that completes at once made a context all the same: it goes too.
    if (st >= 0 && p->first_step) table->DeleteSecurityContext(&made);
    // Only the credentials go here; a context kept from an earlier step stays until
    // CloseSecurityPackage. first_step is left unchanged, so a failed first step acquires
    // credentials again when retried.
    free_credentials(p);
    // The whole text, whatever room the caller's buffer had.
    log_mesg(__FILE__, __LINE__, "ProcessSecurityContext", 0, "%s", text.c_str());
    return 0;
  }
  // Stored only after a status that is not a failure, so has_context means the provider returned a
  // handle.
  p->context = made;
  p->has_context = 1;
  // Both statuses require CompleteAuthToken on the output token before it is sent; a table without
  // that function turns them into a failure.
  if (st == SEC_I_COMPLETE_NEEDED || st == SEC_I_COMPLETE_AND_CONTINUE) {
    const char* failed = nullptr;
    if (!table->CompleteAuthToken)
      failed = "Complete of authentication token not supported";
    else if (table->CompleteAuthToken(&p->context, &out_desc) != SEC_E_OK)
      failed = "Complete of authentication token failed";
    if (failed) {
      free_credentials(p);
      delete_context(p);
      log_mesg(__FILE__, __LINE__, "ProcessSecurityContext", 0, "%s", failed);
      return 0;
    }
  }
  *outlen = int(out_buf.cbBuffer);
  // Cleared only after a full success, so the next call continues the context rather than starting
  // a new one.
  p->first_step = 0;
  *done = (st == SEC_I_CONTINUE_NEEDED || st == SEC_I_COMPLETE_AND_CONTINUE) ? 0 : 1;
  return 1;
}

int InitSSPIClient(security_package** out, const char* name, char** token, int* length, int* done, char* errbuf,
                   int errsize) {
  if (!out || !token || !length || !done) return 0;
  *out = nullptr;
  *token = nullptr;
  // A named package is tried alone; otherwise each listed package in turn until one completes its
  // first step. errbuf keeps the text of the last package tried.
  if (name) return client_first_step(out, name, token, length, done, errbuf, errsize);
  for (const char* n : kPackages)
    if (client_first_step(out, n, token, length, done, errbuf, errsize)) return 1;
  return 0;
}

int InitSSPIServer(security_package** out, const char* requested, char* other, int othersize, const char* client_token,
                   int client_length, char** token, int* length, int* done, char* errbuf, int errsize) {
  if (!out || !token || !length || !done) return 0;
  *out = nullptr;
  *token = nullptr;
  // other is emptied so that the caller can tell a counter-proposal from a plain failure.
  if (!requested || !client_token || client_length <= 0 || !other || othersize <= 0) return 0;
  other[0] = '\0';
  int i = 0;
  while (i < kPackageCount && strcmp(kPackages[i], requested) != 0) ++i;
  for (; i < kPackageCount; ++i) {
    security_package* p = nullptr;
    if (!CreateSecurityPackage(&p, SSPI_SERVER, kPackages[i])) continue;
    // Reached only once the requested package has failed. The next package the provider has is
    // named back in other, and 0 is returned. Example: when "negotiate" fails and "kerberos"
    // exists, other becomes "kerberos".
    if (strcmp(kPackages[i], requested) != 0) {
      CloseSecurityPackage(&p);
      // The name is copied only when it fits with its NUL; otherwise other stays empty.
      if (strlen(kPackages[i]) < size_t(othersize)) strcpy(other, kPackages[i]);
      return 0;
    }
    char* buf = AllocateTokenBuffer(p);
    if (ProcessSecurityContext(p, client_token, client_length, buf, length, done, errbuf, errsize)) {
      *out = p;
      *token = buf;
      return 1;
    }
    // Frees both the token buffer and the package before the loop moves on to the next package.
    release(&p, &buf);
  }
  return 0;
}

int CloseSecurityPackage(security_package** p) {
  if (!p || !*p) return 0;
  // The context is deleted before the credentials it was built on are freed.
  delete_context(*p);
  free_credentials(*p);
  mal_free((*p)->name);
  if ((*p)->target) mal_free((*p)->target);
  mal_free(*p);
  *p = nullptr;
  return 1;
}

int ImpersonateContext(security_package* p) {
  // Only a server with an established context can impersonate; RevertContext applies the same
  // checks.
  if (!p || p->role != SSPI_SERVER || !p->has_context || !table) return 0;
  return table->ImpersonateSecurityContext(&p->context) == SEC_E_OK ? 1 : 0;
}

int RevertContext(security_package* p) {
  if (!p || p->role != SSPI_SERVER || !p->has_context || !table) return 0;
  return table->RevertSecurityContext(&p->context) == SEC_E_OK ? 1 : 0;
}

char* AllocateTokenBuffer(security_package* p) {
  if (!p) return nullptr;
  // One byte more than max_token, zeroed, so a token of full size still ends in a NUL.
  return static_cast<char*>(mal_allocater(long(p->max_token) + 1, MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
}

void FreeTokenBuffer(char* buf) {
  if (buf) mal_free(buf);
}
// Client and server token buffers are freed in the same way.
void FreeSSPIClientTokenBuff(char* buf) { FreeTokenBuffer(buf); }
void FreeSSPIServerTokenBuff(char* buf) { FreeTokenBuffer(buf); }

// The name belongs to the package and is freed by CloseSecurityPackage.
const char* SelectedSecurityPackage(security_package* p) { return p ? p->name : nullptr; }

}  // extern "C"
