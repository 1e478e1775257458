// Decode throughput of heatshrink against zlib inflate on the same content, with the
// buffer sizes the archive reader uses (16 KiB heatshrink input, 8 KiB gzip input).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Resource-like content: text, smooth image rows and some incompressible data.
const Bytes& content() {
    // Built once on first use and then shared by all benchmarks. The fixed seed gives the same
    // bytes in each run, so ratios and speeds can be compared between runs.
    static const Bytes data = [] {
        std::mt19937 rng(1);
        static const char* const words[] = {"{\"name\": ", "\"icon\", ", "\"frames\": ",    "[0, ",
                                            "12, ",        "255], ",     "\"width\": 72, ", "\n"};
        Bytes out;
        // Just over 3 MiB of text; 1 MiB of image rows and 256 KiB of random bytes follow.
        while (out.size() < (3u << 20)) {
            const std::string w = words[rng() % std::size(words)];
            out.insert(out.end(), w.begin(), w.end());
        }
        for (unsigned y = 0; y < 2048; ++y) {
            for (unsigned x = 0; x < 512; ++x) {
                // The mask keeps steps of 16, so in row 0 the value changes once every 64 pixels,
                // which leaves long runs to match.
                out.push_back(static_cast<uint8_t>((x / 4 + y / 8) & 0xf0));
            }
        }
        for (unsigned i = 0; i < (256u << 10); ++i) {
            out.push_back(static_cast<uint8_t>(rng()));
        }
        return out;
    }();
    return data;
}

Bytes heatshrink_compress(const Bytes& in, uint8_t window, uint8_t lookahead) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(window, lookahead);
    Bytes out;
    uint8_t piece[16384];
    size_t pos = 0;
    // Each pass feeds what the encoder has room for, then drains it completely. Finishing is
    // requested only once all input is in; while it does not report done, output is still pending
    // and the pass goes on to the poll loop.
    for (;;) {
        size_t n = 0;
        if (pos < in.size()) {
            heatshrink_encoder_sink(hse, in.data() + pos, in.size() - pos, &n);
            pos += n;
        } else if (heatshrink_encoder_finish(hse) == HSER_FINISH_DONE) {
            break;
        }
        HSE_poll_res res;
        do {
            res = heatshrink_encoder_poll(hse, piece, sizeof piece, &n);
            out.insert(out.end(), piece, piece + n);
        } while (res == HSER_POLL_MORE);
    }
    heatshrink_encoder_free(hse);
    return out;
}

Bytes gzip_compress(const Bytes& in) {
    z_stream z{};
    // 31 is the largest window, 15 bits, plus 16 to select the gzip wrapper; inflateInit2 below
    // needs the same value.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
    // the stream.
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void report(benchmark::State& state, size_t compressed) {
    const size_t original = content().size();
    // Counts uncompressed bytes for both formats, so the speeds are comparable however well each
    // one compresses. The ratio is compressed to original: smaller is better.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * original));
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(original);
}

void BM_HeatshrinkDecode(benchmark::State& state) {
    const auto window = static_cast<uint8_t>(state.range(0));
    const auto lookahead = static_cast<uint8_t>(state.range(1));
    const Bytes stream = heatshrink_compress(content(), window, lookahead);
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(16384, window, lookahead);
    static uint8_t out[16384];
    for (auto _ : state) {
        // The decoder is allocated once outside the timed loop, and the reset drops the state left
        // by the previous pass.
        heatshrink_decoder_reset(hsd);
        size_t produced = 0;
        for (size_t pos = 0; pos < stream.size();) {
            size_t n = 0;
            // The sink may take less than it is offered, so `pos` advances by `n`, and the output
            // is drained before more is fed.
            heatshrink_decoder_sink(hsd, stream.data() + pos, stream.size() - pos, &n);
            pos += n;
            HSD_poll_res res;
            do {
                res = heatshrink_decoder_poll(hsd, out, sizeof out, &n);
                produced += n;
            } while (res == HSDR_POLL_MORE);
        }
        benchmark::DoNotOptimize(produced);
    }
    heatshrink_decoder_free(hsd);
    report(state, stream.size());
}
// The pairs are window and lookahead bits: windows from 256 bytes (8) to 32 KiB (15).
BENCHMARK(BM_HeatshrinkDecode)->Args({8, 4})->Args({11, 4})->Args({13, 6})->Args({15, 8});

void BM_GzipInflate(benchmark::State& state) {
    const Bytes stream = gzip_compress(content());
    static uint8_t out[16384];
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, 31);
        size_t pos = 0;
        int res = Z_OK;
        // Runs until inflate returns something other than Z_OK, which is Z_STREAM_END for a
        // complete stream.
        while (res == Z_OK) {
            // Refilled only when used up, because one 8 KiB piece can expand to more than the
            // output buffer holds. The last piece is whatever remains.
            if (z.avail_in == 0) {
                z.next_in = const_cast<Bytef*>(stream.data() + pos);
                z.avail_in = static_cast<uInt>(std::min<size_t>(8192, stream.size() - pos));
                pos += z.avail_in;
            }
            z.next_out = out;
            z.avail_out = sizeof out;
            res = inflate(&z, Z_NO_FLUSH);
        }
        benchmark::DoNotOptimize(z.total_out);
        inflateEnd(&z);
    }
    report(state, stream.size());
}
BENCHMARK(BM_GzipInflate);

void BM_HeatshrinkEncode(benchmark::State& state) {
    const auto window = static_cast<uint8_t>(state.range(0));
    const auto lookahead = static_cast<uint8_t>(state.range(1));
    size_t compressed = 0;
    for (auto _ : state) {
        // The time includes allocating the encoder and growing the output vector. The input is the
        // same each time, so the size from the last pass stands for all of them.
        compressed = heatshrink_compress(content(), window, lookahead).size();
    }
    report(state, compressed);
}
BENCHMARK(BM_HeatshrinkEncode)
    ->Args({8, 4})
    ->Args({13, 6})
    ->Args({15, 8})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
