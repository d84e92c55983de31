// TL login protocol: the wire primitives of a login conversation, the request
// and response blocks of both sides, the integrated-login messages, the crypt
// methods and the daemon port rules.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "blockcipher.h"
#include "hal_dl.h"
#include "install.h"
#include "ipc.h"
#include "ipc_int.h"
#include "log.h"
#include "login.h"
#include "mal.h"
#include "registry.h"
#include "sock.h"

namespace {

constexpr int kVersion = 1;
constexpr const char* kLoginTag = "TolMLogin";
constexpr int kMaxToken = 32767;

// Overwrites a buffer that held a secret, in a way the compiler keeps.
void wipe(void* p, size_t n) {
  volatile unsigned char* v = static_cast<unsigned char*>(p);
  while (n--) *v++ = 0;
}

const char* limit_words(bool timed_out) { return timed_out ? "operation timed out" : "no timeout"; }

// The end of the wait for the next send or receive: the conversation's
// deadline, or the time limit of one operation when that ends first; 0: none.
int64_t wait_end(const tl_connection* c) {
  int64_t end = c->deadline;
  if (end > 0 && c->time_limit > 0) {
    const int64_t one = nw::now_ms() + c->time_limit * 1000LL;
    if (one < end) end = one;
  }
  return end;
}

// Waits until s is ready for events, at most until end: false when the time
// ran out (errno ETIMEDOUT) or the wait failed.
bool ready_before(int s, short events, int64_t end) {
  for (;;) {
    const long long left = end - nw::now_ms();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    struct pollfd p = {s, events, 0};
    const int n = poll(&p, 1, int(left < 0x7fffffff ? left : 0x7fffffff));
    if (n > 0) return true;
    if (n == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

// Receives more bytes behind the buffered ones: at most wanted, and at most the
// room of the buffer. 0, or -1 (reported).
int tl_fill(tl_connection* c, int wanted) {
  if (!c->position) c->position = c->buffer;
  if (c->buffered > 0 && c->position != c->buffer) memmove(c->buffer, c->position, size_t(c->buffered));
  if (c->buffered < 0) c->buffered = 0;
  c->position = c->buffer;
  int room = TL_RECV_BUFFER - c->buffered;
  int n = wanted < room ? wanted : room;
  if (n <= 0) n = 1;
  int timed_out = 0;
  ssize_t r;
  if (const int64_t end = wait_end(c)) {
    r = -1;
    if (ready_before(c->socket, POLLIN, end)) {
      do r = recv(c->socket, c->buffer + c->buffered, size_t(n), 0);
      while (r < 0 && errno == EINTR);
      if (r == 0) errno = 0;
    } else {
      timed_out = errno == ETIMEDOUT;
    }
  } else if (c->time_limit > 0) {
    r = SockRecv(c->socket, c->buffer + c->buffered, n, c->time_limit, &timed_out, 0);
  } else {
    do r = recv(c->socket, c->buffer + c->buffered, size_t(n), 0);
    while (r < 0 && errno == EINTR);
    if (r == 0) errno = 0;
  }
  if (r <= 0) {
    log_mesg(__FILE__, __LINE__, "TolmLogin", 0, "recv() failed, %s (%d)", limit_words(timed_out != 0), errno);
    nw_seterror(3);
    c->buffered = 0;
    return -1;
  }
  c->buffered += int32_t(r);
  return 0;
}

// Hands out n buffered bytes (n <= buffered) into out, or drops them.
void take(tl_connection* c, void* out, int n) {
  if (out) memcpy(out, c->position, size_t(n));
  c->position += n;
  c->buffered -= n;
}

// A text with its NUL into buf (size bytes). A refill asks for the room left
// in buf, but for no byte beyond the first within bytes from here, where the
// text's block ends. 0, or -1 (also when the NUL does not come within size).
int recv_text_within(tl_connection* c, char* buf, int size, int within) {
  if (!c || !buf || size <= 0) return -1;
  for (int n = 0; n < size; ++n) {
    const int wanted = within - n < size - n ? within - n : size - n;
    if (c->buffered <= 0 && tl_fill(c, wanted > 0 ? wanted : 1) < 0) {
      buf[n] = '\0';
      return -1;
    }
    take(c, buf + n, 1);
    if (buf[n] == '\0') return 0;
  }
  buf[size - 1] = '\0';  // no NUL within size bytes
  return -1;
}

int tl_send_all(tl_connection* c, const void* buf, int n) {
  const auto* p = static_cast<const char*>(buf);
  int sent = 0;
  while (sent < n) {
    int timed_out = 0;
    ssize_t r;
    if (const int64_t end = wait_end(c)) {
      r = -1;
      if (ready_before(c->socket, POLLOUT, end)) {
        r = send(c->socket, p + sent, size_t(n - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      } else {
        timed_out = errno == ETIMEDOUT;
      }
    } else if (c->time_limit > 0) {
      r = SockSend(c->socket, p + sent, n - sent, c->time_limit, &timed_out);
      // Running out of the time closed the socket: the conversation has none
      // now, and its owner's close must not meet a descriptor made since.
      if (r < 0 && timed_out) c->socket = -1;
    } else {
      do r = send(c->socket, p + sent, size_t(n - sent), MSG_NOSIGNAL);
      while (r < 0 && errno == EINTR);
    }
    if (r <= 0) {
      log_mesg(__FILE__, __LINE__, "TolmLogin", 0, "send() failed, %s (%d)", limit_words(timed_out != 0), errno);
      nw_seterror(3);
      return -1;
    }
    sent += int(r);
  }
  return 0;
}

// A message block being built, sent with one write.
struct block {
  std::string bytes;
  void u16(int v) {
    bytes += char((v >> 8) & 0xFF);
    bytes += char(v & 0xFF);
  }
  void text(const char* s) { bytes.append(s, strlen(s) + 1); }
  ~block() { wipe(bytes.data(), bytes.size()); }
};

int recv_u16(tl_connection* c, int* v) { return RecvShort(c, v); }

// A received token of length bytes with a zero byte behind; NULL for a negative
// length (before anything is allocated) or a failed receive.
char* recv_token(tl_connection* c, int length) {
  if (length < 0) return nullptr;
  auto* t = static_cast<char*>(mal_allocater(length + 1, MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr));
  if (RecvBytes(c, t, length) < 0) {
    mal_free(t);
    return nullptr;
  }
  return t;
}

// --- crypt methods ---

int scramble_encrypt(const char* in, char* out, int size) {
  if (size < 33) return 0;  // the form and its NUL
  return tolm_encrypt(in, out) == 0 ? 1 : 0;
}

int scramble_decrypt(const char* in, char* out, int size) {
  if (size < 32) return 0;  // at most 31 characters and a NUL
  al_decrypt(in, out);
  return 1;
}

int shift_crypt(const char* in, char* out, int size, int by) {
  const size_t n = strlen(in);
  if (size <= 0 || n + 1 > size_t(size)) return 0;
  for (size_t i = 0; i < n; ++i) out[i] = char((static_cast<unsigned char>(in[i]) + by) & 0xFF);
  out[n] = '\0';
  return 1;
}

int shift_encrypt(const char* in, char* out, int size) { return shift_crypt(in, out, size, 1); }
int shift_decrypt(const char* in, char* out, int size) { return shift_crypt(in, out, size, -1); }

// The method-3 key: the setting TOLM_LOGIN_KEY, else the four pieces joined.
const char* method3_key() {
  static char key[65];
  static bool made = false;
  if (!made) {
    made = true;
    const char* set = getvar("TOLM_LOGIN_KEY");
    if (set && *set) {
      // Anything but 64 characters fails every method-3 call (the cipher checks).
      snprintf(key, sizeof key, "%.64s", set);
      if (strlen(set) != 64) key[0] = '\0';
    } else {
      static const char* const pieces[4] = {"1568F40532DEF16D", "88A4CFCF1BF10BF9", "A5D9B066A9F2B368",
                                            "8ADAE0FDE8984854"};
      static constexpr int order[4] = {1, 3, 0, 2};
      key[0] = '\0';
      for (int i : order) strcat(key, pieces[i]);
    }
  }
  return key;
}

int cipher_encrypt(const char* in, char* out, int size) {
  return BlockCipherEncrypt(in, out, size, method3_key()) >= 0 ? 1 : 0;
}
int cipher_decrypt(const char* in, char* out, int size) {
  return BlockCipherDecrypt(in, out, size, method3_key()) >= 0 ? 1 : 0;
}

constexpr tl_crypt_method kMethods[] = {
    {1, scramble_encrypt, scramble_decrypt},
    {2, shift_encrypt, shift_decrypt},
    {3, cipher_encrypt, cipher_decrypt},
    {0, nullptr, nullptr},
};

}  // namespace

extern "C" {

// --- primitives ---

int SendBytes(tl_connection* c, const void* buf, int n) {
  if (!c || n < 0 || (n > 0 && !buf)) return -1;
  return tl_send_all(c, buf, n);
}

int RecvBytes(tl_connection* c, void* buf, int n) {
  if (!c || n < 0) return -1;
  auto* out = static_cast<char*>(buf);
  while (n > 0) {
    if (c->buffered <= 0 && tl_fill(c, n) < 0) return -1;
    const int k = c->buffered < n ? c->buffered : n;
    take(c, out, k);
    if (out) out += k;
    n -= k;
  }
  return 0;
}

int DiscardBytes(tl_connection* c, int n) { return RecvBytes(c, nullptr, n); }

int SendShort(tl_connection* c, int value) {
  const unsigned char b[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  return SendBytes(c, b, 2);
}

int SendInt(tl_connection* c, int32_t value) {
  const uint32_t v = uint32_t(value);
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  return SendBytes(c, b, 4);
}

int RecvShort(tl_connection* c, int* value) {
  if (!c) return -1;
  while (c->buffered < 2)
    if (tl_fill(c, 2 - (c->buffered > 0 ? c->buffered : 0)) < 0) return -1;
  unsigned char b[2];
  take(c, b, 2);
  if (value) *value = b[0] << 8 | b[1];
  return 0;
}

int RecvInt(tl_connection* c, int32_t* value) {
  if (!c) return -1;
  while (c->buffered < 4)
    if (tl_fill(c, 4 - (c->buffered > 0 ? c->buffered : 0)) < 0) return -1;
  unsigned char b[4];
  take(c, b, 4);
  if (value) *value = int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
  return 0;
}

int SendString(tl_connection* c, const char* text) {
  if (!text) return -1;
  return SendBytes(c, text, int(strlen(text) + 1));
}

int RecvString(tl_connection* c, char* buf, int size) { return recv_text_within(c, buf, size, size); }

int SendRequestTag(tl_connection* c, const char* tag) { return SendString(c, tag); }
int RecvRequestTag(tl_connection* c, char* buf, int size) { return RecvString(c, buf, size); }

// --- TL blocks ---

int SendTLRequestBlock(tl_connection* c, const char* user, const char* password, int action, const char* command) {
  char u[TL_CRYPT_BUFFER], p[TL_CRYPT_BUFFER];
  const bool ok = TLEncrypt(user ? user : "", u, sizeof u, 1) && TLEncrypt(password ? password : "", p, sizeof p, 1);
  if (!ok) {
    wipe(p, sizeof p);
    log_mesg(__FILE__, __LINE__, "TolmLogin", 0, "Encryption failure");
    return -1;
  }
  const char* release = get_release();
  const size_t length = strlen(u) + strlen(p) + strlen(command ? command : "") + strlen(release) + 8;
  if (length > 0xFFFF) {
    wipe(p, sizeof p);
    log_mesg(__FILE__, __LINE__, "TolmLogin", 0, "Request block too long (%zu bytes)", length);
    return -1;
  }
  block b;
  b.text(kLoginTag);
  b.u16(kVersion);
  b.u16(int(length));
  b.u16(1);
  b.text(u);
  b.text(p);
  wipe(p, sizeof p);
  b.u16(action);
  b.text(command ? command : "");
  b.text(release);
  return SendBytes(c, b.bytes.data(), int(b.bytes.size()));
}

int RecvTLRequestBlock(tl_connection* c, char* user, int usersize, char* password, int passwordsize, int* action,
                       char* command, int commandsize, char* release, int releasesize) {
  int version = 0, length = 0, method = 0, act = 0;
  if (recv_u16(c, &version) < 0 || recv_u16(c, &length) < 0) return -1;
  if (version != kVersion) {
    log_mesg(__FILE__, __LINE__, "TolmLogin", 0, "Protocol mismatch (client: %d, daemon %d)", version, kVersion);
    DiscardBytes(c, length);
    return -1;
  }
  char u[TL_CRYPT_BUFFER], p[TL_CRYPT_BUFFER];
  int rc = -1;
  if (recv_u16(c, &method) == 0 && RecvString(c, u, sizeof u) == 0 && RecvString(c, p, sizeof p) == 0 &&
      recv_u16(c, &act) == 0 && RecvString(c, command, commandsize) == 0 &&
      RecvString(c, release, releasesize) == 0 && TLDecrypt(u, user, usersize, method) &&
      TLDecrypt(p, password, passwordsize, method)) {
    if (action) *action = act;
    rc = 0;
  }
  wipe(p, sizeof p);
  return rc;
}

int SendTLResponseBlock(tl_connection* c, int status, const char* message) {
  if (!message) message = "";
  const size_t length = strlen(message) + 3;
  if (length > 0xFFFF) return -1;
  block b;
  b.u16(kVersion);
  b.u16(int(length));
  b.u16(status);
  b.text(message);
  return SendBytes(c, b.bytes.data(), int(b.bytes.size()));
}

int RecvTLResponseBlock(tl_connection* c, int* status, char* message, int size) {
  int version = 0, length = 0, st = 0;
  if (recv_u16(c, &version) < 0 || recv_u16(c, &length) < 0) return -1;
  if (version != kVersion) {
    log_mesg(__FILE__, __LINE__, "TolmLogin", 0, "Protocol mismatch (client: %d, daemon %d)", kVersion, version);
    DiscardBytes(c, length);
    return -1;
  }
  // The message is read up to the block's end and not beyond: with action 1
  // the connection goes on, and what the command sends behind the block stays
  // in the socket for the caller.
  if (recv_u16(c, &st) < 0 || recv_text_within(c, message, size, length - 2) < 0) return -1;
  if (status) *status = st;
  return 0;
}

// --- integrated-login messages ---

int SendSSPIRequest(tl_connection* c, const char* package, const void* token, int length) {
  if (!package || length < 0 || length > kMaxToken || (length > 0 && !token)) return -1;
  block b;
  b.text(package);
  b.u16(length);
  b.bytes.append(static_cast<const char*>(token), size_t(length));
  return SendBytes(c, b.bytes.data(), int(b.bytes.size()));
}

int RecvSSPIRequest(tl_connection* c, char* package, int packagesize, char** token, int* length) {
  int raw = 0;
  if (!token || !length) return -1;
  *token = nullptr;
  if (RecvString(c, package, packagesize) < 0 || recv_u16(c, &raw) < 0) return -1;
  const int n = int16_t(uint16_t(raw));
  if (!(*token = recv_token(c, n))) return -1;
  *length = n;
  return 0;
}

int SendSSPIResponse(tl_connection* c, int code, const void* token, int length) {
  if (length < 0 || length > kMaxToken || (length > 0 && !token)) return -1;
  block b;
  b.u16(code);
  b.u16(length);
  b.bytes.append(static_cast<const char*>(token), size_t(length));
  return SendBytes(c, b.bytes.data(), int(b.bytes.size()));
}

int RecvSSPIResponse(tl_connection* c, int* code, char** token, int* length) {
  int k = 0, raw = 0;
  if (!code || !token || !length) return -1;
  *token = nullptr;
  if (recv_u16(c, &k) < 0 || recv_u16(c, &raw) < 0) return -1;
  const int n = int16_t(uint16_t(raw));
  if (!(*token = recv_token(c, n))) return -1;
  *code = k;
  *length = n;
  return 0;
}

void FreeSSPIToken(char* token) {
  if (token) mal_free(token);
}

// --- crypt methods ---

const tl_crypt_method* GetCryptMethod(int number) {
  for (const tl_crypt_method* m = kMethods; m->number != 0; ++m)
    if (m->number == number) return m;
  log_mesg(__FILE__, __LINE__, "GetCryptMethod", 0, "Unknown crypt-method %d", number);
  return nullptr;
}

int TLEncrypt(const char* in, char* out, int size, int method) {
  const tl_crypt_method* m = GetCryptMethod(method);
  return m && in && out ? m->encrypt(in, out, size) : 0;
}

int TLDecrypt(const char* in, char* out, int size, int method) {
  const tl_crypt_method* m = GetCryptMethod(method);
  return m && in && out ? m->decrypt(in, out, size) : 0;
}

// --- daemon ports ---

const char* GetServiceName(int kind) { return kind == TL_KIND_ASM ? "TolmASM" : "TolmLogin"; }

int DetermineDaemonPort(int kind, int port) {
  if (port > 0) return port;
  if (!BaseIsTW() && kind != TL_KIND_ASM) {
    char dir[1024];
    if (GetGenericTolmDirectory(dir, sizeof dir - 20, nullptr, 0)) {
      strcat(dir, "/bin/rexeccfg.so");
      // Only a regular file is loaded, the one opened here: the loader would
      // wait for ever for a writer of a FIFO of that name.
      const int fd = open(dir, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      struct stat st;
      if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char opened[32];
        snprintf(opened, sizeof opened, "/proc/self/fd/%d", fd);
        if (void* lib = HAL_dlopen(opened)) {
          int found = 0;
          if (void* fn = HAL_dlsym(lib, "GetDaemonPortFromRegistry")) found = reinterpret_cast<int (*)(void)>(fn)();
          HAL_dlclose(lib);
          if (found > 0) {
            close(fd);
            return found;
          }
        }
      }
      if (fd >= 0) close(fd);
    }
  }
  if (const struct servent* se = cached_getservbyname(GetServiceName(kind), "tcp")) return ntohs(uint16_t(se->s_port));
  switch (kind) {
    case TL_KIND_LOGIN:
    case TL_KIND_SSPI:
      return 7150;
    case TL_KIND_ASM:
      return 7250;
    default:
      return 512;
  }
}

}  // extern "C"
