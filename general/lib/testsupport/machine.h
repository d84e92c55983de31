// The private machine of a test program, for its main (main.cpp), and helpers
// that the test support's own sources share.
#pragma once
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
// Removes a folder and everything in it, whatever its permissions (files.cpp).
void remove_tree(const std::string& path);
// This process's environment changed by env ("NAME=value" sets, "NAME"
// removes) (child.cpp).
std::vector<std::string> environment(const std::vector<std::string>& env);
// The strings' characters as the null-ended list execve takes; valid while v
// is unchanged (child.cpp).
std::vector<char*> pointers(std::vector<std::string>& v);

}  // namespace testsupport
