// Reception reports as IPFIX datagrams (RFC 7011), in the network's own
// information elements (private enterprise 30351): a template for the
// receiver's options record and one for the sender records, the receiver's
// record in every datagram, and the spots in as many datagrams as keep
// each one under the size that crosses any path unfragmented.
#pragma once

#include "spot.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace skedtone {

// No datagram reaches this size: 1400 bytes is safe on any path's MTU.
inline constexpr std::size_t MAX_DATAGRAM_BYTES = 1400;
inline constexpr std::uint16_t IPFIX_VERSION = 10;
inline constexpr std::uint32_t REPORTING_ENTERPRISE = 30351;
inline constexpr std::uint16_t RECEIVER_TEMPLATE_ID = 0x9992;
inline constexpr std::uint16_t SENDER_TEMPLATE_ID = 0x9993;

// Who heard: the receiving station as every datagram names it.
struct ReceiverInfo {
    std::string call;
    std::string locator;
    std::string software;  // name and version
    std::string antenna;   // empty: not sent
};

// What a session keeps from datagram to datagram.
struct IpfixSession {
    std::uint32_t observation_domain = 0;  // chosen once per session
    std::uint32_t data_records = 0;        // sent so far, modulo 2^32: the next sequence number
};

struct Datagram {
    std::vector<std::uint8_t> bytes;
    std::size_t spots = 0;  // how many of the spots given it carries, from the first not yet carried
};

// The next datagram: the two templates first where `templates` is set, the
// receiver's record, and as many of `spots`, from the first, as keep it
// under MAX_DATAGRAM_BYTES (at least one; none when there are none).
// `session` counts its data records. Strings longer than 254 bytes are cut
// to it.
Datagram spot_datagram(const ReceiverInfo& receiver, std::span<const Spot> spots, bool templates,
                       std::uint32_t export_time, IpfixSession& session);

// Whether the receiver can be reported as it is: its call a standard or
// compound call, its locator 4 or 6 characters of Maidenhead, the antenna
// at most MAX_ANTENNA_TEXT printable characters. Empty when it can, else why
// not.
inline constexpr std::size_t MAX_ANTENNA_TEXT = 64;
std::string receiver_problem(const ReceiverInfo& receiver);

// The bytes one spot's sender record takes.
std::size_t sender_record_bytes(const Spot& spot);

}  // namespace skedtone
