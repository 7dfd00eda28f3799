#include "transmit/sink.hpp"

#include "mode/mode.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace skedtone {

namespace {

// 16-bit mono at 48 kHz, with a device buffer of about 200 ms: far more than
// the transmitter keeps queued, so that its writes never wait.
constexpr unsigned BUFFER_MICROS = 200000;

class AlsaSink final : public AudioSink {
public:
    AlsaSink(snd_pcm_t* pcm, Clock& clock) : pcm_(pcm), clock_(&clock), pacing_(SAMPLE_RATE, 1)
    {
        // Writes wait in steps of 20 ms, so that cancel() is heard.
        snd_pcm_nonblock(pcm_, 1);
        snd_pcm_uframes_t buffer = 0;
        snd_pcm_uframes_t period = 0;
        if (snd_pcm_get_params(pcm_, &buffer, &period) == 0) buffer_ = static_cast<std::int64_t>(buffer);
    }
    ~AlsaSink() override
    {
        // What is queued is silence by the time a transmitter lets go.
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }

    int rate() const override { return SAMPLE_RATE; }
    std::size_t frame_bytes() const override { return 2; }

    bool write(std::span<const std::uint8_t> bytes) override
    {
        const std::uint8_t* data = bytes.data();
        auto frames = static_cast<snd_pcm_sframes_t>(bytes.size() / 2);
        while (frames > 0) {
            if (cancelled_) {
                error_ = "the device stopped taking audio";
                return false;
            }
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, static_cast<snd_pcm_uframes_t>(frames));
            if (n == -EAGAIN) {
                snd_pcm_wait(pcm_, 20);
                continue;
            }
            if (n < 0) {
                // An underrun (the device ran dry) or a suspend is recovered
                // from, and the write tried again; anything else ends it.
                if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) == 0) continue;
                error_ = snd_strerror(static_cast<int>(n));
                return false;
            }
            data += 2 * n;
            frames -= n;
            pacing_.wrote(n, clock_->now());
        }
        return true;
    }

    std::int64_t pending_frames() override
    {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_, &delay) != 0 || delay < 0) delay = 0;
        return std::max<std::int64_t>(delay, pacing_.pending(clock_->now()));
    }

    std::int64_t capacity_frames() override { return buffer_; }
    std::string error() const override { return error_; }
    void cancel() override { cancelled_ = true; }
    void resume() override { cancelled_ = false; }

private:
    snd_pcm_t* pcm_;
    Clock* clock_;
    ClockPacing pacing_;
    std::int64_t buffer_ = SAMPLE_RATE / 5;
    std::string error_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace

AlsaResult open_alsa_sink(const std::string& device, Clock& clock, std::unique_ptr<AudioSink>& sink,
                          std::string& error)
{
    sink.reset();
    snd_pcm_t* pcm = nullptr;
    int result = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (result == 0) {
        result = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, SAMPLE_RATE, 1,
                                    BUFFER_MICROS);
        if (result != 0) snd_pcm_close(pcm);
    }
    if (result != 0) {
        error = snd_strerror(result);
        return AlsaResult::CannotOpen;
    }
    sink = std::make_unique<AlsaSink>(pcm, clock);
    return AlsaResult::Ok;
}

}  // namespace skedtone
