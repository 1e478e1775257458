#pragma once
// TIM5 as the front panel's scan timer: each line (PSC + 1) x (ARR + 1) cycles of 160 MHz
// long sets the compare-1 flag (its interrupt when enabled) and ends with the update event
// (a GPDMA request on the update line when UDE is set). Lines run either on the simulated
// clock while the counter is enabled, or one at a time when the test calls `line()`.

#include <cstdint>

#include "../test_board.h"

#include "gpdma_regmodel.h"
#include "regmodel.h"

namespace regmodel {

class ScanTimerRegModel : public Block {
public:
    explicit ScanTimerRegModel(GpdmaRegModel& dma);
    ~ScanTimerRegModel() override;

    /** Lines follow the simulated clock while the counter runs (otherwise `line()` only). */
    void set_free_running(bool free_running) { free_running_ = free_running; }
    void line();
    uint64_t lines() const { return lines_; }

    void write(uint32_t offset, uint32_t value) override;

private:
    uint64_t line_ns();
    void schedule();

    GpdmaRegModel& dma_;
    bool free_running_ = false;
    sim::EventId next_ = 0;
    uint64_t lines_ = 0;
};

}  // namespace regmodel
