// The dictionary of the test installation, for tests that compile statements.
#pragma once
#include <stdlib.h>
#include <string.h>

#include "qpd.h"
#include "testsupport.h"
#include "user.h"

inline void use_test_dictionary() {
  setenv("TSE", testsupport::test_install().c_str(), 1);
  unsetenv("TSE_REM");
  strcpy(user_info.pacc, "b61");
  user_info.language = '2';
  init_local_dd();
  // Loaded up front, so that each table's incoming references are linked.
  for (const char* t : {"tqcqa001", "tqcqa002", "tqcqa003", "tqcqa004"}) ddtable(t);
}
