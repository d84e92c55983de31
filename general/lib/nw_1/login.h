// Network and IPC: the remote logins through which a server on another host is
// started: the TL login at the login daemon of that host, its integrated
// variant (sspi.h) and BSD rexec; the wire primitives and message blocks of the
// TL protocol (both sides), the daemon port rules and the crypt methods with
// which user and password travel.
//
// TL wire conventions: integers unsigned big-endian, 16 bits unless stated;
// strings with their terminating NUL; no padding.
#pragma once
#include <stdint.h>

#include "scramble.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { TL_RECV_BUFFER = 512, TL_CRYPT_BUFFER = 2048 };

// One login conversation, held by the caller and zero-filled before use.
typedef struct tl_connection {
  int socket;
  uint8_t buffer[TL_RECV_BUFFER];  // received bytes not yet consumed
  uint8_t* position;               // next unconsumed byte (NULL: the buffer's start)
  int32_t buffered;                // unconsumed bytes from position on
  int32_t time_limit;              // seconds per send or receive; 0 or less: none (without a deadline,
                                   // a send that runs out of it closes the socket, which becomes -1)
  int64_t deadline;                // end of the whole conversation, milliseconds of the monotonic clock; 0: none
} tl_connection;

// Daemon kinds.
enum { TL_KIND_LOGIN = 2, TL_KIND_SSPI = 3, TL_KIND_ASM = 4 };

// TL login at the login daemon of host (port 0: by DetermineDaemonPort). Action
// 0 checks the login and returns 0; action 1 keeps the connection for command
// and returns its socket. Failure: -1 with *status (7 communication failure,
// else the daemon's status) and the error text (at most errsize - 1 characters);
// the network error is 2 for a refused login (status 3), else 3. The whole
// conversation has the attach time limit (IPC_ATTACH_TIMEOUT); a daemon slower
// than that is a communication failure.
int TolmLogin(const char* host, int port, const char* user, const char* password, int action, const char* command,
              int* status, char* errbuf, int errsize);

// BSD rexec of command at host (port in network order; *host may be replaced by
// the host's official short name). With errsock, a second connection for the
// command's error output is accepted into *errsock. The socket, or -1 with the
// network error set (2 refused, 3 communication failure, else 1). The whole
// conversation has the attach time limit (IPC_ATTACH_TIMEOUT); a server slower
// than that is a communication failure.
int TolmRexec(char** host, int port, const char* user, const char* password, const char* command, int* errsock);

// The port of a daemon kind: port when above 0; else (outside the client mode
// and for kinds other than 4) what GetDaemonPortFromRegistry of
// <generic directory>/bin/rexeccfg.so answers when above 0; else the port of the
// service GetServiceName(kind) over tcp; else 7150 (kinds 2, 3), 7250 (kind 4)
// or 512.
int DetermineDaemonPort(int kind, int port);
// "TolmASM" for kind 4, else "TolmLogin".
const char* GetServiceName(int kind);

// Wire primitives: 0, or -1 (reported under "TolmLogin", network error 3).
// With a deadline, each waits only for what is left of it.
int SendBytes(tl_connection* c, const void* buf, int n);
int RecvBytes(tl_connection* c, void* buf, int n);
int DiscardBytes(tl_connection* c, int n);
int SendShort(tl_connection* c, int value);
int RecvShort(tl_connection* c, int* value);
int SendInt(tl_connection* c, int32_t value);
int RecvInt(tl_connection* c, int32_t* value);
int SendString(tl_connection* c, const char* text);
// A text with its NUL into buf; -1 also when the NUL does not come within size
// bytes.
int RecvString(tl_connection* c, char* buf, int size);
int SendRequestTag(tl_connection* c, const char* tag);
int RecvRequestTag(tl_connection* c, char* buf, int size);

// The TL request: tag "TolMLogin", version 1, length, crypt method 1, user and
// password scrambled, action, command and this installation's release.
int SendTLRequestBlock(tl_connection* c, const char* user, const char* password, int action, const char* command);
// Daemon side, after the tag: the request with user and password decrypted by
// the method it names.
int RecvTLRequestBlock(tl_connection* c, char* user, int usersize, char* password, int passwordsize, int* action,
                       char* command, int commandsize, char* release, int releasesize);
// Daemon side: version 1, length, status and message.
int SendTLResponseBlock(tl_connection* c, int status, const char* message);
int RecvTLResponseBlock(tl_connection* c, int* status, char* message, int size);

// Integrated-login messages. A request (after the tag "TolMSSPI"): package name,
// token length, token. A response: code, length, bytes (code 0 a text, 1 another
// package's name, 2 a token). Lengths are below 32768. A received token is a
// freeable block with a zero byte behind its bytes (FreeSSPIToken).
int SendSSPIRequest(tl_connection* c, const char* package, const void* token, int length);
int RecvSSPIRequest(tl_connection* c, char* package, int packagesize, char** token, int* length);
int SendSSPIResponse(tl_connection* c, int code, const void* token, int length);
int RecvSSPIResponse(tl_connection* c, int* code, char** token, int* length);
void FreeSSPIToken(char* token);

// Crypt methods: 1 the password scrambler, 2 every byte plus one, 3 the block
// cipher under the method-3 key (setting TOLM_LOGIN_KEY, 64 hexadecimal digits,
// read once). Each function takes input, output and output size: 1 done, 0
// failed.
typedef int (*tl_crypt_fn)(const char* in, char* out, int size);
typedef struct tl_crypt_method {
  int number;
  tl_crypt_fn encrypt;
  tl_crypt_fn decrypt;
} tl_crypt_method;
// The method's row, or NULL ("Unknown crypt-method %d" under "GetCryptMethod").
const tl_crypt_method* GetCryptMethod(int number);
// 1 done, 0 failed (also for an unknown method).
int TLEncrypt(const char* in, char* out, int size, int method);
int TLDecrypt(const char* in, char* out, int size, int method);

#ifdef __cplusplus
}
#endif
