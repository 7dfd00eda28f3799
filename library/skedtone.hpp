// skedtone: FT8 and FT4 encoding as a library.
//
// The stages of one transmission, each a plain function over buffers the
// caller owns, in namespace skedtone:
//
//   Payload77 payload;
//   if (encode_message_text(payload, "CQ Q1ABC FN42") != 0) { /* refused */ }
//   std::array<std::uint8_t, FT8_TONE_COUNT> tones;
//   make_ft8_tones(payload, tones);
//   std::vector<float> audio(FT8_TONE_COUNT * gfsk_samples_per_symbol(SAMPLE_RATE, FT8_MODE.symbol_period));
//   render_gfsk_waveform(tones, 1500.0f, FT8_MODE.bandwidth_time, FT8_MODE.symbol_period, SAMPLE_RATE, audio);
//
// to_pcm turns a sample into the 16-bit value skedtone writes, and
// unpack_message reads a payload back as receivers print it.
#pragma once

#include "app/frontend.hpp"
#include "coding/coding.hpp"
#include "message/message.hpp"
#include "synth/gfsk.hpp"
