// Text library against glibc on the same texts: collation compares against
// strcoll, conversions to and from the external encoding (ISO 8859-1 and the
// test installation's two-byte set) and UTF-8 against iconv.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_peers.h"
#include "zss.h"

namespace {

// A handler that ignores both of its arguments, passed to ZSSsetlocale so locale switches stay
// silent.
void quiet(int, char*) {}

// A non-empty TSE wins; otherwise the path is two levels above the running executable plus
// "/testinstall", e.g. /x/build/bench/bench_zss gives /x/build/testinstall.
std::string installation() {
  if (const char* tse = getenv("TSE"); tse && *tse) return tse;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  return std::filesystem::path(exe).parent_path().parent_path().string() + "/testinstall";
}

// The static initializer runs once per process: it exports TSE and calls ZSSset_default_locale
// before the first switch. Every call then switches to the named locale and reports true only when
// ZSSsetlocale returns 0.
bool select(const char* name) {
  static const bool installed = [] {
    setenv("TSE", installation().c_str(), 1);
    ZSSset_default_locale();
    return true;
  }();
  (void)installed;
  return ZSSsetlocale(name, quiet) == 0;
}

// Latin-1 words (ASCII letters and accented letters), as internal text and as UTF-8.
struct Texts {
  std::vector<std::string> latin1, utf8;
};

// Built once with a fixed seed, so every run sees the same 1024 words. latin1[i] and utf8[i]
// always hold the same word in the two encodings.
const Texts& words() {
  static const Texts t = [] {
    Texts out;
    std::mt19937 rng(7);
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\xE0\xE9\xE8\xF6\xFC\xC9\xC4\xDF";
    // Letters are drawn from the whole table, ASCII and high bytes alike; each word gets 8 to 40
    // of them before any shared prefix.
    std::uniform_int_distribution<size_t> pick(0, letters.size() - 1), len(8, 40);
    for (int i = 0; i < 1024; ++i) {
      std::string w;
      for (size_t k = len(rng); k > 0; --k) w += letters[pick(rng)];
      // Pairs share a prefix, so compares look past the first bytes.
      if (i % 2) w = out.latin1.back().substr(0, out.latin1.back().size() / 2) + w;
      out.latin1.push_back(w);
      std::string u;
      for (unsigned char c : w) {
        if (c < 0x80) {
          u += static_cast<char>(c);
        } else {
          // Each byte of 0x80 and up becomes a two-byte UTF-8 sequence: 0xB5 gives 0xC0|2 = 0xC2,
          // then 0x80|0x35 = 0xB5.
          u += static_cast<char>(0xC0 | c >> 6);
          u += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      out.utf8.push_back(u);
    }
    return out;
  }();
  return t;
}

// One long text of the words.
std::string joined(const std::vector<std::string>& v) {
  // Every word is followed by one space, the last one included.
  std::string s;
  for (const std::string& w : v) s += w + " ";
  return s;
}

// Two-byte external text: ASCII and the two-byte codes of the test set that
// glibc's code page 932 converter also accepts.
const std::string& two_byte_text() {
  static const std::string text = [] {
    // Only two-byte codes with lead 0x81 or 0x82 that this converter turns into UTF-32LE are kept.
    // If iconv_open fails, none are kept and the text stays empty.
    iconv_t cd = iconv_open("UTF-32LE", "CP932");
    std::vector<std::string> codes;
    for (unsigned lead : {0x81u, 0x82u})
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char out[8];
        char* ip = in;
        char* op = out;
        size_t il = 2, ol = sizeof out;
        if (cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1))
          codes.emplace_back(in, 2);
      }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    std::string s;
    std::mt19937 rng(11);
    // Every third unit (i divisible by 3) is an ASCII letter, e.g. i=0 'a' and i=3 'd'; the rest
    // are random kept codes, giving 1366 letters and 2730 two-byte codes.
    for (int i = 0; i < 4096 && !codes.empty(); ++i) s += (i % 3) ? codes[rng() % codes.size()] : std::string(1, 'a' + i % 26);
    return s;
  }();
  return text;
}

void run_iconv(benchmark::State& state, const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  // Four output bytes per input byte cover the widest case here, UTF-32, where one input byte
  // yields at most one four-byte character.
  std::vector<char> out(in.size() * 4 + 16);
  for (auto _ : state) {
    char* ip = const_cast<char*>(in.data());
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    // The all-null call resets the descriptor's shift state, so each iteration converts from the
    // initial state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // After a failed conversion the run is marked skipped and the loop left, since further
    // iterations would repeat the failure.
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
      state.SkipWithError("iconv failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  // Throughput is counted in input bytes, the same measure the ZSS peers use.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

// ---- Collation -------------------------------------------------------------------

void BM_ZssStrcmpIso(benchmark::State& state) {
  if (!select("ISO-8859-1")) return state.SkipWithError("locale");
  const auto& w = words().latin1;
  // One iteration compares 512 pairs, each even word against the following word that starts with
  // its half.
  for (auto _ : state)
    for (size_t i = 0; i + 1 < w.size(); i += 2)
      benchmark::DoNotOptimize(ZSSmbs_strcmp(reinterpret_cast<const unsigned char*>(w[i].c_str()),
                                             reinterpret_cast<const unsigned char*>(w[i + 1].c_str())));
}
BENCHMARK(BM_ZssStrcmpIso);

void BM_StrcollUtf8(benchmark::State& state) {
  if (setlocale(LC_COLLATE, "C.utf8") == nullptr) return state.SkipWithError("C.utf8");
  const auto& w = words().utf8;
  for (auto _ : state)
    for (size_t i = 0; i + 1 < w.size(); i += 2) benchmark::DoNotOptimize(strcoll(w[i].c_str(), w[i + 1].c_str()));
  // Restores the "C" collation so later benchmarks in the process do not inherit C.utf8.
  setlocale(LC_COLLATE, "C");
}
BENCHMARK(BM_StrcollUtf8);
LANMOR_BENCH_PEERS(BM_ZssStrcmpIso, BM_StrcollUtf8);

// ---- ISO 8859-1 ---------------------------------------------------------------------

void BM_ZssIsoToExternal(benchmark::State& state) {
  if (!select("ISO-8859-1")) return state.SkipWithError("locale");
  const std::string in = joined(words().latin1);
  std::vector<char> out(in.size() + 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(ZSSzssmbs_n2extmbs_n(out.data(), reinterpret_cast<const unsigned char*>(in.c_str()),
                                                  static_cast<int>(in.size()), static_cast<int>(out.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_ZssIsoToExternal);

// A LATIN1 to LATIN1 conversion gives iconv's cost for a byte-for-byte pass as the peer of the ISO
// 8859-1 export.
void BM_IconvLatin1(benchmark::State& state) { run_iconv(state, "LATIN1", "LATIN1", joined(words().latin1)); }
BENCHMARK(BM_IconvLatin1);
LANMOR_BENCH_PEERS(BM_ZssIsoToExternal, BM_IconvLatin1);

// ---- The two-byte set -------------------------------------------------------------------

void BM_ZssTwoByteToInternal(benchmark::State& state) {
  // The "ja" locale selects the installation's two-byte set as the external encoding.
  if (!select("ja")) return state.SkipWithError("locale");
  const std::string& in = two_byte_text();
  std::vector<unsigned char> out(in.size() * 4 + 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(ZSSextmbs_n2zssmbs_n(out.data(), in.c_str(), static_cast<int>(in.size()),
                                                  static_cast<int>(out.size()), 1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_ZssTwoByteToInternal);

void BM_IconvCp932ToUtf32(benchmark::State& state) { run_iconv(state, "UTF-32LE", "CP932", two_byte_text()); }
BENCHMARK(BM_IconvCp932ToUtf32);
LANMOR_BENCH_PEERS(BM_ZssTwoByteToInternal, BM_IconvCp932ToUtf32);

void BM_ZssTwoByteToExternal(benchmark::State& state) {
  if (!select("ja")) return state.SkipWithError("locale");
  const std::string& ext = two_byte_text();
  std::vector<unsigned char> internal(ext.size() * 4 + 1);
  // The internal form is made once, outside the timing. Because the buffer starts zero-filled,
  // strlen gives the converted length.
  ZSSextmbs_n2zssmbs_n(internal.data(), ext.c_str(), static_cast<int>(ext.size()), static_cast<int>(internal.size()),
                       1);
  const int n = static_cast<int>(strlen(reinterpret_cast<char*>(internal.data())));
  std::vector<char> out(ext.size() + 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(ZSSzssmbs_n2extmbs_n(out.data(), internal.data(), n, static_cast<int>(out.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ext.size()));
}
BENCHMARK(BM_ZssTwoByteToExternal);

void BM_IconvUtf32ToCp932(benchmark::State& state) {
  const std::string& ext = two_byte_text();
  iconv_t cd = iconv_open("UTF-32LE", "CP932");
  // Sized at four bytes per input byte; the unused tail is cut off after the conversion. With 6826
  // input bytes giving 4096 characters, 27304 bytes shrink to 16384.
  std::string wide(ext.size() * 4, '\0');
  char* ip = const_cast<char*>(ext.data());
  char* op = wide.data();
  size_t il = ext.size(), ol = wide.size();
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  wide.resize(wide.size() - ol);
  run_iconv(state, "CP932", "UTF-32LE", wide);
}
BENCHMARK(BM_IconvUtf32ToCp932);
LANMOR_BENCH_PEERS(BM_ZssTwoByteToExternal, BM_IconvUtf32ToCp932);

// ---- UTF-8 ------------------------------------------------------------------------------

void BM_ZssToUtf8(benchmark::State& state) {
  if (!select("ISO-8859-1")) return state.SkipWithError("locale");
  const std::string in = joined(words().latin1);
  std::vector<char> out(in.size() * 3 + 4);
  for (auto _ : state)
    benchmark::DoNotOptimize(ZSSzssmbs_n2utf8_n(out.data(), reinterpret_cast<const unsigned char*>(in.c_str()),
                                                static_cast<int>(out.size()), static_cast<int>(in.size()), 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_ZssToUtf8);

void BM_IconvLatin1ToUtf8(benchmark::State& state) { run_iconv(state, "UTF-8", "LATIN1", joined(words().latin1)); }
BENCHMARK(BM_IconvLatin1ToUtf8);
LANMOR_BENCH_PEERS(BM_ZssToUtf8, BM_IconvLatin1ToUtf8);

void BM_ZssFromUtf8(benchmark::State& state) {
  if (!select("ISO-8859-1")) return state.SkipWithError("locale");
  const std::string in = joined(words().utf8);
  std::vector<unsigned char> out(in.size() + 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        ZSSutf8_n2zssmbs_n(out.data(), in.c_str(), static_cast<int>(out.size()), static_cast<int>(in.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_ZssFromUtf8);

// Converts UTF-8 back to LATIN1; every character fits, since the words were built from Latin-1
// bytes.
void BM_IconvUtf8ToLatin1(benchmark::State& state) { run_iconv(state, "LATIN1", "UTF-8", joined(words().utf8)); }
BENCHMARK(BM_IconvUtf8ToLatin1);
LANMOR_BENCH_PEERS(BM_ZssFromUtf8, BM_IconvUtf8ToLatin1);

}  // namespace
