// A small IPFIX reader (RFC 7011) for the reporter's tests, a collector's
// view of a datagram: the message header, each set's header and padding,
// templates and options templates (kept from datagram to datagram, as a
// collector keeps them for a session), and data records decoded by their
// template, variable-length fields included. Element names are the
// reception report network's (enterprise 30351) and IANA's
// flowStartSeconds (150).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace ipfix {

struct TemplateField {
    std::uint16_t id = 0;  // without the enterprise bit
    // 0xFFFF marks a variable-length field, whose real length then stands in front of its value in
    // each data record.
    std::uint16_t length = 0;
    std::uint32_t enterprise = 0;  // 0: IANA
};

// For an options template, `fields` holds the scope fields first and the others after them. Data
// records are decoded the same way for both kinds.
struct Template {
    std::vector<TemplateField> fields;
    int scope_fields = 0;  // an options template's
    bool options = false;
};

// A data record: each field by its name, strings as they came, numbers as
// their unsigned value (sign-extended for sNR).
struct Record {
    // Variable-length fields land here whatever their name. Elements that share a name within one
    // record, such as two "unknown" ones, overwrite each other.
    std::map<std::string, std::string> text;
    std::map<std::string, std::int64_t> number;
};

// When `error` is set, the other members keep what was read before the fault, so check `error`
// before trusting the records or counts.
struct Message {
    std::uint16_t version = 0;
    std::uint16_t length = 0;
    std::uint32_t export_time = 0;
    std::uint32_t sequence = 0;
    std::uint32_t domain = 0;
    std::vector<std::uint16_t> templates_defined;  // template ids this datagram defines
    std::map<std::uint16_t, std::vector<Record>> records;  // by set id
    std::size_t data_records = 0;
    std::string error;  // empty: well formed
};

// Use one Collector per stream of datagrams: a data set can only be decoded after its template has
// been read by the same object.
class Collector {
public:
    // Walks the datagram set by set, each set bounded by its own stated length, and stops at the
    // first fault. Templates learned before a fault stay known for the next call.
    Message read(std::span<const std::uint8_t> bytes)
    {
        Message m;
        const auto fail = [&](const std::string& why) {
            m.error = why;
            return m;
        };
        if (bytes.size() < 16) return fail("shorter than a message header");
        std::size_t at = 0;
        const auto u8 = [&](std::size_t i) { return static_cast<std::uint32_t>(bytes[i]); };
        // Network byte order: bytes 01 2C give 300. These helpers do not check bounds, so every
        // use comes after a test that enough bytes are left.
        const auto u16 = [&](std::size_t i) { return static_cast<std::uint16_t>(u8(i) << 8 | u8(i + 1)); };
        const auto u32 = [&](std::size_t i) { return static_cast<std::uint32_t>(u16(i)) << 16 | u16(i + 2); };
        m.version = u16(0);
        m.length = u16(2);
        m.export_time = u32(4);
        m.sequence = u32(8);
        m.domain = u32(12);
        if (m.version != 10) return fail("version is not 10");
        if (m.length != bytes.size()) return fail("the header's length is not the datagram's");
        at = 16;
        while (at < bytes.size()) {
            if (bytes.size() - at < 4) return fail("a set header is cut short");
            const std::uint16_t id = u16(at);
            const std::uint16_t length = u16(at + 2);
            // A length below 4 would not even cover the set header: `end - p` would wrap around,
            // and a length of 0 would leave `at` where it is for ever.
            if (length < 4 || at + length > bytes.size()) return fail("a set's length runs past the datagram");
            if (length % 4 != 0) return fail("a set is not padded to a multiple of 4");
            const std::size_t end = at + length;
            std::size_t p = at + 4;
            if (id == 2 || id == 3) {
                // A template header takes 4 bytes, an options template's 6, as it also carries the
                // scope field count.
                while (end - p >= 4 + (id == 3 ? 2u : 0u)) {
                    Template t;
                    t.options = id == 3;
                    const std::uint16_t template_id = u16(p);
                    const std::uint16_t count = u16(p + 2);
                    p += 4;
                    if (t.options) {
                        t.scope_fields = u16(p);
                        p += 2;
                    }
                    // Ids below 256 are set ids, not templates. Four or more zero bytes left in a
                    // template set also end here, read as template id 0.
                    if (template_id < 256) return fail("a template id below 256");
                    for (int f = 0; f < count; ++f) {
                        if (end - p < 4) return fail("a template's field is cut short");
                        TemplateField field;
                        const std::uint16_t raw = u16(p);
                        field.length = u16(p + 2);
                        p += 4;
                        // The top bit says that a 4-byte enterprise number follows: 0x8001 is
                        // element 1 of an enterprise, 0x0096 is IANA's element 150.
                        field.id = raw & 0x7FFF;
                        if (raw & 0x8000) {
                            if (end - p < 4) return fail("an enterprise number is cut short");
                            field.enterprise = u32(p);
                            p += 4;
                        }
                        t.fields.push_back(field);
                    }
                    // A template sent again replaces the earlier one, and applies to the data sets
                    // that follow, in this datagram too.
                    templates_[template_id] = t;
                    m.templates_defined.push_back(template_id);
                    // What is left shorter than a template header is padding.
                    if (end - p < 4) break;
                }
                for (; p < end; ++p) {
                    if (bytes[p] != 0) return fail("a template set's padding is not zero");
                }
            } else if (id >= 256) {
                const auto found = templates_.find(id);
                if (found == templates_.end()) return fail("a data set with no template");
                const Template& t = found->second;
                while (p < end) {
                    // The rest may be padding, shorter than any record.
                    Record r;
                    // `q` runs ahead through a trial record while `p` stays at its start, so that
                    // if the record does not fit, the bytes from `p` on can still be checked as
                    // padding.
                    std::size_t q = p;
                    bool whole = true;
                    for (const TemplateField& f : t.fields) {
                        std::size_t length = f.length;
                        if (length == 0xFFFF) {
                            if (q >= end) { whole = false; break; }
                            // One byte holds lengths up to 254; 255 says that the length is in the
                            // next two bytes, so FF 01 2C announces 300 bytes.
                            length = bytes[q++];
                            if (length == 255) {
                                if (end - q < 2) { whole = false; break; }
                                length = u16(q);
                                q += 2;
                            }
                            if (end - q < length) { whole = false; break; }
                            r.text[name_of(f)] = std::string(reinterpret_cast<const char*>(bytes.data() + q), length);
                        } else if (is_text(f)) {
                            if (end - q < length) { whole = false; break; }
                            // A fixed-length string keeps its full width, any fill bytes included.
                            r.text[name_of(f)] = std::string(reinterpret_cast<const char*>(bytes.data() + q), length);
                        } else {
                            if (end - q < length) { whole = false; break; }
                            std::int64_t value = 0;
                            // Most significant byte first: 00 D6 D8 00 gives 14080000.
                            for (std::size_t i = 0; i < length; ++i) value = value << 8 | bytes[q + i];
                            // A one-byte sNR is two's complement: 0xF4 is read as 244 and becomes
                            // -12. Wider ones stay unsigned.
                            if (name_of(f) == "sNR" && length == 1 && value > 127) value -= 256;
                            r.number[name_of(f)] = value;
                        }
                        q += length;
                    }
                    if (!whole) {
                        // Zero bytes pass as padding; a nonzero one means that a record was begun
                        // and cut off.
                        for (; p < end; ++p) {
                            if (bytes[p] != 0) return fail("a data record is cut short by its set's end");
                        }
                        break;
                    }
                    m.records[id].push_back(std::move(r));
                    // Counts records across all data sets of the datagram, those of options
                    // templates included.
                    ++m.data_records;
                    p = q;
                }
            } else {
                return fail("a set id that is neither a template nor data");
            }
            at = end;
        }
        return m;
    }

private:
    // The network's string elements, of fixed length or variable.
    static bool is_text(const TemplateField& f)
    {
        // Decides only for fixed-length fields, since variable-length ones are taken as text
        // before this is asked. An element that is not listed here is read as a number.
        const std::string name = name_of(f);
        return name.find("Callsign") != std::string::npos || name.find("Locator") != std::string::npos ||
               name == "decoderSoftware" || name == "antennaInformation" || name == "mode";
    }

    // The enterprise is looked at before the id, because the same id means different elements
    // under different enterprises: id 1 is senderCallsign only under 30351.
    static std::string name_of(const TemplateField& f)
    {
        if (f.enterprise == 0 && f.id == 150) return "flowStartSeconds";
        if (f.enterprise != 30351) return "unknown";
        // The position is the element id, so the order matters: 5 is frequency, 6 is sNR. Ids from
        // 12 up are "unknown".
        static const char* const names[] = {"",          "senderCallsign", "receiverCallsign", "senderLocator",
                                            "receiverLocator", "frequency", "sNR", "iMD", "decoderSoftware",
                                            "antennaInformation", "mode", "informationSource"};
        return f.id < std::size(names) ? names[f.id] : "unknown";
    }

    // Keyed by template id alone, not by observation domain, so two domains that use the same id
    // would share one entry.
    std::map<std::uint16_t, Template> templates_;
};

}  // namespace ipfix
