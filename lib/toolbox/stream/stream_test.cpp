/*
 * Checks both stream kinds and the cache. The file-based tests put files on a card directory, run
 * their body with a storage service and open streams under /ext; some then read the file from the
 * card itself to see what arrived there. The parameterised tests hold both kinds to the same
 * expectations, while the last two look at write-back in the buffered stream and at the cache
 * alone.
 */
#include <string.h>

#include <string>

#include <storage/storage_test_fixture.h>

#include "buffered_file_stream.h"
#include "file_stream.h"
#include "stream_cache.h"

using namespace storage_test;

namespace {

enum class Kind { File, Buffered };

// Allocation and opening must use the same kind, since file_stream_open stops on a stream with
// another table. A failed open is recorded but the stream is still returned; the caller frees it.
Stream* open_stream(Storage* storage, Kind kind, const char* path,
                    FS_OpenMode mode = FSOM_OPEN_EXISTING) {
    Stream* stream =
        kind == Kind::File ? file_stream_alloc(storage) : buffered_file_stream_alloc(storage);
    const bool ok = kind == Kind::File
                        ? file_stream_open(stream, path, FSAM_READ_WRITE, mode)
                        : buffered_file_stream_open(stream, path, FSAM_READ_WRITE, mode);
    EXPECT_TRUE(ok) << path;
    return stream;
}

// Leaves the position after the last byte read, so tests seek again before the next edit. The
// string is cut to the bytes really read, which makes a short read show in the comparison.
std::string read_all(Stream* stream) {
    std::string out(stream_size(stream), '\0');
    stream_rewind(stream);
    out.resize(stream_read(stream, reinterpret_cast<uint8_t*>(out.data()), out.size()));
    return out;
}

// Both stream kinds must give the same answers to the generic helpers.
void PrintTo(Kind kind, std::ostream* os) {
    *os << (kind == Kind::File ? "File" : "Buffered");
}

class StreamKinds : public testing::TestWithParam<Kind> {};

TEST_P(StreamKinds, ReadLineKeepsLineFeedsAndDropsCarriageReturns) {
    CardDir card;
    std::string long_line(100, 'x');
    card.put(card.ext("lines.txt"), "ab\r\ncd");
    card.put(card.ext("long.txt"), long_line + "\n" + "tail\n");
    run_with_storage(card.root(), [&](Storage* storage) {
        Stream* stream = open_stream(storage, GetParam(), "/ext/lines.txt");
        VornString* line = vorn_string_alloc();
        EXPECT_TRUE(stream_read_line(stream, line));
        EXPECT_STREQ(vorn_string_get_cstr(line), "ab\n");
        // The line feed is at index 3 of the 6 bytes, so the position goes back from 6 to 4.
        EXPECT_EQ(stream_tell(stream), 4U);
        EXPECT_TRUE(stream_read_line(stream, line));
        EXPECT_STREQ(vorn_string_get_cstr(line), "cd");
        // Nothing is left: the result is false and the old text is cleared.
        EXPECT_FALSE(stream_read_line(stream, line));
        EXPECT_TRUE(vorn_string_empty(line));
        stream_free(stream);

        // Lines longer than one 32-byte piece.
        stream = open_stream(storage, GetParam(), "/ext/long.txt");
        // The line feed is byte 100, in the fourth piece. That piece holds the last 10 of 106
        // bytes, and seeking back 5 leaves the position at 101, where "tail" starts.
        EXPECT_TRUE(stream_read_line(stream, line));
        EXPECT_EQ(std::string(vorn_string_get_cstr(line)), long_line + "\n");
        EXPECT_TRUE(stream_read_line(stream, line));
        EXPECT_STREQ(vorn_string_get_cstr(line), "tail\n");
        EXPECT_FALSE(stream_read_line(stream, line));
        vorn_string_free(line);
        stream_free(stream);
    });
}

TEST_P(StreamKinds, SeekToChar) {
    CardDir card;
    card.put(card.ext("a.txt"), "a/b/c");
    card.put(card.ext("b.txt"), "/x/");
    card.put(card.ext("c.txt"), std::string(70, '-') + "/" + std::string(70, '-'));
    run_with_storage(card.root(), [&](Storage* storage) {
        Stream* stream = open_stream(storage, GetParam(), "/ext/a.txt");
        EXPECT_TRUE(stream_seek(stream, 0, StreamOffsetFromEnd));
        // The slashes are at 1 and 3. Each backward search looks only before the position, so the
        // slash it stands on is not found twice.
        EXPECT_TRUE(stream_seek_to_char(stream, '/', StreamDirectionBackward));
        EXPECT_EQ(stream_tell(stream), 3U);
        EXPECT_TRUE(stream_seek_to_char(stream, '/', StreamDirectionBackward));
        EXPECT_EQ(stream_tell(stream), 1U);
        // Just "a" lies before 1, and the failed search puts the position back.
        EXPECT_FALSE(stream_seek_to_char(stream, '/', StreamDirectionBackward));
        EXPECT_EQ(stream_tell(stream), 1U);
        EXPECT_FALSE(stream_seek_to_char(stream, 'z', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 1U);
        // 7 is neither direction, so no search runs.
        EXPECT_FALSE(stream_seek_to_char(stream, '/', 7));
        EXPECT_EQ(stream_tell(stream), 1U);
        stream_free(stream);

        stream = open_stream(storage, GetParam(), "/ext/b.txt");
        // The stream stands on the slash at 0, which is skipped.
        EXPECT_TRUE(stream_seek_to_char(stream, '/', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 2U);
        stream_free(stream);

        // Searches that cross 32-byte pieces, both ways.
        stream = open_stream(storage, GetParam(), "/ext/c.txt");
        // The pieces start at 1, 33 and 65, so byte 70 is found in the third; the backward search
        // below needs three pieces as well.
        EXPECT_TRUE(stream_seek_to_char(stream, '/', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 70U);
        EXPECT_TRUE(stream_seek(stream, 0, StreamOffsetFromEnd));
        EXPECT_TRUE(stream_seek_to_char(stream, '/', StreamDirectionBackward));
        EXPECT_EQ(stream_tell(stream), 70U);
        stream_free(stream);
    });
}

TEST_P(StreamKinds, SeekIsClampedToTheFile) {
    CardDir card;
    card.put(card.ext("s.txt"), "abcdef");
    run_with_storage(card.root(), [&](Storage* storage) {
        Stream* stream = open_stream(storage, GetParam(), "/ext/s.txt");
        EXPECT_TRUE(stream_seek(stream, 3, StreamOffsetFromStart));
        // A refused seek still moves, to the end of the file it overshot: -1 goes to 0 and 7 goes
        // to 6.
        EXPECT_FALSE(stream_seek(stream, -1, StreamOffsetFromStart));
        EXPECT_EQ(stream_tell(stream), 0U);
        EXPECT_FALSE(stream_seek(stream, 7, StreamOffsetFromStart));
        EXPECT_EQ(stream_tell(stream), 6U);
        EXPECT_TRUE(stream_eof(stream));
        // 6 - 2 is 4, the "e". That read leaves the position at 5, and 5 - 3 is 2, the "c".
        EXPECT_TRUE(stream_seek(stream, -2, StreamOffsetFromEnd));
        uint8_t byte = 0;
        EXPECT_EQ(stream_read(stream, &byte, 1), 1U);
        EXPECT_EQ(byte, 'e');
        EXPECT_TRUE(stream_seek(stream, -3, StreamOffsetFromCurrent));
        EXPECT_EQ(stream_read(stream, &byte, 1), 1U);
        EXPECT_EQ(byte, 'c');
        // 9 is no known origin, which sends the stream to 0.
        EXPECT_FALSE(stream_seek(stream, 0, 9));
        EXPECT_EQ(stream_tell(stream), 0U);
        stream_free(stream);
    });
}

// Reports a short write as false, which would abort the edit.
bool insert_xy(Stream* stream, const void*) {
    return stream_write(stream, reinterpret_cast<const uint8_t*>("XY"), 2) == 2;
}

// Gives up before writing anything, to exercise the abort path.
bool refuse(Stream*, const void*) {
    return false;
}

TEST_P(StreamKinds, DeleteAndInsertThroughTheScratchFile) {
    CardDir card;
    // The directory count at the end relies on this being the one file put on the card.
    card.put(card.ext("e.txt"), "abcdef");
    run_with_storage(card.root(), [&](Storage* storage) {
        Stream* stream = open_stream(storage, GetParam(), "/ext/e.txt");
        EXPECT_TRUE(stream_seek(stream, 2, StreamOffsetFromStart));
        // "ab" is kept, "cd" gives way to "XY" and "ef" follows; the position ends at 4, after the
        // inserted bytes.
        EXPECT_TRUE(stream_delete_and_insert(stream, 2, insert_xy, nullptr));
        EXPECT_EQ(stream_tell(stream), 4U);
        EXPECT_EQ(read_all(stream), "abXYef");

        // Deleting past the end, without insertion.
        EXPECT_TRUE(stream_seek(stream, 4, StreamOffsetFromStart));
        // Only 2 bytes follow position 4, so 100 is cut to 2.
        EXPECT_TRUE(stream_delete_and_insert(stream, 100, nullptr, nullptr));
        EXPECT_EQ(read_all(stream), "abXY");

        // A refused insertion leaves the file as it was.
        EXPECT_TRUE(stream_seek(stream, 1, StreamOffsetFromStart));
        EXPECT_FALSE(stream_delete_and_insert(stream, 1, refuse, nullptr));
        EXPECT_EQ(read_all(stream), "abXY");
        stream_free(stream);
        EXPECT_EQ(CardDir::read(card.ext("e.txt")), "abXY");
    });
    // The scratch file is gone on every path.
    EXPECT_EQ(std::distance(fs::directory_iterator(card.ext()), fs::directory_iterator()), 1);
}

TEST_P(StreamKinds, WriteCleanAndCopy) {
    CardDir card;
    // Copying 1200 of these bytes takes pieces of 512, 512 and 176. The 26-letter pattern does not
    // divide 512, so a repeated piece would change the text.
    std::string content(1500, '\0');
    for (size_t i = 0; i < content.size(); i++)
        content[i] = (char)('a' + i % 26);
    card.put(card.ext("src.bin"), content);
    run_with_storage(card.root(), [&](Storage* storage) {
        Stream* from = open_stream(storage, GetParam(), "/ext/src.bin");
        Stream* to = open_stream(storage, GetParam(), "/ext/dst.bin", FSOM_CREATE_ALWAYS);
        EXPECT_EQ(stream_copy(from, to, 1200), 1200U);
        EXPECT_EQ(stream_tell(from), 1200U);
        EXPECT_EQ(stream_size(to), 1200U);
        // A short read ends the copy; only full pieces count.
        EXPECT_EQ(stream_copy(from, to, 1000), 0U);
        // The source had 300 bytes left, fewer than the 512 of a full piece, so none of them
        // reached the target.
        EXPECT_EQ(read_all(to), content.substr(0, 1200));
        // After cleaning, writing starts at 0 again, so "new" becomes the whole file.
        stream_clean(to);
        EXPECT_EQ(stream_size(to), 0U);
        EXPECT_EQ(stream_write(to, reinterpret_cast<const uint8_t*>("new"), 3), 3U);
        stream_free(to);
        stream_free(from);
        // Neither stream was closed explicitly; freeing has to be enough for the bytes to reach
        // the card.
        EXPECT_EQ(CardDir::read(card.ext("dst.bin")), "new");
    });
}

// Runs each parameterised test once per kind, with the kind in its name.
INSTANTIATE_TEST_SUITE_P(Streams, StreamKinds, testing::Values(Kind::File, Kind::Buffered),
                         [](const auto& info) {
                             return std::string(info.param == Kind::File ? "File" : "Buffered");
                         });

TEST(BufferedFileStream, ReadAfterWritesInTheMiddleWritesThemBackFirst) {
    CardDir card;
    std::string content(3000, '.');
    card.put(card.ext("m.bin"), content);
    run_with_storage(card.root(), [&](Storage* storage) {
        Stream* stream = open_stream(storage, Kind::Buffered, "/ext/m.bin");
        uint8_t buffer[16];
        EXPECT_EQ(stream_read(stream, buffer, 16), 16U);  // fills the cache
        // Overwrites bytes 16 to 25 inside the file, so the size stays 3000.
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(stream_write(stream, reinterpret_cast<const uint8_t*>("w"), 1), 1U);
        EXPECT_EQ(stream_tell(stream), 26U);
        EXPECT_EQ(stream_size(stream), 3000U);
        // Bytes 26 to 29 were not written and must still be dots.
        EXPECT_EQ(stream_read(stream, buffer, 4), 4U);
        EXPECT_EQ(stream_tell(stream), 30U);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "....");
        // Relative seeks back past the start of the cache, reading and then writing.
        EXPECT_TRUE(stream_seek(stream, -20, StreamOffsetFromCurrent));
        EXPECT_EQ(stream_tell(stream), 10U);
        EXPECT_EQ(stream_write(stream, reinterpret_cast<const uint8_t*>("vv"), 2), 2U);
        EXPECT_TRUE(stream_seek(stream, -5, StreamOffsetFromCurrent));
        EXPECT_EQ(stream_tell(stream), 7U);
        // Closing has to settle the writes still in the cache; its result is checked before the
        // file is compared.
        EXPECT_TRUE(buffered_file_stream_close(stream));
        stream_free(stream);
        content.replace(16, 10, "wwwwwwwwww");
        content.replace(10, 2, "vv");
        EXPECT_EQ(CardDir::read(card.ext("m.bin")), content);

        // Writes beyond one cache's worth, appended at the end, then read back.
        stream = open_stream(storage, Kind::Buffered, "/ext/new.bin", FSOM_CREATE_ALWAYS);
        std::string big(2500, 'b');
        // 2500 bytes are two full caches of 1024 and 452 more.
        EXPECT_EQ(stream_write(stream, reinterpret_cast<const uint8_t*>(big.data()), big.size()),
                  big.size());
        EXPECT_EQ(stream_size(stream), 2500U);
        EXPECT_TRUE(stream_eof(stream));
        EXPECT_TRUE(stream_rewind(stream));
        EXPECT_EQ(read_all(stream), big);
        stream_free(stream);
        EXPECT_EQ(CardDir::read(card.ext("new.bin")), big);
    });
}

TEST(StreamCache, SeekIsClampedToTheCachedBytes) {
    vorn_sim_harness_run([] {
        StreamCache* cache = stream_cache_alloc();
        uint8_t data[100] = {};
        EXPECT_EQ(stream_cache_write(cache, data, 100), 100U);
        // 100 - 60 is 40. From there only 60 bytes remain, so +5000 moves 60, and -5000 then moves
        // back the full 100.
        EXPECT_EQ(stream_cache_seek(cache, -60), -60);
        EXPECT_EQ(stream_cache_pos(cache), 40U);
        EXPECT_EQ(stream_cache_seek(cache, 5000), 60);
        EXPECT_TRUE(stream_cache_at_end(cache));
        EXPECT_EQ(stream_cache_seek(cache, -5000), -100);
        uint8_t big[2000] = {};
        // From position 0 there is room for 1024 of the 2000 bytes, and the return value says how
        // many were taken.
        EXPECT_EQ(stream_cache_write(cache, big, sizeof(big)), STREAM_CACHE_SIZE);
        EXPECT_EQ(stream_cache_size(cache), STREAM_CACHE_SIZE);
        stream_cache_drop(cache);
        EXPECT_EQ(stream_cache_read(cache, big, 10), 0U);
        stream_cache_free(cache);
    });
}

}  // namespace
