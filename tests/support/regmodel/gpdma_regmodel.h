#pragma once
// GPDMA1 with its 16 channels: the channel registers as the reference manual lays them out,
// single blocks and linked lists of nodes (CLBAR/CLLR, the registers a node reloads), and
// memory-to-peripheral byte transfers. A peripheral model asks for transfers on its request
// line; each byte goes to the block that owns the channel's destination address, through a
// byte write of that register, as the controller's bus access would. A finished block sets
// the transfer-complete flag and raises the channel's interrupt when it is enabled.

#include <cstdint>
#include <functional>

#include "regmodel.h"

namespace regmodel {

class GpdmaRegModel : public Block {
public:
    GpdmaRegModel();
    ~GpdmaRegModel() override;

    /** `kick` runs when a channel on `request` is enabled (the peripheral may ask at once). */
    void connect(uint32_t request, std::function<void()> kick);
    /** The peripheral on `request` asks for up to `count` single transfers; returns how many
     *  were made (0 when no enabled channel serves the line). */
    size_t request(uint32_t request, size_t count);

    uint32_t reg(uint32_t channel, uint32_t field);
    /** Blocks completed by each channel since the model was made. */
    uint32_t blocks_done(uint32_t channel) const { return blocks_[channel]; }

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    std::string reg_name(uint32_t offset) const override;

private:
    uint32_t& cell(uint32_t channel, uint32_t field);
    bool enabled(uint32_t channel);
    void end_of_block(uint32_t channel);
    bool load_node(uint32_t channel);
    void raise(uint32_t channel);

    std::function<void()> kicks_[128];
    uint32_t blocks_[16] = {};
};

}  // namespace regmodel
