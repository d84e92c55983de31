// Another host for tests of remote starts: this machine under another name
// (localhost, 127.0.0.1, its host name), with an installation of its own in a
// temporary folder that holds the boot program of tools/ipcboot as bin/ipc_boot
// and bin/ipc_boot<release>, lib/ipc_info, lib/user/r, log/, and a users table
// for the login stand-ins of tools/logind (a file only its owner may read). The
// daemons are started by the test with the commands given here.
//
// Header only: a test program that includes it links the foundation library.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "install.h"
#include "scramble.h"
#include "testsupport.h"

namespace testsupport {

class OtherHost {
 public:
  // users: the users table, "user password" lines.
  explicit OtherHost(const std::string& users, const std::string& tag = "otherhost") : dir_(tag) {
    for (const char* d : {"bin", "lib/user/r", "log"}) dir_.mkdir(d);
    const std::string boot = build_dir() + "/tools/ipcboot/ipc_boot";
    if (symlink(boot.c_str(), (dir_ / "bin/ipc_boot").c_str()) != 0 ||
        symlink(boot.c_str(), (dir_ / ("bin/ipc_boot" + std::string(get_release()))).c_str()) != 0)
      ADD_FAILURE() << "cannot link the boot program into " << dir_.path();
    users_ = dir_.write("users", users, 0600);
  }

  const std::string& root() const { return dir_.path(); }
  const TempDir& dir() const { return dir_; }
  const std::string& users() const { return users_; }

  // Appends one line ("name transport path") to lib/ipc_info.
  void serve(const std::string& line) const {
    dir_.write("lib/ipc_info", dir_.read("lib/ipc_info") + line + "\n");
  }
  // The server programs of this build.
  static std::string program(const std::string& rel) { return build_dir() + "/tools/" + rel; }

  // The login daemon and the rexec server with this host's users table, their
  // request logs in log/; port 0 lets them take a free one. Each says
  // "<name> ready port <port>" when it listens.
  std::vector<std::string> daemon_command(int port = 0) const { return command("logind/tolmlogind", port); }
  std::vector<std::string> rexecd_command(int port = 0) const { return command("logind/rexecd", port); }
  // The port of a ready line of the daemon called name; 0 when it is not one.
  static int ready_port(const std::string& line, const std::string& name) {
    const std::string prefix = name + " ready port ";
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() == prefix.size()) return 0;
    return std::stoi(line.substr(prefix.size()));
  }

  // The line of the remote-info file that sends logins for host to this
  // installation: by the TL login at port with the scrambled password, or
  // (port 0) by rexec.
  std::string rtolm_line(const std::string& host, int port, const std::string& password) const {
    const std::string proto = port ? "TOLM:" + std::to_string(port) + "!" : "";
    return host + " " + proto + root() + " " + scrambled(password);
  }

  std::string log(const std::string& name) const { return dir_.read("log/" + name); }

  // The 32-character scrambled form of a password.
  static std::string scrambled(const std::string& plain) {
    char out[33] = "";
    if (tolm_encrypt(plain.c_str(), out) != 0) ADD_FAILURE() << "cannot scramble a password";
    return out;
  }

 private:
  std::vector<std::string> command(const std::string& rel, int port) const {
    const std::string name = rel.substr(rel.find('/') + 1);
    std::vector<std::string> argv = {program(rel), "--users", users_, "--log", dir_ / ("log/" + name + ".log")};
    if (port) {
      argv.push_back("--port");
      argv.push_back(std::to_string(port));
    }
    return argv;
  }

  TempDir dir_;
  std::string users_;
};

}  // namespace testsupport
