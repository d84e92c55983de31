// Expression engine. Patterns: yy_expr_step against POSIX regexec (extended
// syntax, one match position asked for) on the same patterns and texts.
// Evaluation: a compiled arithmetic expression with a bound value, against the
// same expression as an SQLite prepared statement, and the plain C++ form as
// the floor.
#include <benchmark/benchmark.h>
#include <regex.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench_peers.h"
#include "mal.h"
#include "yy.h"

namespace {

// Adapts mal_allocater to a one-argument allocator with fixed flags; yy_expr_compile in
// BM_yy_d_express takes it for the compiled expression's memory.
void* alloc_block(unsigned size) { return mal_allocater(size, MAL_DEFAULT | MAL_FREEABLE | MAL_ZERO, 0, nullptr); }

// Patterns written the same way in both syntaxes, with the same meaning.
struct PatternCase {
  const char* name;
  const char* pattern;
};
// The order matters: benchmarks pick a case by state.range(0), and the registrations use
// DenseRange(0, 4) for these five, so a new pattern also needs a wider range there.
const PatternCase kPatterns[] = {
    {"literal", "needle"},
    {"anchored", "^The [a-z]*"},
    {"class_count", "[0-9]{3}-[0-9]{4}"},
    {"dot_star", "q.*z"},
    {"group", "(ab)c[xyz]"},
};

// A few lines of text; some hold a match late, some none.
const std::vector<std::string>& texts() {
  // Built once on first use and shared by every pattern benchmark; filler is twelve copies of a
  // 56-byte phrase, 672 bytes, so most matches sit late in the text or nowhere.
  static const std::vector<std::string> t = [] {
    std::string filler;
    for (int i = 0; i < 12; ++i) filler += "lorem ipsum dolor sit amet, consectetur adipiscing elit ";
    return std::vector<std::string>{
        "The quick brown fox jumps over the lazy dog " + filler,
        filler + "call 555-0123 for a needle in the haystack",
        filler + "abcx qrstuvwxyz",
        filler,
    };
  }();
  return t;
}

void BM_yy_expr_step(benchmark::State& state) {
  const PatternCase& pc = kPatterns[state.range(0)];
  char buf[1024] = {};
  // Compiles into a 1024-byte stack buffer bounded by its end pointer; a zero result skips the run
  // before any timing.
  if (!yy_expr_compile_low_level(pc.pattern, buf, buf + sizeof buf, 0)) {
    state.SkipWithError("pattern does not compile");
    return;
  }
  const auto& ts = texts();
  size_t i = 0;
  int64_t matches = 0;
  // Texts are taken round robin, so each pattern meets all four in turn; with "literal" only the
  // second holds "needle", and the kAvgIterations counter then shows about 0.25.
  for (auto _ : state) {
    matches += yy_expr_step(ts[i].c_str(), buf);
    benchmark::DoNotOptimize(loc1);
    i = (i + 1) % ts.size();
  }
  // Labels the run with the case name, since the benchmark name itself only carries the range
  // index.
  state.SetLabel(pc.name);
  state.counters["matches"] = benchmark::Counter(double(matches), benchmark::Counter::kAvgIterations);
}

void BM_posix_regexec(benchmark::State& state) {
  const PatternCase& pc = kPatterns[state.range(0)];
  regex_t re;
  // REG_EXTENDED gives the {n} counts and unescaped groups that the shared patterns are written
  // in.
  if (regcomp(&re, pc.pattern, REG_EXTENDED) != 0) {
    state.SkipWithError("pattern does not compile");
    return;
  }
  const auto& ts = texts();
  size_t i = 0;
  int64_t matches = 0;
  regmatch_t m[1];
  for (auto _ : state) {
    // regexec returns 0 on a match; with nmatch 1 only the whole match's offsets are filled, so
    // the bool adds one per matching text.
    matches += regexec(&re, ts[i].c_str(), 1, m, 0) == 0;
    benchmark::DoNotOptimize(m[0].rm_so);
    i = (i + 1) % ts.size();
  }
  // Runs only after a successful regcomp, since the failure path returns before it.
  regfree(&re);
  state.SetLabel(pc.name);
  state.counters["matches"] = benchmark::Counter(double(matches), benchmark::Counter::kAvgIterations);
}

// Compiling a pattern, for the record.
void BM_yy_compile_pattern(benchmark::State& state) {
  const PatternCase& pc = kPatterns[state.range(0)];
  char buf[1024];
  // Each iteration compiles into the same buffer and only the result is kept.
  for (auto _ : state) benchmark::DoNotOptimize(yy_expr_compile_low_level(pc.pattern, buf, buf + sizeof buf, 0));
  state.SetLabel(pc.name);
}

void BM_posix_regcomp(benchmark::State& state) {
  const PatternCase& pc = kPatterns[state.range(0)];
  for (auto _ : state) {
    regex_t re;
    // regcomp and regfree both sit inside the loop, so the timing includes the release of each
    // compiled pattern.
    benchmark::DoNotOptimize(regcomp(&re, pc.pattern, REG_EXTENDED));
    regfree(&re);
  }
  state.SetLabel(pc.name);
}

// ---- Evaluation ---------------------------------------------------------------

const char* const kExpr = "($$ + 2) * 3 - $$ / 4 + max($$, 10) * 2";
// The placeholder ?1 appears three times, so the single bind at index 1 feeds all of them.
const char* const kSql = "SELECT (?1 + 2) * 3 - ?1 / 4.0 + max(?1, 10) * 2";

void BM_yy_d_express(benchmark::State& state) {
  yy_expr* e = yy_expr_compile(kExpr, alloc_block);
  double x = 0;
  for (auto _ : state) {
    // x grows by one per iteration so each evaluation gets a fresh value; after the eleventh, the
    // max(…, 10) term takes x.
    benchmark::DoNotOptimize(yy_d_express(e, 2, x));
    x += 1.0;
  }
  state.SetItemsProcessed(state.iterations());
  yy_free_express(e);
}

void BM_sqlite_expression(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  // Both the open and the prepare must succeed; either failure skips the run and closes the
  // handle.
  if (sqlite3_open(":memory:", &db) != SQLITE_OK || sqlite3_prepare_v2(db, kSql, -1, &st, nullptr) != SQLITE_OK) {
    state.SkipWithError("sqlite");
    sqlite3_close(db);
    return;
  }
  double x = 0;
  for (auto _ : state) {
    // Binding, stepping, reading column 0 and resetting make one evaluation; the reset lets the
    // same prepared statement step again with the next bound value.
    sqlite3_bind_double(st, 1, x);
    sqlite3_step(st);
    benchmark::DoNotOptimize(sqlite3_column_double(st, 0));
    sqlite3_reset(st);
    x += 1.0;
  }
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(st);
  sqlite3_close(db);
}

void BM_native_expression(benchmark::State& state) {
  double x = 0;
  for (auto _ : state) {
    // max is written as a conditional, with ClobberMemory forcing x's update to memory each round
    // so the arithmetic is not folded away.
    benchmark::DoNotOptimize((x + 2) * 3 - x / 4 + (x > 10 ? x : 10) * 2);
    x += 1.0;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// DenseRange(0, 4) registers one run per kPatterns entry, indices 0 to 4.
BENCHMARK(BM_yy_expr_step)->DenseRange(0, 4);
BENCHMARK(BM_posix_regexec)->DenseRange(0, 4);
LANMOR_BENCH_PEERS(BM_yy_expr_step, BM_posix_regexec);
BENCHMARK(BM_yy_compile_pattern)->DenseRange(0, 4);
BENCHMARK(BM_posix_regcomp)->DenseRange(0, 4);
LANMOR_BENCH_PEERS(BM_yy_compile_pattern, BM_posix_regcomp);
BENCHMARK(BM_yy_d_express);
BENCHMARK(BM_sqlite_expression);
BENCHMARK(BM_native_expression);
LANMOR_BENCH_PEERS(BM_yy_d_express, BM_sqlite_expression, BM_native_expression);
