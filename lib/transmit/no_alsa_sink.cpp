/*
 * Stands in for the ALSA sink: each open empties the caller's sink and reports NoAlsa.
 */
#include "transmit/sink.hpp"

namespace skedtone {

AlsaResult open_alsa_sink(const std::string&, Clock&, std::unique_ptr<AudioSink>& sink, std::string& error)
{
    sink.reset();
    error = "this build has no ALSA (Debian: libasound2-dev)";
    return AlsaResult::NoAlsa;
}

}  // namespace skedtone
