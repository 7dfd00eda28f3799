/*
 * Opening an ALSA device here always fails, leaving the reason in `error`.
 */
#include "transmit/sink.hpp"

namespace skedtone {

std::unique_ptr<AudioSink> open_alsa_sink(const std::string&, Clock&, std::string& error)
{
    error = "this build has no ALSA (Debian: libasound2-dev)";
    return nullptr;
}

}  // namespace skedtone
