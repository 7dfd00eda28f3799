// The decoder's C interface: a C++ decoder behind an opaque pointer, every
// argument checked before it sees them.

#include "api/skedtone_decoder.h"

#include "decoder/decoder.hpp"
#include "dsp/resample.hpp"
#include "periods/periods.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>
#include <string>

// The handle keeps the C++ decoder together with what must outlast one call.
// skedtone_decoder_set_calls and skedtone_decoder_set_budget only store their values here; each
// decode copies them into its options, and leaves cut_short behind for skedtone_decoder_cut_short
// to report.
struct skedtone_decoder {
    explicit skedtone_decoder(const skedtone::Mode& mode) : decoder(mode) {}
    skedtone::Decoder decoder;
    std::string mycall;
    std::string dxcall;
    double budget = 0.0;
    bool cut_short = false;
};

// Periods pass through waiting in order: push and finish append at the back, take removes from the
// front. Once finished is set it stays set, so further samples are refused while the periods still
// waiting can be taken.
struct skedtone_cutter {
    skedtone_cutter(const skedtone::Mode& mode, int64_t first) : cutter(mode, first) {}
    skedtone::PeriodCutter cutter;
    std::deque<skedtone::CutPeriod> waiting;
    bool finished = false;
};

namespace {

// A C caller can pass any integer as the mode, so a value that matches no case falls out of the
// switch to a null pointer, which each caller turns into its own null or 0 result.
const skedtone::Mode* mode_of(skedtone_mode mode)
{
    switch (mode) {
    case SKEDTONE_FT8: return &skedtone::FT8_MODE;
    case SKEDTONE_FT4: return &skedtone::FT4_MODE;
    }
    return nullptr;
}

// The cutter's periods, as its call hands them out, put in waiting.
template <class Cut>
skedtone_result cut_into_waiting(skedtone_cutter* cutter, Cut cut)
{
    // The call fills a local vector first, so if it throws, none of its periods have reached
    // waiting. The handlers turn every exception into a result code, as none may leave through the
    // C functions.
    try {
        std::vector<skedtone::CutPeriod> done;
        cut(done);
        for (skedtone::CutPeriod& period : done) cutter->waiting.push_back(std::move(period));
    } catch (const std::bad_alloc&) {
        return SKEDTONE_NO_MEMORY;
    } catch (...) {
        return SKEDTONE_INTERNAL_ERROR;
    }
    return SKEDTONE_OK;
}

}  // namespace

extern "C" {

skedtone_decoder* skedtone_decoder_new(skedtone_mode mode)
{
    const skedtone::Mode* m = mode_of(mode);
    if (m == nullptr) return nullptr;
    try {
        return new skedtone_decoder(*m);
    } catch (...) {  // no memory, or no transforms planned
        return nullptr;
    }
}

void skedtone_decoder_free(skedtone_decoder* decoder)
{
    // Deleting a null pointer does nothing, so a null handle may be freed.
    delete decoder;
}

size_t skedtone_period_sample_count(skedtone_mode mode)
{
    const skedtone::Mode* m = mode_of(mode);
    return m == nullptr ? 0 : skedtone::period_sample_count(*m, skedtone::RECEIVE_RATE);
}

int64_t skedtone_period_start(skedtone_mode mode, int64_t time)
{
    const skedtone::Mode* m = mode_of(mode);
    return m == nullptr ? 0 : skedtone::period_start_of(*m, time);
}

skedtone_cutter* skedtone_cutter_new(skedtone_mode mode, int64_t first_sample_time)
{
    const skedtone::Mode* m = mode_of(mode);
    if (m == nullptr) return nullptr;
    try {
        return new skedtone_cutter(*m, first_sample_time);
    } catch (...) {
        return nullptr;
    }
}

void skedtone_cutter_free(skedtone_cutter* cutter)
{
    delete cutter;
}


skedtone_result skedtone_cutter_push(skedtone_cutter* cutter, const float* samples, size_t count)
{
    // A null pointer is accepted with a count of 0 and becomes an empty span.
    if (cutter == nullptr || (samples == nullptr && count > 0)) return SKEDTONE_NULL_POINTER;
    if (cutter->finished) return SKEDTONE_FINISHED;
    return cut_into_waiting(cutter, [&](std::vector<skedtone::CutPeriod>& done) {
        cutter->cutter.push(std::span<const float>(samples, count), done);
    });
}

skedtone_result skedtone_cutter_finish(skedtone_cutter* cutter)
{
    if (cutter == nullptr) return SKEDTONE_NULL_POINTER;
    if (cutter->finished) return SKEDTONE_OK;
    // Set before the cut, so that the cutter's own finish runs at most once, whatever its outcome;
    // a repeated call returns above.
    cutter->finished = true;
    return cut_into_waiting(cutter, [&](std::vector<skedtone::CutPeriod>& done) { cutter->cutter.finish(done); });
}

skedtone_result skedtone_cutter_take(skedtone_cutter* cutter, float* samples, size_t capacity, int64_t* start,
                                     size_t* covered)
{
    if (cutter == nullptr || (samples == nullptr && capacity > 0) || start == nullptr || covered == nullptr) {
        return SKEDTONE_NULL_POINTER;
    }
    // This says only that nothing is waiting now: before skedtone_cutter_finish, a later push may
    // still bring a period.
    if (cutter->waiting.empty()) return SKEDTONE_FINISHED;
    const skedtone::CutPeriod& period = cutter->waiting.front();
    // Checked before anything is written or removed, so the period stays at the front and the
    // caller can try again with a larger buffer.
    if (capacity < period.samples.size()) return SKEDTONE_BUFFER_TOO_SMALL;
    std::copy(period.samples.begin(), period.samples.end(), samples);
    *start = period.start;
    *covered = period.covered;
    // Removed last, because period refers to the queue's front element and dies with it.
    cutter->waiting.pop_front();
    return SKEDTONE_OK;
}

skedtone_result skedtone_decoder_set_calls(skedtone_decoder* decoder, const char* mycall, const char* dxcall)
{
    if (decoder == nullptr) return SKEDTONE_NULL_POINTER;
    const std::string mine = mycall == nullptr ? "" : mycall;
    const std::string theirs = dxcall == nullptr ? "" : dxcall;
    // Both calls are judged together before either is stored, so a refused pair leaves the earlier
    // one in force. A null argument has become an empty string by now.
    if (skedtone::a_priori_calls_problem(mine, theirs) != skedtone::CallsProblem::None) return SKEDTONE_BAD_CALL;
    try {
        decoder->mycall = mine;
        decoder->dxcall = theirs;
    } catch (const std::bad_alloc&) {
        return SKEDTONE_NO_MEMORY;
    } catch (...) {
        return SKEDTONE_INTERNAL_ERROR;
    }
    return SKEDTONE_OK;
}

skedtone_result skedtone_decoder_set_budget(skedtone_decoder* decoder, double seconds)
{
    if (decoder == nullptr) return SKEDTONE_NULL_POINTER;
    // Written as a negation so that NaN, which fails every comparison, is refused along with
    // negative values; 0, the initial budget, is accepted.
    if (!(seconds >= 0.0)) return SKEDTONE_BAD_BUDGET;
    decoder->budget = seconds;
    return SKEDTONE_OK;
}

int skedtone_decoder_cut_short(const skedtone_decoder* decoder)
{
    return decoder != nullptr && decoder->cut_short ? 1 : 0;
}

skedtone_result skedtone_decoder_decode(skedtone_decoder* decoder, const float* samples, size_t count, float low,
                                        float high, skedtone_decode* decodes, size_t capacity, size_t* decode_count)
{
    return skedtone_decoder_decode_at(decoder, samples, count, skedtone::RECEIVE_RATE, low, high, decodes, capacity,
                                      decode_count);
}

skedtone_result skedtone_decoder_decode_at(skedtone_decoder* decoder, const float* samples, size_t count, int rate,
                                           float low, float high, skedtone_decode* decodes, size_t capacity,
                                           size_t* decode_count)
{
    // An array may be null if its length is 0, so a caller can pass no decodes array and learn
    // just the count.
    if (decoder == nullptr || (samples == nullptr && count > 0) || (decodes == nullptr && capacity > 0) ||
        decode_count == nullptr) {
        return SKEDTONE_NULL_POINTER;
    }
    if (!skedtone::is_decodable_band(low, high)) return SKEDTONE_BAD_BAND;
    if (rate < skedtone::MIN_INPUT_RATE || rate > skedtone::MAX_INPUT_RATE) return SKEDTONE_BAD_RATE;
    skedtone::DecodeOptions options;
    options.low = low;
    options.high = high;
    options.budget = decoder->budget;
    skedtone::DecodeResult result;
    try {
        // Copying the strings can allocate, so it belongs inside the try.
        options.mycall = decoder->mycall;
        options.dxcall = decoder->dxcall;
        result = decoder->decoder.decode(std::span<const float>(samples, count), rate, options);
    } catch (const std::bad_alloc&) {
        return SKEDTONE_NO_MEMORY;
    } catch (...) {  // nothing may cross into C
        return SKEDTONE_INTERNAL_ERROR;
    }
    // Reached only after a successful decode; a failed call leaves the previous flag and the
    // caller's count untouched.
    decoder->cut_short = result.cut_short;
    const std::vector<skedtone::Decode>& found = result.decodes;
    *decode_count = found.size();
    // The count stored above is the number found, not the number copied. With 12 found and a
    // capacity of 10, ten are written, the count is 12 and the result is
    // SKEDTONE_BUFFER_TOO_SMALL. The rest are lost with the local result, so getting them takes
    // another decode.
    for (std::size_t i = 0; i < std::min(found.size(), capacity); ++i) {
        skedtone_decode& out = decodes[i];
        const skedtone::Decode& d = found[i];
        std::memcpy(out.message, d.text.data(), sizeof out.message);
        std::memcpy(out.payload, d.payload.data(), sizeof out.payload);
        out.frequency = d.frequency;
        out.dt = d.dt;
        out.snr = d.snr;
        out.a_priori = d.a_priori ? 1 : 0;
    }
    return found.size() > capacity ? SKEDTONE_BUFFER_TOO_SMALL : SKEDTONE_OK;
}

}  // extern "C"
