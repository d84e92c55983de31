// The stand-in driver's core (dbdriver.cpp), shared by its program and its
// in-process library.
#pragma once

#include "ipc.h"

namespace dbdriver {

// A request that cannot be parsed (logged as BAD).
struct Malformed {};

// Reads the switches (when DBDRIVER_TARGET is unset or occurs in name) and opens
// the log of DBDRIVER_LOG.
void start_log_and_switches(const char* name);
// The status of the switch "exit=S", or -1.
int exit_before_connecting();
// Serves the connection of pair from now on: the dictionary, the START line.
void begin(ipc_stream_pair pair);
// The program form, after begin: an emergency handler closes the file (a lost
// connection and a crash end the process through the emergency handlers);
// SIGTERM, SIGHUP and SIGINT end the driver the way a lost client does, and
// then by that signal (one ignored at the start stays ignored); a file-size
// limit (switch fsize) makes writes fail instead of ending the process.
void as_program();
// Every end: what no commit ended is rolled back, every statement finalized,
// every connection closed (no write-ahead log outlives it).
void end();
// Reads and answers one request: -1 to go on, 0 at the end of data or after
// "drop after request k". Throws Malformed.
int answer_one();

}  // namespace dbdriver
