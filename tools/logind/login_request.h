// The login daemon's reading of its requests (tools/logind/tolmlogind): the
// request tag, the TL login request behind it with the user and password read
// back by the crypt method it names, and the integrated login's requests; its
// own reading of the messages, never the client's code. Every read is bounded
// by the conversation's deadline (daemon_util.h).
#pragma once
#include <string>

#include "login.h"

namespace logind {

// The tag that opens a conversation ("TolMLogin", "TolMSSPI"): at most 16
// characters and a NUL. false when the connection ends first or the text is
// longer.
bool read_tag(int s, std::string& tag);

// A TL login request after its tag: version and length, then the body of that
// length, whose fields must fill it exactly.
struct TlRequest {
  int version = 0, length = 0;
  int method = 0, action = 0;
  std::string user, password;  // as sent: encrypted by the method
  std::string command, release;
};
enum class TlRead {
  ok,
  lost,       // the connection ended (or the deadline passed) before the request did
  version,    // another version: the body was not read
  malformed,  // the body's fields do not fill its length
};
TlRead read_tl_request(int s, TlRequest& r);
// User and password read back with the request's crypt method into buffers of
// TL_CRYPT_BUFFER bytes; false when they cannot be (user and password are then
// empty). The request's encrypted password is wiped either way.
bool read_credentials(TlRequest& r, char* user, char* password);

// An integrated-login request: package name (at most 64 characters), token
// length (below 32768) and token.
struct SspiRequest {
  std::string package, token;
};
bool read_sspi_request(int s, SspiRequest& r);

// Overwrites a text that held a secret, in a way the compiler keeps.
void wipe(std::string& s);

}  // namespace logind
