// SD/MMC host on SDMMC1: card bring-up (eMMC first, then SD), 4-bit bus, and 512-byte block
// transfers by the controller's internal DMA, completed from its interrupt.

#include <string.h>

#include <stm32u5_sdmmc.h>
#include <vorn/core/check.h>
#include <vorn/core/event_flag.h>
#include <vorn/core/kernel.h>
#include <vorn/core/log.h>
#include <vorn_hal/vorn_hal_bus.h>
#include <vorn_hal/vorn_hal_clock.h>
#include <vorn_hal/vorn_hal_gpio.h>
#include <vorn_hal/vorn_hal_interrupt.h>
#include <vorn_hal/vorn_hal_sdmmc.h>

#include "m47_deadline.h"

// Brings up one card on SDMMC1 and moves 512-byte blocks to and from it. Bring-up runs the MMC
// command sequence first and falls back to the SD one; both fill the shared `driver` record with
// card registers, addressing mode and info. Reads and writes share one path, which checks the
// range, splits unaligned buffers into bounced single blocks, starts the internal DMA and waits
// for the interrupt handler to signal through an event flag or a polled word. vorn_hal_sdmmc_init
// has to run first, then vorn_hal_sdmmc_init_card. A failed transfer clears `card_alive`, and
// later transfers are refused until the card is brought up again.
#define TAG "VornHalSDMMC"

namespace {

constexpr uint32_t kBlockSize = 512;
// Counted by the controller in card clock periods, so the real time depends on the bus clock:
// about 104 ms at 48 MHz, but 12.5 s at the 400 kHz used during bring-up.
constexpr uint32_t kDataTimeoutCycles = 5000000;
// Software limit on waiting for a command to end, on top of the controller's own CTIMEOUT.
constexpr uint32_t kCommandTimeoutUs = 100000;
constexpr uint32_t kBusyTimeoutUs = 1000000;
// The two completion bits have the same meaning in the event flag and in the polled word. Neither
// is zero, so zero can stand for "nothing reported yet".
constexpr uint32_t kCompleteBit = 1u << 1;
constexpr uint32_t kErrorBit = 1u << 2;
// Serves both as the interrupt mask of a DMA transfer and as the filter for what is reported as
// its error.
constexpr uint32_t kDataErrors = SDMMC_STAR_DCRCFAIL | SDMMC_STAR_DTIMEOUT | SDMMC_STAR_RXOVERR |
                                 SDMMC_STAR_TXUNDERR | SDMMC_STAR_IDMATE;
constexpr uint8_t kAltFnSdmmc = 12;
// More than one condition, or a command CRC or response failure: no single name fits.
constexpr uint32_t kErrorUnnamed = 32;

// Card status bits of an R1 response.
constexpr uint32_t kR1Errors = 0xFDF98008u;
// Bit 25 is not part of kR1Errors, so command_r1 accepts a locked card's response and init_sd has
// to test this bit itself.
constexpr uint32_t kR1CardLocked = 1u << 25;
// The card state is the four bits 12..9: a status of 0x900 shifted right by 9 gives 4, the
// transfer state.
constexpr uint32_t kR1StateShift = 9;
constexpr uint32_t kStateTransfer = 4;

// How command() waits and what it reads back. ShortNoCrc is for the OCR responses, which carry no
// valid CRC; ShortBusy is a short response after which the card may hold D0 low until it has
// finished.
enum class Response { None, Short, ShortNoCrc, Long, ShortBusy };

enum class TransferKind : uint8_t { ReadSingle, ReadMultiple, WriteSingle, WriteMultiple };

// State shared between dma_transfer, which fills it before enabling the interrupt, and sdmmc_isr,
// which reports through it.
struct DmaContext {
    uint8_t* rx_buffer;
    const uint8_t* tx_buffer;
    uint32_t size;
    TransferKind kind;
    // Written by the interrupt handler before it signals, so it is valid once kErrorBit has been
    // seen.
    volatile uint32_t errors;
    volatile uint32_t signal;  // polled completion word
    // Null selects the polled word above; chosen once in vorn_hal_sdmmc_init.
    VornEventFlag* flag;       // completion with the kernel
};

struct Driver {
    uint32_t csd[4];
    uint32_t cid[4];
    uint32_t scr[2];
    uint8_t sd_status[64];
    VornHalSdInfo info;
    // Held in the low 16 bits; commands that address the card take it shifted up by 16.
    uint32_t rca;
    bool card_alive;
    // True when the card takes block numbers as addresses, false when it takes byte addresses.
    bool high_capacity;
    alignas(4) uint8_t ext_csd[512];
    DmaContext dma;
};

Driver driver;
alignas(4) uint8_t bounce[kBlockSize];

SDMMC_TypeDef* sdmmc() {
    return stm32u5_sdmmc1();
}

uint32_t kernel_clock() {
    // SDMMC1 runs from the 48 MHz clock (the reset selection of its kernel clock).
    return vorn_hal_clock_get_freq(VornHalClockHsi48);
}

// Sets the card clock to kernel / (2 * div), where 0 means undivided. The division rounds up so
// that the result does not exceed the request: from 48 MHz, 400 kHz gives div 60 and exactly 400
// kHz, while 25 MHz gives div 1 and 24 MHz.
void set_clock(uint32_t hz, uint32_t extra) {
    uint32_t ker = kernel_clock();
    uint32_t div = (hz >= ker) ? 0 : (ker + 2 * hz - 1) / (2 * hz);
    // The divider field is ten bits wide; a larger value would spill into the neighbouring bits of
    // CLKCR.
    if (div > 0x3FF)
        div = 0x3FF;
    // The bus width and other settings survive, while the speed and DDR bits are cleared so that
    // `extra` alone decides them.
    uint32_t clkcr =
        sdmmc()->CLKCR & ~(SDMMC_CLKCR_CLKDIV | SDMMC_CLKCR_BUSSPEED | SDMMC_CLKCR_DDR);
    sdmmc()->CLKCR = clkcr | div | extra;
}

// A single condition reported by the controller, in the driver's error codes.
VornHalSdError translate_sd_error(uint32_t star) {
    struct Map {
        uint32_t flag;
        VornHalSdError error;
    };
    static constexpr Map kMap[] = {
        {SDMMC_STAR_DCRCFAIL, VornHalSdErrorDataCrcFail},
        {SDMMC_STAR_DTIMEOUT, VornHalSdErrorDataTimeout},
        {SDMMC_STAR_TXUNDERR, VornHalSdErrorTxUnderrun},
        {SDMMC_STAR_RXOVERR, VornHalSdErrorRxOverrun},
        {SDMMC_STAR_IDMATE, VornHalSdErrorDma},
    };
    // Command failures stay in the mask so that they spoil the exact comparison below: DCRCFAIL
    // alone finds its name, but DCRCFAIL together with CTIMEOUT equals no entry and comes back
    // unnamed.
    uint32_t conditions = star & (kDataErrors | SDMMC_STAR_CCRCFAIL | SDMMC_STAR_CTIMEOUT);
    for (const Map& m : kMap)
        if (conditions == m.flag)
            return m.error;
    return static_cast<VornHalSdError>(kErrorUnnamed);
}

// Sends one command and waits for its end; answers the controller's status bits that failed
// it (0 on success) and leaves the response in `response`.
uint32_t command(uint32_t index, uint32_t argument, Response kind, uint32_t* response = nullptr,
                 uint32_t extra = 0) {
    SDMMC_TypeDef* s = sdmmc();
    // Flags left by the previous command would end the wait below at once, so they are cleared
    // before the new one starts.
    s->ICR = SDMMC_STAR_CCRCFAIL | SDMMC_STAR_CTIMEOUT | SDMMC_STAR_CMDREND | SDMMC_STAR_CMDSENT |
             SDMMC_STAR_BUSYD0END;
    s->ARGR = argument;
    uint32_t wait = kind == Response::None         ? SDMMC_RESPONSE_NONE
                    : kind == Response::Long       ? SDMMC_RESPONSE_LONG
                    : kind == Response::ShortNoCrc ? SDMMC_RESPONSE_SHORT_NOCRC
                                                   : SDMMC_RESPONSE_SHORT;
    // `extra` carries CMDTRANS for a command that starts a data transfer and CMDSTOP for the one
    // that ends it.
    s->CMDR = (index & SDMMC_CMDR_CMDINDEX) | (wait << SDMMC_CMDR_WAITRESP_Pos) |
              SDMMC_CMDR_CPSMEN | extra;
    // A command without a response can only report that it was sent; one with a response ends in a
    // good response, a CRC failure or a timeout.
    uint32_t done = kind == Response::None
                        ? SDMMC_STAR_CMDSENT
                        : (SDMMC_STAR_CMDREND | SDMMC_STAR_CCRCFAIL | SDMMC_STAR_CTIMEOUT);
    uint32_t star = 0;
    // The lambda keeps the last status read in `star`, so the tests below judge the same sample
    // that ended the wait. Running out of time here is reported like the controller's own timeout.
    if (!m47::wait_until(kCommandTimeoutUs, [&] { return ((star = s->STAR) & done) != 0; }))
        return SDMMC_STAR_CTIMEOUT;
    if (star & SDMMC_STAR_CTIMEOUT)
        return SDMMC_STAR_CTIMEOUT;
    if (star & SDMMC_STAR_CCRCFAIL)
        return SDMMC_STAR_CCRCFAIL;
    // Written only on success, so callers that preset their variable to 0 still see 0 after a
    // failure.
    if (response) {
        response[0] = s->RESP1;
        if (kind == Response::Long) {
            response[1] = s->RESP2;
            response[2] = s->RESP3;
            response[3] = s->RESP4;
        }
    }
    // The response only says that the command was accepted; the work is finished when the card
    // releases D0. A card still busy after one second also counts as a command timeout.
    if (kind == Response::ShortBusy &&
        !m47::wait_until(kBusyTimeoutUs, [&] { return !(s->STAR & SDMMC_STAR_BUSYD0); }))
        return SDMMC_STAR_CTIMEOUT;
    return 0;
}

// An R1 command whose card status reports no error.
uint32_t command_r1(uint32_t index, uint32_t argument, uint32_t* status = nullptr,
                    bool busy = false) {
    uint32_t r1 = 0;
    uint32_t err = command(index, argument, busy ? Response::ShortBusy : Response::Short, &r1);
    // Handed over even when the command fails, in which case it is 0.
    if (status)
        *status = r1;
    if (err)
        return err;
    // Here the command got through but the card itself reported an error. Callers therefore get
    // either controller status bits or this unnamed code, and 0 only when both sides are content.
    return (r1 & kR1Errors) ? kErrorUnnamed : 0;
}

// Asks for the card status with CMD13. After a failed command the state reads as 0, so the return
// value has to be checked first.
uint32_t card_state(uint32_t* state) {
    uint32_t r1 = 0;
    uint32_t err = command(13, driver.rca << 16, Response::Short, &r1);
    *state = (r1 >> kR1StateShift) & 0xF;
    return err;
}

// Polls until the card is back in the transfer state, where it accepts the next data command. A
// status command that fails counts as "not yet" and is repeated until the time is up.
bool wait_for_transfer_state(uint32_t timeout_us) {
    return m47::wait_until(timeout_us, [] {
        uint32_t state = 0;
        return card_state(&state) == 0 && state == kStateTransfer;
    });
}

// A short data read during bring-up (extended CSD, SD status, SCR), through the FIFO.
uint32_t read_register_data(uint32_t index, uint32_t argument, uint8_t* out, uint32_t size,
                            uint32_t block_log2) {
    SDMMC_TypeDef* s = sdmmc();
    // The data path is set up before the command goes out, because the card may start sending
    // right after its response. `block_log2` has to match `size`: 9 for 512 bytes, 6 for 64, 3 for
    // 8.
    s->DTIMER = kDataTimeoutCycles;
    s->DLENR = size;
    s->DCTRL = (block_log2 << SDMMC_DCTRL_DBLOCKSIZE_Pos) | SDMMC_DCTRL_DTDIR;
    uint32_t err = command(index, argument, Response::Short, nullptr, SDMMC_CMDR_CMDTRANS);
    if (err)
        return err;
    uint32_t got = 0;
    m47::Deadline deadline(kBusyTimeoutUs);
    // Errors are looked at before the FIFO, so data from a broken transfer is not drained further.
    // The deadline is consulted only while the FIFO is empty.
    while (got < size) {
        uint32_t star = s->STAR;
        if (star & kDataErrors)
            return star & kDataErrors;
        if (!(star & SDMMC_STAR_RXFIFOE)) {
            uint32_t word = s->FIFO[0];
            // The first byte from the card sits in the lowest byte of the FIFO word, so `out` ends
            // up in the order sent on the bus.
            for (int i = 0; i < 4 && got < size; ++i)
                out[got++] = static_cast<uint8_t>(word >> (8 * i));
        } else if (deadline.expired()) {
            VORN_LOG_E(TAG, "SDMMC_ReadFIFO failed with timeout");
            return SDMMC_STAR_DTIMEOUT;
        }
    }
    // The last word can be read before the controller has finished the block. Waiting for DATAEND
    // and then clearing all flags keeps this read from being mistaken for the end of the next
    // transfer.
    m47::wait_until(kBusyTimeoutUs, [&] { return s->STAR & SDMMC_STAR_DATAEND; });
    s->ICR = SDMMC_ICR_ALL;
    return 0;
}

// Extracts a field of up to 32 bits using the bit numbers of the 128-bit CID and CSD registers.
// Bits 127..120, for example, come from word 3 - 127 / 32 = 0, at shifts 31 down to 24.
uint32_t bits(const uint32_t r[4], uint32_t msb, uint32_t lsb) {
    // r[0] holds bits 127..96 of the 128-bit register.
    uint32_t value = 0;
    // The test compares before it decrements, so the body sees msb down to lsb inclusive and an
    // lsb of 0 does not wrap the unsigned counter.
    for (uint32_t bit = msb + 1; bit-- > lsb;) {
        uint32_t word = 3 - bit / 32;
        value = (value << 1) | ((r[word] >> (bit % 32)) & 1u);
    }
    return value;
}

// Restarts the interface at the identification speed. Clearing CLKCR also drops a 4-bit width or
// high-speed setting left by an earlier attempt, which matters when the SD sequence follows a
// failed MMC one. At 400 kHz the 1 ms delay gives about 400 clocks.
void power_on_400k() {
    SDMMC_TypeDef* s = sdmmc();
    s->POWER = 0;
    s->CLKCR = 0;
    set_clock(400000, 0);
    s->POWER = SDMMC_POWER_ON;
    vorn_delay_ms(1);  // at least 74 card clock cycles before the first command
}

// Decodes the CID saved during bring-up. MMC and SD place the revision, serial number and date
// differently and count years differently: four bits from 2013 for MMC, eight bits from 2000 for
// SD, where a field of 24 gives 2024.
void identity_from_cid(bool mmc) {
    VornHalSdInfo& info = driver.info;
    const uint32_t* c = driver.cid;
    info.manufacturer_id = static_cast<uint8_t>(bits(c, 127, 120));
    if (mmc) {
        info.oem_id[0] = static_cast<char>(bits(c, 111, 104));
        info.oem_id[1] = 0;
        // One character per byte, downwards from bits 103..96 for the first to bits 71..64 for the
        // fifth.
        for (int i = 0; i < 5; ++i)
            info.product_name[i] = static_cast<char>(bits(c, 103 - 8 * i, 96 - 8 * i));
        info.product_revision_major = static_cast<uint8_t>(bits(c, 55, 52));
        info.product_revision_minor = static_cast<uint8_t>(bits(c, 51, 48));
        info.product_serial_number = bits(c, 47, 16);
        info.manufacturing_month = static_cast<uint8_t>(bits(c, 15, 12));
        info.manufacturing_year = static_cast<uint16_t>(2013 + bits(c, 11, 8));
    } else {
        info.oem_id[0] = static_cast<char>(bits(c, 119, 112));
        info.oem_id[1] = static_cast<char>(bits(c, 111, 104));
        for (int i = 0; i < 5; ++i)
            info.product_name[i] = static_cast<char>(bits(c, 103 - 8 * i, 96 - 8 * i));
        info.product_revision_major = static_cast<uint8_t>(bits(c, 63, 60));
        info.product_revision_minor = static_cast<uint8_t>(bits(c, 59, 56));
        info.product_serial_number = bits(c, 55, 24);
        info.manufacturing_year = static_cast<uint16_t>(2000 + bits(c, 19, 12));
        info.manufacturing_month = static_cast<uint8_t>(bits(c, 11, 8));
    }
    info.oem_id[2] = 0;
    info.product_name[5] = 0;
}

// Capacity from a version 1 CSD: (size + 1) << (multiplier + 2) units of 2^length bytes. Size
// 1023, multiplier 0 and length 9 give 1024 * 4 * 512 bytes, which is 4096 blocks. The product is
// kept in 64 bits because the largest fields, 4096 << 9 << 11, reach 2^32.
uint32_t csd_v1_blocks() {
    const uint32_t* c = driver.csd;
    uint64_t bytes = static_cast<uint64_t>(bits(c, 73, 62) + 1) << (bits(c, 49, 47) + 2);
    bytes <<= bits(c, 83, 80);
    return static_cast<uint32_t>(bytes / kBlockSize);
}

// Runs the MMC identification sequence. An SD card does not answer CMD1, so the timeout there is
// the normal way out to init_sd.
VornHalSdError init_mmc() {
    power_on_400k();
    command(0, 0, Response::None);
    uint32_t ocr = 0;
    uint32_t tries = 0;
    do {
        // Repeated until the device sets bit 31 of its OCR, meaning that power-up is finished. The
        // other OCR bits are read only after that.
        uint32_t err = command(1, 0xC0FF8000u, Response::ShortNoCrc, &ocr);
        if (err) {
            VORN_LOG_E(TAG, "sdmmc_mmc_power_on failed with error 0x%08x",
                       static_cast<unsigned>(err));
            return VornHalSdErrorInvalidVoltRange;
        }
    } while (!(ocr & 0x80000000u) && ++tries < 0xFFFF);
    if (!(ocr & 0x80000000u))
        return VornHalSdErrorInvalidVoltRange;
    // A top byte of 0xC0 is the ready bit plus sector addressing; without the latter the device
    // takes byte addresses.
    driver.high_capacity = (ocr >> 24) == 0xC0;
    VORN_LOG_D(TAG, driver.high_capacity ? "Found high capacity MMC" : "Found low capacity MMC");

    // On MMC the host assigns the relative address, unlike SD, where the card proposes one.
    driver.rca = 2;
    // The order follows the card's states: CMD2 and CMD3 identify and address it, CMD9 reads the
    // CSD while it is still deselected, CMD7 selects it, and only a selected card delivers its
    // extended CSD or takes a block length. The first failure skips the rest.
    if (command(2, 0, Response::Long, driver.cid) || command_r1(3, driver.rca << 16) ||
        command(9, driver.rca << 16, Response::Long, driver.csd) ||
        command_r1(7, driver.rca << 16, nullptr, true) ||
        read_register_data(8, 0, driver.ext_csd, 512, 9) || command_r1(16, kBlockSize)) {
        VORN_LOG_E(TAG, "sdmmc_init_mmc failed");
        return static_cast<VornHalSdError>(kErrorUnnamed);
    }
    // Power class for 4 bits at 52 MHz (extended CSD byte 200 low nibble), then the bus width.
    uint8_t power_class = driver.ext_csd[200] & 0x0F;
    // CMD6 writes one extended CSD byte, with the index in bits 23..16 and the value in bits
    // 15..8. Class 2, for instance, is sent as 0x03BB0200. A refusal is not treated as an error.
    if (power_class)
        command_r1(6, 0x03BB0000u | (power_class << 8), nullptr, true);
    if (command_r1(6, 0x03B70100u, nullptr, true)) {
        VORN_LOG_E(TAG, "sdmmc_mmc_wide_bus_mode failed");
        return static_cast<VornHalSdError>(kErrorUnnamed);
    }
    // The host changes width only after the device has accepted it; the other way round the two
    // sides would disagree on the data lines.
    sdmmc()->CLKCR = (sdmmc()->CLKCR & ~SDMMC_CLKCR_WIDBUS) | SDMMC_CLKCR_WIDBUS_4;
    bool ddr = driver.ext_csd[196] & 0x04;  // DDR at 52 MHz, 1.8/3 V
    if (command_r1(6, 0x03B90100u, nullptr, true)) {
        VORN_LOG_E(TAG, "sdmmc_mmc_config_speed_bus_mode failed");
        return static_cast<VornHalSdError>(kErrorUnnamed);
    }
    // Dual data rate is a bus width of its own (4 bits DDR) that the device must take first.
    if (ddr && command_r1(6, 0x03B70500u, nullptr, true))
        ddr = false;
    // The clock is raised after the device has taken high-speed timing; everything before this
    // point ran at 400 kHz.
    set_clock(52000000, SDMMC_CLKCR_BUSSPEED | (ddr ? SDMMC_CLKCR_DDR : 0));
    if (!wait_for_transfer_state(5000000)) {
        VORN_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed");
        return VornHalSdErrorTimeout;
    }
    VornHalSdInfo& info = driver.info;
    info.type = driver.high_capacity ? VornHalSdTypeMMCHighCapacity : VornHalSdTypeMMCLowCapacity;
    info.version = VornHalSdVersion2;
    info.speed = VornHalSdSpeedHigh;
    const uint8_t* sec = driver.ext_csd + 212;
    // A high-capacity device gives its sector count in extended CSD bytes 212..215, lowest byte
    // first: 00 10 00 00 is 0x1000, or 4096 blocks.
    info.logical_block_count =
        driver.high_capacity
            ? static_cast<uint32_t>(sec[0] | sec[1] << 8 | sec[2] << 16 | sec[3] << 24)
            : csd_v1_blocks();
    identity_from_cid(true);
    return VornHalSdErrorNone;
}

// SWITCH_FUNC (CMD6) to access mode 1 of function group 1; the 64-byte status tells whether
// the card took it.
bool switch_high_speed() {
    // The top bit of the argument asks for a real switch rather than a query, and each F nibble
    // leaves a function group as it is. The low nibble of status byte 16 names the function now
    // active in group 1, where 1 is high speed.
    uint8_t status[64] = {};
    if (read_register_data(6, 0x80FFFFF1u, status, sizeof(status), 6))
        return false;
    return (status[16] & 0x0F) == 1;
}

VornHalSdError init_sd() {
    power_on_400k();
    command(0, 0, Response::None);
    uint32_t r7 = 0;
    uint32_t err = command(8, 0x1AA, Response::Short, &r7);
    VornHalSdInfo& info = driver.info;
    // Cards older than version 2 do not know CMD8 and stay silent, so a timeout identifies them,
    // while another error means a real failure. The second CMD0 returns the card to idle after the
    // unknown command.
    if (err == SDMMC_STAR_CTIMEOUT) {
        VORN_LOG_D(TAG, "No response to CMD8, assume SD card v1.x");
        info.version = VornHalSdVersion1;
        command(0, 0, Response::None);
    } else if (err) {
        VORN_LOG_E(TAG, "Error sending CMD8");
        return static_cast<VornHalSdError>(kErrorUnnamed);
    } else {
        VORN_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
        info.version = VornHalSdVersion2;
        if (command_r1(55, 0)) {
            VORN_LOG_E(TAG, "SDMMC_CmdAppCommand failed with error 0x%08lx",
                       static_cast<unsigned long>(err));
            return VornHalSdErrorUnsupportedFeature;
        }
    }
    uint32_t ocr = 0;
    uint32_t tries = 0;
    do {
        // Command 41 is an application command, so CMD55 has to precede it in every round; the
        // card has no address yet, hence the argument 0. Bit 30 of the argument tells the card
        // that the host handles high capacity.
        if (command_r1(55, 0) || command(41, 0xC1100000u, Response::ShortNoCrc, &ocr))
            return VornHalSdErrorInvalidVoltRange;
    } while (!(ocr & 0x80000000u) && ++tries < 0xFFFF);
    if (!(ocr & 0x80000000u))
        return VornHalSdErrorInvalidVoltRange;
    // The capacity bit is meaningful only once bit 31 reports that power-up is finished, which the
    // check above ensures.
    driver.high_capacity = ocr & (1u << 30);

    uint32_t r6 = 0;
    if (command(2, 0, Response::Long, driver.cid)) {
        VORN_LOG_E(TAG, "sdmmc_init_card failed");
        return static_cast<VornHalSdError>(kErrorUnnamed);
    }
    // An SD card chooses its own address and returns it in the upper half of the response. Zero
    // cannot select a card, so the request is repeated for up to five seconds until another value
    // comes.
    bool have_rca = m47::wait_until(
        5000000, [&] { return command(3, 0, Response::Short, &r6) == 0 && (r6 >> 16); });
    driver.rca = r6 >> 16;
    uint32_t status = 0;
    // The CSD has to be read before CMD7, because a selected card no longer answers CMD9.
    if (!have_rca || command(9, driver.rca << 16, Response::Long, driver.csd) ||
        command_r1(7, driver.rca << 16, &status, true)) {
        VORN_LOG_E(TAG, "sdmmc_init_card failed");
        return static_cast<VornHalSdError>(kErrorUnnamed);
    }
    if ((err = command_r1(16, kBlockSize))) {
        VORN_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx",
                   static_cast<unsigned long>(err));
        return static_cast<VornHalSdError>(kErrorUnnamed);
    }
    // Does double duty: its status tells whether the card is locked, and it turns the command 13
    // below into the application command that returns the 64-byte SD status. No other command may
    // come between them.
    if ((err = command_r1(55, driver.rca << 16, &status))) {
        VORN_LOG_E(TAG, "SDMMC_CmdAppCommand failed with error 0x%08lx",
                   static_cast<unsigned long>(err));
        return static_cast<VornHalSdError>(kErrorUnnamed);
    }
    if (status & kR1CardLocked) {
        VORN_LOG_E(TAG, "SD Card unlock failed");
        return VornHalSdErrorLockUnlockFailed;
    }
    if (read_register_data(13, 0, driver.sd_status, sizeof(driver.sd_status), 6)) {
        VORN_LOG_E(TAG, "sd_mmc_get_card_status failed");
        return static_cast<VornHalSdError>(kErrorUnnamed);
    }
    // Byte 14 of the SD status holds the UHS speed grade in its high nibble and the UHS allocation
    // unit size in its low one; either being nonzero marks a UHS card.
    uint8_t uhs_grade = driver.sd_status[14] >> 4;
    uint8_t uhs_au = driver.sd_status[14] & 0x0F;
    // Provisional: the result of the high-speed switch below may lower it to normal.
    info.speed = !driver.high_capacity             ? VornHalSdSpeedNormal
                 : (uhs_grade != 0 || uhs_au != 0) ? VornHalSdSpeedUltraHigh
                                                   : VornHalSdSpeedHigh;
    uint8_t scr[8] = {};
    if ((err = command_r1(55, driver.rca << 16)) ||
        (err = read_register_data(51, 0, scr, sizeof(scr), 3))) {
        VORN_LOG_E(TAG, "SDMMC_CmdSendSCR failed with error 0x%08lx",
                   static_cast<unsigned long>(err));
        return static_cast<VornHalSdError>(kErrorUnnamed);
    }
    // SD_BUS_WIDTHS (SCR bits 51..48): bit 2 is the 4-bit bus.
    if (!(scr[1] & 0x04)) {
        VORN_LOG_E(TAG, "sdmmc_config_wide_bus_operation failed");
        return VornHalSdErrorRequestNotApplicable;
    }
    // After CMD55, command 6 sets the bus width, and argument 2 means four bits. Without CMD55 the
    // same index is the function switch used by switch_high_speed.
    if ((err = command_r1(55, driver.rca << 16)) || (err = command_r1(6, 2))) {
        VORN_LOG_E(TAG, "SDMMC_CmdBusWidth failed with error 0x%08lx",
                   static_cast<unsigned long>(err));
        return static_cast<VornHalSdError>(kErrorUnnamed);
    }
    sdmmc()->CLKCR = (sdmmc()->CLKCR & ~SDMMC_CLKCR_WIDBUS) | SDMMC_CLKCR_WIDBUS_4;
    // A card runs in default speed (25 MHz at most) until it is switched to high speed
    // (50 MHz at most); without 1.8 V signalling an ultra-high-speed card is a high-speed one.
    if (info.speed != VornHalSdSpeedNormal && !switch_high_speed())
        info.speed = VornHalSdSpeedNormal;
    // From the 48 MHz kernel clock these requests give 24 MHz and an undivided 48 MHz.
    set_clock(info.speed == VornHalSdSpeedNormal ? 25000000 : 50000000, 0);
    if ((err = command_r1(16, kBlockSize))) {
        VORN_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx",
                   static_cast<unsigned long>(err));
        return static_cast<VornHalSdError>(kErrorUnnamed);
    }
    if (!wait_for_transfer_state(5000000)) {
        VORN_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed");
        return VornHalSdErrorTimeout;
    }
    info.type = driver.high_capacity ? VornHalSdTypeHCXC : VornHalSdTypeSC;
    // A version 2 CSD counts capacity in units of 512 KiB, which is 1024 blocks: a size field of 3
    // gives 4 * 1024 = 4096 blocks. Version 1 cards use the older formula.
    info.logical_block_count =
        bits(driver.csd, 127, 126) == 1 ? (bits(driver.csd, 69, 48) + 1) * 1024 : csd_v1_blocks();
    identity_from_cid(false);
    return VornHalSdErrorNone;
}

// Reports the end of a transfer by whichever channel vorn_hal_sdmmc_init selected; dma_transfer
// waits on the same one.
void signal(uint32_t bit) {
    if (driver.dma.flag)
        vorn_event_flag_set(driver.dma.flag, bit);
    else
        driver.dma.signal = driver.dma.signal | bit;
}

// Ends a DMA transfer. Status is sampled once and errors are tested before DATAEND, so a transfer
// that shows both is reported as failed. Both branches mask the interrupt sources before
// signalling, so a transfer is reported once.
void sdmmc_isr(void*) {
    SDMMC_TypeDef* s = sdmmc();
    uint32_t star = s->STAR;
    bool multiple = driver.dma.kind == TransferKind::ReadMultiple ||
                    driver.dma.kind == TransferKind::WriteMultiple;
    if (star & kDataErrors) {
        driver.dma.errors = star & kDataErrors;
        s->MASKR = 0;
        s->ICR = SDMMC_ICR_ALL;
        s->IDMACTRLR = 0;
        // A single block ends by itself; a multiple-block transfer is stopped.
        if (multiple)
            command(12, 0, Response::ShortBusy, nullptr, SDMMC_CMDR_CMDSTOP);
        signal(kErrorBit);
        return;
    }
    if (star & SDMMC_STAR_DATAEND) {
        s->MASKR = 0;
        s->ICR = SDMMC_ICR_ALL;
        s->IDMACTRLR = 0;
        // A multiple-block transfer is open-ended for the card and counts as complete only when
        // CMD12 has been accepted and the card is no longer busy. A failure here is recorded as a
        // command timeout, which translate_sd_error turns into the unnamed code.
        if (multiple && command(12, 0, Response::ShortBusy, nullptr, SDMMC_CMDR_CMDSTOP)) {
            driver.dma.errors = SDMMC_STAR_CTIMEOUT;
            signal(kErrorBit);
            return;
        }
        signal(kCompleteBit);
    }
}

// One DMA transfer of `count` blocks between `buffer` and the card.
VornHalSdError dma_transfer(bool write, uint8_t* buffer, uint32_t address, uint32_t count,
                            size_t timeout_ms) {
    // The DMA moves whole words. transfer_blocks sends unaligned buffers through `bounce`, so
    // reaching this crash means that a caller inside the driver broke the rule.
    if (reinterpret_cast<uintptr_t>(buffer) & 3u)
        vorn_crash(write ? "sdmmc_write_blocks_dma: data pointer is not aligned"
                         : "sdmmc_read_blocks_dma: data pointer is not aligned");
    SDMMC_TypeDef* s = sdmmc();
    DmaContext& dma = driver.dma;
    // The interrupt handler decides from `kind` whether to send CMD12, so it has to be set before
    // the command starts.
    dma.kind = write ? (count > 1 ? TransferKind::WriteMultiple : TransferKind::WriteSingle)
                     : (count > 1 ? TransferKind::ReadMultiple : TransferKind::ReadSingle);
    dma.rx_buffer = write ? nullptr : buffer;
    dma.tx_buffer = write ? buffer : nullptr;
    dma.size = count * kBlockSize;
    // A completion left over from an earlier transfer, such as one that arrived after its timeout,
    // would otherwise end this wait at once.
    dma.errors = 0;
    dma.signal = 0;
    if (dma.flag)
        vorn_event_flag_clear(dma.flag, kCompleteBit | kErrorBit);

    // Length, DMA address and direction have to be in place before the command with CMDTRANS
    // starts the data path. The block size exponent 9 stands for 512 bytes.
    s->DTIMER = kDataTimeoutCycles;
    s->DLENR = dma.size;
    s->IDMABASER = stm32u5_dma_address(buffer);
    s->IDMACTRLR = SDMMC_IDMACTRLR_IDMAEN;
    s->DCTRL = (9u << SDMMC_DCTRL_DBLOCKSIZE_Pos) | (write ? 0 : SDMMC_DCTRL_DTDIR);
    s->MASKR = SDMMC_STAR_DATAEND | kDataErrors;
    // Block 7 is sent as 7 to a high-capacity card and as 3584 (0xE00) to a byte-addressed one.
    uint32_t card_address = driver.high_capacity ? address : address * kBlockSize;
    uint32_t index = write ? (count > 1 ? 25 : 24) : (count > 1 ? 18 : 17);
    uint32_t err = command(index, card_address, Response::Short, nullptr, SDMMC_CMDR_CMDTRANS);
    if (err) {
        s->MASKR = 0;
        s->IDMACTRLR = 0;
        VORN_LOG_E(TAG,
                   write ? "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx"
                         : "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx",
                   static_cast<unsigned long>(count), static_cast<unsigned long>(address));
        return translate_sd_error(err);
    }

    uint32_t done = 0;
    if (dma.flag) {
        uint32_t flags = vorn_event_flag_wait(dma.flag, kCompleteBit | kErrorBit, VornFlagWaitAny,
                                              static_cast<uint32_t>(timeout_ms));
        // A wait that ends in a kernel error or timeout is folded into 0, so both channels share
        // the timeout handling below.
        done = (flags & VornFlagError) ? 0 : flags;
    } else {
        m47::wait_until(static_cast<uint64_t>(timeout_ms) * 1000u,
                        [&] { return (done = dma.signal) != 0; });
    }
    if (done == 0) {
        // Abort the data path before the DMA is taken away from it.
        s->MASKR = 0;
        // Sent for single blocks too, since a transfer that did not end leaves the card in its
        // data state.
        command(12, 0, Response::ShortBusy, nullptr, SDMMC_CMDR_CMDSTOP);
        s->ICR = SDMMC_ICR_ALL;
        s->IDMACTRLR = 0;
        VORN_LOG_E(TAG, "DMA operation timeout for %lu blocks at 0x%08lx",
                   static_cast<unsigned long>(count), static_cast<unsigned long>(address));
        return VornHalSdErrorTimeout;
    }
    if (done & kErrorBit) {
        VORN_LOG_E(TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx",
                   static_cast<unsigned long>(dma.errors), static_cast<unsigned long>(count),
                   static_cast<unsigned long>(address));
        return translate_sd_error(dma.errors);
    }
    // The wait is given in milliseconds but taken as microseconds, and a miss only logs.
    if (!wait_for_transfer_state(static_cast<uint32_t>(timeout_ms))) {
        if (write)
            VORN_LOG_E(TAG,
                       "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
                       static_cast<unsigned long>(count), static_cast<unsigned long>(address));
        else
            VORN_LOG_E(
                TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx: %u",
                static_cast<unsigned long>(count), static_cast<unsigned long>(address), 0u);
    }
    return VornHalSdErrorNone;
}

// Common path of reads and writes. It stops at the first failing piece, and blocks moved before
// that stay moved.
VornHalSdError transfer_blocks(bool write, uint8_t* buffer, uint32_t address, uint32_t count,
                               size_t timeout_ms) {
    if (count == 0)
        return VornHalSdErrorNone;
    if (!driver.card_alive)
        return VornHalSdErrorCardAbsent;
    // Subtracting after the first comparison avoids the overflow that address + count could have.
    // With 4096 blocks, address 4095 and count 2 fail because 2 > 1.
    if (address > driver.info.logical_block_count ||
        count > driver.info.logical_block_count - address) {
        VORN_LOG_E(TAG, "Address out of range");
        return VornHalSdErrorParam;
    }
    vorn_hal_interrupt_set_isr(VornHalInterruptIdSdMmc1, sdmmc_isr, nullptr);
    sdmmc()->ICR = SDMMC_ICR_ALL;
    VornHalSdError result = VornHalSdErrorNone;
    while (count > 0) {
        uint32_t n;
        // Advancing by whole 512-byte blocks does not change the alignment, so a buffer takes the
        // same branch for the entire request: one DMA transfer if aligned, one per block if not.
        if ((reinterpret_cast<uintptr_t>(buffer) & 3u) == 0) {
            n = count;
            result = dma_transfer(write, buffer, address, n, timeout_ms);
        } else {
            n = 1;
            if (write)
                memcpy(bounce, buffer, kBlockSize);
            result = dma_transfer(write, bounce, address, 1, timeout_ms);
            // The caller's buffer is filled only after a good transfer, so a failed block leaves
            // its part untouched.
            if (result == VornHalSdErrorNone && !write)
                memcpy(buffer, bounce, kBlockSize);
        }
        if (result != VornHalSdErrorNone) {
            driver.card_alive = false;
            break;
        }
        buffer += n * kBlockSize;
        address += n;
        count -= n;
    }
    // Reached after a failure as well, because the loop is left with break, so the handler does
    // not stay installed between requests.
    vorn_hal_interrupt_set_isr(VornHalInterruptIdSdMmc1, nullptr, nullptr);
    return result;
}

void configure_pins() {
    vorn_hal_bus_enable(VornHalBusAHB2_SDMMC1);
    const GpioPin pins[] = {
        {vorn_hal_gpio_port_c, 1u << 12}, {vorn_hal_gpio_port_d, 1u << 2},
        {vorn_hal_gpio_port_c, 1u << 8},  {vorn_hal_gpio_port_c, 1u << 9},
        {vorn_hal_gpio_port_c, 1u << 10}, {vorn_hal_gpio_port_c, 1u << 11},
    };
    // The first entry, the clock that the host drives, gets no pull; the command and data lines
    // need pull-ups because they float when neither side drives them.
    for (const GpioPin& pin : pins)
        vorn_hal_gpio_init_ex(&pin, GpioModeAltFunctionPushPull,
                              &pin == pins ? GpioPullNo : GpioPullUp, GpioSpeedVeryHigh,
                              static_cast<GpioAltFn>(kAltFnSdmmc));
}

}  // namespace

extern "C" {

// Prepares the software state only and does not touch the card. Without a kernel there is no event
// flag, and completion is polled.
void vorn_hal_sdmmc_init(bool have_rtos) {
    driver.dma.flag = have_rtos ? vorn_event_flag_alloc() : nullptr;
    driver.dma.signal = 0;
    driver.card_alive = false;
    VORN_LOG_I(TAG, "Init OK");
}

// Blocks for the supply delay and the whole bring-up. `card_alive` is cleared first and set at the
// very end, so transfers are refused after a failed attempt.
VornHalSdError vorn_hal_sdmmc_init_card(void) {
    driver.card_alive = false;
    configure_pins();
    vorn_delay_ms(135);  // card supply
    driver.info = {};
    driver.info.logical_block_size = kBlockSize;
    VornHalSdError result = init_mmc();
    if (result != VornHalSdErrorNone) {
        VORN_LOG_I(TAG, "MMC init failed, trying SD card");
        driver.info = {};
        driver.info.logical_block_size = kBlockSize;
        result = init_sd();
        if (result != VornHalSdErrorNone) {
            VORN_LOG_E(TAG, "SD card init failed");
            return result;
        }
    }
    driver.card_alive = true;
    return VornHalSdErrorNone;
}

VornHalSdError vorn_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count,
                                          size_t timeout_ms) {
    return transfer_blocks(false, buffer, address, count, timeout_ms);
}

VornHalSdError vorn_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count,
                                           size_t timeout_ms) {
    // Dropping const is sound because the write direction only reads the buffer, either as the DMA
    // source or when copying into `bounce`.
    return transfer_blocks(true, const_cast<uint8_t*>(buffer), address, count, timeout_ms);
}

// Leaves *info unchanged when no card is up.
VornHalSdError vorn_hal_sdmmc_get_card_info(VornHalSdInfo* info) {
    vorn_check(info != nullptr);
    if (!driver.card_alive)
        return VornHalSdErrorCardAbsent;
    *info = driver.info;
    return VornHalSdErrorNone;
}

bool vorn_hal_sd_alive(void) {
    return driver.card_alive;
}

const char* vorn_hal_sdmmc_get_host_directory(void) {
    return nullptr;
}

}  // extern "C"
