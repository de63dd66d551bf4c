// Texts shown and stored go through clip_text; it runs over every captured console line.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "project/masking.hpp"
#include "util/text.hpp"

static void BM_ClipText(benchmark::State& state) {
  std::string text;
  while (text.size() < 64 * 1024) text += "console line with \xE2\x80\x8B some \xC3\xA9 text\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(velkor::util::clip_text(text, 2000, true));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ClipText);

// Every text a run writes or prints is masked with the run's secrets, whole values and the
// beginnings of long ones: a page's text of 64 KiB with 1 to 256 secrets, none of them in it
// (the usual case) and one echoed per key stroke; the secrets of letters, digits and "-" alone,
// or holding characters that give them other spellings (percent-encoded, escaped).
static void BM_MaskRunSecrets(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::string stem = state.range(2) != 0 ? "Sup3r \"Secret\"&<%>'-" : "Sup3r-Secret-";
  std::vector<std::string> secrets;
  for (std::size_t i = 0; i < count; ++i) secrets.push_back(stem + std::to_string(i));
  std::string text;
  while (text.size() < 64 * 1024) text += "button Sign in · textbox Password · Sup3r line\n";
  if (state.range(1) != 0) {
    for (std::size_t n = 1; n <= secrets.back().size(); ++n)
      text += "pw now " + secrets.back().substr(0, n) + "\n";
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(velkor::project::mask_and_redact_text(text, secrets));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MaskRunSecrets)->ArgsProduct({{1, 16, 256}, {0, 1}, {0, 1}});
