// skedtone: FT8 and FT4 encoding as a library.
//
// The stages of one transmission, each a plain function over buffers the
// caller owns, in namespace skedtone:
//
//   Payload77 payload;
//   if (encode_message_text(payload, "CQ Q1ABC FN42") != PackResult::Packed) { /* refused */ }
//   ToneSequence tones;
//   make_tones(FT8_MODE.id, payload, tones);
//   std::vector<float> audio(transmission_sample_count(FT8_MODE));
//   render_gfsk_waveform(std::span(tones).first(FT8_TONE_COUNT), 1500.0f, FT8_MODE.bandwidth_time,
//                        FT8_MODE.symbol_period, SAMPLE_RATE, audio);
//
// The coding steps are open (encode_codeword, lay_out_tones, read_tones,
// check_codeword); gfsk_start and gfsk_render_block render one symbol period
// at a time in memory the caller owns; to_pcm and write_pcm16le give the
// 16-bit samples skedtone writes; unpack_message reads a payload back as
// receivers print it, and find_message_changes says where that differs from
// what was typed. channel/ places transmissions in receive periods with noise.
#pragma once

#include "channel/channel.hpp"
#include "mode/mode.hpp"
#include "periods/periods.hpp"
#include "coding/coding.hpp"
#include "message/message.hpp"
#include "synth/synth.hpp"
