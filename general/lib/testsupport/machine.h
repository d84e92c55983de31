// The private machine of a test program, for its main (main.cpp), and helpers
// that the test support's own sources share.
#pragma once
#include <signal.h>

#include <string>
#include <vector>

namespace testsupport {

// Makes the private folder and points TOLM_SYSTEM_DIR, TOLM_REGISTRY_DIR and
// TOLM_PERF_DATA into it (children inherit them).
void set_up_machine();
// Removes the shared-memory objects and semaphores named after the folders this
// process made that are gone, and after its machine; their names.
std::vector<std::string> remove_leftovers();
// Removes the private folder.
void tear_down_machine();
// The environment variable that names the machine a process inherits.
const char* machine_variable();
// A file this process made, for its janitor to remove when the process is
// gone, if it is still that file.
void own_file(const std::string& path);
// While it lives, the signals that end a program (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) wait: what is made in that time is told to the janitor before one
// can end the program.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t old_;
};
// Removes a folder and everything in it, whatever its permissions (files.cpp).
void remove_tree(const std::string& path);
// This process's environment changed by env ("NAME=value" sets, "NAME"
// removes) (child.cpp).
std::vector<std::string> environment(const std::vector<std::string>& env);
// The strings' characters as the null-ended list execve takes; valid while v
// is unchanged (child.cpp).
std::vector<char*> pointers(std::vector<std::string>& v);

}  // namespace testsupport
