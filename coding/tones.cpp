#include "coding/tones.hpp"

#include "coding/crc14.hpp"
#include "coding/ldpc.hpp"

namespace skedtone {

namespace {

Codeword174 encode_payload(const Payload77& payload)
{
    Message91 message;
    append_crc14(payload, message);
    Codeword174 codeword;
    ldpc174_encode(message, codeword);
    return codeword;
}

// Reads `bits` codeword bits from `cursor` on, the first one most significant,
// and moves the cursor past them.
unsigned take_codeword_bits(const Codeword174& codeword, int& cursor, int bits)
{
    unsigned value = 0;
    for (int i = 0; i < bits; ++i) {
        const unsigned bit = (codeword[static_cast<std::size_t>(cursor / 8)] >> (7 - cursor % 8)) & 1u;
        value = (value << 1) | bit;
        ++cursor;
    }
    return value;
}

// Writes `bits` bits of `value`, most significant first, at `cursor`.
void put_codeword_bits(Codeword174& codeword, int& cursor, int bits, unsigned value)
{
    for (int i = bits - 1; i >= 0; --i) {
        if ((value >> i) & 1u) {
            codeword[static_cast<std::size_t>(cursor / 8)] |= static_cast<std::uint8_t>(0x80u >> (cursor % 8));
        }
        ++cursor;
    }
}

// The symbol value that a Gray map sends as `tone`, or -1.
template <std::size_t N>
int inverse_gray(const std::array<std::uint8_t, N>& gray, std::uint8_t tone)
{
    for (std::size_t value = 0; value < N; ++value) {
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

// Lays out one frame: the fixed tones where `sync_tone` has them, and the
// codeword `bits` at a time through `gray` everywhere else.
template <std::size_t Levels, std::size_t Count>
void lay_out_frame(const Codeword174& codeword, int (*sync_tone)(int), int bits,
                   const std::array<std::uint8_t, Levels>& gray, std::span<std::uint8_t, Count> tones)
{
    int cursor = 0;
    for (int p = 0; p < static_cast<int>(Count); ++p) {
        const int sync = sync_tone(p);
        tones[p] = sync >= 0 ? static_cast<std::uint8_t>(sync) : gray[take_codeword_bits(codeword, cursor, bits)];
    }
}

// The inverse: checks every fixed tone and reads the data symbols back.
template <std::size_t Levels, std::size_t Count>
bool read_frame(std::span<const std::uint8_t, Count> tones, int (*sync_tone)(int), int bits,
                const std::array<std::uint8_t, Levels>& gray, Codeword174& codeword)
{
    codeword.fill(0);
    int cursor = 0;
    for (int p = 0; p < static_cast<int>(Count); ++p) {
        const int sync = sync_tone(p);
        if (sync >= 0) {
            if (tones[p] != sync) return false;
            continue;
        }
        const int value = inverse_gray(gray, tones[p]);
        if (value < 0) return false;
        put_codeword_bits(codeword, cursor, bits, static_cast<unsigned>(value));
    }
    return true;
}

}  // namespace

void make_ft8_tones(const Payload77& payload, std::span<std::uint8_t, FT8_TONE_COUNT> tones)
{
    lay_out_frame(encode_payload(payload), ft8_sync_tone, 3, FT8_GRAY, tones);
}

Payload77 whiten_ft4_payload(const Payload77& payload)
{
    Payload77 whitened;
    for (std::size_t i = 0; i < whitened.size(); ++i) {
        whitened[i] = payload[i] ^ FT4_WHITENING[i];
    }
    return whitened;
}

void make_ft4_tones(const Payload77& payload, std::span<std::uint8_t, FT4_TONE_COUNT> tones)
{
    lay_out_frame(encode_payload(whiten_ft4_payload(payload)), ft4_sync_tone, 2, FT4_GRAY, tones);
}

bool read_ft8_tones(std::span<const std::uint8_t, FT8_TONE_COUNT> tones, Codeword174& codeword)
{
    return read_frame(tones, ft8_sync_tone, 3, FT8_GRAY, codeword);
}

bool read_ft4_tones(std::span<const std::uint8_t, FT4_TONE_COUNT> tones, Codeword174& codeword)
{
    return read_frame(tones, ft4_sync_tone, 2, FT4_GRAY, codeword);
}

}  // namespace skedtone
