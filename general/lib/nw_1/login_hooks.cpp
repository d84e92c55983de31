// Remote logins and the password descrambler are not built yet. Each entry point
// fails as a refused login would, so a remote start ends with its own failure
// report and no password is ever sent anywhere.
#include <cstdio>

#include "ipc.h"
#include "log.h"
#include "login.h"

namespace {

void refuse(int* status, int code, char* errbuf, int errsize, const char* text) {
  if (status) *status = code;
  if (errbuf && errsize > 0) snprintf(errbuf, static_cast<size_t>(errsize), "%s", text);
  nw_seterror(1);
}

}  // namespace

extern "C" {

int TolmLogin(const char*, int, const char*, const char*, int, const char*, int* status, char* errbuf, int errsize) {
  refuse(status, 7, errbuf, errsize, "TL login not available");
  return -1;
}

int TolmSSPILogin(const char*, int, const char*, int* status, char* errbuf, int errsize) {
  refuse(status, 2, errbuf, errsize, "SSPI not supported on client");
  return -1;
}

int TolmRexec(char**, int, const char*, const char*, const char*, int*) {
  log_mesg(__FILE__, __LINE__, "TolmRexec", 0, "rexec not available");
  nw_seterror(1);
  return -1;
}

// Without the descrambler no plain password can be had: it stays empty.
void al_decrypt(const char*, char* plain) {
  if (plain) plain[0] = '\0';
}

}  // extern "C"
