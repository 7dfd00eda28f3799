#include "coding/tones.hpp"

#include "coding/codeword.hpp"

namespace skedtone {

namespace {

// Reads `bits` codeword bits from `cursor` on, the first one most significant,
// and moves the cursor past them.
unsigned take_codeword_bits(const Codeword174& codeword, int& cursor, int bits)
{
    unsigned value = 0;
    for (int i = 0; i < bits; ++i) {
        value = (value << 1) | (get_packed_bit(codeword, cursor) ? 1u : 0u);
        ++cursor;
    }
    return value;
}

// Writes `bits` bits of `value`, most significant first, at `cursor`.
void put_codeword_bits(Codeword174& codeword, int& cursor, int bits, unsigned value)
{
    for (int i = bits - 1; i >= 0; --i) {
        if ((value >> i) & 1u) set_packed_bit(codeword, cursor);
        ++cursor;
    }
}

// The symbol value that a Gray map sends as `tone`, or -1.
int inverse_gray(std::span<const std::uint8_t> gray, std::uint8_t tone)
{
    for (std::size_t value = 0; value < gray.size(); ++value) {
        if (gray[value] == tone) return static_cast<int>(value);
    }
    return -1;
}

// An FT8 frame repeats 7 sync and 29 data symbols, and ends on a third sync
// block at position 72.
constexpr int FT8_BLOCK_PERIOD = 36;
// Between its two tone-0 ends, an FT4 frame repeats 4 sync and 29 data
// symbols, and ends on a fourth sync block at position 100.
constexpr int FT4_BLOCK_PERIOD = 33;

// The fixed tone at frame position p, or -1 where a data symbol goes.
int ft8_sync_tone(int p)
{
    const int offset = p % FT8_BLOCK_PERIOD;
    return offset < static_cast<int>(FT8_SYNC.size()) ? FT8_SYNC[offset] : -1;
}

int ft4_sync_tone(int p)
{
    if (p == 0 || p == FT4_TONE_COUNT - 1) {
        return 0;
    }
    const int block = (p - 1) / FT4_BLOCK_PERIOD;
    const int offset = (p - 1) % FT4_BLOCK_PERIOD;
    return offset < static_cast<int>(FT4_SYNC[0].size()) ? FT4_SYNC[block][offset] : -1;
}

// How a mode frames a codeword: its fixed tones, and how many codeword bits
// each data symbol carries through which Gray map.
struct Frame {
    int count;
    int (*sync_tone)(int);
    int bits;
    std::span<const std::uint8_t> gray;
    bool whitened;  // the codeword carries the payload XORed with FT4_WHITENING
};

constexpr Frame FT8_FRAME = {FT8_TONE_COUNT, ft8_sync_tone, 3, FT8_GRAY, false};
constexpr Frame FT4_FRAME = {FT4_TONE_COUNT, ft4_sync_tone, 2, FT4_GRAY, true};

const Frame* find_frame(ModeId mode)
{
    switch (mode) {
    case ModeId::FT8: return &FT8_FRAME;
    case ModeId::FT4: return &FT4_FRAME;
    }
    return nullptr;
}

// Lays out one frame: the fixed tones where the frame has them, and the
// codeword `bits` at a time through the Gray map everywhere else.
void lay_out_frame(const Frame& frame, const Codeword174& codeword, std::span<std::uint8_t> tones)
{
    int cursor = 0;
    for (int p = 0; p < frame.count; ++p) {
        const int sync = frame.sync_tone(p);
        const auto index = static_cast<std::size_t>(p);
        tones[index] = sync >= 0 ? static_cast<std::uint8_t>(sync)
                                 : frame.gray[take_codeword_bits(codeword, cursor, frame.bits)];
    }
}

// The inverse: checks every fixed tone and reads the data symbols back.
TonesResult read_frame(const Frame& frame, std::span<const std::uint8_t> tones, Codeword174& codeword)
{
    codeword.fill(0);
    int cursor = 0;
    for (int p = 0; p < frame.count; ++p) {
        const int sync = frame.sync_tone(p);
        const std::uint8_t tone = tones[static_cast<std::size_t>(p)];
        if (sync >= 0) {
            if (tone != sync) return TonesResult::SyncMismatch;
            continue;
        }
        const int value = inverse_gray(frame.gray, tone);
        if (value < 0) return TonesResult::ToneOutOfRange;
        put_codeword_bits(codeword, cursor, frame.bits, static_cast<unsigned>(value));
    }
    return TonesResult::Ok;
}

}  // namespace

int frame_sync_tone(ModeId mode, int position)
{
    const Frame* frame = find_frame(mode);
    if (frame == nullptr || position < 0 || position >= frame->count) return -1;
    return frame->sync_tone(position);
}

int frame_bits_per_symbol(ModeId mode)
{
    const Frame* frame = find_frame(mode);
    return frame == nullptr ? 0 : frame->bits;
}

std::span<const std::uint8_t> frame_gray_map(ModeId mode)
{
    const Frame* frame = find_frame(mode);
    return frame == nullptr ? std::span<const std::uint8_t>() : frame->gray;
}

int tone_count(ModeId mode)
{
    const Frame* frame = find_frame(mode);
    return frame == nullptr ? 0 : frame->count;
}

TonesResult lay_out_tones(ModeId mode, const Codeword174& codeword, std::span<std::uint8_t> tones)
{
    const Frame* frame = find_frame(mode);
    if (frame == nullptr) return TonesResult::BadMode;
    if (tones.size() < static_cast<std::size_t>(frame->count)) return TonesResult::WrongLength;
    lay_out_frame(*frame, codeword, tones);
    return TonesResult::Ok;
}

TonesResult make_tones(ModeId mode, const Payload77& payload, std::span<std::uint8_t> tones)
{
    const Frame* frame = find_frame(mode);
    if (frame == nullptr) return TonesResult::BadMode;
    if (tones.size() < static_cast<std::size_t>(frame->count)) return TonesResult::WrongLength;
    Codeword174 codeword;
    encode_codeword(coded_payload(mode, payload), codeword);
    lay_out_frame(*frame, codeword, tones);
    return TonesResult::Ok;
}

TonesResult read_tones(ModeId mode, std::span<const std::uint8_t> tones, Codeword174& codeword)
{
    const Frame* frame = find_frame(mode);
    if (frame == nullptr) return TonesResult::BadMode;
    if (tones.size() != static_cast<std::size_t>(frame->count)) return TonesResult::WrongLength;
    return read_frame(*frame, tones, codeword);
}

void make_ft8_tones(const Payload77& payload, std::span<std::uint8_t, FT8_TONE_COUNT> tones)
{
    make_tones(ModeId::FT8, payload, tones);
}

Payload77 whiten_ft4_payload(const Payload77& payload)
{
    Payload77 whitened;
    for (std::size_t i = 0; i < whitened.size(); ++i) {
        whitened[i] = payload[i] ^ FT4_WHITENING[i];
    }
    return whitened;
}

Payload77 coded_payload(ModeId mode, const Payload77& payload)
{
    const Frame* frame = find_frame(mode);
    return frame != nullptr && frame->whitened ? whiten_ft4_payload(payload) : payload;
}

void make_ft4_tones(const Payload77& payload, std::span<std::uint8_t, FT4_TONE_COUNT> tones)
{
    make_tones(ModeId::FT4, payload, tones);
}

}  // namespace skedtone
