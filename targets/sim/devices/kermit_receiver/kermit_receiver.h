#pragma once
// Receiving side of a Kermit file transfer, as a device on the line: it takes the bytes a
// sender puts on the line and answers with ACK, NAK or error packets. One file is kept in
// memory. Type-1 block check, control prefixing and long packets; no 8th-bit prefixing,
// repeat counts or windows. Fault switches let tests and the bootloader model misbehave.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

/** Each count is 1-based over the run; 0 switches the fault off. */
struct KermitReceiverFaults {
    unsigned nak_packet = 0;            // answer the Nth good packet with a NAK instead
    unsigned corrupt_reply = 0;         // spoil the block check of the Nth reply
    unsigned drop_ack = 0;              // never put the Nth ACK on the line
    unsigned garbage_before_reply = 0;  // send `garbage` just before the Nth reply
    std::string garbage = "\r\nBootloader menu\r\n> ";
    unsigned silent_after = 0;  // ignore everything after the Nth good packet
};

struct KermitReceiverOptions {
    uint8_t max_length = 94;         // MAXL announced (longest normal packet)
    uint16_t max_ext_length = 9023;  // MAXLX announced (longest extended packet)
    uint8_t timeout_seconds = 5;     // TIME announced
    KermitReceiverFaults faults;
};

class KermitReceiver {
public:
    enum class State { WaitInit, WaitFile, WaitData, Complete, Failed };

    explicit KermitReceiver(KermitReceiverOptions options = {});

    /** Bytes arriving from the sender. Replies collect until `take_reply`. */
    void receive(std::span<const uint8_t> bytes);
    /** The line stayed quiet for the timeout: NAK the packet expected next. */
    void timeout();
    /** Reply bytes produced since the last call. */
    std::vector<uint8_t> take_reply();

    State state() const { return state_; }
    bool complete() const { return state_ == State::Complete; }
    const std::string& file_name() const { return file_name_; }
    /** The file of the last Z packet (the data so far while a file is open). */
    const std::vector<uint8_t>& file() const { return file_; }
    /** Error text of an E packet sent when the transfer failed. */
    const std::string& error() const { return error_; }
    unsigned packets_received() const { return good_packets_; }
    unsigned bad_packets() const { return bad_packets_; }
    unsigned naks_sent() const { return naks_sent_; }

private:
    enum class Rx { Mark, Len, Seq, Type, LenX1, LenX2, HeaderCheck, Data, Check };

    void feed(uint8_t byte);
    void start_packet();
    void begin_data(size_t data_and_check);
    void bad_packet();
    void packet_done(uint8_t check);
    void handle(uint8_t seq, char type, const std::vector<uint8_t>& data);
    bool handle_init(const std::vector<uint8_t>& data);
    bool decode(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) const;
    void reply_ack(uint8_t seq, const std::vector<uint8_t>& data);
    void reply_nak(uint8_t seq);
    void reply_error(uint8_t seq, const std::string& text);
    void send_packet(uint8_t seq, char type, const std::vector<uint8_t>& data);
    void put_on_line(const std::vector<uint8_t>& packet, bool is_ack);
    bool silent() const;

    KermitReceiverOptions options_;
    State state_ = State::WaitInit;

    // Packet being parsed.
    Rx rx_ = Rx::Mark;
    uint32_t sum_ = 0;
    uint8_t seq_ = 0;
    char type_ = 0;
    uint8_t len_ = 0;
    bool extended_ = false;
    uint8_t lenx1_ = 0;
    size_t lenx_ = 0;
    size_t data_left_ = 0;
    std::vector<uint8_t> data_;

    // Session.
    uint8_t expected_seq_ = 0;
    uint8_t sender_qctl_ = '#';
    bool long_packets_ = false;
    std::vector<uint8_t> last_reply_;
    bool last_reply_is_ack_ = false;

    std::string file_name_;
    std::vector<uint8_t> file_;
    std::string error_;

    unsigned good_packets_ = 0;
    unsigned bad_packets_ = 0;
    unsigned naks_sent_ = 0;
    unsigned replies_ = 0;
    unsigned acks_ = 0;
    std::vector<uint8_t> out_;
};

}  // namespace sim
