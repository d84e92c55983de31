// Network and IPC: the remote logins through which a server on another host is
// started (TL login, its SSPI variant, rexec) and the password descrambler they
// share with the lookup. These are not built yet: every login fails (see
// login_hooks.cpp).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// TL login at the login daemon of host. action 1 keeps the connection and returns
// its socket, action 0 returns 0; failure -1 with *status and the error text
// (at most errsize - 1 characters).
int TolmLogin(const char* host, int port, const char* user, const char* password, int action, const char* command,
              int* status, char* errbuf, int errsize);

// SSPI variant of the TL login: the socket, or -1 with *status and the error text.
int TolmSSPILogin(const char* host, int port, const char* command, int* status, char* errbuf, int errsize);

// BSD rexec of command at host (port in network order; *host may be replaced by
// the host's official short name): the socket, or -1.
int TolmRexec(char** host, int port, const char* user, const char* password, const char* command, int* errsock);

// Descrambles the 32-character scrambled form of a password into plain (33 bytes).
void al_decrypt(const char* scrambled, char* plain);

#ifdef __cplusplus
}
#endif
