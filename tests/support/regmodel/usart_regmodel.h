#pragma once
// A USART/UART in FIFO mode with the line behind it: the rate the port runs at is worked
// out from PRESC, BRR and OVER8 and checked against the line's rate on every byte sent;
// bytes from the peer arrive at the line's byte time through the receive FIFO and the
// interrupt path; automatic rate detection measures the peer's 0x55 frames.

#include <cstdint>
#include <vector>

#include <vorn_hal/vorn_hal_interrupt.h>

#include "regmodel.h"

namespace regmodel {

class UsartRegModel : public Block {
public:
    UsartRegModel(const char* name, uintptr_t base, VornHalInterruptId irq,
                  uint32_t kernel_clock = 160000000);

    /** The peer's rate; 0: nobody on the line (no rate check). */
    void set_line_rate(uint32_t baud) { line_baud_ = baud; }
    /** The peer sends `bytes` at the line rate, starting now. */
    void peer_send(const std::vector<uint8_t>& bytes);
    /** The next byte from the peer arrives with a noise error. */
    void inject_noise() { noise_next_ = true; }
    /** Bytes that left the transmitter. */
    const std::vector<uint8_t>& sent() const { return sent_; }
    /** The rate the port runs at now, from its registers. */
    double port_rate() const;

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    std::string reg_name(uint32_t offset) const override;

private:
    uint32_t frame_bits() const;
    uint64_t frame_ns(double baud) const;
    bool enabled() const;
    void drain();
    void arrive(uint8_t byte);
    void update_irq();
    bool irq_pending();
    void raise_if_pending();
    void flags_reset();

    VornHalInterruptId irq_;
    uint32_t kernel_clock_;
    uint32_t line_baud_ = 0;
    bool noise_next_ = false;
    bool abr_armed_ = false;
    uint32_t errors_ = 0;  // PE, FE, NE, ORE, ABRE, ABRF as in ISR
    std::vector<uint64_t> tx_done_ns_;
    std::vector<uint8_t> tx_fifo_;
    std::vector<uint8_t> rx_fifo_;
    std::vector<uint8_t> sent_;
    uint64_t line_free_ns_ = 0;
    uint64_t peer_free_ns_ = 0;
    uint32_t last_rdr_ = 0;
};

}  // namespace regmodel
