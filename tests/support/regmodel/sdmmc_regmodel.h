#pragma once
// SDMMC1 with a card behind it: the command path answers as an SD card (version 2 high
// capacity or version 1 standard capacity) or a high-capacity eMMC device, built on the simulated
// board's card model, the data path moves blocks by the internal DMA at the card model's transfer
// times and ends with the controller's interrupt.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "../test_models.h"

#include "regmodel.h"

namespace regmodel {

class SdmmcRegModel : public Block {
public:
    enum class Kind { SdV2HighCapacity, SdV1StandardCapacity, EmmcHighCapacity };

    SdmmcRegModel(sim::CardModel& card, Kind kind);

    /** Commands the card received, in order ("CMD17 0x00000010", "ACMD41 0xc1100000"). */
    const std::vector<std::string>& commands() const { return commands_; }
    /** Data transfers never end (a card that stopped answering on the data lines). */
    void stall_data() { stall_ = true; }
    void lock_card() { locked_ = true; }
    /** The card answers the switch to high speed with "function not supported". */
    void refuse_high_speed() { refuse_high_speed_ = true; }
    /** The eMMC device offers dual data rate at 52 MHz. */
    void offer_ddr() { ext_csd_[196] |= 0x04; }

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    std::string reg_name(uint32_t offset) const override;

private:
    enum State : uint32_t {
        Idle = 0,
        Ready = 1,
        Ident = 2,
        Stby = 3,
        Tran = 4,
        Data = 5,
        Rcv = 6,
        Prg = 7
    };

    void command(uint32_t cmdr);
    void respond_r1(uint32_t extra = 0);
    void respond_long(const uint32_t r[4]);
    bool start_data(uint32_t index, uint32_t argument);
    void finish_data();
    void register_data(const uint8_t* data, size_t size);
    uint32_t card_clock_hz();
    void raise_if_pending();
    uint32_t& star() { return raw(0x34); }

    sim::CardModel& card_;
    Kind kind_;
    State state_ = Idle;
    bool app_ = false;
    bool stall_ = false;
    bool locked_ = false;
    bool wide_ = false;
    bool high_speed_ = false;
    bool ddr_ = false;
    bool refuse_high_speed_ = false;
    uint32_t acmd41_polls_ = 0;
    uint32_t pending_errors_ = 0;
    uint32_t rca_ = 0x1234;
    uint32_t cid_[4] = {};
    uint32_t csd_[4] = {};
    std::deque<uint8_t> fifo_;
    std::vector<std::string> commands_;
    // The data transfer in flight.
    bool data_active_ = false;
    bool data_write_ = false;
    bool data_multiple_ = false;
    uint8_t* data_buffer_ = nullptr;
    uint32_t data_block_ = 0;
    uint32_t data_count_ = 0;
    uint32_t generation_ = 0;
    uint8_t ext_csd_[512] = {};
    bool mmc() const { return kind_ == Kind::EmmcHighCapacity; }
};

}  // namespace regmodel
