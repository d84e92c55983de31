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
//   tolmlogind --users FILE [--log FILE] [--port N] [--clients N] [--deadline SECONDS]
//
// Prints "tolmlogind ready port <port>" when it listens and serves until it is
// killed: each conversation in a process of its own, at most --clients (32) at
// once (one more is closed unanswered), each within --deadline (20) seconds
// from its connection to the command's start. The request log (--log) holds a
// line per conversation, never a password.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "daemon_util.h"
#include "fatal.h"
#include "install.h"
#include "log.h"
#include "login.h"
#include "login_request.h"
#include "sspi.h"

namespace {

std::map<std::string, std::string> users;

// --- the TL messages, written here (read in login_request.cpp) ---

void put_u16(std::string& out, int v) {
  out += char((v >> 8) & 0xFF);
  out += char(v & 0xFF);
}

void respond(int s, int status, const std::string& message) {
  // The block's length is 16 bits: a longer message (one that quotes a long
  // command) is cut to fit it.
  const size_t n = message.size() < 0xFFFF - 3 ? message.size() : 0xFFFF - 3;
  std::string b;
  put_u16(b, 1);
  put_u16(b, int(n + 3));
  put_u16(b, status);
  b.append(message.data(), n).append(1, '\0');
  standin::send_exact(s, b.data(), b.size());
}

void tl_login(int s) {
  logind::TlRequest r;
  switch (logind::read_tl_request(s, r)) {
    case logind::TlRead::lost:
      return standin::end_conversation(s);
    case logind::TlRead::version:
      standin::log_line("TL protocol version %d refused", r.version);
      respond(s, 5, "Protocol version " + std::to_string(r.version) + " not supported");
      return standin::end_conversation(s);
    case logind::TlRead::malformed:
      standin::log_line("TL malformed request of %d bytes", r.length);
      respond(s, 5, "Malformed request");
      return standin::end_conversation(s);
    case logind::TlRead::ok:
      break;
  }
  char user[TL_CRYPT_BUFFER], password[TL_CRYPT_BUFFER];
  const bool readable = logind::read_credentials(r, user, password);
  int status = 0;
  std::string message;
  if (!readable) {
    status = 5;
    message = "Cannot read user and password of crypt method " + std::to_string(r.method);
  } else if (!standin::check_password(users, user, password)) {
    status = 3;
    message = "Login incorrect";
  } else if (r.action != 0 && r.action != 1) {
    status = 5;
    message = "Unknown action " + std::to_string(r.action);
  } else if (r.action == 1 && !standin::runnable(r.command)) {
    status = 5;
    message = "Cannot execute '" + r.command + "'";
  }
  memset(password, 0, sizeof password);
  standin::log_line("TL user '%s' method %d action %d release '%s' command '%s': status %d", user, r.method,
                    r.action, r.release.c_str(), r.command.c_str(), status);
  respond(s, status, message);
  if (status == 0 && r.action == 1) {
    if (standin::run_on_connection(r.command, s, -1) < 0)
      standin::log_line("TL cannot start '%s'", r.command.c_str());
    close(s);
    return;
  }
  standin::end_conversation(s);
}

// --- the integrated login ---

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
    logind::SspiRequest r;
    if (!logind::read_sspi_request(s, r)) return false;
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

void converse(int s) {
  std::string tag;
  if (!logind::read_tag(s, tag)) return standin::end_conversation(s);
  if (tag == "TolMLogin") return tl_login(s);
  if (tag == "TolMSSPI") return sspi_login(s);
  standin::log_line("unknown request tag '%s'", tag.c_str());
  standin::end_conversation(s);
}

// One connection too many: closed unanswered (the answer would depend on the
// tag, which is not read).
void too_many(int s) { close(s); }

}  // namespace

int main(int argc, char** argv) {
  al_end_uncaught_exceptions();  // an exception that nothing catches ends as a fatal condition
  standin::limits lim;
  const int listener = standin::start_daemon("tolmlogind", argc, argv, users, lim);
  if (listener < 0) return 2;
  BaseInitNoWin32ProcessAffinity();  // no registry: the processor affinity is left alone
  log_set_progname(argv[0], 2);      // the package layer's reports on standard error
  standin::serve_connections(listener, lim, converse, too_many);
}
