// Line efficiency of an upload to the bootloader model: payload bytes over the time the
// transfer held the line, against the line's own byte rate, for random and compressible
// images at the three transfer rates of the stage. A measurement, not a test.

#include <cstdio>
#include <string>

#include <test_models.h>
#include <storage/storage_test_fixture.h>
#include <vorn_hal/vorn_hal_serial_control.h>

#include "sl_updater.h"

using namespace storage_test;

namespace {

std::string random_image(size_t size) {
    std::string out(size, '\0');
    uint32_t seed = 1;
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return out;
}

// Text-like data: printable bytes with line ends, as compressible as a log.
std::string text_image(size_t size) {
    std::string out;
    for (size_t i = 0; out.size() < size; i++)
        out += "line " + std::to_string(i) + ": the quick brown fox\r\n";
    out.resize(size);
    return out;
}

double measure(const std::string& image, uint8_t throttle, uint32_t& rate) {
    CardDir card;
    card.put(card.ext("image.rps"), image);
    auto* model = new sim::Si917Bootloader();
    uint64_t ns = 0;
    run_with_storage(card.root(), [&](Storage*) {
        vorn_hal_serial_control_init();
        model->attach();
        SlUpdater* updater = sl_updater_alloc();
        const SlUpdaterStatus status =
            sl_updater_run(updater, "/ext/image.rps", false, 15, throttle);
        sl_updater_free(updater);
        sim::HostAllocScope host;
        ns = status == SlUpdaterStatusOk ? model->transfer_ns() : 0;
        rate = model->baud_rate();
    });
    delete model;
    return ns ? image.size() / (ns / 1e9) : 0;
}

}  // namespace

int main() {
    sim::board_config().log_port = [](const uint8_t*, size_t) {};  // only the table
    constexpr size_t kSize = 256 * 1024;
    const std::pair<const char*, std::string> images[] = {{"random", random_image(kSize)},
                                                          {"text", text_image(kSize)}};
    printf("%-8s %8s %14s %14s %7s\n", "data", "baud", "payload B/s", "line B/s", "ratio");
    for (uint8_t throttle = 0; throttle < 3; throttle++) {
        for (const auto& [name, image] : images) {
            uint32_t rate = 0;
            const double payload = measure(image, throttle, rate);
            const double line = rate / 10.0;
            printf("%-8s %8u %14.0f %14.0f %7.3f\n", name, rate, payload, line, payload / line);
        }
    }
    return 0;
}
