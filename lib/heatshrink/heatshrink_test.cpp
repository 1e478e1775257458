/*
 * Checks the encoder and decoder against each other, against a short known stream, against a
 * second, simpler encoder and, where node is present, against a separate decoder. The helpers
 * encode and decode drive the sink, poll and finish loops with adjustable chunk sizes, so symbols
 * get split at different points. Inputs come from seeded generators and repeat from run to run.
 * The decode helper limits rounds and output, so a decoder that keeps asking for another poll
 * fails a test instead of hanging it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Sizes {
    uint8_t window;
    uint8_t lookahead;
};

// std::mt19937 is fully specified by the standard, so a seed gives the same bytes on each
// platform; the low 8 bits of each number are kept.
Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) {
        b = static_cast<uint8_t>(rng());
    }
    return out;
}

// Random words from a short list, so repeats are frequent. Taking the raw generator modulo the
// list size keeps the sequence the same across standard libraries, which a distribution would not
// promise.
Bytes text(size_t n, uint32_t seed) {
    static const char* const words[] = {"update ",   "resource ", "archive ", "the ", "card ",
                                        "firmware ", "of ",       "stage\n",  "a ",   "battery "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const std::string w = words[rng() % std::size(words)];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(n);
    return out;
}

// Repeats a random block of exactly one window so that matches sit at the largest offset.
Bytes periodic(size_t period, size_t n) {
    const Bytes block = random_bytes(period, 7);
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        // Byte i equals byte i - period, so from the second period on a match exists at exactly
        // that distance.
        out[i] = block[i % period];
    }
    return out;
}

// Runs a full encoder session: sink up to sink_chunk bytes, poll until empty, and after the last
// byte alternate finish and poll. out_chunk is the size of the poll buffer, so small values force
// HSER_POLL_MORE.
Bytes encode(const Bytes& in, Sizes s, size_t sink_chunk = 1000, size_t out_chunk = 333) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(s.window, s.lookahead);
    EXPECT_NE(hse, nullptr);
    Bytes out;
    Bytes piece(out_chunk);
    auto drain = [&] {
        HSE_poll_res res;
        do {
            size_t n = 0;
            res = heatshrink_encoder_poll(hse, piece.data(), piece.size(), &n);
            out.insert(out.end(), piece.begin(), piece.begin() + n);
        } while (res == HSER_POLL_MORE);
        EXPECT_EQ(res, HSER_POLL_EMPTY);
    };
    for (size_t pos = 0; pos < in.size();) {
        size_t n = 0;
        EXPECT_EQ(heatshrink_encoder_sink(hse, in.data() + pos,
                                          std::min(sink_chunk, in.size() - pos), &n),
                  HSER_SINK_OK);
        pos += n;
        drain();
    }
    while (heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) {
        drain();
    }
    heatshrink_encoder_free(hse);
    return out;
}

// Decodes a whole stream; nullopt when the decoder loops or produces more than the
// stream could possibly describe.
std::optional<Bytes> decode(const Bytes& in, Sizes s, uint16_t input_buffer = 61,
                            size_t sink_chunk = 17, size_t out_chunk = 29) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(input_buffer, s.window, s.lookahead);
    EXPECT_NE(hsd, nullptr);
    const size_t bits = in.size() * 8;
    // At most one byte per 9 bits from literals plus 2^L bytes per reference, with all bits
    // counted for both. For 14 bytes at W 8, L 4: 112 / 9 = 12, and 112 / 13 = 8 references of 16
    // bytes, so 12 + 128 + 1 = 141.
    const size_t limit = bits / 9 + (bits / (1 + s.window + s.lookahead) << s.lookahead) + 1;
    Bytes out;
    Bytes piece(out_chunk);
    size_t pos = 0;
    bool ok = false;
    for (size_t rounds = 0; rounds < 4 * in.size() + 8 && out.size() <= limit; ++rounds) {
        if (pos < in.size()) {
            size_t n = 0;
            const HSD_sink_res res = heatshrink_decoder_sink(
                hsd, in.data() + pos, std::min(sink_chunk, in.size() - pos), &n);
            EXPECT_TRUE(res == HSDR_SINK_OK || res == HSDR_SINK_FULL);
            pos += n;
        }
        HSD_poll_res res;
        do {
            size_t n = 0;
            res = heatshrink_decoder_poll(hsd, piece.data(), piece.size(), &n);
            out.insert(out.end(), piece.begin(), piece.begin() + n);
        } while (res == HSDR_POLL_MORE && out.size() <= limit);
        // An incomplete last symbol also counts as done, which is what lets a truncated stream
        // return its prefix.
        if (pos == in.size() && heatshrink_decoder_finish(hsd) == HSDR_FINISH_DONE) {
            ok = true;
            break;
        }
    }
    heatshrink_decoder_free(hsd);
    if (!ok) {
        return std::nullopt;
    }
    return out;
}

// An independent greedy encoder written from the stream format: tag 1 + literal, or
// tag 0 + (offset - 1) in W bits + (count - 1) in L bits, MSB first, zero padded.
Bytes naive_encode(const Bytes& in, Sizes s, size_t min_match) {
    Bytes out;
    uint32_t acc = 0;
    int used = 0;
    auto put = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = (acc << 1) | ((value >> i) & 1);
            if (++used == 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                used = 0;
            }
        }
    };
    const size_t window = size_t{1} << s.window;
    const size_t max_len = size_t{1} << s.lookahead;
    for (size_t i = 0; i < in.size();) {
        size_t best = 0, best_offset = 0;
        // Tries every distance up to the window or the start of the data. The nearest comes first
        // and the comparison below is strict, so ties go to the smallest offset.
        for (size_t offset = 1; offset <= std::min(window, i); ++offset) {
            size_t len = 0;
            while (len < max_len && i + len < in.size() && in[i + len - offset] == in[i + len]) {
                ++len;
            }
            if (len > best) {
                best = len;
                best_offset = offset;
            }
        }
        if (best >= min_match) {
            put(0, 1);
            put(static_cast<uint32_t>(best_offset - 1), s.window);
            put(static_cast<uint32_t>(best - 1), s.lookahead);
            i += best;
        } else {
            put(0x100 | in[i], 9);
            ++i;
        }
    }
    if (used > 0) {
        put(0, 8 - used);
    }
    return out;
}

struct Corpus {
    const char* name;
    Bytes data;
};

// The seeds make the random data depend on W and the text on L. The last entry is three periods of
// one window each: 48 bytes for W 4, 98304 for W 15.
std::vector<Corpus> corpora(Sizes s) {
    return {{"empty", {}},
            {"one byte", {0x5a}},
            {"zeros", Bytes(5000, 0)},
            {"random", random_bytes(3000, s.window)},
            {"text", text(20000, s.lookahead)},
            {"window period", periodic(size_t{1} << s.window, 3 << s.window)}};
}

// Includes the smallest pair, the largest one and both extremes of L at W 15. W 15 is also where
// the encoder's cap on hash bits takes effect.
const Sizes kSizes[] = {{4, 3},  {5, 4},   {8, 3},  {8, 4},  {8, 7},  {10, 5},
                        {11, 4}, {12, 11}, {13, 6}, {15, 3}, {15, 8}, {15, 14}};

std::string label(Sizes s, const Corpus& c) {
    return "W" + std::to_string(s.window) + " L" + std::to_string(s.lookahead) + " " + c.name;
}

}  // namespace

// Eleven literals and one reference. After "this " come the bits 0 00000010 0010: offset 2 + 1 = 3
// and count 2 + 1 = 3, which copies "is ". 11 * 9 + 13 = 112 bits fill the 14 bytes, so there is
// no padding.
TEST(Heatshrink, DecodesKnownStream) {
    // "this is a test" with W 8, L 4.
    const Bytes stream = {0xba, 0x5a, 0x2d, 0x37, 0x39, 0x00, 0x08,
                          0xac, 0x32, 0x0b, 0xa5, 0x96, 0xe7, 0x74};
    const auto out = decode(stream, {8, 4});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(std::string(out->begin(), out->end()), "this is a test");
}

// Holds both allocators to the same limits: W from 4 to 15, L from 3 to W - 1. The pairs 8/8 and
// 4/4 sit on the edge where L equals W.
TEST(Heatshrink, AllocRejectsSizesOutOfRange) {
    struct Case {
        uint8_t window, lookahead;
        bool valid;
    };
    const Case cases[] = {{4, 3, true},   {15, 14, true}, {15, 3, true},  {3, 2, false},
                          {16, 8, false}, {8, 2, false},  {8, 8, false},  {8, 9, false},
                          {0, 0, false},  {4, 4, false},  {255, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.window} << "/" << int{c.lookahead});
        heatshrink_decoder* hsd = heatshrink_decoder_alloc(64, c.window, c.lookahead);
        heatshrink_encoder* hse = heatshrink_encoder_alloc(c.window, c.lookahead);
        EXPECT_EQ(hsd != nullptr, c.valid);
        EXPECT_EQ(hse != nullptr, c.valid);
        heatshrink_decoder_free(hsd);
        heatshrink_encoder_free(hse);
    }
    EXPECT_EQ(heatshrink_decoder_alloc(0, 8, 4), nullptr);
}

TEST(Heatshrink, NullArgumentsAreReported) {
    uint8_t buf[4] = {};
    size_t n = 0;
    EXPECT_EQ(heatshrink_decoder_sink(nullptr, buf, 4, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(nullptr, buf, 4, &n), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_finish(nullptr), HSDR_FINISH_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_sink(nullptr, buf, 4, &n), HSER_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_poll(nullptr, buf, 4, &n), HSER_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_finish(nullptr), HSER_FINISH_ERROR_NULL);
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(8, 8, 4);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, nullptr, 4, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, buf, 4, nullptr), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, nullptr, 4, &n), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, buf, 4, nullptr), HSDR_POLL_ERROR_NULL);
    heatshrink_decoder_free(hsd);
    heatshrink_decoder_reset(nullptr);
    heatshrink_encoder_reset(nullptr);
}

// Five-byte polls make the encoder return HSER_POLL_MORE again and again, and the longer inputs
// exceed the two-window buffer of the smaller sizes, so sliding is covered as well.
TEST(Heatshrink, RoundTripsEverySizeAndDataKind) {
    for (const Sizes s : kSizes) {
        for (const Corpus& c : corpora(s)) {
            SCOPED_TRACE(label(s, c));
            const Bytes stream = encode(c.data, s, 777, 5);
            const auto out = decode(stream, s);
            ASSERT_TRUE(out.has_value());
            EXPECT_TRUE(*out == c.data);
        }
    }
}

TEST(Heatshrink, EncoderFindsMatchesAsWellAsAFullSearch) {
    const Sizes sizes[] = {{8, 4}, {11, 5}, {10, 9}};
    for (const Sizes s : sizes) {
        SCOPED_TRACE(testing::Message() << int{s.window} << "/" << int{s.lookahead});
        const Bytes data = text(20000, 11);
        const size_t ours = encode(data, s).size();
        const size_t full = naive_encode(data, s, (1 + s.window + s.lookahead) / 9 + 1).size();
        // The margin is 5 percent: the encoder tries at most 256 candidates per position and can
        // miss the longest match that the full search finds.
        EXPECT_LE(ours, full + full / 20);
    }
    // One literal of 9 bits and 7 references of 30 bits cover the run, as each reference spans up
    // to 16384 bytes: 219 bits, or 28 bytes.
    EXPECT_LT(encode(Bytes(100000, 0), {15, 14}).size(), 100u);
}

// 70000 bytes pass through a buffer of 16384, so it slides several times, at moments that differ
// with the chunk size. The distance limit in the match search, not the slide, decides what a
// reference may reach, so the streams must be equal.
TEST(Heatshrink, EncoderOutputDoesNotDependOnChunking) {
    const Bytes data = text(70000, 3);
    const Bytes whole = encode(data, {13, 6}, data.size(), 1 << 20);
    EXPECT_EQ(encode(data, {13, 6}, 1, 1), whole);
    EXPECT_EQ(encode(data, {13, 6}, 4099, 7), whole);
}

TEST(Heatshrink, DecodesIndependentlyEncodedStreams) {
    const Sizes sizes[] = {{4, 3}, {8, 4}, {9, 8}, {11, 3}};
    for (const Sizes s : sizes) {
        const Bytes inputs[] = {text(3000, 1), periodic(size_t{1} << s.window, 2500),
                                random_bytes(700, 2), Bytes(600, 0xff)};
        for (const Bytes& data : inputs) {
            // Single-byte references exercise the shortest count.
            for (size_t min_match : {1, 3}) {
                SCOPED_TRACE(testing::Message() << int{s.window} << "/" << int{s.lookahead}
                                                << " size " << data.size() << " min " << min_match);
                const auto out = decode(naive_encode(data, s, min_match), s, 5, 3, 7);
                ASSERT_TRUE(out.has_value());
                EXPECT_TRUE(*out == data);
            }
        }
    }
}

// From head 0, offset 4 reads slots 12 to 14, which reset cleared. The 17 data bits leave 7 bits
// of padding, the most there can be: they read as tag 0 and index 0000, then 2 bits where the
// count needs 3, so nothing more comes out.
TEST(Heatshrink, ReferenceBeforeTheStartReadsZeros) {
    // A reference at offset 4, count 3 with nothing decoded yet, then literal 'A'.
    // W 4, L 3: 0 0011 010 | 1 01000001 | padding.
    const Bytes stream = {0x1a, 0xa0, 0x80};
    const auto out = decode(stream, {4, 3});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, (Bytes{0, 0, 0, 'A'}));
}

TEST(Heatshrink, TruncatedStreamDecodesToAPrefix) {
    const Sizes s{11, 4};
    const Bytes data = text(8000, 9);
    const Bytes stream = encode(data, s);
    // One byte cannot hold a 9-bit literal, so cuts 0 and 1 decode to nothing. The last byte
    // carries at least one bit of the final symbol, so dropping it loses output as well.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, stream.size() / 3, stream.size() - 1}) {
        SCOPED_TRACE(cut);
        const auto out = decode(Bytes(stream.begin(), stream.begin() + cut), s);
        ASSERT_TRUE(out.has_value());
        ASSERT_LT(out->size(), data.size());
        EXPECT_TRUE(std::equal(out->begin(), out->end(), data.begin()));
    }
}

// The format has no invalid symbol, so corrupt data decodes to other bytes instead of an error;
// what must hold is that decode stays within its limits. All zeros is a run of references with
// offset 1 and count 1, all ones a run of 0xff literals.
TEST(Heatshrink, CorruptInputEndsWithBoundedOutput) {
    for (const Sizes s : kSizes) {
        SCOPED_TRACE(testing::Message() << int{s.window} << "/" << int{s.lookahead});
        EXPECT_TRUE(decode(random_bytes(4000, s.window * 31 + s.lookahead), s).has_value());
        Bytes flipped = encode(text(6000, 4), s);
        for (size_t i = 0; i < flipped.size(); i += 37) {
            flipped[i] ^= 0x5a;
        }
        EXPECT_TRUE(decode(flipped, s).has_value());
        EXPECT_TRUE(decode(Bytes(3000, 0x00), s).has_value());
        EXPECT_TRUE(decode(Bytes(3000, 0xff), s).has_value());
    }
}

TEST(Heatshrink, DecoderSinkFullAndFinishStates) {
    const Sizes s{8, 4};
    const Bytes data = Bytes(100, 'x');
    // One literal and 7 references make 9 + 7 * 13 = 100 bits, or 13 bytes, so the first sink
    // fills the 4-byte input buffer.
    const Bytes stream = encode(data, s);
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(4, s.window, s.lookahead);
    size_t n = 0;
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_DONE);
    ASSERT_EQ(heatshrink_decoder_sink(hsd, stream.data(), stream.size(), &n), HSDR_SINK_OK);
    EXPECT_EQ(n, std::min<size_t>(4, stream.size()));
    EXPECT_EQ(heatshrink_decoder_sink(hsd, stream.data() + n, stream.size() - n, &n),
              HSDR_SINK_FULL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_MORE);

    // A reference longer than the output buffer is handed out over several polls.
    uint8_t out[2];
    // Gives the literal and the first of 16 copied bytes; 15 stay pending. The next poll leaves
    // 13, which finish reports as HSDR_FINISH_MORE.
    EXPECT_EQ(heatshrink_decoder_poll(hsd, out, sizeof out, &n), HSDR_POLL_MORE);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, out, sizeof out, &n), HSDR_POLL_MORE);
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_MORE);
    heatshrink_decoder_free(hsd);
}

TEST(Heatshrink, ResetStartsAfresh) {
    const Sizes s{10, 5};
    const Bytes data = text(5000, 5);
    const Bytes stream = encode(data, s);

    heatshrink_decoder* hsd = heatshrink_decoder_alloc(64, s.window, s.lookahead);
    size_t n = 0;
    Bytes out(4000);
    heatshrink_decoder_sink(hsd, stream.data(), 64, &n);
    heatshrink_decoder_poll(hsd, out.data(), out.size(), &n);
    // Drops the history, leftover bits and state of the first run; without that, the restart from
    // byte 0 would be read in the middle of a symbol or against old data.
    heatshrink_decoder_reset(hsd);
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_DONE);
    Bytes again;
    for (size_t pos = 0; pos < stream.size();) {
        ASSERT_EQ(heatshrink_decoder_sink(hsd, stream.data() + pos, stream.size() - pos, &n),
                  HSDR_SINK_OK);
        pos += n;
        HSD_poll_res res;
        do {
            res = heatshrink_decoder_poll(hsd, out.data(), out.size(), &n);
            again.insert(again.end(), out.begin(), out.begin() + n);
        } while (res == HSDR_POLL_MORE);
    }
    EXPECT_TRUE(again == data);
    heatshrink_decoder_free(hsd);

    heatshrink_encoder* hse = heatshrink_encoder_alloc(s.window, s.lookahead);
    heatshrink_encoder_sink(hse, data.data(), 3000, &n);
    // Ten bytes of output leave input pending, so finish can report done below only if reset has
    // discarded it.
    heatshrink_encoder_poll(hse, out.data(), 10, &n);
    heatshrink_encoder_reset(hse);
    EXPECT_EQ(heatshrink_encoder_finish(hse), HSER_FINISH_DONE);
    heatshrink_encoder_free(hse);
}

TEST(Heatshrink, EncoderMisuse) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(8, 4);
    uint8_t buf[8] = {1, 2, 3};
    size_t n = 99;
    EXPECT_EQ(heatshrink_encoder_poll(hse, buf, 0, &n), HSER_POLL_ERROR_MISUSE);
    // Empty input makes an empty stream.
    EXPECT_EQ(heatshrink_encoder_finish(hse), HSER_FINISH_DONE);
    EXPECT_EQ(heatshrink_encoder_poll(hse, buf, sizeof buf, &n), HSER_POLL_EMPTY);
    EXPECT_EQ(n, 0u);
    // finish has ended the stream, and only a reset would allow input again.
    EXPECT_EQ(heatshrink_encoder_sink(hse, buf, 3, &n), HSER_SINK_ERROR_MISUSE);
    heatshrink_encoder_free(hse);
}

// Our encoder's streams decoded by an independent decoder (heatshrink-ts under node).
TEST(Heatshrink, PeerDecoderReadsOurStreams) {
    if (std::system("node --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "node is not installed";
    }
    struct Case {
        Sizes s;
        Bytes data;
    };
    Bytes mixed = text(3 << 18, 8);  // with the noise: 1 MiB
    const Bytes noise = random_bytes(1 << 18, 8);
    mixed.insert(mixed.begin() + (1 << 18), noise.begin(), noise.end());
    const Case cases[] = {{{8, 4}, text(10000, 1)},
                          {{4, 3}, random_bytes(2000, 1)},
                          {{5, 4}, periodic(32, 3000)},
                          {{11, 10}, periodic(2048, 9000)},
                          {{15, 14}, Bytes(200000, 0)},
                          {{13, 6}, mixed},
                          {{9, 3}, {0x42}}};
    const std::string dir = testing::TempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int{c.s.window} << "/" << int{c.s.lookahead} << " " << c.data.size());
        // The process id keeps parallel runs in the same directory apart; the cases of one run
        // reuse the names one after another.
        const std::string base = dir + "/hs_peer_" + std::to_string(getpid());
        const std::string in = base + ".in", out = base + ".out";
        const Bytes stream = encode(c.data, c.s);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // node reads it.
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()),
                   static_cast<std::streamsize>(stream.size()));
        const std::string cmd = std::string("node ") + HEATSHRINK_TS_SCRIPT + " " +
                                std::to_string(c.s.window) + " " + std::to_string(c.s.lookahead) +
                                " " + in + " " + out;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream result(out, std::ios::binary);
        const Bytes decoded{std::istreambuf_iterator<char>(result), {}};
        EXPECT_TRUE(decoded == c.data) << "decoded " << decoded.size() << " bytes";
        std::remove(in.c_str());
        std::remove(out.c_str());
    }
}
