/*
 * Compresses bytes into a stream of literals and back references with a greedy search for the
 * longest earlier match. Sink appends input to the buffer and slides it when full; poll alternates
 * between moving whole bytes out of a bit accumulator and encoding the next position into it. Each
 * encoded position searches hash chains that are brought up to date just before. Finish lets the
 * last, shorter lookahead be encoded and the final byte be padded, after which sink refuses input
 * until a reset.
 */
#include "heatshrink_encoder.h"

#include <string.h>

#include <new>

#include "heatshrink_sizes.h"

namespace {

constexpr int32_t kNone = -1;
constexpr uint32_t kHashBytes = 3;
constexpr uint32_t kMaxHashBits = 15;
// Candidates tried per position: bounds the time on repetitive data.
constexpr uint32_t kMaxChain = 256;

}  // namespace

// Greedy LZSS over a buffer of two windows: [cur - window, cur) is the history that
// references may reach, [cur, fill) the input not yet encoded. Positions with equal
// leading bytes are linked in hash chains (head per hash, prev per position).
struct heatshrink_encoder {
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    uint8_t hash_bits;
    bool finishing;
    uint32_t window;  // 2^window_sz2: the farthest reference
    uint32_t max_len;
    // With window 8 and lookahead 4 bits a reference costs 13 bits, so 2 bytes (18 bits as
    // literals) already pay; with 4 and 3 it costs 8, and even one byte does.
    uint32_t min_len;  // shortest match cheaper than literals
    uint32_t fill;
    uint32_t cur;
    uint32_t hashed;  // positions below this are in the chains
    uint64_t bits;    // pending output, bit_count low bits valid
    uint32_t bit_count;
    uint8_t* buf;    // 2 * window bytes
    int32_t* prev;   // 2 * window entries
    int32_t* heads;  // 2^hash_bits entries

    uint32_t capacity() const { return 2 * window; }

    // Needs three bytes of input at pos. The top hash_bits bits of the 32-bit product select the
    // chain; different keys may share one, so candidates are still compared from their first byte.
    uint32_t hash(uint32_t pos) const {
        const uint32_t key =
            (uint32_t{buf[pos]} << 16) | (uint32_t{buf[pos + 1]} << 8) | buf[pos + 2];
        return (key * 2654435761u) >> (32 - hash_bits);
    }

    // The value must fit in n bits. At most 7 bits are pending when a symbol starts and a symbol
    // takes at most 1 + 15 + 14 = 30, so 64 bits are enough.
    void put(uint32_t value, uint32_t n) {
        bits = (bits << n) | value;
        bit_count += n;
    }

    // The last two bytes of the input cannot start a hashed match and are left out.
    void hash_up_to(uint32_t pos) {
        for (; hashed < pos; ++hashed) {
            if (hashed + kHashBytes <= fill) {
                const uint32_t h = hash(hashed);
                // Each new position goes in front, so a chain runs from the nearest candidate to
                // the farthest.
                prev[hashed] = heads[h];
                heads[h] = static_cast<int32_t>(hashed);
            }
        }
    }

    uint32_t longest_match(uint32_t* offset) const {
        const uint32_t limit = fill - cur < max_len ? fill - cur : max_len;
        uint32_t best = 0;
        if (limit < kHashBytes) {
            return 0;
        }
        const uint8_t* here = buf + cur;
        uint32_t tries = kMaxChain;
        // Distances grow along the chain, so the first one beyond the window ends the search.
        for (int32_t p = heads[hash(cur)]; p != kNone && cur - p <= window && tries-- > 0;
             p = prev[p]) {
            const uint8_t* there = buf + p;
            // A candidate can only beat the best length if it agrees at that index. best is below
            // limit here, so the read stays within fill.
            if (there[best] != here[best]) {
                continue;
            }
            uint32_t len = 0;
            while (len < limit && there[len] == here[len]) {
                ++len;
            }
            // Strictly longer, so among equal lengths the nearest offset wins.
            if (len > best) {
                best = len;
                *offset = cur - static_cast<uint32_t>(p);
                if (best == limit) {
                    break;
                }
            }
        }
        return best;
    }

    void encode_one() {
        // Links the positions before cur but not cur itself, which would otherwise match at
        // distance 0.
        hash_up_to(cur);
        uint32_t offset = 0;
        const uint32_t len = longest_match(&offset);
        if (len >= min_len) {
            put(0, 1);
            put(offset - 1, window_sz2);
            put(len - 1, lookahead_sz2);
            cur += len;
        } else {
            put(0x100u | buf[cur], 9);
            cur += 1;
        }
    }

    // Drops history older than one window to make room for input.
    void slide() {
        if (cur <= window) {
            return;
        }
        // Afterwards cur equals window, so the full reach of a reference is kept: with a window of
        // 256 and cur 500, 244 bytes go.
        const uint32_t shift = cur - window;
        memmove(buf, buf + shift, fill - shift);
        auto rebase = [shift](int32_t pos) {
            return pos == kNone || static_cast<uint32_t>(pos) < shift
                       ? kNone
                       : pos - static_cast<int32_t>(shift);
        };
        // Runs upward because entry i is read from i + shift, ahead of the writes. hashed trails
        // cur by at most one match, which is half a window or less, so subtracting shift from it
        // cannot wrap.
        for (uint32_t i = 0; i + shift < hashed; ++i) {
            prev[i] = rebase(prev[i + shift]);
        }
        for (uint32_t h = 0; h < (1u << hash_bits); ++h) {
            heads[h] = rebase(heads[h]);
        }
        fill -= shift;
        cur -= shift;
        hashed -= shift;
    }
};

extern "C" {

heatshrink_encoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2) {
    if (!heatshrink::valid_sizes(window_sz2, lookahead_sz2)) {
        return nullptr;
    }
    const uint32_t window = 1u << window_sz2;
    // Twice as many chains as window positions, capped at 2^15: 9 bits for window 8, 15 for window
    // 15.
    const uint8_t hash_bits =
        static_cast<uint8_t>(window_sz2 + 1u < kMaxHashBits ? window_sz2 + 1u : kMaxHashBits);
    const size_t heads_size = sizeof(int32_t) << hash_bits;
    const size_t prev_size = sizeof(int32_t) * 2 * window;
    void* block =
        HEATSHRINK_MALLOC(sizeof(heatshrink_encoder) + heads_size + prev_size + 2 * window);
    if (block == nullptr) {
        return nullptr;
    }
    auto* hse = new (block) heatshrink_encoder{};
    uint8_t* tail = static_cast<uint8_t*>(block) + sizeof(heatshrink_encoder);
    // The int32_t arrays come first and the bytes last, so both arrays stay aligned behind the
    // struct.
    hse->heads = reinterpret_cast<int32_t*>(tail);
    hse->prev = reinterpret_cast<int32_t*>(tail + heads_size);
    hse->buf = tail + heads_size + prev_size;
    hse->window_sz2 = window_sz2;
    hse->lookahead_sz2 = lookahead_sz2;
    hse->hash_bits = hash_bits;
    hse->window = window;
    hse->max_len = 1u << lookahead_sz2;
    // A reference costs 1 + W + L bits, a literal 9.
    hse->min_len = (1u + window_sz2 + lookahead_sz2) / 9 + 1;
    heatshrink_encoder_reset(hse);
    return hse;
}

void heatshrink_encoder_free(heatshrink_encoder* hse) {
    if (hse != nullptr) {
        HEATSHRINK_FREE(hse);
    }
}

void heatshrink_encoder_reset(heatshrink_encoder* hse) {
    if (hse == nullptr) {
        return;
    }
    hse->finishing = false;
    hse->fill = 0;
    hse->cur = 0;
    hse->hashed = 0;
    hse->bits = 0;
    hse->bit_count = 0;
    // prev needs no clearing: its entries are reached only through heads, and each is written
    // before it is linked.
    for (uint32_t h = 0; h < (1u << hse->hash_bits); ++h) {
        hse->heads[h] = kNone;
    }
}

HSE_sink_res heatshrink_encoder_sink(heatshrink_encoder* hse, const uint8_t* in_buf, size_t size,
                                     size_t* input_size) {
    if (hse == nullptr || in_buf == nullptr || input_size == nullptr) {
        return HSER_SINK_ERROR_NULL;
    }
    if (hse->finishing) {
        return HSER_SINK_ERROR_MISUSE;
    }
    // Once poll has returned HSER_POLL_EMPTY, fewer than max_len bytes are pending, so in a full
    // buffer cur is beyond window and the slide makes room. Without polling, n may be 0.
    if (hse->fill == hse->capacity()) {
        hse->slide();
    }
    const size_t room = hse->capacity() - hse->fill;
    const size_t n = size < room ? size : room;
    memcpy(hse->buf + hse->fill, in_buf, n);
    hse->fill += static_cast<uint32_t>(n);
    *input_size = n;
    return HSER_SINK_OK;
}

HSE_poll_res heatshrink_encoder_poll(heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size) {
    if (hse == nullptr || out_buf == nullptr || output_size == nullptr) {
        return HSER_POLL_ERROR_NULL;
    }
    if (out_buf_size == 0) {
        return HSER_POLL_ERROR_MISUSE;
    }
    *output_size = 0;
    for (;;) {
        while (hse->bit_count >= 8 && *output_size < out_buf_size) {
            hse->bit_count -= 8;
            out_buf[(*output_size)++] = static_cast<uint8_t>(hse->bits >> hse->bit_count);
        }
        if (hse->bit_count >= 8) {
            return HSER_POLL_MORE;
        }
        hse->bits &= (1u << hse->bit_count) - 1;
        // Without finish, wait for a full lookahead so that matches are not cut short.
        const uint32_t pending = hse->fill - hse->cur;
        if (pending > 0 && (hse->finishing || pending >= hse->max_len)) {
            hse->encode_one();
        } else if (hse->finishing && pending == 0 && hse->bit_count > 0) {
            hse->put(0, 8 - hse->bit_count);  // zero padding of the last byte
        } else {
            return HSER_POLL_EMPTY;
        }
    }
}

HSE_finish_res heatshrink_encoder_finish(heatshrink_encoder* hse) {
    if (hse == nullptr) {
        return HSER_FINISH_ERROR_NULL;
    }
    // Calling it again changes nothing more, so callers repeat it to ask whether the tail and the
    // padding have been polled out.
    hse->finishing = true;
    return hse->cur == hse->fill && hse->bit_count == 0 ? HSER_FINISH_DONE : HSER_FINISH_MORE;
}

}  // extern "C"
