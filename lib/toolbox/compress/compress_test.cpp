/*
 * Checks the stream decoder against data made by independent encoders: a heatshrink encoder,
 * zlib's deflate and the gzip command. A repeatable sample is compressed, served in small pieces
 * by an in-memory source, and decoded through the public functions inside the simulator harness.
 * One parameterized test covers round trip, reset and skip for each format; the others feed short,
 * damaged or failing input and check return values and, for several gzip failures, the log text.
 */
#include "compress.h"

#include <gtest/gtest.h>

#include <functional>
#include <heatshrink_stream.h>
#include <test_board.h>
#include <stdio.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Repeatable data with a period of 97: 60 bytes of text, then 37 of noise. The text index follows
// i, not the run, so the second run starts at 97 % 14 = 13, the trailing space. Noise uses the
// generator's top byte because its low bits repeat quickly.
Bytes sample(size_t size) {
    Bytes out(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        // Runs of text with some noise compress well and still need back-references.
        out[i] = (i % 97 < 60) ? static_cast<uint8_t>("resource data "[i % 14])
                               : static_cast<uint8_t>(x >> 24);
    }
    return out;
}

Bytes heatshrink_encode(const Bytes& in, uint8_t window, uint8_t lookahead) {
    return heatshrink_stream_encode(in, window, lookahead).value();
}

// One deflate call with Z_FINISH is enough because deflateBound sizes the output for the whole
// input. zlib's default gzip header is 10 bytes without a file name, and the corrupt-block test
// relies on that.
Bytes zlib_gzip(const Bytes& in) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&zs, in.size()) + 32);
    zs.next_in = const_cast<uint8_t*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Needs a gzip command on the path and a writable /tmp. Given a named file, gzip stores the name
// in the header, so the decoder also has to get past an optional field. With -c the input file
// stays and is removed here.
Bytes gzip_tool(const Bytes& in) {
    char path[] = "/tmp/compress_test_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    FILE* f = fopen(path, "wb");
    fwrite(in.data(), 1, in.size(), f);
    fclose(f);
    FILE* p = popen((std::string("gzip -9 -c ") + path).c_str(), "r");
    Bytes out;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.insert(out.end(), buf, buf + n);
    pclose(p);
    remove(path);
    return out;
}

// Compressed input handed out in pieces of a fixed odd size, as a card read would.
struct Source {
    Bytes data;
    size_t pos = 0;
    size_t piece = 333;
    bool fail = false;
    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* s = static_cast<Source*>(context);
        if (s->fail)
            return -1;
        // Returns 0 once the data is used up, which is the callback's end signal. A piece of 333
        // is smaller than both staging buffers (1024 and 8192), so refills are partial.
        const size_t n = std::min({size, s->piece, s->data.size() - s->pos});
        std::copy_n(s->data.begin() + static_cast<long>(s->pos), n, buffer);
        s->pos += n;
        return static_cast<int32_t>(n);
    }
};

// config may be a local because allocation only takes its sizes, but src is kept by address and
// must outlive the decoder.
CompressStreamDecoder* make_decoder(CompressType type, Source& src, uint8_t window = 10,
                                    uint8_t lookahead = 5) {
    const CompressConfigHeatshrink config{window, lookahead, 1024};
    return compress_stream_decoder_alloc(type, &config, Source::read, &src);
}

// Stops at 0 and at an error alike, so callers see either as a result shorter than total.
Bytes read_all(CompressStreamDecoder* d, size_t total, size_t chunk) {
    Bytes out(total);
    size_t done = 0;
    while (done < total) {
        const size_t n = std::min(chunk, total - done);
        const int32_t got = compress_stream_decoder_read(d, out.data() + done, n);
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    out.resize(done);
    return out;
}

// window and lookahead matter for heatshrink only; gzip_tool chooses between the two gzip
// encoders.
struct Case {
    const char* name;
    CompressType type;
    uint8_t window;
    uint8_t lookahead;
    bool gzip_tool;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Decode : public testing::TestWithParam<Case> {
protected:
    Bytes compress(const Bytes& plain) {
        const Case& c = GetParam();
        if (c.type == CompressTypeHeatshrink)
            return heatshrink_encode(plain, c.window, c.lookahead);
        return c.gzip_tool ? gzip_tool(plain) : zlib_gzip(plain);
    }
};

TEST_P(Decode, OddChunksRoundTripSkipAndRestart) {
    const Bytes plain = sample(50000);
    Source src{compress(plain)};
    vorn_sim_harness_run([&] {
        CompressStreamDecoder* d =
            make_decoder(GetParam().type, src, GetParam().window, GetParam().lookahead);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(read_all(d, plain.size(), 777), plain);
        EXPECT_EQ(compress_stream_decoder_tell(d), plain.size());

        // The decoder cannot rewind its source, so the test does it before the next read.
        src.pos = 0;
        ASSERT_TRUE(compress_stream_decoder_reset(d));
        EXPECT_EQ(compress_stream_decoder_tell(d), 0u);
        ASSERT_TRUE(compress_stream_decoder_seek(d, 0));  // to the current position
        // Not a multiple of the 1024-byte skip chunk, so the last chunk is partial; the 19999
        // bytes left are then read as four chunks of 4096 and one of 3615.
        ASSERT_TRUE(compress_stream_decoder_seek(d, 30001));
        EXPECT_EQ(compress_stream_decoder_tell(d), 30001u);
        const Bytes rest = read_all(d, plain.size() - 30001, 4096);
        // std::equal covers just the bytes in rest, so a short result is caught by the size check
        // that follows.
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), plain.begin() + 30001));
        EXPECT_EQ(rest.size(), plain.size() - 30001);
        compress_stream_decoder_free(d);
    });
}

INSTANTIATE_TEST_SUITE_P(Formats, Decode,
                         testing::Values(Case{"hs_w8_l4", CompressTypeHeatshrink, 8, 4, false},
                                         Case{"hs_w10_l5", CompressTypeHeatshrink, 10, 5, false},
                                         Case{"hs_w13_l8", CompressTypeHeatshrink, 13, 8, false},
                                         Case{"gzip_zlib", CompressTypeGzip, 0, 0, false},
                                         Case{"gzip_tool", CompressTypeGzip, 0, 0, true}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(CompressGzip, ShortTailThenZero) {
    Source src{zlib_gzip(sample(1000))};
    vorn_sim_harness_run([&] {
        CompressStreamDecoder* d = make_decoder(CompressTypeGzip, src);
        uint8_t buf[900];
        ASSERT_EQ(compress_stream_decoder_read(d, buf, sizeof(buf)), 900);
        // The first read stopped with a full buffer at 900 of 1000 bytes. This one gets the last
        // 100 and meets the trailer, so the next finds is_end set and returns 0.
        EXPECT_EQ(compress_stream_decoder_read(d, buf, 512), 100);
        EXPECT_EQ(compress_stream_decoder_read(d, buf, 512), 0);
        compress_stream_decoder_free(d);
    });
}

TEST(CompressGzip, CorruptBlockFailsReadAndSkip) {
    Bytes data = zlib_gzip(sample(20000));
    // A stored-block header with a broken length check, right after the gzip header.
    data[10] = 0x00;
    // Byte 10 opens a stored block, whose length and inverted length follow. Both become 0x5555,
    // but the second should be 0xAAAA, so inflate returns Z_DATA_ERROR (-3).
    for (size_t i = 11; i < 15; i++)
        data[i] = 0x55;
    vorn_sim_harness_run([&] {
        Source src{data};
        CompressStreamDecoder* d = make_decoder(CompressTypeGzip, src);
        uint8_t buf[512];
        EXPECT_EQ(compress_stream_decoder_read(d, buf, sizeof(buf)), -1);
        EXPECT_NE(vorn_sim_harness_log().find("gz_read: inflate returned -3"), std::string::npos);

        src.pos = 0;
        ASSERT_TRUE(compress_stream_decoder_reset(d));
        EXPECT_FALSE(compress_stream_decoder_seek(d, 5000));
        EXPECT_NE(vorn_sim_harness_log().find("gz_read error"), std::string::npos);
        compress_stream_decoder_free(d);
    });
}

TEST(CompressGzip, TruncatedStreamEndsShortAndFailingInputFails) {
    const Bytes plain = sample(20000);
    Bytes data = zlib_gzip(plain);
    data.resize(data.size() / 2);
    vorn_sim_harness_run([&] {
        Source src{data};
        CompressStreamDecoder* d = make_decoder(CompressTypeGzip, src);
        // Running out of input is no error for gzip reads: what was decoded comes back as a
        // correct prefix, and only finishing would report the cut.
        const Bytes got = read_all(d, plain.size(), 4096);
        EXPECT_LT(got.size(), plain.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin()));
        compress_stream_decoder_free(d);

        Source failing{data};
        failing.fail = true;
        d = make_decoder(CompressTypeGzip, failing);
        uint8_t buf[16];
        EXPECT_EQ(compress_stream_decoder_read(d, buf, sizeof(buf)), -1);
        EXPECT_NE(vorn_sim_harness_log().find("gz_read: read_cb failed with -1"),
                  std::string::npos);
        compress_stream_decoder_free(d);
    });
}

// A reader that stops at the end of its data still gets the trailer checked by finishing.
TEST(CompressGzip, FinishChecksTheTrailer) {
    const Bytes plain = sample(20000);
    const Bytes good = gzip_tool(plain);
    // The gzip trailer is 8 bytes, CRC-32 then length, both little-endian. So size - 8 is the
    // first CRC byte, size - 1 the top length byte, and dropping 3 bytes leaves a partial length.
    const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> cases = {
        {"intact", [](Bytes&) {}},
        {"trailer cut off", [](Bytes& d) { d.resize(d.size() - 8); }},
        {"length cut short", [](Bytes& d) { d.resize(d.size() - 3); }},
        {"CRC changed", [](Bytes& d) { d[d.size() - 8] ^= 0x10; }},
        {"length changed", [](Bytes& d) { d[d.size() - 1] ^= 0x01; }},
        {"data changed", [](Bytes& d) { d[d.size() / 2] ^= 0x04; }},
    };
    vorn_sim_harness_run([&] {
        for (const auto& [name, spoil] : cases) {
            Source src{good};
            spoil(src.data);
            CompressStreamDecoder* d = make_decoder(CompressTypeGzip, src);
            // As a tar reader does: exactly the bytes it needs, no more.
            uint8_t buf[4000];
            // Takes 16000 of the 20000 bytes, leaving 4000 and the trailer to finish. Results are
            // ignored because changed data may already fail here; inflate then keeps reporting the
            // error, so finish fails as well.
            for (int i = 0; i < 4; i++)
                compress_stream_decoder_read(d, buf, sizeof(buf));
            EXPECT_EQ(compress_stream_decoder_finish(d), name == std::string("intact")) << name;
            compress_stream_decoder_free(d);
        }
        EXPECT_NE(vorn_sim_harness_log().find("gz: stream ends before its CRC-32 and length "
                                              "trailer"),
                  std::string::npos);
        EXPECT_NE(vorn_sim_harness_log().find("incorrect data check"), std::string::npos);
        EXPECT_NE(vorn_sim_harness_log().find("incorrect length check"), std::string::npos);
    });
}

TEST(CompressHeatshrink, ShortDataFailsWithoutBlocking) {
    const Bytes plain = sample(5000);
    const Bytes full = heatshrink_encode(plain, 10, 5);
    vorn_sim_harness_run([&] {
        // Asking for more than the data holds.
        Source src{full};
        CompressStreamDecoder* d = make_decoder(CompressTypeHeatshrink, src);
        Bytes buf(plain.size() + 100);
        // 5100 bytes are asked for and 5000 exist. Heatshrink gives -1 here, not a short count,
        // once the input has ended, the stage is empty and a poll yields nothing.
        EXPECT_EQ(compress_stream_decoder_read(d, buf.data(), buf.size()), -1);
        compress_stream_decoder_free(d);

        // Data cut in the middle: the skip past its end fails.
        Source cut{Bytes(full.begin(), full.begin() + static_cast<long>(full.size() / 2))};
        d = make_decoder(CompressTypeHeatshrink, cut);
        // The skip decodes in chunks of 1024 and fails at the first one that the remaining half
        // cannot fill.
        EXPECT_FALSE(compress_stream_decoder_seek(d, plain.size()));
        compress_stream_decoder_free(d);

        Source failing{full};
        failing.fail = true;
        d = make_decoder(CompressTypeHeatshrink, failing);
        EXPECT_EQ(compress_stream_decoder_read(d, buf.data(), 10), -1);
        compress_stream_decoder_free(d);
    });
}

}  // namespace
