#include "rig/hamlib_rig.hpp"

#include <hamlib/rig.h>

#include <mutex>

namespace skedtone {

struct HamlibRig::Handle {
    RIG* rig = nullptr;
    bool open = false;
};

namespace {

// Hamlib's debug trace goes to standard error unless told otherwise; the
// program says what went wrong in one line of its own.
void quiet_hamlib()
{
    static std::once_flag once;
    std::call_once(once, [] { rig_set_debug(RIG_DEBUG_NONE); });
}

bool set_conf(RIG* rig, const char* name, const char* value)
{
    const token_t token = rig_token_lookup(rig, name);
    return token != RIG_CONF_END && rig_set_conf(rig, token, value) == RIG_OK;
}

}  // namespace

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
        error_ = rigerror2(opened);
        return;
    }
    handle_->open = true;
    open_result_ = RigResult::Ok;
}

std::unique_ptr<HamlibRig> HamlibRig::rigctld(const std::string& address)
{
    return std::make_unique<HamlibRig>(RIGCTLD_MODEL, address);
}

HamlibRig::~HamlibRig()
{
    if (handle_->rig == nullptr) return;
    if (handle_->open) {
        set_ptt(false);
        rig_close(handle_->rig);
    }
    rig_cleanup(handle_->rig);
}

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

RigResult HamlibRig::set_data_mode()
{
    const std::lock_guard lock(mutex_);
    if (!handle_->open) return RigResult::CannotOpen;
    // The data mode where the radio takes it; the mode list a model (or a
    // rigctld) declares is not always complete, so the radio is asked.
    if (rig_set_mode(handle_->rig, RIG_VFO_CURR, RIG_MODE_PKTUSB, RIG_PASSBAND_NOCHANGE) == RIG_OK) {
        return RigResult::Ok;
    }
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
    on = state != RIG_PTT_OFF;
    return result;
}

std::string HamlibRig::error() const
{
    const std::lock_guard lock(mutex_);
    std::string text = error_;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace skedtone
