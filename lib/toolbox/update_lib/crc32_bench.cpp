// CRC-32 throughput: the 16-entry table against zlib's crc32 on the same 8 MiB.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include <toolbox/crc32.h>

namespace {

// Filled once, on the first call, and shared by both benchmarks. The fixed seed gives the same
// bytes in every run, so the two figures can be compared.
const std::vector<uint8_t>& data() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(8u << 20);
        std::mt19937 rng(1);
        for (auto& x : b)
            x = static_cast<uint8_t>(rng());
        return b;
    }();
    return bytes;
}

void BM_Crc32Nibble(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_calc_buffer(0, data().data(), data().size()));
    // Iterations times 8 MiB, from which the library derives bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data().size()));
}
BENCHMARK(BM_Crc32Nibble)->Unit(benchmark::kMillisecond);

void BM_Crc32Zlib(benchmark::State& state) {
    // DoNotOptimize takes the result so that the call is not dropped as unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32(0, data().data(), static_cast<uInt>(data().size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data().size()));
}
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
