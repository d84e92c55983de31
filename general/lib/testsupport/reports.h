// Collects the texts of the log reports made while it lives (through the log
// hook). Header only: the test programs that use it link the foundation.
#pragma once
#include <string>
#include <vector>

#include "log.h"

namespace testsupport {

class Reports {
 public:
  Reports() {
    texts().clear();
    log_set_log_hook([](const char* t) { texts().push_back(t); });
  }
  ~Reports() { log_set_log_hook(nullptr); }
  const std::vector<std::string>& all() const { return texts(); }
  size_t count() const { return texts().size(); }
  // True when a report contains part.
  bool has(const std::string& part) const {
    for (const auto& t : texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  std::string joined() const {
    std::string s;
    for (const auto& t : texts()) s += t + "\n";
    return s;
  }

 private:
  static std::vector<std::string>& texts() {
    static std::vector<std::string> v;
    return v;
  }
};

}  // namespace testsupport
