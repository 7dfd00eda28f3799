#include "spots/ipfix.hpp"

#include "message/sender.hpp"

#include <algorithm>
#include <cmath>

namespace skedtone {

namespace {

constexpr std::uint16_t TEMPLATE_SET = 2;
constexpr std::uint16_t OPTIONS_TEMPLATE_SET = 3;
constexpr std::uint16_t VARIABLE_LENGTH = 0xFFFF;
constexpr std::size_t SET_HEADER_BYTES = 4;
constexpr std::size_t LONGEST_STRING = 254;  // one length byte

// The network's elements, and IANA's flowStartSeconds.
enum Element : std::uint16_t {
    SENDER_CALLSIGN = 1,
    RECEIVER_CALLSIGN = 2,
    SENDER_LOCATOR = 3,
    RECEIVER_LOCATOR = 4,
    FREQUENCY = 5,
    SNR = 6,
    IMD = 7,
    DECODER_SOFTWARE = 8,
    ANTENNA_INFORMATION = 9,
    MODE = 10,
    INFORMATION_SOURCE = 11,
};
constexpr std::uint16_t FLOW_START_SECONDS = 150;
// Taken automatically from a received signal.
constexpr std::uint8_t AUTOMATIC = 1;

struct Bytes {
    std::vector<std::uint8_t> out;
    void u8(std::uint8_t v) { out.push_back(v); }
    void u16(std::uint16_t v)
    {
        u8(static_cast<std::uint8_t>(v >> 8));
        u8(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v)
    {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    // A variable-length string: its length in one byte, then its bytes.
    void text(const std::string& s)
    {
        const std::size_t length = std::min(s.size(), LONGEST_STRING);
        u8(static_cast<std::uint8_t>(length));
        out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(length));
    }
    // A string of the length its template gives: its bytes alone.
    void fixed_text(const std::string& s)
    {
        out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), LONGEST_STRING)));
    }
    // An enterprise element in a template: its id with the top bit set.
    void enterprise_field(std::uint16_t id, std::uint16_t length)
    {
        u16(static_cast<std::uint16_t>(0x8000u | id));
        u16(length);
        u32(REPORTING_ENTERPRISE);
    }
    // Sets begin with their id and length; the length is filled in once
    // the set is padded to a multiple of 4.
    std::size_t begin_set(std::uint16_t id)
    {
        const std::size_t at = out.size();
        u16(id);
        u16(0);
        return at;
    }
    void end_set(std::size_t at)
    {
        while ((out.size() - at) % 4 != 0) u8(0);
        const std::size_t length = out.size() - at;
        out[at + 2] = static_cast<std::uint8_t>(length >> 8);
        out[at + 3] = static_cast<std::uint8_t>(length);
    }
};

std::size_t text_bytes(const std::string& s)
{
    return 1 + std::min(s.size(), LONGEST_STRING);
}

std::size_t padded(std::size_t n)
{
    return (n + 3) / 4 * 4;
}

void write_templates(Bytes& b, const ReceiverInfo& receiver)
{
    const std::size_t options = b.begin_set(OPTIONS_TEMPLATE_SET);
    const bool antenna = !receiver.antenna.empty();
    b.u16(RECEIVER_TEMPLATE_ID);
    b.u16(antenna ? 4 : 3);  // fields
    b.u16(1);                // scope fields: the receiver's call
    // The scope, the receiver's call, has the call's own length: RFC 7011
    // takes a string of either kind, and Wireshark's dissector reads no
    // options record whose scope is of variable length.
    b.enterprise_field(RECEIVER_CALLSIGN, static_cast<std::uint16_t>(std::min(receiver.call.size(), LONGEST_STRING)));
    b.enterprise_field(RECEIVER_LOCATOR, VARIABLE_LENGTH);
    b.enterprise_field(DECODER_SOFTWARE, VARIABLE_LENGTH);
    if (antenna) b.enterprise_field(ANTENNA_INFORMATION, VARIABLE_LENGTH);
    b.end_set(options);

    const std::size_t senders = b.begin_set(TEMPLATE_SET);
    b.u16(SENDER_TEMPLATE_ID);
    b.u16(8);
    b.enterprise_field(SENDER_CALLSIGN, VARIABLE_LENGTH);
    b.enterprise_field(FREQUENCY, 4);
    b.enterprise_field(SNR, 1);
    b.enterprise_field(IMD, 1);
    b.enterprise_field(MODE, VARIABLE_LENGTH);
    b.enterprise_field(INFORMATION_SOURCE, 1);
    b.enterprise_field(SENDER_LOCATOR, VARIABLE_LENGTH);
    b.u16(FLOW_START_SECONDS);
    b.u16(4);
    b.end_set(senders);
}

void write_receiver(Bytes& b, const ReceiverInfo& receiver)
{
    const std::size_t set = b.begin_set(RECEIVER_TEMPLATE_ID);
    b.fixed_text(receiver.call);
    b.text(receiver.locator);
    b.text(receiver.software);
    if (!receiver.antenna.empty()) b.text(receiver.antenna);
    b.end_set(set);
}

void write_sender(Bytes& b, const Spot& spot)
{
    b.text(spot.call);
    b.u32(static_cast<std::uint32_t>(std::clamp<std::int64_t>(spot.rf, 0, UINT32_MAX)));
    b.u8(static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(spot.snr, -128, 127))));
    b.u8(0);  // iMD
    b.text(spot.mode);
    b.u8(AUTOMATIC);
    b.text(spot.locator);
    b.u32(static_cast<std::uint32_t>(spot.time / MICROS_PER_SECOND));
}

}  // namespace

std::size_t sender_record_bytes(const Spot& spot)
{
    return text_bytes(spot.call) + 4 + 1 + 1 + text_bytes(spot.mode) + 1 + text_bytes(spot.locator) + 4;
}

Datagram spot_datagram(const ReceiverInfo& receiver, std::span<const Spot> spots, bool templates,
                       std::uint32_t export_time, IpfixSession& session)
{
    if (spots.empty()) return {};
    Bytes b;
    b.u16(IPFIX_VERSION);
    b.u16(0);  // the length, filled in last
    b.u32(export_time);
    b.u32(session.data_records);
    b.u32(session.observation_domain);
    if (templates) write_templates(b, receiver);
    write_receiver(b, receiver);
    // As many sender records as keep the datagram, padded, under the limit.
    const std::size_t fixed = b.out.size() + SET_HEADER_BYTES;
    std::size_t records = 0;
    std::size_t body = 0;
    while (records < spots.size()) {
        const std::size_t more = sender_record_bytes(spots[records]);
        if (records > 0 && fixed + padded(body + more) >= MAX_DATAGRAM_BYTES) break;
        body += more;
        ++records;
    }
    const std::size_t set = b.begin_set(SENDER_TEMPLATE_ID);
    for (std::size_t i = 0; i < records; ++i) write_sender(b, spots[i]);
    b.end_set(set);
    b.out[2] = static_cast<std::uint8_t>(b.out.size() >> 8);
    b.out[3] = static_cast<std::uint8_t>(b.out.size());
    // The receiver's record and the senders' are data records; the
    // templates are not.
    session.data_records += static_cast<std::uint32_t>(1 + records);
    return {std::move(b.out), records};
}

std::string receiver_problem(const ReceiverInfo& receiver)
{
    if (!is_reportable_call(receiver.call)) return "\"" + receiver.call + "\" is no standard or compound call";
    if (!is_locator(receiver.locator)) {
        return "\"" + receiver.locator + "\" is no Maidenhead locator of 4 or 6 characters (FN42, FN42hx)";
    }
    if (receiver.antenna.size() > MAX_ANTENNA_TEXT) {
        return "the antenna's text is longer than " + std::to_string(MAX_ANTENNA_TEXT) + " characters";
    }
    if (!std::all_of(receiver.antenna.begin(), receiver.antenna.end(), [](char c) { return c >= ' ' && c <= '~'; })) {
        return "the antenna's text must be printable ASCII";
    }
    return {};
}

}  // namespace skedtone
