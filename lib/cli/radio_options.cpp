/*
 * Binds the radio options to one object's fields and then judges what was parsed. The parser
 * writes through references, so the object must stay in place until parsing ends. Clashes and
 * presence come from the parser's counts, which need add_to on that same parser first; the timing
 * check reads only the fields.
 */
#include "cli/radio_options.hpp"

namespace skedtone::cli {

void RadioOptions::add_to(CLI::App& parser)
{
    parser.add_option("--device", device)->type_name("PCM");
    parser.add_option("-o", output)->type_name("PATH");
    parser.add_option("--latency", latency_ms)->type_name("MS");
    parser.add_option("--rig", rig_model)->type_name("MODEL");
    parser.add_option("--rig-port", rig_port)->type_name("PORT");
    parser.add_option("--rigctld", rigctld)->type_name("HOST:PORT");
    parser.add_option("--dial", dial)->type_name("HZ");
    parser.add_option("--ptt-lead", ptt_lead_ms)->type_name("MS");
    parser.add_option("--ptt-tail", ptt_tail_ms)->type_name("MS");
}

std::string RadioOptions::clash(const CLI::App& parser) const
{
    if (parser.count("--device") != 0 && parser.count("-o") != 0) return "--device and -o exclude each other";
    if (parser.count("--rig") != 0 && parser.count("--rigctld") != 0) return "--rig and --rigctld exclude each other";
    // A port beside --rigctld alone also ends here, since only --rig counts as its model.
    if (parser.count("--rig-port") != 0 && parser.count("--rig") == 0) return "--rig-port goes with --rig";
    return {};
}

std::string RadioOptions::timing_problem() const
{
    if (ptt_lead_ms < 0 || ptt_lead_ms > 1000) return "--ptt-lead must be 0 to 1000 ms";
    if (ptt_tail_ms < 0 || ptt_tail_ms > 1000) return "--ptt-tail must be 0 to 1000 ms";
    if (latency_ms < 0 || latency_ms > 2000) return "--latency must be 0 to 2000 ms";
    return {};
}

bool RadioOptions::rig_named(const CLI::App& parser) const
{
    return parser.count("--rig") != 0 || parser.count("--rigctld") != 0;
}

std::optional<double> RadioOptions::dial_given(const CLI::App& parser) const
{
    // The count tells "--dial 0", which yields 0.0, from no --dial, which yields nullopt.
    return parser.count("--dial") != 0 ? std::optional(dial) : std::nullopt;
}

}  // namespace skedtone::cli
