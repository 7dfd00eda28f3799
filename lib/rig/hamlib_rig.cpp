/*
 * Drives a radio through Hamlib and explains in the user's terms why one cannot be opened. The
 * constructor does not throw on a Hamlib failure: it leaves its outcome in open_result_ and
 * error_, which open() turns into a result, and connect() adds the dial and the mode on top. Each
 * later command takes the mutex, returns CannotOpen if the handle is not open, and passes Hamlib's
 * code to check(), which keeps the error text for error().
 */
#include "rig/hamlib_rig.hpp"

#include <hamlib/rig.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <mutex>

namespace skedtone {

// `rig` and `open` are separate because a rig that rig_init made but rig_open refused must still
// be cleaned up, though not closed.
struct HamlibRig::Handle {
    RIG* rig = nullptr;
    bool open = false;
};

namespace {

// Hamlib's debug trace goes to standard error unless told otherwise; the
// program says what went wrong in one line of its own.
void quiet_hamlib()
{
    // The debug level belongs to the whole process, so it is set once however many rigs are made.
    static std::once_flag once;
    std::call_once(once, [] { rig_set_debug(RIG_DEBUG_NONE); });
}

// False both for a name this model does not know and for a value it refuses.
bool set_conf(RIG* rig, const char* name, const char* value)
{
    const token_t token = rig_token_lookup(rig, name);
    return token != RIG_CONF_END && rig_set_conf(rig, token, value) == RIG_OK;
}

// Hamlib says "IO error" for a rigctld that is not running and for a
// serial port that is not there alike: what failed is found out here.
std::string why_not_open(int model, const std::string& port, int code)
{
    const std::string hamlib = rigerror2(code);
    if (model == HamlibRig::RIGCTLD_MODEL) {
        const std::string address = port.empty() ? "localhost:4532" : port;
        // Split at the last colon: "localhost:4532" gives host "localhost" and service "4532"; a
        // bare "shack" gets the default service 4532.
        const std::size_t colon = address.rfind(':');
        const std::string host = colon == std::string::npos ? address : address.substr(0, colon);
        const std::string service = colon == std::string::npos ? "4532" : address.substr(colon + 1);
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); resolved != 0) {
            return "cannot find the rigctld host " + host + ": " + gai_strerror(resolved);
        }
        int failure = 0;
        bool connected = false;
        // Tries each address the name resolves to until one connects, as a host may have both IPv6
        // and IPv4 addresses and rigctld may listen on just one.
        for (const addrinfo* a = found; a != nullptr && !connected; a = a->ai_next) {
            const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (s < 0) continue;
            connected = ::connect(s, a->ai_addr, a->ai_addrlen) == 0;
            // Saved before close(), which may overwrite errno. After several failures the last one
            // is reported.
            if (!connected) failure = errno;
            ::close(s);
        }
        ::freeaddrinfo(found);
        if (!connected && failure != 0) {
            return "no rigctld answers at " + address + " (" + std::strerror(failure) + "): start it first, as rigctld -m MODEL -r PORT";
        }
        return "rigctld at " + address + " does not answer as rigctld: " + hamlib;
    }
    // Only a port that begins with a slash is looked up as a device; anything else falls through
    // to Hamlib's own text.
    if (!port.empty() && port.front() == '/') {
        struct stat status {};
        if (::stat(port.c_str(), &status) != 0) {
            return "there is no port " + port + " (" + std::strerror(errno) + "): is the radio's cable plugged in?";
        }
        if (::access(port.c_str(), R_OK | W_OK) != 0) return "no permission to open " + port + ": " + std::strerror(errno);
        return "the radio does not answer on " + port + " (check its model, speed and CAT settings): " + hamlib;
    }
    return hamlib;
}

}  // namespace

// An early return still leaves a complete object, so the destructor runs and releases whatever
// rig_init made. The port has to be set before rig_open, which uses it.
HamlibRig::HamlibRig(int model, const std::string& port) : handle_(std::make_unique<Handle>())
{
    quiet_hamlib();
    handle_->rig = rig_init(static_cast<rig_model_t>(model));
    if (handle_->rig == nullptr) {
        error_ = "Hamlib has no rig model " + std::to_string(model);
        return;
    }
    if (!port.empty() && !set_conf(handle_->rig, "rig_pathname", port.c_str())) {
        error_ = "Hamlib cannot take the port " + port;
        return;
    }
    // A model that keys by no means of its own (the dummy rig) is keyed by
    // command, so that its key can be read back.
    if (handle_->rig->caps->ptt_type == RIG_PTT_NONE) set_conf(handle_->rig, "ptt_type", "RIG");
    const int opened = rig_open(handle_->rig);
    if (opened != RIG_OK) {
        error_ = why_not_open(model, port, opened);
        return;
    }
    handle_->open = true;
    open_result_ = RigResult::Ok;
}

RigResult HamlibRig::open(int model, const std::string& port, std::unique_ptr<HamlibRig>& rig, std::string& error)
{
    // The constructor is private, so std::make_unique cannot reach it.
    rig.reset(new HamlibRig(model, port));
    if (rig->open_result_ == RigResult::Ok) return RigResult::Ok;
    error = rig->error();
    rig.reset();
    return RigResult::CannotOpen;
}

RigResult HamlibRig::connect(int model, const std::string& port, const std::string& rigctld, std::optional<double> dial,
                             std::unique_ptr<HamlibRig>& rig, std::string& error)
{
    std::string why;
    // A rigctld address replaces both the model and the port, whatever was given for them.
    if (open(rigctld.empty() ? model : RIGCTLD_MODEL, rigctld.empty() ? port : rigctld, rig, why) != RigResult::Ok) {
        error = "cannot open the radio: " + why;
        return RigResult::CannotOpen;
    }
    // The message is read before reset() destroys the rig that holds it; that destruction also
    // releases PTT and closes the radio.
    const auto refused = [&](const char* what) {
        error = what + rig->error();
        rig.reset();
        return RigResult::Refused;
    };
    if (dial && rig->set_dial(*dial) != RigResult::Ok) return refused("the radio refuses the dial frequency: ");
    if (rig->set_data_mode() != RigResult::Ok) return refused("the radio refuses USB data mode: ");
    return RigResult::Ok;
}

HamlibRig::~HamlibRig()
{
    if (handle_->rig == nullptr) return;
    // PTT is released while the radio is still open, as set_ptt sends nothing once `open` is false
    // or the connection is gone.
    if (handle_->open) {
        set_ptt(false);
        rig_close(handle_->rig);
    }
    rig_cleanup(handle_->rig);
}

// Writes error_ without locking, so the caller must hold mutex_; locking here would deadlock, as
// the mutex is not recursive. A success does not clear the earlier text, so error() is meaningful
// only after a Refused.
RigResult HamlibRig::check(int code)
{
    if (code == RIG_OK) return RigResult::Ok;
    error_ = rigerror2(code);
    return RigResult::Refused;
}

RigResult HamlibRig::set_dial(double hz)
{
    const std::lock_guard lock(mutex_);
    if (!handle_->open) return RigResult::CannotOpen;
    return check(rig_set_freq(handle_->rig, RIG_VFO_CURR, static_cast<freq_t>(hz)));
}

RigResult HamlibRig::dial(double& hz)
{
    const std::lock_guard lock(mutex_);
    if (!handle_->open) return RigResult::CannotOpen;
    freq_t frequency = 0;
    const RigResult result = check(rig_get_freq(handle_->rig, RIG_VFO_CURR, &frequency));
    // Written even when the radio refuses, so `hz` counts only with Ok. If the radio is not open,
    // it is left untouched.
    hz = static_cast<double>(frequency);
    return result;
}

RigResult HamlibRig::set_data_mode()
{
    const std::lock_guard lock(mutex_);
    if (!handle_->open) return RigResult::CannotOpen;
    // The data mode where the radio takes it; the mode list a model (or a
    // rigctld) declares is not always complete, so the radio is asked.
    if (rig_set_mode(handle_->rig, RIG_VFO_CURR, RIG_MODE_PKTUSB, RIG_PASSBAND_NOCHANGE) == RIG_OK) {
        return RigResult::Ok;
    }
    // Only this second answer reaches check(): a radio that refuses the data mode but takes plain
    // USB reports Ok and leaves no error. The passband is kept in both attempts.
    return check(rig_set_mode(handle_->rig, RIG_VFO_CURR, RIG_MODE_USB, RIG_PASSBAND_NOCHANGE));
}

RigResult HamlibRig::set_ptt(bool on)
{
    const std::lock_guard lock(mutex_);
    if (!handle_->open) return RigResult::CannotOpen;
    return check(rig_set_ptt(handle_->rig, RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF));
}

RigResult HamlibRig::ptt(bool& on)
{
    const std::lock_guard lock(mutex_);
    if (!handle_->open) return RigResult::CannotOpen;
    ptt_t state = RIG_PTT_OFF;
    const RigResult result = check(rig_get_ptt(handle_->rig, RIG_VFO_CURR, &state));
    // Any state other than off counts as keyed, as Hamlib has several "on" values for different
    // audio sources.
    on = state != RIG_PTT_OFF;
    return result;
}

std::string HamlibRig::error() const
{
    // The lock keeps the text from being replaced by another thread's failing command while it is
    // copied.
    const std::lock_guard lock(mutex_);
    std::string text = error_;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace skedtone
