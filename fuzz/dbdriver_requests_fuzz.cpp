// The stand-in driver's request parsers (tools/dbdriver): any bytes after a
// request code are parsed to the request's end or refused as malformed, without
// reading or writing out of bounds; answers go to a byte array.
#define DBDRIVER_FUZZ 1
#include "../tools/dbdriver/dbdriver.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    setenv("TSE", "/nonexistent-installation", 1);
    init_local_dd();
    parse_switches();  // none are set: every request takes its plain path
    started = true;
  }
  if (size == 0 || size > 1 << 16) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  in = sopenFixedByteArray(bytes.data(), int32_t(bytes.size()), "r");
  out = sopenVariableByteArray("w", 4096, 0);
  if (in && out) {
    try {
      serve(data[0] % 16);
    } catch (const Malformed&) {
    }
  }
  if (in) sclose(in);
  if (out) sclose(out);
  in = out = nullptr;
  hexbuf.clear();
  reply.clear();
  return 0;
}
