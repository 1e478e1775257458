// The heatshrink decoder's own interface: window and lookahead from bytes 0 and 1, then the
// stream sunk in pieces and polled into a small buffer, as the archive reader drives it.
#include <cstddef>
#include <cstdint>

#include <heatshrink_decoder.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(64, data[0], data[1]);
    if (!hsd)
        return 0;
    const uint8_t* in = data + 2;
    size_t left = size - 2;
    uint8_t out[100];
    size_t produced = 0;
    while (left > 0) {
        size_t sunk = 0;
        if (heatshrink_decoder_sink(hsd, in, left, &sunk) >= HSDR_SINK_ERROR_NULL || sunk > left)
            __builtin_trap();
        in += sunk;
        left -= sunk;
        HSD_poll_res pres;
        do {
            size_t n = 0;
            pres = heatshrink_decoder_poll(hsd, out, sizeof(out), &n);
            if (n > sizeof(out))
                __builtin_trap();
            produced += n;
        } while (pres == HSDR_POLL_MORE);
        if (pres >= HSDR_POLL_ERROR_NULL)
            break;
    }
    while (heatshrink_decoder_finish(hsd) == HSDR_FINISH_MORE) {
        size_t n = 0;
        if (heatshrink_decoder_poll(hsd, out, sizeof(out), &n) >= HSDR_POLL_ERROR_NULL)
            break;
    }
    (void)produced;
    heatshrink_decoder_free(hsd);
    return 0;
}
