// Network and IPC: the integrated login. Instead of a user and a password the
// current user is proven to the login daemon of the other host by a security
// package of a provider library (hal_sspi.h), "security.so", else "secur32.so";
// then the command is sent on the same connection. The layer below the login
// (the package record and its context steps) serves both sides: the daemon's
// side uses InitSSPIServer and ProcessSecurityContext.
#pragma once
#include <stdint.h>

#include "hal_sspi.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SSPI_CLIENT = 0, SSPI_SERVER = 1 };

// One package in use: a zero-filled freeable block of the default group.
typedef struct security_package {
  int32_t first_step;       // 1 until the first successful context step
  int32_t role;             // SSPI_CLIENT or SSPI_SERVER
  char* name;               // freeable copy of the package name
  char* target;             // target of a client step; NULL (an empty text is passed, none for "ntlm")
  CredHandle credentials;
  CtxtHandle context;
  int32_t has_credentials;
  int32_t has_context;
  uint32_t max_token;       // from the package information
  uint32_t attributes;      // context attributes as the provider reports them
} security_package;

// Integrated login at the daemon of host (port 0: DetermineDaemonPort kind 3),
// then command. The socket, or -1 with *status (2 a security failure, 7 a
// communication failure) and the error text (at most errsize - 1 characters).
int TolmSSPILogin(const char* host, int port, const char* command, int* status, char* errbuf, int errsize);

// The provider library: 1 loaded (with all nine required entries), else 0.
int LoadSSPI(void);
// 1 when a library was unloaded, 0 when none was loaded.
int UnloadSSPI(void);
int SSPILoaded(void);

// A package record for role: 1, or 0 (no library, unknown package).
int CreateSecurityPackage(security_package** out, int role, const char* name);
// The client's first step with name, or (NULL) the first of "negotiate",
// "kerberos", "ntlm" that succeeds: 1 with the package and its token, or 0.
int InitSSPIClient(security_package** out, const char* name, char** token, int* length, int* done, char* errbuf,
                   int errsize);
// The daemon's first step on the client's token for the requested package: 1
// with package and token; 0 on failure, or with another package's name in
// other (when it fits) that the client is to use instead.
int InitSSPIServer(security_package** out, const char* requested, char* other, int othersize, const char* client_token,
                   int client_length, char** token, int* length, int* done, char* errbuf, int errsize);
// One context step on input (none on a client's first step) into out (the
// package's maximum token size): 1 with *outlen and *done, or 0 with the reason
// in errbuf.
int ProcessSecurityContext(security_package* p, const char* in, int inlen, char* out, int* outlen, int* done,
                           char* errbuf, int errsize);
// Releases context, credentials and the record; *p becomes NULL. 1, or 0 for NULL.
int CloseSecurityPackage(security_package** p);
// Server packages with a context only: 1 on success, else 0.
int ImpersonateContext(security_package* p);
int RevertContext(security_package* p);
// A zero-filled token buffer of the package's maximum token size (NULL for NULL).
char* AllocateTokenBuffer(security_package* p);
void FreeTokenBuffer(char* buf);
void FreeSSPIClientTokenBuff(char* buf);
void FreeSSPIServerTokenBuff(char* buf);
const char* SelectedSecurityPackage(security_package* p);

#ifdef __cplusplus
}
#endif
