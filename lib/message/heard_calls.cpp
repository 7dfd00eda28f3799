/*
 * Remembers calls received in full and uses them to name calls that later arrive only as hashes.
 * hear stores each call in calls_ under its 22-bit hash and drops old entries; call_of searches
 * that map by a full or shortened hash; unpack_message_with puts the calls found in place of the
 * "<...>" marks. Payloads must be heard before their calls can be filled in, and the lookup relies
 * on the map being ordered by hash.
 */
#include "message/heard_calls.hpp"

#include "message/call_field.hpp"
#include "message/layout.hpp"

#include <cstring>

namespace skedtone {

namespace {

constexpr int FULL_HASH_BITS = 22;

}  // namespace

void HeardCalls::hear(const Payload77& payload, std::int64_t when)
{
    const auto remember = [&](std::string call) {
        if (const std::optional<std::uint32_t> hash = call_hash(call.c_str(), FULL_HASH_BITS)) {
            // A later call with the same hash replaces the earlier one, and hearing a call again
            // renews its time.
            calls_[*hash] = {std::move(call), when};
        }
    };
    const int type = payload_message_type(payload);
    if (type == 1 || type == 2) {
        for (const PayloadField* field : {&FIRST_CALL_FIELD, &SECOND_CALL_FIELD}) {
            const auto value = static_cast<std::uint32_t>(get_field(payload, *field));
            if (classify_call_field(value) == CallFieldKind::Standard) {
                // Passing false leaves out the suffix, so the call is hashed and kept without it
                // even when the payload's suffix flag is set.
                remember(unpack_call_field(value, false, type).data());
            }
        }
    } else if (type == 4) {
        remember(unpack_full_call(get_field(payload, FULL_CALL_FIELD)).data());
    }
    // Age is measured against the time of this payload, not a clock, and the sweep runs even when
    // the payload held no call. An entry exactly KEPT_MICROS old stays.
    for (auto it = calls_.begin(); it != calls_.end();) {
        it = when - it->second.when > KEPT_MICROS ? calls_.erase(it) : std::next(it);
    }
}

std::optional<std::string> HeardCalls::call_of(std::uint32_t hash, int bits) const
{
    if (bits < 1 || bits > FULL_HASH_BITS) return std::nullopt;
    const int shift = FULL_HASH_BITS - bits;
    // A shorter hash is the top bits of the longer one, so its matches are neighbours in the map.
    // For 12 bits the shift is 10, and hash 5 covers keys 5120 to 6143. With 22 bits the range is
    // a single key.
    const auto first = calls_.lower_bound(hash << shift);
    const auto last = calls_.lower_bound((hash + 1) << shift);
    const Heard* latest = nullptr;
    for (auto it = first; it != last; ++it) {
        // Several calls can share a short hash; the one heard last wins.
        if (latest == nullptr || it->second.when > latest->when) latest = &it->second;
    }
    if (latest == nullptr) return std::nullopt;
    return latest->call;
}

UnpackResult unpack_message_with(const Payload77& payload, const HeardCalls& calls, MessageText& text, bool& filled)
{
    filled = false;
    const UnpackResult result = unpack_message(payload, text);
    if (result != UnpackResult::Unpacked) return result;
    // The hashes the message carries, in the order their "<...>" appear.
    std::optional<std::string> names[2];
    std::size_t count = 0;
    const int type = payload_message_type(payload);
    if (type == 1 || type == 2) {
        for (const PayloadField* field : {&FIRST_CALL_FIELD, &SECOND_CALL_FIELD}) {
            const auto value = static_cast<std::uint32_t>(get_field(payload, *field));
            if (classify_call_field(value) == CallFieldKind::Hashed) {
                // An unknown hash still takes its slot, so the second name cannot slip into the
                // first mark.
                names[count++] = calls.call_of(value - static_cast<std::uint32_t>(FIRST_HASHED_CALL), FULL_HASH_BITS);
            }
        }
    } else if (type == 4 && get_field(payload, CQ_FLAG_FIELD) == 0) {
        names[count++] = calls.call_of(static_cast<std::uint32_t>(get_field(payload, HASHED_CALL_FIELD)), 12);
    }
    std::string shown(text.data());
    std::size_t from = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = shown.find(HASHED_CALL_TEXT, from);
        if (at == std::string::npos) break;
        std::string now_shown = shown.substr(0, at);
        now_shown += '<';
        now_shown += names[i].value_or("...");
        now_shown += '>';
        // The search resumes behind the inserted text; otherwise an unknown call, written as
        // "<...>" again, would be found a second time and take the next name.
        from = now_shown.size();
        now_shown += shown.substr(at + std::strlen(HASHED_CALL_TEXT));
        shown = std::move(now_shown);
        filled = filled || names[i].has_value();
    }
    if (shown.size() >= text.size()) return result;  // cannot happen: calls are at most 11 characters
    // Clearing first leaves zeros behind the copied characters, which end the string.
    text = MessageText{};
    std::memcpy(text.data(), shown.data(), shown.size());
    return result;
}

}  // namespace skedtone
