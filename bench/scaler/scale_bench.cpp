// Time the row scaler takes per source megapixel at each scale quality, on
// the stretch the viewer makes: a camera picture (6000 x 4000) into its
// 160 x 125 window; besides that the widest rows there are (65535) and a
// small picture enlarged. The rows are made once: what is measured is the
// scaler alone, as a decoder feeds it.
//
//   scale_bench [google-benchmark flags]
// "s/MP" is seconds per source megapixel (shown in the unit Google
// Benchmark picks, e.g. 4m = 4 ms).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "row_scaler.h"

namespace {

void Stretch(benchmark::State& state) {
    const int srcW = int(state.range(0)), srcH = int(state.range(1));
    const uint32_t quality = uint32_t(state.range(2));
    // A few different rows of noise: no filter can take a short cut.
    std::vector<std::vector<uint8_t>> rows(7, std::vector<uint8_t>(size_t(srcW) * 3));
    uint32_t seed = 12345;
    for (auto& row : rows)
        for (uint8_t& v : row) v = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    uint64_t sum = 0;
    for (auto _ : state) {
        host::gui::RowScaler s(srcW, srcH, 160, 125, quality, [&](int, const uint8_t* rgb) { sum += rgb[0]; });
        for (int y = 0; y < srcH; ++y) s.Wants() ? s.Push(rows[size_t(y) % rows.size()].data()) : s.Skip();
    }
    benchmark::DoNotOptimize(sum);
    const double megapixels = double(srcW) * srcH / 1e6;
    state.counters["s/MP"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
}

BENCHMARK(Stretch)
    ->ArgNames({"srcW", "srcH", "SQ"})
    ->Args({6000, 4000, 0})
    ->Args({6000, 4000, 1})
    ->Args({6000, 4000, 2})
    ->Args({65535, 200, 1})
    ->Args({65535, 200, 2})
    ->Args({40, 30, 1})
    ->Args({40, 30, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
