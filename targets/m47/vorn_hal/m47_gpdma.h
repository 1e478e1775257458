#pragma once
// GPDMA1 channel programming for the board's peripheral drivers: one block between memory
// and a peripheral register, or a block repeated in a circle through a linked-list node
// that reloads the block size and the source address.

#include <stdint.h>

namespace m47 {

/** A list node that reloads CBR1 and CSAR and links to the next node (itself, for a circle). */
struct GpdmaNode {
    uint32_t cbr1;
    uint32_t csar;
    uint32_t cllr;
};

/** Byte transfers of `size` (1 to 65535) bytes from memory to a peripheral register on the
 *  request line `request`; the channel is programmed and left disabled. */
void gpdma_program_to_peripheral(uint32_t channel, uint32_t request, uint32_t source,
                                 uint32_t destination, uint32_t size);
/** The same transfer repeated for ever through `node` (its bus address `node_address`). */
void gpdma_program_circular(uint32_t channel, uint32_t request, uint32_t source,
                            uint32_t destination, uint32_t size, GpdmaNode* node,
                            uint32_t node_address);
/** Starts the programmed channel with the interrupt enables `interrupts` (CCR bits). */
void gpdma_enable(uint32_t channel, uint32_t interrupts);
/** Changes the interrupt enables of a channel, running or not. */
void gpdma_set_interrupts(uint32_t channel, uint32_t interrupts);
/** Clears the channel's event flags and returns those that were set. */
uint32_t gpdma_acknowledge(uint32_t channel);
/** True while the channel is enabled. */
bool gpdma_enabled(uint32_t channel);

}  // namespace m47
