// The channel symbols of one FT8 or FT4 transmission: the codeword laid out
// between the sync arrays, and read back.
#pragma once

#include "../message/payload.hpp"
#include "../mode/mode.hpp"
#include "ldpc.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace skedtone {

// One tone number per channel symbol, in transmission order: 79 tones 0-7 for
// FT8, 105 tones 0-3 for FT4. Room for the longer of the two frames.
using ToneSequence = std::array<std::uint8_t, FT4_TONE_COUNT>;

// The 7x7 Costas array that opens, splits and closes an FT8 frame.
inline constexpr std::array<std::uint8_t, 7> FT8_SYNC = {3, 1, 4, 0, 6, 5, 2};
// The four 4x4 Costas arrays of an FT4 frame, one per sync block.
inline constexpr std::array<std::array<std::uint8_t, 4>, 4> FT4_SYNC = {{
    {0, 1, 3, 2},
    {1, 0, 2, 3},
    {2, 3, 1, 0},
    {3, 2, 0, 1},
}};
// Symbol value to tone. FT8's map is its own, not the reflected Gray code.
inline constexpr std::array<std::uint8_t, 8> FT8_GRAY = {0, 1, 3, 2, 5, 6, 4, 7};
inline constexpr std::array<std::uint8_t, 4> FT4_GRAY = {0, 1, 3, 2};
// FT4 sends the payload XORed with this sequence (bits 77-79 zero).
inline constexpr Payload77 FT4_WHITENING = {0x4a, 0x5e, 0x89, 0xb4, 0xb0, 0x8a, 0x79, 0x55, 0xbe, 0x28};

// The number of tones of a mode's frame: 79, 105, or 0 for a value that
// names no mode.
int tone_count(ModeId mode);

// The fixed tone at `position` of a mode's frame (a sync tone, or FT4's tone 0
// at either end), or -1 where a data symbol goes or the position lies
// outside the frame.
int frame_sync_tone(ModeId mode, int position);

// The codeword bits one data symbol carries (3 for FT8, 2 for FT4), through
// the mode's Gray map (FT8_GRAY, FT4_GRAY): data symbols carry the codeword
// in order, the first bit of each symbol the most significant of its value.
// 0 for a value that names no mode.
int frame_bits_per_symbol(ModeId mode);
std::span<const std::uint8_t> frame_gray_map(ModeId mode);

// The payload as FT4 codes it: XORed with FT4_WHITENING. Applied twice, it
// gives the payload back.
Payload77 whiten_ft4_payload(const Payload77& payload);

// The payload as the mode's codeword carries it, whitened for FT4 and as it
// is for FT8 (or a value that names no mode); applied to what a codeword
// carries, the payload.
Payload77 coded_payload(ModeId mode, const Payload77& payload);

enum class TonesResult {
    Ok,
    BadMode,          // the mode value names no mode
    WrongLength,      // the tone buffer is shorter than the frame (reading: not exactly as long)
    SyncMismatch,     // reading: a sync tone differs
    ToneOutOfRange,   // reading: a tone above the mode's highest
};

// Lays a codeword out as the frame of `mode` in the first tone_count(mode)
// entries of `tones`: FT8 puts three sync blocks around two blocks of 29
// data symbols of three codeword bits each; FT4 a tone 0 at each end and four
// sync blocks around three blocks of 29 data symbols of two bits each.
TonesResult lay_out_tones(ModeId mode, const Codeword174& codeword, std::span<std::uint8_t> tones);

// The whole coding of one transmission: whitening (FT4), CRC, LDPC and the
// frame, into the first tone_count(mode) entries of `tones`.
TonesResult make_tones(ModeId mode, const Payload77& payload, std::span<std::uint8_t> tones);

// make_tones for each mode, into a buffer of exactly the frame's length.
void make_ft8_tones(const Payload77& payload, std::span<std::uint8_t, FT8_TONE_COUNT> tones);
void make_ft4_tones(const Payload77& payload, std::span<std::uint8_t, FT4_TONE_COUNT> tones);

// The inverse of the frame layout, for a clean transmission: checks every
// sync tone and reads the data symbols through the inverse Gray map into
// `codeword` (check_codeword checks parity and CRC). `tones` must be exactly
// one frame long. On any result but Ok, `codeword` is unspecified. FT4 yields
// the codeword of the whitened payload.
TonesResult read_tones(ModeId mode, std::span<const std::uint8_t> tones, Codeword174& codeword);

}  // namespace skedtone
