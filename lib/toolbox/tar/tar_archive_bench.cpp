// Extraction speed of a resources-sized archive (2,000 files, 8 MiB) onto a card directory,
// plain, gzip and heatshrink, against GNU tar extracting the same archive on the host.
// Measures only; not part of the test run.

#include <heatshrink_stream.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include <storage/storage_test_fixture.h>

#include "tar_archive.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A non-zero status ends the whole run, so a failed host step never turns into a printed speed.
void sh(const std::string& command) {
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", command.c_str());
        exit(1);
    }
}

std::vector<uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

void heatshrink_file(const fs::path& in_path, const fs::path& out_path) {
    const std::vector<uint8_t> out = heatshrink_stream_encode_with_header(read_all(in_path), 10, 5).value();
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before anything reads it.
    std::ofstream(out_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<long>(out.size()));
}

}  // namespace

int main() {
    storage_test::CardDir card;
    // 2,000 files of 4 KiB in 40 folders: text-like content that compresses as resources do.
    const fs::path src = card.root() / "src";
    std::string content;
    // 37 shares no factor with 1000, so no glyph number repeats within the 150 or so lines needed
    // to fill one file.
    for (int i = 0; content.size() < 4194; i++)
        content += "glyph " + std::to_string(i * 37 % 1000) + " width 12 height 16\n";
    content.resize(4194);
    // Each folder gets 50 files. The appended index makes each file's content differ, and 2000 *
    // 4194 bytes come to about 8 MiB.
    for (int i = 0; i < 2000; i++)
        card.put(src / ("dir" + std::to_string(i % 40)) / ("file" + std::to_string(i)),
                 content + std::to_string(i));
    sh("tar -C " + src.string() + " --format=ustar -cf " + card.ext("res.tar").string() + " .");
    sh("gzip -k " + card.ext("res.tar").string());
    heatshrink_file(card.ext("res.tar"), card.ext("res.tar.hs"));
    // The plain tar's size is the numerator of every rate, so the compressed runs are comparable
    // with the plain one.
    const double bytes = static_cast<double>(fs::file_size(card.ext("res.tar")));

    const fs::path host = card.root() / "host";
    fs::create_directories(host);
    auto start = Clock::now();
    // The host time includes starting the shell and tar.
    sh("tar -C " + host.string() + " -xf " + card.ext("res.tar").string());
    const double tar_s = seconds_since(start);
    printf("tar -x (host):   %8.1f MB/s\n", bytes / tar_s / 1e6);

    for (const char* name : {"res.tar", "res.tar.gz", "res.tar.hs"}) {
        double run_s = 0;
        bool ok = false;
        storage_test::run_with_storage(card.root(), [&](Storage* storage) {
            TarArchive* archive = tar_archive_alloc(storage);
            // Allocation stays outside the measured span; opening, which includes format
            // detection, is inside it.
            const auto begin = Clock::now();
            ok = tar_archive_open(archive, (std::string("/ext/") + name).c_str(),
                                  TarOpenModeReadAuto) &&
                 tar_archive_unpack_to(archive, (std::string("/ext/out_") + name).c_str(), nullptr);
            run_s = seconds_since(begin);
            tar_archive_free(archive);
        });
        // A ratio above 1 means faster than the host: 0.5 s for tar against 1.0 s here prints
        // 0.50. After a failure the figures cover only the work done up to it.
        printf("%-16s %8.1f MB/s of tar data, ratio to tar -x %.2f%s\n", name, bytes / run_s / 1e6,
               tar_s / run_s, ok ? "" : " (FAILED)");
    }
    return 0;
}
