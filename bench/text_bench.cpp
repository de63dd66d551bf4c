// Texts shown and stored go through clip_text; it runs over every captured console line.
#include <benchmark/benchmark.h>

#include "util/text.hpp"

static void BM_ClipText(benchmark::State& state) {
  std::string text;
  while (text.size() < 64 * 1024) text += "console line with \xE2\x80\x8B some \xC3\xA9 text\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(velkor::util::clip_text(text, 2000, true));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ClipText);
