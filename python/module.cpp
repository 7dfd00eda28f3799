// The Python extension: numpy arrays and Python errors in and out, the
// library's calls in between. Nothing of the protocol is written here.

#include "channel/simulation.hpp"
#include "coding/coding.hpp"
#include "decoder/decoder.hpp"
#include "display/display.hpp"
#include "message/heard_calls.hpp"
#include "message/message.hpp"
#include "periods/periods.hpp"
#include "receiver/decode_line.hpp"
#include "receiver/receiver.hpp"
#include "receiver/shown.hpp"
#include "inspect/message_report.hpp"
#include "skim/channelizer.hpp"
#include "bands/bands.hpp"
#include "synth/frequency.hpp"
#include "synth/synth.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace skedtone;
using namespace skedtone::inspect;

namespace {

// Makes the library callable from Python: arguments are checked and converted, refusals become
// Python exceptions, and results are copied into numpy arrays, dicts or small classes. mode_of,
// packed and payload_of are the shared entry checks, which either return a usable value or throw,
// so their callers test nothing further. PyDecoder keeps one decoder for many calls, PyFileDecodes
// walks through a recording one period at a time, and PyChannelizer carries a stream from push to
// push. Decoding, simulation, file reading and pushes run with the GIL released and must not touch
// Python objects in that time. The module block at the end sets the names and defaults that Python
// sees.
const Mode& mode_of(const std::string& name)
{
    if (const Mode* mode = find_mode(name)) return *mode;
    throw py::value_error("mode must be \"ft8\" or \"ft4\", not \"" + name + "\"");
}

// Turns the packer's result code into a ValueError with a readable reason. pack below also calls
// it for that exception alone.
Payload77 packed(const std::string& message)
{
    Payload77 payload{};
    const PackResult result = encode_message_text(payload, message.c_str());
    if (result != PackResult::Packed) {
        throw py::value_error(cannot_pack(message, result));
    }
    return payload;
}

// The bytes object gets its own copy, so the payload may go out of scope afterwards.
py::bytes bytes_of(const Payload77& payload)
{
    return py::bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
}

// The length must match exactly: 77 bits and 3 spare ones are 80 bits, or 10 bytes. A shorter
// value would leave zero bytes that the caller did not give, and a longer one would run past the
// array.
Payload77 payload_of(const py::bytes& value)
{
    const std::string bytes = value;
    Payload77 payload{};
    if (bytes.size() != payload.size()) {
        throw py::value_error("a payload is 10 bytes (77 bits and 3 spare), not " + std::to_string(bytes.size()));
    }
    std::copy(bytes.begin(), bytes.end(), payload.begin());
    return payload;
}

// The message's frame, one tone per symbol.
py::array_t<std::uint8_t> tones_of(const std::string& message, const std::string& mode_name)
{
    const Mode& mode = mode_of(mode_name);
    ToneSequence tones{};
    make_tones(mode.id, packed(message), tones);
    // ToneSequence is one type for both modes, so only the first mode.tone_count entries belong to
    // this frame.
    py::array_t<std::uint8_t> out(mode.tone_count);
    std::copy(tones.begin(), tones.begin() + mode.tone_count, out.mutable_data());
    return out;
}

// Checks the mode, frequency, dtype, message and rate before it allocates or renders, then renders
// as float in either case and converts to int16 only at the end.
py::array encode(const std::string& message, double frequency_hz, const std::string& mode_name, int rate,
                 const py::object& dtype)
{
    const Mode& mode = mode_of(mode_name);
    // Narrowed before the range test, so that the value tested is the very one the renderer gets.
    const auto frequency = static_cast<float>(frequency_hz);
    if (!frequency_in_range(frequency)) throw py::value_error("frequency out of range (200-2500 Hz)");
    const py::dtype wanted = py::dtype::from_args(dtype);
    // Compares identity, not equality. numpy keeps one object for each built-in type, so the usual
    // spellings of a native int16 all lead to it, while int16 in the other byte order is a
    // different object and is refused.
    const bool pcm = wanted.is(py::dtype::of<std::int16_t>());
    if (!pcm && !wanted.is(py::dtype::of<float>())) throw py::type_error("dtype must be numpy.int16 or numpy.float32");
    const Payload77 payload = packed(message);
    ToneSequence tones{};
    make_tones(mode.id, payload, tones);
    const int symbol = gfsk_samples_per_symbol(rate, mode.symbol_period);
    // The test on symbol also protects the multiplication below, where a negative number cast to
    // size_t would ask for an enormous vector.
    if (rate < 8000 || rate > 192000 || symbol <= 0) throw py::value_error("rate must be 8000 to 192000 Hz");
    // For FT8 at 48000 Hz this is 79 symbols of 7680 samples, 606720 floats or 12.64 s.
    std::vector<float> audio(static_cast<std::size_t>(mode.tone_count) * static_cast<std::size_t>(symbol));
    const GfskResult rendered =
        render_gfsk_waveform(std::span(tones).first(static_cast<std::size_t>(mode.tone_count)), frequency,
                             mode.bandwidth_time, mode.symbol_period, rate, audio);
    // A rate inside the limits can still be refused by the renderer; its result code goes into the
    // text.
    if (rendered != GfskResult::Ok) {
        throw py::value_error("cannot render at " + std::to_string(rate) + " Hz (" +
                              std::to_string(static_cast<int>(rendered)) + ")");
    }
    // Built from a pointer with no owner given, the array copies the samples, so the vector may be
    // freed on return.
    if (!pcm) return py::array_t<float>(static_cast<py::ssize_t>(audio.size()), audio.data());
    py::array_t<std::int16_t> out(static_cast<py::ssize_t>(audio.size()));
    std::int16_t* to = out.mutable_data();
    for (std::size_t i = 0; i < audio.size(); ++i) to[i] = to_pcm(audio[i]);
    return out;
}

// What skedtone-inspect --json reports of a message, as JSON text.
std::string inspect_json(const std::string& message, const std::string& mode_name)
{
    const Mode& mode = mode_of(mode_name);
    const MessageReport report = inspect_message(message.c_str(), mode.id == ModeId::FT4);
    char* text = nullptr;
    std::size_t size = 0;
    // The stream grows a malloc buffer behind text and size. Both are only dependable after a
    // flush or close, which is why the string is built after fclose, and the buffer is the
    // caller's to free.
    std::FILE* out = open_memstream(&text, &size);
    if (out == nullptr) throw std::bad_alloc();
    print_report_json(report, out);
    std::fclose(out);
    std::string json(text, size);
    std::free(text);
    return json;
}

// Builds the dict from the same report that inspect_json prints. The flag is false because it asks
// for the FT8 form; the function takes no mode.
py::dict pack(const std::string& message)
{
    const MessageReport report = inspect_message(message.c_str(), false);
    if (report.result != PackResult::Packed) packed(message);  // raises with the result
    py::dict fields;
    // The value arrives as text and is parsed by Python's own int, so a wide field cannot overflow
    // a C++ integer on the way.
    for (const DescribedField& field : report.fields) fields[py::str(field.name)] = py::int_(py::str(field.value));
    py::dict out;
    out["payload"] = bytes_of(report.payload);
    std::string bits;
    // Bit 0 comes first, and the loop stops before the spare bits, so the string has 77
    // characters.
    for (int bit = 0; bit < PAYLOAD_BITS; ++bit) bits += get_packed_bit(report.payload, bit) ? '1' : '0';
    out["bits"] = bits;
    out["message_type"] = report.message_type;
    // Only type 0 has a subtype here; other types give None. Both branches are wrapped as
    // py::object because the conditional operator needs one common type.
    out["subtype"] = report.message_type == 0 ? py::object(py::int_(report.subtype)) : py::object(py::none());
    out["fields"] = fields;
    out["received"] = report.received;
    return out;
}

// The reverse of pack. The payload's length is checked by payload_of, and a payload that cannot be
// shown as a message raises ValueError with the library's result code.
std::string unpack(const py::bytes& value)
{
    MessageText text{};
    const UnpackResult result = unpack_message(payload_of(value), text);
    if (result != UnpackResult::Unpacked) {
        throw py::value_error("the payload holds no message receivers print (" + std::to_string(static_cast<int>(result)) + ")");
    }
    return text.data();
}

// Either throws or returns a filled value, which is why simulate dereferences the result without a
// test.
std::optional<Propagation> propagation_of(const std::optional<std::string>& fading, double drift)
{
    Propagation propagation;
    // None and the text "none" both keep the default Propagation.
    if (fading && *fading != "none") {
        const std::optional<Propagation> preset = propagation_preset(*fading);
        if (!preset) throw py::value_error("fading is good, moderate, poor, flutter or rayleigh:HZ (0 < HZ <= 50), not " + *fading);
        propagation = *preset;
    }
    // Negated so that NaN is refused together with values beyond 100 Hz either way.
    if (!(std::fabs(drift) <= 100.0)) throw py::value_error("drift must be -100 to 100 Hz");
    // Set after the preset, whose assignment replaces the whole object and would wipe out a drift
    // stored earlier.
    propagation.drift = drift;
    return propagation;
}

// Collects all stations into C++ objects first, simulates them without the GIL, then builds the
// int16 samples and a list that says what was really sent.
py::tuple simulate(const py::list& signals, const std::string& mode_name, int rate, std::uint64_t seed, bool noise,
                   const std::optional<std::string>& fading, double drift, double clock)
{
    sim::SimulationSettings settings;
    settings.mode = &mode_of(mode_name);
    settings.rate = rate;
    settings.seed = seed;
    settings.noise = noise;
    settings.propagation = *propagation_of(fading, drift);
    settings.clock_ppm = clock;
    std::vector<sim::Station> stations;
    for (std::size_t i = 0; i < signals.size(); ++i) {
        sim::Station station;
        // Counted from 1 and put in front of the error texts, so a caller with a long list can
        // tell which entry was refused.
        station.origin = "signal " + std::to_string(i + 1);
        const py::handle item = signals[i];
        // The test for text has to come first: a Python str is a sequence too, and one of four
        // characters would pass for a (freq, dt, snr, message) tuple.
        if (py::isinstance<py::str>(item)) {
            const std::string error = sim::parse_signal(item.cast<std::string>(), station);
            if (!error.empty()) throw py::value_error(station.origin + ": " + error);
        } else {
            // One text for two failures: a wrong shape raises ValueError, a field of the wrong
            // type raises TypeError.
            const auto refused = [&] { return station.origin + ": a signal is (freq, dt, snr, message) or its text"; };
            if (!py::isinstance<py::sequence>(item) || py::len(item) != 4) throw py::value_error(refused());
            try {
                const auto fields = item.cast<py::sequence>();
                station.frequency = fields[0].cast<double>();
                station.dt = fields[1].cast<double>();
                station.snr = fields[2].cast<double>();
                station.message = fields[3].cast<std::string>();
            } catch (const py::cast_error&) {
                throw py::type_error(refused());
            }
        }
        stations.push_back(std::move(station));
    }
    sim::SimulatedPeriod period;
    sim::SimulationOutcome outcome;
    {
        // Stations, settings, period and outcome are plain C++ data, so other Python threads can
        // run meanwhile. The block ends before the outcome is looked at, because raising and
        // building dicts need the GIL again.
        py::gil_scoped_release unlocked;
        outcome = sim::simulate_period(stations, settings, period);
    }
    if (outcome.result != sim::SimulationResult::Ok) throw py::value_error(outcome.message);
    py::list truth;
    for (const sim::PlacedStation& p : period.stations) {
        py::dict signal;
        signal["message"] = p.station.message;
        signal["received"] = p.received;
        signal["payload"] = bytes_of(p.payload);
        signal["freq"] = p.station.frequency;
        signal["dt"] = p.station.dt;
        signal["snr"] = p.station.snr;
        signal["first_sample"] = p.first_sample;
        // The station's own amplitude times the gain, which is one factor for the whole period.
        signal["amplitude"] = p.amplitude * period.gain;
        signal["tones"] = py::array_t<std::uint8_t>(static_cast<py::ssize_t>(p.tones.size()), p.tones.data());
        truth.append(signal);
    }
    // Copies the samples, as period is gone once the function returns.
    py::array_t<std::int16_t> samples(static_cast<py::ssize_t>(period.pcm.size()), period.pcm.data());
    return py::make_tuple(samples, truth);
}

// One decode as Python sees it.
struct PyDecode {
    std::string message;
    double snr, dt, freq, drift;
    // A Python object inside a C++ struct: a PyDecode may be made, copied and destroyed only while
    // the GIL is held.
    py::bytes payload;
    bool a_priori;
    std::string method;
    std::string line;  // as skedtone-decode prints it, without the period's time
};

// Returns string literals, so the pointers stay valid. Without a default case, compilers can warn
// when a decode method is added and has no name here.
const char* method_name(DecodeMethod method)
{
    switch (method) {
    case DecodeMethod::BeliefPropagation: return "belief propagation";
    case DecodeMethod::OrderedStatistics: return "ordered statistics";
    case DecodeMethod::MessageSearch: return "message search";
    }
    return "";
}

// The text is a separate argument because file decoding passes one in which hashed calls may have
// been replaced by names heard earlier.
PyDecode python_decode(const Decode& d, const char* text, const Mode& mode)
{
    const std::string line = decode_line(0, d, text, mode);
    // The line is formatted for time 0 and loses its first seven characters, the time column. If
    // decode_line changes the width of that column, the 7 must follow.
    return {text, d.snr, d.dt, d.frequency, d.drift, bytes_of(d.payload), d.a_priori, method_name(d.method), line.substr(7)};
}

// One channel of the caller's samples as float32: the caller's own memory
// where it already is that (one channel, contiguous), else a single
// conversion (the decoder brings them to its rate).
struct ChannelSamples {
    py::array source;             // kept alive, in the byte order of this machine
    std::vector<float> converted; // where the samples had to be converted
    // Points into source or into converted and owns nothing. Moving the struct keeps both buffers
    // in place, but a copy's view would still point into the original's vector.
    std::span<const float> view;
};

// Takes the array by value because it may be replaced by a byte-swapped one. The type read at the
// start stays usable after that, since a swap changes neither kind nor item size.
ChannelSamples channel_samples(py::array samples, int channel)
{
    const py::dtype type = samples.dtype();
    const char kind = type.kind();
    // Kind i is signed integer and f is floating point, so unsigned 16-bit samples and half floats
    // are refused and not misread.
    if (!(kind == 'i' && type.itemsize() == 2) && !(kind == 'f' && (type.itemsize() == 4 || type.itemsize() == 8))) {
        throw py::type_error("samples must be int16, float32 or float64, not " +
                             py::str(static_cast<py::handle>(type)).cast<std::string>());
    }
    if (samples.ndim() != 1 && samples.ndim() != 2) throw py::value_error("samples must be 1-D, or 2-D (frames, channels)");
    const py::ssize_t frames = samples.shape(0);
    const py::ssize_t channels = samples.ndim() == 2 ? samples.shape(1) : 1;
    if (frames == 0 || channels == 0) throw py::value_error("samples are empty");
    // Channels count from 0. A 1-D array has one channel, so only 0 fits it.
    if (channel < 0 || channel >= channels) {
        throw py::value_error("channel " + std::to_string(channel) + " is not among the " + std::to_string(channels));
    }
    // Samples in the other byte order are swapped first.
    if (!type.attr("isnative").cast<bool>()) samples = samples.attr("astype")(type.attr("newbyteorder")("="));
    ChannelSamples out;
    // Holds a reference, so the memory stays alive while the view is in use, also when the swap
    // above made a temporary array.
    out.source = samples;
    const auto* base = static_cast<const char*>(samples.data());
    // The distance in bytes from one frame to the next. Slices can make it larger than a sample,
    // and reversed arrays make it negative, hence the signed type.
    const py::ssize_t row = samples.strides(0);
    if (kind == 'f' && type.itemsize() == 4 && row == 4) {
        out.view = std::span(reinterpret_cast<const float*>(base), static_cast<std::size_t>(frames));
        return out;
    }
    out.converted.resize(static_cast<std::size_t>(frames));
    // The first argument only carries the sample type; its value is not used.
    const auto take = [&](auto typed, float scale) {
        using T = decltype(typed);
        // 0 for 1-D input, where there is no second stride to ask for.
        const py::ssize_t column = samples.ndim() == 2 ? samples.strides(1) : 0;
        for (py::ssize_t i = 0; i < frames; ++i) {
            T value;
            // Strides are in bytes and need not be aligned for the type, so the value is copied
            // out and not read through a cast pointer. In interleaved int16 stereo, row is 4 and
            // column 2, which puts frame 3 of channel 1 at byte 3 x 4 + 2 = 14.
            std::memcpy(&value, base + i * row + channel * column, sizeof value);
            out.converted[static_cast<std::size_t>(i)] = static_cast<float>(value) / scale;
        }
    };
    if (kind == 'i') {
        take(std::int16_t{}, PCM_READ_SCALE);
    } else if (type.itemsize() == 4) {
        take(float{}, 1.0f);
    } else {
        // Doubles are narrowed to float without scaling, so they must already be in the range that
        // float32 samples use.
        take(double{}, 1.0f);
    }
    // Set last, because resizing the vector could move its buffer and leave an earlier view
    // dangling.
    out.view = out.converted;
    return out;
}

// A call not given becomes empty text. Both decoder classes use this in their constructors, so a
// bad call is refused when the object is made and not at the first decode.
DecodeOptions options_of(const std::optional<std::string>& mycall, const std::optional<std::string>& dxcall)
{
    DecodeOptions options;
    options.mycall = mycall.value_or("");
    options.dxcall = dxcall.value_or("");
    switch (a_priori_calls_problem(options.mycall, options.dxcall)) {
    case CallsProblem::None: break;
    case CallsProblem::BadMycall: throw py::value_error("\"" + options.mycall + "\" is no standard call without /P or /R");
    case CallsProblem::BadDxcall: throw py::value_error("\"" + options.dxcall + "\" is no standard call without /P or /R");
    case CallsProblem::DxcallWithoutMycall: throw py::value_error("dxcall needs mycall");
    }
    return options;
}

// decode works on decoder_ with the GIL released, so nothing here stops two threads from entering
// at once; each thread needs its own object. The members are initialized in the order declared,
// and decoder_ needs mode_ to be set first.
class PyDecoder {
public:
    PyDecoder(const std::string& mode, const std::optional<std::string>& mycall, const std::optional<std::string>& dxcall)
        : mode_(&mode_of(mode)), options_(options_of(mycall, dxcall)), decoder_(*mode_)
    {
    }

    // Decodes a single period. The samples may be the caller's own memory, so no other thread may
    // write to the array until the call returns.
    std::vector<PyDecode> decode(const py::array& samples, int rate, float low, float high, int channel, double budget)
    {
        // The band, the budget and the rate are the decoder's to check.
        const ChannelSamples period = channel_samples(samples, channel);
        // More than a period would be decoded as its first period alone.
        const std::size_t longest = period_sample_count(*mode_, rate);
        // A rate outside the limits skips this test and is left to the decoder, as the length in
        // seconds would mean little. At 12000 Hz an FT8 period of 15 s is 180000 samples; more
        // than that raises an error.
        if (rate >= MIN_INPUT_RATE && rate <= MAX_INPUT_RATE && period.view.size() > longest) {
            char what[160];
            std::snprintf(what, sizeof what, "the samples hold %.2f s, more than one %s receive period (%g s)",
                          static_cast<double>(period.view.size()) / rate, mode_->name, mode_->receive_period);
            throw py::value_error(std::string(what) + ": decode_file reads a recording of any length, period by period");
        }
        // A copy for this call, so that the band and budget of one call do not carry over to the
        // next.
        DecodeOptions options = options_;
        options.low = low;
        options.high = high;
        options.budget = budget;
        DecodeResult result;
        {
            py::gil_scoped_release unlocked;
            result = decoder_.decode(period.view, rate, options);
        }
        std::vector<PyDecode> out;
        // Runs with the GIL held again, since every PyDecode creates a bytes object.
        for (const Decode& d : result) out.push_back(python_decode(d, d.text.data(), *mode_));
        return out;
    }

    std::string mode() const { return mode_->name; }

private:
    const Mode* mode_;
    DecodeOptions options_;
    Decoder decoder_;
};

// A recording of any length, period by period, as skedtone-decode reads
// it: the receiver's stream reader and cutter, one decoder, and the calls
// heard in full so far to show hashed ones by name.
class PyFileDecodes {
public:
    // Opens the recording but decodes nothing yet; that happens in next. Bad calls, a bad mode or
    // a negative channel are refused before the file is touched.
    PyFileDecodes(const std::string& path, const std::string& mode, const std::optional<std::int64_t>& start,
                  const std::optional<std::string>& mycall, const std::optional<std::string>& dxcall, float low,
                  float high, int channel)
        : mode_(&mode_of(mode)), decoder_(*mode_)
    {
        options_ = options_of(mycall, dxcall);
        options_.low = low;
        options_.high = high;
        ReceiverSettings settings;
        settings.mode = mode_;
        settings.start = start;
        if (channel < 0) throw py::value_error("channel counts from 0");
        // Python counts channels from 0 and the stream settings from 1, so 0 becomes 1. Without
        // the test above, -1 would turn into 0 and not be noticed here.
        settings.stream.channel = channel + 1;
        audio::AudioRead opened;
        {
            py::gil_scoped_release unlocked;
            opened = Receiver::open(path, settings, receiver_);
        }
        // An unreadable file is an OSError in Python. It is set through the C API, and
        // error_already_set carries it out; that needs the GIL, so it stands after the unlocked
        // block. Other problems become ValueError.
        if (opened.problem == audio::AudioProblem::CannotRead) {
            PyErr_SetString(PyExc_OSError, opened.message.c_str());
            throw py::error_already_set();
        }
        if (opened.problem != audio::AudioProblem::None) throw py::value_error(opened.message);
    }

    // The next period's start (microseconds since 1970) and decodes.
    py::tuple next()
    {
        // One read may complete no period, one or several. The loop reads until something is
        // queued, and later calls use up the queue before reading again.
        while (done_.empty()) {
            // Looked at only when the queue is empty, so periods cut before the end, or before a
            // fault in the file, are still delivered. ended_ stays set, so further calls end the
            // same way.
            if (ended_) {
                const audio::AudioRead& problem = receiver_->problem();
                if (problem.problem != audio::AudioProblem::None) throw py::value_error(problem.message);
                throw py::stop_iteration();
            }
            py::gil_scoped_release unlocked;
            std::vector<CutPeriod> cut;
            // The last read can return false and still have filled cut, so its periods are queued
            // whatever the result. The GIL is taken again at the end of each round, before an
            // exception can be raised.
            ended_ = !receiver_->read(cut);
            for (CutPeriod& period : cut) done_.push_back(std::move(period));
        }
        // Moved out before it is decoded, so the queue does not keep the samples of periods
        // already handled.
        CutPeriod period = std::move(done_.front());
        done_.pop_front();
        DecodeResult result;
        {
            py::gil_scoped_release unlocked;
            result = decoder_.decode(period.samples, options_);
        }
        std::vector<PyDecode> decodes;
        // heard_ carries the calls from one period to the next, so periods must pass through here
        // in the order of the recording for a hashed call to be shown by a name heard earlier.
        for (const ShownDecode& shown : show_period(period.start, result, heard_)) {
            decodes.push_back(python_decode(shown.decode, shown.text.data(), *mode_));
        }
        return py::make_tuple(period.start, decodes, period.partial());
    }

private:
    const Mode* mode_;
    DecodeOptions options_;
    Decoder decoder_;
    std::unique_ptr<Receiver> receiver_;
    // Periods cut from the stream but not handed out yet, oldest first.
    std::deque<CutPeriod> done_;
    HeardCalls heard_;
    // Set once the reader has no more to give; the queue may still hold periods then.
    bool ended_ = false;
};

// Makes fresh dicts on each call, so a caller may change them without touching the library's
// table.
py::list dial_table()
{
    py::list out;
    for (const Dial& dial : standard_dials()) {
        py::dict entry;
        entry["band"] = std::string(dial.band);
        entry["mode"] = dial.mode->name;
        entry["dial"] = dial.hz;
        out.append(entry);
    }
    return out;
}

py::list band_table()
{
    py::list out;
    for (const Band& band : amateur_bands()) {
        py::dict entry;
        entry["band"] = std::string(band.name);
        entry["low"] = band.low;
        entry["high"] = band.high;
        out.append(entry);
    }
    return out;
}

// An empty optional reaches Python as None, so a frequency outside the bands is an answer and not
// an error.
std::optional<std::string> band_name(RadioHz hz)
{
    const std::optional<Band> band = band_of(hz);
    if (!band) return std::nullopt;
    return std::string(band->name);
}

// The library's channelizer over numpy: complex samples in, each segment's
// 12 kHz audio out as float32 arrays.
class PyChannelizer {
public:
    // An unusable combination of rate, centre and dials raises here with the library's text, so
    // every existing object has a working channelizer.
    PyChannelizer(double rate, RadioHz center, const std::vector<RadioHz>& dials)
    {
        std::string error;
        if (Channelizer::make(rate, center, dials, channelizer_, error) != ChannelizerResult::Ok) {
            throw py::value_error(error);
        }
        // One buffer per dial, used again for each push.
        audio_.resize(dials.size());
    }

    // Returns only the audio that this block completes, so an array can be empty and the caller
    // has to join the pieces. Blocks must arrive in stream order, because the filters carry on
    // from the last one.
    std::vector<py::array_t<float>> push(const py::array& samples)
    {
        if (samples.ndim() != 1) throw py::value_error("IQ samples are a one-dimensional array of complex numbers");
        if (finished_) throw py::value_error("the channelizer has finished: make a new one for another stream");
        // Input of another numeric type or with gaps is converted to a contiguous complex64 copy,
        // and complex64 that is already contiguous is used as it is. ensure returns an empty
        // handle instead of throwing, which the next line tests. The local handle keeps the data
        // alive while the GIL is released.
        const auto iq = py::array_t<std::complex<float>, py::array::c_style | py::array::forcecast>::ensure(samples);
        if (!iq) throw py::value_error("IQ samples must be complex numbers");
        // Emptied first, so that audio returned by an earlier call does not come back a second
        // time. clear keeps the capacity for the next block.
        for (auto& audio : audio_) audio.clear();
        {
            py::gil_scoped_release unlocked;
            channelizer_->push(std::span(iq.data(), static_cast<std::size_t>(iq.size())), audio_);
        }
        return arrays();
    }

    std::vector<py::array_t<float>> finish()
    {
        if (finished_) throw py::value_error("the channelizer has finished already");
        // Set before the filters are drained, so the object refuses further use even if draining
        // throws.
        finished_ = true;
        for (auto& audio : audio_) audio.clear();
        channelizer_->finish(audio_);
        return arrays();
    }

    std::size_t segments() const { return channelizer_->segments(); }

private:
    // Copies into new arrays, because audio_ is emptied and filled again by the next call while
    // Python may still hold the old results.
    std::vector<py::array_t<float>> arrays() const
    {
        std::vector<py::array_t<float>> out;
        for (const auto& audio : audio_) {
            py::array_t<float> array(static_cast<py::ssize_t>(audio.size()));
            std::copy(audio.begin(), audio.end(), array.mutable_data());
            out.push_back(std::move(array));
        }
        return out;
    }

    std::unique_ptr<Channelizer> channelizer_;
    std::vector<std::vector<float>> audio_;
    // After finish, both push and a second finish raise; another stream needs a new object.
    bool finished_ = false;
};

// The current time is passed along because the short form HHMMSS names no day. The result is in
// microseconds since 1970, the unit in which a recording's start is given.
std::int64_t parse_time(const std::string& text)
{
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::optional<UtcMicros> time = parse_utc_time(text, now);
    if (!time) throw py::value_error("a UTC time is 2026-12-16T17:30:07.5Z or HHMMSS[.s], not \"" + text + "\"");
    return *time;
}

}  // namespace

// The argument names and defaults given here are the Python signature, so renaming one breaks
// callers that use keywords. Names with a leading underscore are meant for the Python package and
// not for its users.
PYBIND11_MODULE(_skedtone, m)
{
    m.doc() = "The skedtone library's calls, for the skedtone package.";

    // Defaults are turned into Python objects once, at import, so this dtype object is shared by
    // all calls that leave it out.
    m.def("encode", &encode, py::arg("message"), py::arg("frequency"), py::arg("mode") = "ft8", py::arg("rate") = SAMPLE_RATE,
          py::arg("dtype") = py::dtype::of<std::int16_t>(),
          "The transmission of `message` with tone 0 at `frequency` Hz (200 to 2500): int16 samples at 48000 Hz, "
          "those skedtone writes, or float32 (dtype=numpy.float32) and other rates on request.");
    m.def("tones", &tones_of, py::arg("message"), py::arg("mode") = "ft8",
          "The frame of `message`, one tone number per channel symbol, sync included (uint8).");
    m.def("pack", &pack, py::arg("message"),
          "The 77 bits `message` packs to, and what they say: a dict of payload (10 bytes), bits (77 characters), "
          "message_type, subtype, fields (name: value) and received (as receivers print it).");
    m.def("unpack", &unpack, py::arg("payload"), "The message a 10-byte payload holds, as receivers print it.");
    m.def("_inspect_json", &inspect_json, py::arg("message"), py::arg("mode") = "ft8");
    m.def("_simulate", &simulate, py::arg("signals"), py::arg("mode"), py::arg("rate"), py::arg("seed"), py::arg("noise"),
          py::arg("fading"), py::arg("drift"), py::arg("clock"));
    m.def("_parse_time", &parse_time, py::arg("text"));

    m.def("dials", &dial_table,
          "The dials FT8 and FT4 are found on, band by band from 160 m to 2 m: dicts of band, mode and dial (Hz).");
    m.def("bands", &band_table, "The amateur bands from 160 m to 2 m: dicts of band, low and high (Hz).");
    m.def("band_of", &band_name, py::arg("hz"), "The band (\"20m\") that holds a radio frequency, or None.");
    py::class_<PyChannelizer>(m, "Channelizer",
                              "An SDR's IQ stream at `rate`, centred on `center` Hz, turned into the 12 kHz audio "
                              "an upper-sideband receiver on each dial hears, sample-aligned with the input.")
        .def(py::init<double, RadioHz, const std::vector<RadioHz>&>(), py::arg("rate"), py::arg("center"), py::arg("dials"))
        .def("push", &PyChannelizer::push, py::arg("iq"),
             "The samples that follow the last ones (complex); each segment's audio they complete, float32 in full scale.")
        .def("finish", &PyChannelizer::finish, "The end of the stream: the audio the filters still hold.")
        .def_property_readonly("segments", &PyChannelizer::segments);

    // Has no constructor and only read-only fields: Python receives these objects from the
    // decoders and cannot make or alter one.
    py::class_<PyDecode>(m, "Decode", "One transmission decoded in a receive period.")
        .def_readonly("message", &PyDecode::message, "The message as receivers print it.")
        .def_readonly("snr", &PyDecode::snr, "dB in 2500 Hz.")
        .def_readonly("dt", &PyDecode::dt, "Seconds from the nominal start, 0.5 s into the period.")
        .def_readonly("freq", &PyDecode::freq, "Hz, tone 0.")
        .def_readonly("drift", &PyDecode::drift, "Hz per period.")
        .def_readonly("payload", &PyDecode::payload, "The 10-byte payload.")
        .def_readonly("a_priori", &PyDecode::a_priori, "Whether part of it was taken as known from mycall or dxcall.")
        .def_readonly("method", &PyDecode::method, "How it was found.")
        .def_readonly("line", &PyDecode::line, "As skedtone-decode prints it, after the period's time.")
        .def("__repr__", [](const PyDecode& d) { return "<Decode " + d.line + ">"; });

    py::class_<PyDecoder>(m, "Decoder",
                          "A reusable decoder for one mode: its plans and buffers are made once. One per thread; "
                          "decode releases the GIL.")
        .def(py::init<const std::string&, const std::optional<std::string>&, const std::optional<std::string>&>(),
             py::arg("mode") = "ft8", py::arg("mycall") = py::none(), py::arg("dxcall") = py::none())
        .def("decode", &PyDecoder::decode, py::arg("samples"), py::arg("rate") = RECEIVE_RATE, py::arg("low") = 200.0f,
             py::arg("high") = 3000.0f, py::arg("channel") = 0, py::arg("budget") = 0.0,
             "Every transmission in one receive period (its first sample the period's start), sorted by frequency. "
             "`samples`: int16, float32 or float64, 1-D or 2-D (frames, channels), at `rate` Hz (8000 to 192000); "
             "more than one period raises ValueError (decode_file reads recordings of any length).")
        .def_property_readonly("mode", &PyDecoder::mode);

    // The method is called next, not __next__, so the object is no Python iterator by itself. It
    // signals the end with StopIteration, which a generator wrapped around it must catch, as
    // Python turns one that escapes a generator into a RuntimeError.
    py::class_<PyFileDecodes>(m, "_FileDecodes")
        .def(py::init<const std::string&, const std::string&, const std::optional<std::int64_t>&,
                      const std::optional<std::string>&, const std::optional<std::string>&, float, float, int>())
        .def("next", &PyFileDecodes::next);
}
