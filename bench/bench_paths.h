// Folders and programs of this build that the benchmarks use, defined in a
// source that CMake writes (lanmor_test_paths), so that the benchmarks' own
// objects name no folder of the checkout.
#pragma once

extern const char LANMOR_BINARY_DIR[];
extern const char LANMOR_TESTDATA[];
extern const char LANMOR_PROGRAM[];
extern const char COMPRESS_DRIVER[];
