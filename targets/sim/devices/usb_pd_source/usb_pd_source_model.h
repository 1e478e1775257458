#pragma once
// A USB-C source on the far end of the simulated port: its Type-C current advertisement
// and, for PD profiles, capabilities, acknowledgements, request handling, hard resets and
// the VBUS it supplies.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../../vorn_hal/sim_ucpd.h"

namespace sim {

class UsbPdSourceModel : public UcpdPartner {
public:
    enum class Profile { None, Fixed5V, Fixed5V9V, Pps, HardReset, TypeC1A5, TypeC3A };

    /** "none", "5v", "5v9v", "pps", "hardreset", "typec1.5a", "typec3a". */
    static std::optional<Profile> profile_from_name(const std::string& name);

    struct Request {
        uint64_t time_ns;
        uint32_t rdo;
    };

    explicit UsbPdSourceModel(Profile profile);

    /** Plugs the cable in (CC1) and starts the source; VBUS follows through the hook. */
    void attach();
    void detach();
    /** VBUS in mV and the current the source allows, on every change. */
    void set_vbus_hook(std::function<void(uint32_t mv, uint32_t ma)> hook);

    /** Any bytes, as a hostile or broken source would send them. */
    void send_raw(const std::vector<uint8_t>& message, uint8_t ordered_set = 0,
                  bool crc_error = false);
    void send_control(uint8_t type);

    /** How the next requests are answered (Accept 3, Reject 4, Wait 12), before the
     *  profile's own rule applies again. */
    void answer_next_requests(const std::vector<uint8_t>& answers);

    /** Protocol rules the sink broke, each with the simulated time; empty for a good sink. */
    const std::vector<std::string>& violations() const { return violations_; }
    /** Hard resets sent because a programmable contract went without a request for 15 s. */
    int pps_timeouts() const { return pps_timeouts_; }

    const std::vector<Request>& requests() const { return requests_; }
    const std::vector<std::vector<uint8_t>>& received() const { return received_; }
    int hard_resets_received() const { return hard_resets_received_; }
    uint32_t vbus_mv() const { return vbus_mv_; }
    const std::vector<uint32_t>& pdos() const { return pdos_; }

    // UcpdPartner
    void ucpd_received(const uint8_t* data, size_t size) override;
    void ucpd_hard_reset_received() override;

private:
    void send(uint8_t type, const std::vector<uint32_t>& objects);
    void transmit_awaited(uint32_t attempt);
    void goodcrc_received(uint8_t id);
    void violation(const std::string& what);
    void schedule(uint64_t delay_ns, std::function<void()> action);
    void offer_capabilities();
    void hard_reset(bool by_us);
    void handle_request(uint32_t rdo);
    void set_vbus(uint32_t mv, uint32_t ma);

    Profile profile_;
    std::vector<uint32_t> pdos_;
    bool attached_ = false;
    uint8_t tx_msg_id_ = 0;
    // The message waiting for its GoodCRC: it is sent again with the same id until then.
    bool awaiting_ = false;
    uint8_t awaiting_type_ = 0;
    std::vector<uint8_t> awaiting_bytes_;
    uint64_t awaiting_deadline_ns_ = 0;
    uint32_t awaiting_serial_ = 0;
    int rx_msg_id_ = -1;
    unsigned raw_sent_ = 0;  // raw messages, which the sink may acknowledge in any order  // id of the sink's last message, -1 after a reset
    bool soft_reset_sent_ = false;
    bool pps_contract_ = false;
    uint64_t last_request_ns_ = 0;
    int pps_timeouts_ = 0;
    std::deque<uint8_t> answers_;
    std::vector<std::string> violations_;
    bool caps_acked_ = false;
    int caps_sent_ = 0;
    uint32_t epoch_ = 0;  // bumped by resets and detaches: stale scheduled actions drop out
    uint32_t vbus_mv_ = 0;
    std::function<void(uint32_t, uint32_t)> vbus_hook_;
    std::vector<Request> requests_;
    std::vector<std::vector<uint8_t>> received_;
    int hard_resets_received_ = 0;
};

}  // namespace sim
