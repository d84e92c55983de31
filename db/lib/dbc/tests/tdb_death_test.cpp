// The default handler of a lost driver connection: logged, the emergency
// handlers run, status 1.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "fatal.h"
#include "tdb_death.h"
#include "testsupport.h"

namespace {

std::string marker_path;

void write_marker(intptr_t arg) {
  if (FILE* f = fopen(marker_path.c_str(), "a")) {
    fprintf(f, "handler %d\n", int(arg));
    fclose(f);
  }
}

TEST(ServerDeath, RunsTheEmergencyHandlersAndEndsWithStatusOne) {
  testsupport::TempInstall inst("death", {"lib", "log"});
  marker_path = inst / "marker";
  testsupport::OutputCapture err;
  testsupport::Child c;
  ASSERT_TRUE(c.fork_run([] {
    add_emergency(write_marker, 7);
    tdb_default_server_death(nullptr, nullptr);
    return 0;  // not reached
  }));
  EXPECT_EQ(c.wait(), 1);
  err.text();
  EXPECT_EQ(testsupport::read_file(marker_path), "handler 7\n");
}

}  // namespace
