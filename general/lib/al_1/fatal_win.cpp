// Window stations, desktops and the message window (this platform has no window
// system: the station calls report success, and the message window reaches only
// this process), the command-line splitter and string resources.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "install.h"
#include "log.h"
#include "resource.h"

namespace {

int current_pair = 0;  // 0 not yet known, 1 private, 2 interactive
tolm_msg_callback msg_callback = nullptr;
bool msg_window = false;

// The resource no_ipc_msg_window, or its environment variable while no table
// holds it.
bool msg_window_off() {
  char buf[32];
  if (al_getres_by_name_n("no_ipc_msg_window", buf, sizeof buf) == 1) return atoi(buf) != 0;
  const char* env = getvar("NO_IPC_MSG_WINDOW");
  return env && atoi(env) != 0;
}

}  // namespace

extern "C" int CreateTolmWinStation(void) { return 1; }

extern "C" int SwitchWinStation(int target) { return SwitchWinStationEx(target, 0); }

extern "C" int SwitchWinStationEx(int target, int quiet) {
  (void)quiet;
  if (!current_pair) current_pair = 2;  // a process starts on the interactive pair
  if (target == current_pair) return current_pair;
  if (target != 1 && target != 2) return 0;
  int before = current_pair;
  current_pair = target;
  return before;
}

extern "C" intptr_t CreateRodaZodWin(tolm_msg_callback callback) {
  if (msg_window_off()) return 0;
  msg_callback = callback;
  msg_window = true;
  return static_cast<intptr_t>(getpid());
}

extern "C" intptr_t SendTolmMessageToPid(uint32_t pid, uint32_t code, void* data, uint32_t size) {
  if (msg_window_off()) {
    log_mesg(__FILE__, __LINE__, "wutil", 0, "SendMessageToPid disabled by resource 'no_ipc_msg_window:1'\n");
    return -1;
  }
  int before = SwitchWinStation(1);
  if (!before) return -1;
  intptr_t answer;
  uint32_t self = static_cast<uint32_t>(getpid());
  if (pid != self || !msg_window) {
    log_mesg(__FILE__, __LINE__, "wutil", 0, "FindWindow() for process %d failed\n", static_cast<int>(pid));
    answer = -1;
  } else {
    answer = msg_callback ? msg_callback(self, code, data, size) : 0;
  }
  SwitchWinStation(before);
  return answer;
}

extern "C" void un_FillArgcArgv(const char* text, int* argc, char* buf, char** argv, int maxargs) {
  *argc = 0;
  if (maxargs < 1) {
    argv[0] = nullptr;
    return;
  }
  char exe[1024];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = '\0';
  size_t len = strnlen(exe, UN_ARG_SLOT - 1);  // the name, cut to its slot
  memcpy(buf, exe, len);
  buf[len] = '\0';
  argv[0] = buf;
  int count = 1;
  const char* p = text;
  while (p) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    // An argument beyond the last slot is read and dropped; one longer than its
    // slot is cut.
    char* slot = count < maxargs ? buf + count * UN_ARG_SLOT : nullptr;
    int len = 0;
    bool dq = false, sq = false;
    for (; *p && (dq || sq || (*p != ' ' && *p != '\t')); p++) {
      if (*p == '"' && !sq)
        dq = !dq;
      else if (*p == '\'' && !dq)
        sq = !sq;
      else if (slot && len < UN_ARG_SLOT - 1)
        slot[len++] = *p;
    }
    if (slot) {
      slot[len] = '\0';
      argv[count++] = slot;
    }
  }
  argv[count] = nullptr;
  *argc = count;
}

extern "C" int LoadStringFormat(void* module, uint32_t id, char* out, int outsize, ...) {
  (void)module;
  if (out && outsize > 0) snprintf(out, static_cast<size_t>(outsize), "RC string id %d not found", static_cast<int>(id));
  return 0;
}
