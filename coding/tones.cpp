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

// An FT8 frame repeats 7 sync and 29 data symbols, and ends on a third sync
// block at position 72.
constexpr int FT8_BLOCK_PERIOD = 36;
// Between its two tone-0 ends, an FT4 frame repeats 4 sync and 29 data
// symbols, and ends on a fourth sync block at position 100.
constexpr int FT4_BLOCK_PERIOD = 33;

}  // namespace

void make_ft8_tones(const Payload77& payload, std::span<std::uint8_t, FT8_TONE_COUNT> tones)
{
    const Codeword174 codeword = encode_payload(payload);
    int cursor = 0;
    for (int p = 0; p < FT8_TONE_COUNT; ++p) {
        const int offset = p % FT8_BLOCK_PERIOD;
        if (offset < static_cast<int>(FT8_SYNC.size())) {
            tones[p] = FT8_SYNC[offset];
        } else {
            tones[p] = FT8_GRAY[take_codeword_bits(codeword, cursor, 3)];
        }
    }
}

void make_ft4_tones(const Payload77& payload, std::span<std::uint8_t, FT4_TONE_COUNT> tones)
{
    Payload77 whitened;
    for (std::size_t i = 0; i < whitened.size(); ++i) {
        whitened[i] = payload[i] ^ FT4_WHITENING[i];
    }
    const Codeword174 codeword = encode_payload(whitened);
    int cursor = 0;
    for (int p = 0; p < FT4_TONE_COUNT; ++p) {
        const int block = (p - 1) / FT4_BLOCK_PERIOD;
        const int offset = (p - 1) % FT4_BLOCK_PERIOD;
        if (p == 0 || p == FT4_TONE_COUNT - 1) {
            tones[p] = 0;
        } else if (offset < static_cast<int>(FT4_SYNC[0].size())) {
            tones[p] = FT4_SYNC[block][offset];
        } else {
            tones[p] = FT4_GRAY[take_codeword_bits(codeword, cursor, 2)];
        }
    }
}

}  // namespace skedtone
