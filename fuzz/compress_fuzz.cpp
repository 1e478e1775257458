// The compressed stream decoders: byte 0 picks heatshrink (its window and lookahead from
// bytes 1 and 2) or gzip; the rest is the stream, handed over in pieces of odd sizes.
#include <cstddef>
#include <cstdint>

#include "fuzz_system.h"
#include <algorithm>

#include <toolbox/compress/compress.h>

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    size_t piece = 1;
};

int32_t read_source(void* context, uint8_t* buffer, size_t size) {
    auto* s = static_cast<Source*>(context);
    size_t n = std::min({size, s->size - s->at, s->piece});
    s->piece = s->piece * 3 % 1021 + 1;
    for (size_t i = 0; i < n; i++)
        buffer[i] = s->data[s->at + i];
    s->at += n;
    return static_cast<int32_t>(n);
}

}  // namespace

static void one_input(const uint8_t* data, size_t size) {
    if (size < 3)
        return;
    {
        const bool gzip = data[0] & 1;
        CompressConfigHeatshrink config{data[1], data[2], 512};
        Source source{data + 3, size - 3};
        CompressStreamDecoder* decoder = compress_stream_decoder_alloc(
            gzip ? CompressTypeGzip : CompressTypeHeatshrink, &config, read_source, &source);
        if (!decoder)
            return;
        uint8_t out[777];
        // Output is bounded by what the input can expand to; stop well past any real file.
        for (size_t total = 0; total < (64u << 20);) {
            const int32_t n = compress_stream_decoder_read(decoder, out, sizeof(out));
            if (n <= 0)
                break;
            if (static_cast<size_t>(n) > sizeof(out))
                __builtin_trap();
            total += static_cast<size_t>(n);
        }
        // Going back means decoding again from the start, as the archive reader does.
        const size_t half = compress_stream_decoder_tell(decoder) / 2;
        source.at = 0;
        source.piece = 7;
        if (compress_stream_decoder_reset(decoder) && compress_stream_decoder_seek(decoder, half) &&
            compress_stream_decoder_tell(decoder) != half)
            __builtin_trap();
        compress_stream_decoder_free(decoder);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run([&](Storage*) { one_input(data, size); });
    return 0;
}
