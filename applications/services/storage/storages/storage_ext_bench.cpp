// Extraction-like writing through the storage service onto the simulated card: sectors
// the card model sees against the data's own sectors, and the simulated device time.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "../storage_test_fixture.h"
#include <test_models.h>

namespace {

// Partitions a 1 GiB image in one run, then starts the services again on it and writes 2000 files
// through them. It reports the sectors the card model saw beside the fewest the data could fill. A
// fixed seed makes sizes and contents the same in each execution, so results can be compared. The
// counters are reset between the two runs, which keeps formatting out of the figures.
constexpr int kFiles = 2000;
constexpr size_t kChunk = 4096;

void BM_ExtractThroughTheService(benchmark::State& state) {
    char pattern[] = "/tmp/storage_ext_bench_XXXXXX";
    int fd = mkstemp(pattern);
    close(fd);
    std::string image = pattern;
    std::mt19937 gen(2000);
    std::uniform_int_distribution<size_t> size(1024, 64 * 1024);
    std::vector<size_t> sizes(kFiles);
    uint64_t data_sectors = 0;
    for (size_t& s : sizes) {
        s = size(gen);
        // Rounds each file up to whole sectors: 1025 bytes count as 3. Directory and allocation
        // updates are not included, so the ratio shows their cost.
        data_sectors += (s + 511) / 512;
    }
    static char chunk[kChunk];
    for (char& c : chunk)
        c = static_cast<char>(gen());

    for (auto _ : state) {
        // Extends the file without writing data, so the image takes little host disk space at
        // first.
        if (truncate(image.c_str(), 1ll << 30) != 0)
            state.SkipWithError("image");
        sim::board_config().card_path = image;
        sim::board_card().detach();
        storage_test::run_with_storage(
            image, [](Storage* storage) { storage_sd_make_partitions(storage); });
        sim::board_card().reset_counters();
        uint64_t simulated_ns = 0;
        storage_test::run_with_storage(image, [&](Storage* storage) {
            // Taken after the services have started, so the simulated time covers only the
            // writing.
            uint64_t start = sim::clock_now_ns();
            for (int i = 0; i < kFiles; ++i) {
                // A hundred files per directory: file 250 goes to /ext/dir2, which is made when i
                // is 200.
                std::string dir = "/ext/dir" + std::to_string(i / 100);
                if (i % 100 == 0)
                    storage_common_mkdir(storage, dir.c_str());
                File* file = storage_file_alloc(storage);
                storage_file_open(file, (dir + "/file" + std::to_string(i) + ".bin").c_str(),
                                  FSAM_WRITE, FSOM_CREATE_ALWAYS);
                // The last piece is shorter: 5000 bytes are written as 4096 and 904.
                for (size_t at = 0; at < sizes[i]; at += kChunk)
                    storage_file_write(file, chunk, std::min(kChunk, sizes[i] - at));
                storage_file_free(file);
            }
            simulated_ns = sim::clock_now_ns() - start;
        });
        const auto& c = sim::board_card().counters();
        state.counters["sectors_written"] = static_cast<double>(c.blocks_written);
        state.counters["sectors_minimum"] = static_cast<double>(data_sectors);
        state.counters["written_vs_minimum"] = static_cast<double>(c.blocks_written) / data_sectors;
        state.counters["write_commands"] = static_cast<double>(c.write_commands);
        state.counters["simulated_s"] = simulated_ns / 1e9;
    }
    sim::board_card().detach();
    unlink(image.c_str());
}
// The counters are assigned and not summed, so they describe a single pass.
BENCHMARK(BM_ExtractThroughTheService)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
