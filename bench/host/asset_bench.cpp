// Serving the page's script per request (lookup, Brotli check and streaming decode into the
// response buffer) against copying the same uncompressed bytes; and the size the compressed
// table saves in the executable.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/page_assets.h"
#include "shell/asset_serving.h"
#include "shell/brotli_reader.h"

namespace {

using larkspire::shell::BrotliReader;

// Takes the first key ending in ".js" in table order. A page with none ends the program here, so
// callers use the result without a check.
const larkspire::shell::Asset& script_asset() {
  for (const auto& asset : larkspire::page_assets().assets)
    if (asset.key.ends_with(".js")) return asset;
  std::fprintf(stderr, "the page has no script\n");
  std::abort();
}

// Gathers the whole stream in pieces of at most 64 KiB. An empty result and a read of 0 bytes both
// end the loop, so a stream that stops decoding part way yields the bytes collected until then.
std::string decoded(std::span<const unsigned char> brotli) {
  std::string out;
  BrotliReader reader(brotli);
  std::array<unsigned char, 65536> chunk;
  while (auto n = reader.read(chunk)) {
    if (*n == 0) break;
    out.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
  return out;
}

// What the scheme handler does per request, with the body read the way WebKit reads it.
void BM_ServeScript(benchmark::State& state) {
  // Copied once before the timed loop, so that building the string is not measured.
  const std::string key(script_asset().key);
  std::array<unsigned char, 65536> buffer;
  for (auto _ : state) {
    auto resolved = resolve_asset(larkspire::page_assets(), key, larkspire::configuration().csp);
    // A new reader per iteration starts the stream from its beginning again.
    BrotliReader reader(resolved->asset->brotli);
    while (auto n = reader.read(buffer)) {
      if (*n == 0) break;
      // Nothing else uses the decoded bytes, so this keeps the compiler from dropping work whose
      // result is unread.
      benchmark::DoNotOptimize(buffer.data());
    }
  }
}
BENCHMARK(BM_ServeScript);

// The streaming decode alone, without the lookup's check of the stream.
void BM_DecodeScript(benchmark::State& state) {
  std::array<unsigned char, 65536> buffer;
  for (auto _ : state) {
    // The search for the script is inside the timed loop too, unlike in BM_ServeScript, which does
    // it once beforehand.
    BrotliReader reader(script_asset().brotli);
    while (auto n = reader.read(buffer)) {
      if (*n == 0) break;
      benchmark::DoNotOptimize(buffer.data());
    }
  }
}
BENCHMARK(BM_DecodeScript);

// The baseline of both ratios. Decoding and allocation happen before the loop, so only the memcpy
// is timed.
void BM_CopyRawScript(benchmark::State& state) {
  const std::string raw = decoded(script_asset().brotli);
  std::vector<char> target(raw.size());
  for (auto _ : state) {
    std::memcpy(target.data(), raw.data(), raw.size());
    benchmark::DoNotOptimize(target.data());
    // Makes the compiler assume that memory is observed here, so each iteration's copy has to be
    // written out.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyRawScript);

// Prints the usual console table and also keeps the times by name, for main to divide after the
// runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The time is per iteration in the run's own unit. The benchmarks here all keep the default
    // unit, so it cancels out in the ratios. A later run of the same name replaces the earlier
    // one.
    for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The keys are the function names as BENCHMARK registers them, so renaming a benchmark means
  // changing its key here.
  const double copy = reporter.times["BM_CopyRawScript"];
  std::printf("\nscript %zu bytes raw, %zu compressed\n", decoded(script_asset().brotli).size(),
              script_asset().brotli.size());
  std::printf("serve per request / memcpy of raw bytes: %.1fx\n",
              reporter.times["BM_ServeScript"] / copy);
  std::printf("decode only / memcpy of raw bytes:       %.1fx\n",
              reporter.times["BM_DecodeScript"] / copy);

  size_t raw = 0, compressed = 0;
  for (const auto& asset : larkspire::page_assets().assets) {
    raw += decoded(asset.brotli).size();
    compressed += asset.brotli.size();
  }
  // The make target passes a stripped copy: debug information is not what ships.
  const char* exe_path = std::getenv("BENCH_HOST_EXE") ? std::getenv("BENCH_HOST_EXE") : HOST_EXE;
  struct stat info {};
  stat(exe_path, &info);
  const auto exe = static_cast<double>(info.st_size);
  std::printf("page files: %zu bytes raw, %zu compressed (%.2fx)\n", raw, compressed,
              static_cast<double>(compressed) / static_cast<double>(raw));
  // Swaps the compressed bytes for the raw ones: an executable of 1000 bytes with 200 compressed
  // and 700 raw would become 1500, printed as 0.67x.
  std::printf("executable %.0f bytes; with raw files instead it would be %.0f (%.2fx)\n", exe,
              exe - static_cast<double>(compressed) + static_cast<double>(raw),
              exe / (exe - static_cast<double>(compressed) + static_cast<double>(raw)));
  std::printf("executable / sum of raw page files: %.2fx\n", exe / static_cast<double>(raw));
}
