// Bookkeeping of the general-purpose DMA channels, the same on every board: which channel
// is handed out and which interrupt it raises. The board resets the channel's registers.

#include <array>

#include <vorn/core/check.h>
#include <vorn/core/kernel.h>

#include "vorn_hal_dma.h"
#include "vorn_hal_dma_i.h"

namespace {

struct Channel {
    bool allocated;
    VornHalInterruptId interrupt_id;
};

// The sum relies on the interrupt identifiers of channels 0 to 15 being consecutive: channel 11
// gets 1 + 11 = 12, which is VornHalInterruptIdGpdma1Ch11.
constexpr std::array<Channel, VORN_HAL_GPDMA_CHANNELS> kInitial = [] {
    std::array<Channel, VORN_HAL_GPDMA_CHANNELS> table{};
    for (uint32_t i = 0; i < table.size(); ++i)
        table[i] = {false, static_cast<VornHalInterruptId>(VornHalInterruptIdGpdma1Ch0 + i)};
    return table;
}();

std::array<Channel, VORN_HAL_GPDMA_CHANNELS> channels = kInitial;

}  // namespace

extern "C" {

void vorn_hal_dma_init(void) {
    vorn::CriticalSection cs;
    channels = kInitial;
}

bool vorn_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    vorn_check(channel);
    // 12 is one past the last index the search can yield, so it doubles as "none free".
    uint32_t found = VORN_HAL_GPDMA_ALLOCATABLE;
    {
        // Search and marking share one critical section, so two callers cannot be handed the same
        // channel.
        vorn::CriticalSection cs;
        // Testing before decrementing visits 11 down to 0 without using a wrapped unsigned index.
        for (uint32_t i = VORN_HAL_GPDMA_ALLOCATABLE; i-- > 0;) {
            if (!channels[i].allocated) {
                channels[i].allocated = true;
                found = i;
                break;
            }
        }
    }
    if (found == VORN_HAL_GPDMA_ALLOCATABLE)
        return false;
    // The channel is already marked as taken, so this can run outside the critical section; the
    // new owner starts without a handler.
    vorn_hal_interrupt_set_isr(channels[found].interrupt_id, nullptr, nullptr);
    vorn_hal_dma_board_reset_channel(found);
    *channel = found;
    return true;
}

void vorn_hal_dma_free_gpdma_channel(uint32_t channel) {
    vorn_check(channel < VORN_HAL_GPDMA_ALLOCATABLE);
    {
        vorn::CriticalSection cs;
        // Catches a second free of the same channel.
        vorn_check(channels[channel].allocated);
        channels[channel].allocated = false;
    }
    vorn_hal_dma_board_reset_channel(channel);
    vorn_hal_interrupt_set_isr(channels[channel].interrupt_id, nullptr, nullptr);
}

VornHalInterruptId vorn_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    // Channels 12 to 15 pass this test but are never marked allocated, so they end in the second
    // crash.
    if (channel >= VORN_HAL_GPDMA_CHANNELS)
        vorn_crash("Invalid GPDMA channel");
    if (!channels[channel].allocated)
        vorn_crash("GPDMA channel is not allocated");
    return channels[channel].interrupt_id;
}

}  // extern "C"
