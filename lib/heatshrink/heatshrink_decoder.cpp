/*
 * Turns a bit stream of tagged literals and back references into bytes, a piece at a time. Callers
 * alternate two calls: sink copies compressed bytes into a small input buffer, and poll runs a
 * state machine that takes bits from it, writes to the caller's buffer and mirrors each byte into
 * a ring window that later references read. The state, leftover bits and an unfinished reference
 * survive between polls, so input and output may be cut at any byte. Finish only inspects that
 * state, and reset returns it to the start of a stream.
 */
#include "heatshrink_decoder.h"

#include <string.h>

#include <new>

#include "heatshrink_sizes.h"

namespace {

// What the next bits mean: a symbol is tag then literal, or tag, index, count and yield. Only
// yield takes no bits; it hands out the bytes of a reference and can span several polls.
enum class State : uint8_t { tag, literal, index, count, yield };

}  // namespace

struct heatshrink_decoder {
    uint8_t* input;   // input_buffer_size bytes
    uint8_t* window;  // 2^window_sz2 bytes of history
    uint16_t input_buffer_size;
    uint16_t input_fill;
    uint16_t input_index;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    State state;
    // Below 15 between polls, since the widest field is 15 bits; a refill adds 8, so bits never
    // holds more than 22.
    uint8_t bit_count;  // valid low bits in bits
    uint32_t bits;
    uint16_t head;  // next window slot to write
    // Distance back from head, 1 to 2^window_sz2; kept with the remaining count so that a
    // reference can resume in the next poll.
    uint16_t backref_offset;
    uint16_t backref_count;
};

extern "C" {

heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2,
                                             uint8_t lookahead_sz2) {
    if (input_buffer_size == 0 || !heatshrink::valid_sizes(window_sz2, lookahead_sz2)) {
        return nullptr;
    }
    // One block: the state, then the input buffer, then the window.
    const size_t total = sizeof(heatshrink_decoder) + input_buffer_size + (size_t{1} << window_sz2);
    void* block = HEATSHRINK_MALLOC(total);
    if (block == nullptr) {
        return nullptr;
    }
    auto* hsd = new (block) heatshrink_decoder{};
    // Bytes need no alignment, so both buffers can follow the struct directly, and one free
    // releases everything.
    hsd->input = static_cast<uint8_t*>(block) + sizeof(heatshrink_decoder);
    hsd->window = hsd->input + input_buffer_size;
    hsd->input_buffer_size = input_buffer_size;
    hsd->window_sz2 = window_sz2;
    hsd->lookahead_sz2 = lookahead_sz2;
    // Comes last because it clears the window through the pointer and size set above.
    heatshrink_decoder_reset(hsd);
    return hsd;
}

void heatshrink_decoder_free(heatshrink_decoder* hsd) {
    if (hsd != nullptr) {
        HEATSHRINK_FREE(hsd);
    }
}

void heatshrink_decoder_reset(heatshrink_decoder* hsd) {
    if (hsd == nullptr) {
        return;
    }
    hsd->input_fill = 0;
    hsd->input_index = 0;
    hsd->state = State::tag;
    hsd->bit_count = 0;
    hsd->bits = 0;
    hsd->head = 0;
    hsd->backref_offset = 0;
    hsd->backref_count = 0;
    // References before the first byte read zeros, never stale data.
    memset(hsd->window, 0, size_t{1} << hsd->window_sz2);
}

HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size,
                                     size_t* input_size) {
    if (hsd == nullptr || in_buf == nullptr || input_size == nullptr) {
        return HSDR_SINK_ERROR_NULL;
    }
    // Moves unread bytes to the front so that all free space lies behind them: with fill 10 and
    // index 6, four bytes move and fill becomes 4.
    if (hsd->input_index > 0) {
        hsd->input_fill -= hsd->input_index;
        memmove(hsd->input, hsd->input + hsd->input_index, hsd->input_fill);
        hsd->input_index = 0;
    }
    const size_t room = hsd->input_buffer_size - hsd->input_fill;
    if (room == 0) {
        *input_size = 0;
        return HSDR_SINK_FULL;
    }
    const size_t n = size < room ? size : room;
    memcpy(hsd->input + hsd->input_fill, in_buf, n);
    hsd->input_fill += static_cast<uint16_t>(n);
    *input_size = n;
    return HSDR_SINK_OK;
}

HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size) {
    if (hsd == nullptr || out_buf == nullptr || output_size == nullptr) {
        return HSDR_POLL_ERROR_NULL;
    }
    // The state lives in locals while decoding: stores through the byte buffers could
    // alias the decoder's fields and force reloads on every byte.
    const uint8_t* const input = hsd->input;
    const uint16_t input_fill = hsd->input_fill;
    uint16_t input_index = hsd->input_index;
    uint32_t bits = hsd->bits;
    uint8_t bit_count = hsd->bit_count;
    uint8_t* const window = hsd->window;
    const uint16_t mask = static_cast<uint16_t>((1u << hsd->window_sz2) - 1);
    uint16_t head = hsd->head;
    State state = hsd->state;
    uint16_t offset = hsd->backref_offset;
    uint16_t count = hsd->backref_count;
    size_t produced = 0;

    // Takes n bits (n <= 15) MSB first, or none when too few are buffered.
    auto take = [&](uint8_t n, uint16_t* value) {
        // Pulls bytes only while short: with 3 bits held and 8 wanted, one byte makes 11, the top
        // 8 are returned and 3 stay. On failure the pulled bits are kept, so a later poll
        // continues from them.
        while (bit_count < n && input_index < input_fill) {
            bits = (bits << 8) | input[input_index++];
            bit_count += 8;
        }
        if (bit_count < n) {
            return false;
        }
        bit_count -= n;
        *value = static_cast<uint16_t>((bits >> bit_count) & ((1u << n) - 1));
        bits &= (1u << bit_count) - 1;
        return true;
    };
    // Does not check for room; both callers compare produced with out_buf_size first.
    auto emit = [&](uint8_t byte) {
        out_buf[produced++] = byte;
        window[head] = byte;
        head = (head + 1) & mask;
    };
    auto run = [&]() {
        uint16_t value = 0;
        for (;;) {
            switch (state) {
                case State::tag:
                    if (!take(1, &value)) {
                        return HSDR_POLL_EMPTY;
                    }
                    state = value != 0 ? State::literal : State::index;
                    break;
                case State::literal:
                    // Checked before the bits are taken: a literal read with no room for it would
                    // be lost.
                    if (produced == out_buf_size) {
                        return HSDR_POLL_MORE;
                    }
                    if (!take(8, &value)) {
                        return HSDR_POLL_EMPTY;
                    }
                    emit(static_cast<uint8_t>(value));
                    state = State::tag;
                    break;
                case State::index:
                    if (!take(hsd->window_sz2, &value)) {
                        return HSDR_POLL_EMPTY;
                    }
                    // The stream stores the distance minus one, so window_sz2 bits reach a full
                    // window: with 8 bits, 255 means 256.
                    offset = static_cast<uint16_t>(value + 1);
                    state = State::count;
                    break;
                case State::count:
                    if (!take(hsd->lookahead_sz2, &value)) {
                        return HSDR_POLL_EMPTY;
                    }
                    count = static_cast<uint16_t>(value + 1);
                    state = State::yield;
                    break;
                case State::yield:
                    // Byte by byte: a reference may overlap the bytes it produces.
                    while (count > 0 && produced < out_buf_size) {
                        // The subtraction may go negative and the mask wraps it: head 2, offset 5
                        // and mask 15 give slot 13. An offset of a full window maps to head
                        // itself, the oldest byte, which is read before emit overwrites it.
                        emit(window[(head - offset) & mask]);
                        --count;
                    }
                    if (count > 0) {
                        return HSDR_POLL_MORE;
                    }
                    state = State::tag;
                    break;
                default:
                    return HSDR_POLL_ERROR_UNKNOWN;
            }
        }
    };
    const HSD_poll_res res = run();

    hsd->input_index = input_index;
    hsd->bits = bits;
    hsd->bit_count = bit_count;
    hsd->head = head;
    hsd->state = state;
    hsd->backref_offset = offset;
    hsd->backref_count = count;
    *output_size = produced;
    return res;
}

// Changes nothing. Padding cannot pass for a symbol: it is at most 7 bits, while the shortest
// reference takes 1 + 4 + 3 = 8 and a literal 9.
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if (hsd == nullptr) {
        return HSDR_FINISH_ERROR_NULL;
    }
    // Leftover bits short of a symbol are the final byte's zero padding.
    const bool pending = hsd->input_index < hsd->input_fill || hsd->state == State::yield ||
                         (hsd->state == State::literal && hsd->bit_count >= 8);
    return pending ? HSDR_FINISH_MORE : HSDR_FINISH_DONE;
}

}  // extern "C"
