// Stand-in for the login daemon of another host, on this host's loopback
// address: it speaks the TL login ("TolMLogin" requests) and its integrated
// variant ("TolMSSPI" exchanges) with its own reading and writing of the
// messages. User and password are read back with the system's crypt methods
// (TLDecrypt) and checked against the daemon's users table; the integrated
// login runs the system's daemon-side package layer (InitSSPIServer,
// ProcessSecurityContext) over whatever provider library the loader finds.
// An accepted login with action 1 runs the command it names as a program (no
// shell, no arguments) with the connection as standard input and output, under
// the daemon's own user; an integrated login is accepted only for the daemon's
// own user. A refusal answers status 3 (TL) or a code-0 text (integrated).
//
//   tolmlogind --users FILE [--log FILE] [--port N]
//
// Prints "tolmlogind ready port <port>" when it listens; serves one conversation
// at a time until it is killed. The request log (--log) holds a line per
// conversation, never a password.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "daemon_util.h"
#include "install.h"
#include "log.h"
#include "login.h"
#include "sspi.h"

namespace {

std::map<std::string, std::string> users;

// --- the TL messages, read and written here ---

bool get_u16(int s, int& v) {
  unsigned char b[2];
  if (!standin::recv_exact(s, b, 2)) return false;
  v = b[0] << 8 | b[1];
  return true;
}

void put_u16(std::string& out, int v) {
  out += char((v >> 8) & 0xFF);
  out += char(v & 0xFF);
}

void respond(int s, int status, const std::string& message) {
  std::string b;
  put_u16(b, 1);
  put_u16(b, int(message.size() + 3));
  put_u16(b, status);
  b.append(message.c_str(), message.size() + 1);
  standin::send_exact(s, b.data(), b.size());
}

// Takes a NUL-terminated text from body at pos.
bool take_text(const std::string& body, size_t& pos, std::string& out) {
  size_t end = body.find('\0', pos);
  if (end == std::string::npos) return false;
  out = body.substr(pos, end - pos);
  pos = end + 1;
  return true;
}

bool take_u16(const std::string& body, size_t& pos, int& v) {
  if (pos + 2 > body.size()) return false;
  v = static_cast<unsigned char>(body[pos]) << 8 | static_cast<unsigned char>(body[pos + 1]);
  pos += 2;
  return true;
}

void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

void tl_login(int s) {
  int version = 0, length = 0;
  if (!get_u16(s, version) || !get_u16(s, length)) return standin::end_conversation(s);
  if (version != 1) {
    standin::log_line("TL protocol version %d refused", version);
    respond(s, 5, "Protocol version " + std::to_string(version) + " not supported");
    return standin::end_conversation(s);
  }
  std::string body(size_t(length), '\0');
  if (!standin::recv_exact(s, body.data(), body.size())) return standin::end_conversation(s);
  size_t pos = 0;
  int method = 0, action = 0;
  std::string user_c, pass_c, command, release;
  const bool parsed = take_u16(body, pos, method) && take_text(body, pos, user_c) && take_text(body, pos, pass_c) &&
                      take_u16(body, pos, action) && take_text(body, pos, command) &&
                      take_text(body, pos, release) && pos == body.size();
  wipe(body);
  if (!parsed) {
    standin::log_line("TL malformed request of %d bytes", length);
    respond(s, 5, "Malformed request");
    return standin::end_conversation(s);
  }
  char user[TL_CRYPT_BUFFER], password[TL_CRYPT_BUFFER];
  const bool readable = TLDecrypt(user_c.c_str(), user, sizeof user, method) &&
                        TLDecrypt(pass_c.c_str(), password, sizeof password, method);
  wipe(pass_c);
  int status = 0;
  std::string message;
  if (!readable) {
    status = 5;
    message = "Cannot read user and password of crypt method " + std::to_string(method);
    user[0] = '\0';
  } else if (!standin::check_password(users, user, password)) {
    status = 3;
    message = "Login incorrect";
  } else if (action != 0 && action != 1) {
    status = 5;
    message = "Unknown action " + std::to_string(action);
  } else if (action == 1 && !standin::runnable(command)) {
    status = 5;
    message = "Cannot execute '" + command + "'";
  }
  memset(password, 0, sizeof password);
  standin::log_line("TL user '%s' method %d action %d release '%s' command '%s': status %d", user, method, action,
                    release.c_str(), command.c_str(), status);
  respond(s, status, message);
  if (status == 0 && action == 1) {
    if (standin::run_on_connection(command, s, -1) < 0) standin::log_line("TL cannot start '%s'", command.c_str());
    close(s);
    return;
  }
  standin::end_conversation(s);
}

// --- the integrated login ---

struct sspi_request {
  std::string package;
  std::string token;
};

bool get_request(int s, sspi_request& r) {
  int n = 0;
  if (!standin::recv_text(s, r.package, 64) || !get_u16(s, n)) return false;
  if (n >= 0x8000) return false;  // a negative length
  r.token.assign(size_t(n), '\0');
  return standin::recv_exact(s, r.token.data(), r.token.size());
}

void sspi_respond(int s, int code, const char* bytes, int n) {
  std::string b;
  put_u16(b, code);
  put_u16(b, n);
  b.append(bytes, size_t(n));
  standin::send_exact(s, b.data(), b.size());
}

void sspi_text(int s, const std::string& text) { sspi_respond(s, 0, text.data(), int(text.size())); }

// The token exchange: true with the package once its context is done; false
// after the refusal has been sent.
bool sspi_exchange(int s, security_package** pkg) {
  char other[64], err[512];
  for (int round = 0; round < 16; ++round) {
    sspi_request r;
    if (!get_request(s, r)) return false;
    char* out = nullptr;
    int outlen = 0, done = 0, ok;
    other[0] = err[0] = '\0';
    if (!*pkg) {
      ok = InitSSPIServer(pkg, r.package.c_str(), other, sizeof other, r.token.data(), int(r.token.size()), &out,
                          &outlen, &done, err, sizeof err);
      if (!ok && other[0]) {
        standin::log_line("SSPI package '%s' not offered, '%s' is", r.package.c_str(), other);
        sspi_respond(s, 1, other, int(strlen(other)));
        continue;
      }
      if (!ok && !err[0]) snprintf(err, sizeof err, "Security package '%.60s' not accepted", r.package.c_str());
    } else {
      out = AllocateTokenBuffer(*pkg);
      ok = ProcessSecurityContext(*pkg, r.token.data(), int(r.token.size()), out, &outlen, &done, err, sizeof err);
    }
    if (!ok) {
      FreeTokenBuffer(out);
      standin::log_line("SSPI refused: %s", err);
      sspi_text(s, err);
      return false;
    }
    if (!done || outlen > 0) sspi_respond(s, 2, out, outlen);
    FreeTokenBuffer(out);
    if (done) return true;
  }
  sspi_text(s, "Too many rounds");
  return false;
}

void sspi_login(int s) {
  if (!LoadSSPI()) {
    standin::log_line("SSPI no provider");
    sspi_text(s, "SSPI not supported on daemon");
    return standin::end_conversation(s);
  }
  security_package* pkg = nullptr;
  bool accepted = sspi_exchange(s, &pkg);
  std::string command;
  if (accepted && !standin::recv_text(s, command, 1024)) accepted = false;
  std::string refusal;
  if (accepted) {
    if (!ImpersonateContext(pkg)) {
      refusal = "Commands run only for the daemon's own user here";
    } else {
      RevertContext(pkg);
      if (!standin::runnable(command)) refusal = "Cannot execute '" + command + "'";
    }
    standin::log_line("SSPI package '%s' command '%s': %s", SelectedSecurityPackage(pkg), command.c_str(),
                      refusal.empty() ? "accepted" : refusal.c_str());
  }
  CloseSecurityPackage(&pkg);
  UnloadSSPI();
  if (!accepted) return standin::end_conversation(s);
  sspi_text(s, refusal);
  if (!refusal.empty()) return standin::end_conversation(s);
  if (standin::run_on_connection(command, s, -1) < 0) standin::log_line("SSPI cannot start '%s'", command.c_str());
  close(s);
}

}  // namespace

int main(int argc, char** argv) {
  const int listener = standin::start_daemon("tolmlogind", argc, argv, users);
  if (listener < 0) return 2;
  BaseInitNoWin32ProcessAffinity();  // no registry: the processor affinity is left alone
  log_set_progname(argv[0], 2);      // the package layer's reports on standard error
  for (;;) {
    int s = standin::accept_client(listener);
    if (s < 0) continue;
    std::string tag;
    if (!standin::recv_text(s, tag, 16)) {
      standin::end_conversation(s);
      continue;
    }
    if (tag == "TolMLogin") {
      tl_login(s);
    } else if (tag == "TolMSSPI") {
      sspi_login(s);
    } else {
      standin::log_line("unknown request tag '%s'", tag.c_str());
      standin::end_conversation(s);
    }
  }
}
