// Measures extraction-like writing onto a fresh card image: sectors written against the
// data's own sectors, and throughput against the host file system.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "card_image.h"

namespace fs = std::filesystem;
using vastrel_card::CardImage;

namespace {

constexpr int kFiles = 2000;
constexpr int kPerDirectory = 100;
constexpr UINT kChunk = 4096;  // what an archive extractor hands over per write

// `names[i]` and `contents[i]` describe the same file, so the two vectors must grow together.
struct Workload {
    std::vector<std::string> names;  // relative, "dirNN/fileNNNN.bin"
    std::vector<std::string> contents;
    uint64_t bytes = 0;
    // The least that must be written for the file contents alone, with each file rounded up to
    // whole sectors.
    uint64_t data_sectors = 0;
};

// Built on the first call and shared afterwards. The fixed seed repeats the same sizes and bytes
// on each run, so results can be compared.
const Workload& workload() {
    static const Workload w = [] {
        Workload w;
        std::mt19937 gen(2000);
        std::uniform_int_distribution<size_t> size(1024, 64 * 1024);
        for (int i = 0; i < kFiles; ++i) {
            // Integer division spreads the files evenly: file 250 goes into dir2, and the last
            // one, 1999, into dir19.
            w.names.push_back("dir" + std::to_string(i / kPerDirectory) + "/file" +
                              std::to_string(i) + ".bin");
            std::string content(size(gen), '\0');
            for (char& c : content)
                c = static_cast<char>(gen());
            w.bytes += content.size();
            // Rounds up: 1025 bytes take 3 sectors.
            w.data_sectors += (content.size() + 511) / 512;
            w.contents.push_back(std::move(content));
        }
        return w;
    }();
    return w;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Creates the directories first, because `f_open` does not create missing parents.
void write_card(CardImage& card, const Workload& w) {
    for (int d = 0; d < kFiles / kPerDirectory; ++d)
        f_mkdir(card.volume_path("/ext/dir" + std::to_string(d)).c_str());
    for (size_t i = 0; i < w.names.size(); ++i) {
        FIL file;
        f_open(&file, card.volume_path("/ext/" + w.names[i]).c_str(), FA_WRITE | FA_CREATE_ALWAYS);
        const std::string& c = w.contents[i];
        // The last write of a file is shorter: 10000 bytes go out as 4096, 4096 and 1808.
        for (size_t at = 0; at < c.size(); at += kChunk) {
            UINT n = 0;
            f_write(&file, c.data() + at,
                    static_cast<UINT>(std::min<size_t>(kChunk, c.size() - at)), &n);
        }
        f_close(&file);
    }
}

// Discards what it reads, since only the time counts. A read of zero bytes marks the end of a
// file.
void read_card(CardImage& card, const Workload& w) {
    static uint8_t buffer[kChunk];
    for (const std::string& name : w.names) {
        FIL file;
        f_open(&file, card.volume_path("/ext/" + name).c_str(), FA_READ);
        UINT n = 0;
        while (f_read(&file, buffer, sizeof(buffer), &n) == FR_OK && n > 0) {
        }
        f_close(&file);
    }
}

// Writes the same tree in the same chunk size as `write_card`, so that the two times can be set
// against each other.
void write_host(const fs::path& root, const Workload& w) {
    for (int d = 0; d < kFiles / kPerDirectory; ++d)
        fs::create_directory(root / ("dir" + std::to_string(d)));
    for (size_t i = 0; i < w.names.size(); ++i) {
        std::ofstream out(root / w.names[i], std::ios::binary);
        const std::string& c = w.contents[i];
        for (size_t at = 0; at < c.size(); at += kChunk)
            out.write(c.data() + at,
                      static_cast<std::streamsize>(std::min<size_t>(kChunk, c.size() - at)));
    }
}

void read_host(const fs::path& root, const Workload& w) {
    static char buffer[kChunk];
    for (const std::string& name : w.names) {
        std::ifstream in(root / name, std::ios::binary);
        // A short last read puts the stream in a failed state but still has a count above zero, so
        // the loop accepts it and ends on the empty read after it.
        while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
        }
    }
}

// Runs each phase in turn on the same workload and times it by hand, because one iteration holds
// five separate measurements. The results are reported as counters. The framework's own time also
// covers creating the image and clearing directories, so it says little about any one phase.
void BM_ExtractOntoFreshVolume(benchmark::State& state) {
    const Workload& w = workload();
    char pattern[] = "/tmp/card_bench_XXXXXX";
    fs::path dir = mkdtemp(pattern);
    std::string image = (dir / "card.img").string();
    for (auto _ : state) {
        CardImage::create(image, 1ull << 30);
        fs::path host = dir / "host";
        fs::remove_all(host);
        fs::create_directory(host);

        CardImage card(image);
        // Called before the counter is read, so that any sectors written by this call stay out of
        // the result.
        card.volume("/ext");
        uint64_t written_before = card.counters().sectors_written;
        auto start = std::chrono::steady_clock::now();
        write_card(card, w);
        double card_write = seconds_since(start);
        uint64_t written = card.counters().sectors_written - written_before;
        start = std::chrono::steady_clock::now();
        read_card(card, w);
        double card_read = seconds_since(start);

        start = std::chrono::steady_clock::now();
        write_host(host, w);
        double host_write = seconds_since(start);
        // The same tree copied by cp, as a user would put it into a card directory.
        fs::path copy = dir / "copy";
        // If the target existed, `cp -r` would copy into it as copy/host instead of making `copy`
        // the tree itself.
        fs::remove_all(copy);
        start = std::chrono::steady_clock::now();
        if (system(("cp -r " + host.string() + " " + copy.string()).c_str()) != 0)
            state.SkipWithError("cp failed");
        double cp_write = seconds_since(start);
        start = std::chrono::steady_clock::now();
        read_host(host, w);
        double host_read = seconds_since(start);

        state.counters["data_MiB"] = static_cast<double>(w.bytes) / (1 << 20);
        state.counters["sectors_written"] = static_cast<double>(written);
        state.counters["sectors_minimum"] = static_cast<double>(w.data_sectors);
        // 1.0 would mean nothing but file data was written; the excess is file system structures
        // and sectors written more than once.
        state.counters["written_vs_minimum"] = static_cast<double>(written) / w.data_sectors;
        state.counters["card_write_MiBps"] = w.bytes / card_write / (1 << 20);
        state.counters["card_read_MiBps"] = w.bytes / card_read / (1 << 20);
        // Time ratios: above 1 the card image is slower than the host, so 2.0 means twice the
        // time.
        state.counters["write_time_vs_host"] = card_write / host_write;
        state.counters["write_time_vs_cp"] = card_write / cp_write;
        state.counters["read_time_vs_host"] = card_read / host_read;
    }
    fs::remove_all(dir);
}
// A single pass is enough work to measure: 2000 files averaging about 32.5 KiB come to roughly 63
// MiB.
BENCHMARK(BM_ExtractOntoFreshVolume)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
