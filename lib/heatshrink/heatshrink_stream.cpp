/*
 * Compresses a whole buffer in one call by running the incremental encoder to its end, optionally
 * behind a header that records the window and lookahead sizes.
 */
#include "heatshrink_stream.h"

#include "heatshrink_encoder.h"

namespace {

bool encode_into(std::vector<uint8_t>& out, std::span<const uint8_t> in, uint8_t window,
                 uint8_t lookahead) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(window, lookahead);
    if (!hse)
        return false;
    uint8_t buf[4096];
    auto drain = [&] {
        HSE_poll_res res;
        do {
            size_t n = 0;
            res = heatshrink_encoder_poll(hse, buf, sizeof(buf), &n);
            out.insert(out.end(), buf, buf + n);
        } while (res == HSER_POLL_MORE);
    };
    // Draining after each sink leaves less than one full match pending, so the next sink has room
    // and pos advances. Empty input skips the loop.
    for (size_t pos = 0; pos < in.size();) {
        size_t n = 0;
        heatshrink_encoder_sink(hse, in.data() + pos, in.size() - pos, &n);
        pos += n;
        drain();
    }
    // The first call marks the end and reports a remaining tail as pending; one drain flushes it
    // with the padding, and the next call returns HSER_FINISH_DONE.
    while (heatshrink_encoder_finish(hse) == HSER_FINISH_MORE)
        drain();
    heatshrink_encoder_free(hse);
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> heatshrink_stream_encode(std::span<const uint8_t> in,
                                                             uint8_t window, uint8_t lookahead) {
    std::vector<uint8_t> out;
    if (!encode_into(out, in, window, lookahead))
        return std::nullopt;
    return out;
}

std::optional<std::vector<uint8_t>> heatshrink_stream_encode_with_header(
    std::span<const uint8_t> in, uint8_t window, uint8_t lookahead) {
    std::vector<uint8_t> out = {'H', 'S', 'D', 'S', 1, window, lookahead};
    if (!encode_into(out, in, window, lookahead))
        return std::nullopt;
    return out;
}
