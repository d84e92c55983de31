// What the two login stand-ins of this folder (the login daemon and the rexec
// server) have in common: their users table, a loopback listener with its
// ready line, conversations served side by side in processes of their own,
// each within a deadline, reads and writes bounded by it, the request log and
// running the command a login asks for on the connection.
#pragma once
#include <stdint.h>

#include <map>
#include <string>

namespace standin {

// Users and passwords, one "user password" line each ('#' starts a comment):
// the password is the rest of the line. The file must be a regular file of this
// process's user, closed to group and others. false (reported on stderr) when
// it is not, or cannot be read.
bool load_users(const std::string& path, std::map<std::string, std::string>& users);
// True when user is in the table with that password (compared in fixed time).
bool check_password(const std::map<std::string, std::string>& users, const std::string& user,
                    const std::string& password);

// How many conversations run at once, and how long each may take.
struct limits {
  int clients = 32;  // conversations at once; a connection beyond them is refused
  int seconds = 20;  // the whole of a conversation, up to the command it runs
};

// The start of a daemon called name: the options "--users FILE [--log FILE]
// [--port N] [--clients N] [--deadline SECONDS]", the users table, the request
// log, then a socket listening on 127.0.0.1 at the port (0: a free one),
// announced as "<name> ready port <port>" on standard output. The listener, or
// -1 (reported on stderr; the caller ends with status 2).
int start_daemon(const char* name, int argc, char** argv, std::map<std::string, std::string>& users,
                 limits& lim);

// Serves every connection of the listener in a process of its own, which runs
// serve(s) within the deadline of lim.seconds and ends (it also ends when the
// daemon does). While lim.clients conversations run, a new connection gets
// refuse(s) in the daemon itself instead. Never returns.
[[noreturn]] void serve_connections(int listener, const limits& lim, void (*serve)(int s), void (*refuse)(int s));

// The deadline of this process's conversation: seconds from now (0: none).
void set_deadline(int seconds);
// Milliseconds left until the deadline (at least 0); -1 when there is none.
int64_t time_left();

// Reads exactly n bytes: false at end of data, on error or when the deadline
// passes.
bool recv_exact(int s, void* buf, size_t n);
// A text up to its NUL of at most max bytes: false when it is longer.
bool recv_text(int s, std::string& out, size_t max);
bool send_exact(int s, const void* buf, size_t n);
// Ends a conversation: no more sending, what the peer still sends is read and
// dropped (for at most 2 seconds), then the socket is closed, so that the
// peer reads the last answer before it sees the end.
void end_conversation(int s);

// Appends one line to the request log (the file of set_log_file, if any).
void set_log_file(const char* path);
void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A command the daemon may run: an absolute path of an executable file.
bool runnable(const std::string& command);
// Runs command as a program (no shell, no arguments) with standard input and
// output on the connection s and standard error on err (the daemon's own when
// err < 0). The pid, or -1. Ended children are reaped by the system.
int run_on_connection(const std::string& command, int s, int err);

}  // namespace standin
