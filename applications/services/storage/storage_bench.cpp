// Storage costs on the simulator, in host time: 512-byte reads through the service, and
// what a buffered stream reads from the backend per line of a 1,000-line manifest.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include <toolbox/stream/buffered_file_stream.h>

#include "storage_test_fixture.h"

using namespace storage_test;

namespace {

// Bytes this process has read through system calls so far: the host backend's reads.
uint64_t host_read_bytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return 0;
}

// One run of the board per process: both measurements share it.
void BM_StorageRead512(benchmark::State& state) {
    CardDir card;
    card.put(card.ext("data.bin"), std::string(1 << 20, 'd'));
    std::string manifest;
    for (int i = 0; i < 1000; i++)
        manifest +=
            "F:0123456789abcdef0123456789abcdef:1234:apps/x/file_" + std::to_string(i) + ".bin\n";
    card.put(card.ext("Manifest"), manifest);

    double bytes_per_line = 0;
    run_with_storage(card.root(), [&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/data.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        uint8_t buffer[512];
        for (auto _ : state) {
            if (storage_file_read(file, buffer, sizeof(buffer)) < sizeof(buffer))
                storage_file_seek(file, 0, true);
        }
        storage_file_free(file);

        Stream* stream = buffered_file_stream_alloc(storage);
        buffered_file_stream_open(stream, "/ext/Manifest", FSAM_READ, FSOM_OPEN_EXISTING);
        VornString* line = vorn_string_alloc();
        const uint64_t before = host_read_bytes();
        int lines = 0;
        while (stream_read_line(stream, line))
            lines++;
        bytes_per_line = double(host_read_bytes() - before) / lines;
        vorn_string_free(line);
        stream_free(stream);
    });
    state.SetItemsProcessed(state.iterations());
    state.counters["requests_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["manifest_line_bytes"] = double(manifest.size()) / 1000;
    state.counters["backend_bytes_per_line"] = bytes_per_line;
}
BENCHMARK(BM_StorageRead512)->Iterations(200000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
