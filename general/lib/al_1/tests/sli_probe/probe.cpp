// A library for the shared-library tests: one entry point that says it is there.
extern "C" __attribute__((visibility("default"))) int sli_probe_answer(void) { return 42; }
