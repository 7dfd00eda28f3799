// The station's page: one page (HTML, CSS and JavaScript built into the
// program) and a WebSocket at /ws over which the station's events go out
// to every browser open on it and the operator's commands come in, the same
// commands as on the terminal. Served by Boost.Beast on a thread of its
// own.
//
// A page that keys a transmitter is guarded:
// - it listens on a loopback address unless given a token; any other
//   address without one is refused before anything is bound;
// - with a token, a WebSocket upgrade must carry it (/ws?token=TOKEN);
// - an upgrade must come from the page's own origin (so that another site
//   open in the operator's browser cannot key the radio), and without a
//   token, to a loopback host name (so that a name rebound to 127.0.0.1
//   cannot either).
// A browser that goes changes nothing: the station carries on.
#pragma once

#include "display/json.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace skedtone {

struct WebSettings {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port (tests)
    std::string token;       // empty: none (loopback only)
    // Events kept for a browser that comes later or reloads: the station's
    // description and the last this many others.
    std::size_t history = 400;
};

// "[HOST:]PORT" as --web takes it; false for anything else.
bool parse_web_address(std::string_view text, std::string& host, std::uint16_t& port);

// Why `settings` cannot be served (an address other than loopback without
// a token, a token with characters a URL cannot carry as they are); empty
// when they can.
std::string web_settings_problem(const WebSettings& settings);

// Whether a WebSocket upgrade with these headers may go through: its
// request target (with the token), its Origin and Host. Empty when it may;
// else why not (for the refusal and the tests).
std::string upgrade_problem(const WebSettings& settings, std::string_view target, std::string_view origin,
                            std::string_view host);

enum class WebProblem {
    None,
    Refused,     // the settings cannot be served (web_settings_problem)
    CannotBind,  // the address cannot be listened on
};

class WebFace {
public:
    // Binds and starts serving into `face`; with `error` saying why when it
    // cannot, and no face.
    static WebProblem start(const WebSettings& settings, std::function<void(const std::string& command)> on_command,
                            std::unique_ptr<WebFace>& face, std::string& error);
    ~WebFace();
    WebFace(const WebFace&) = delete;
    WebFace& operator=(const WebFace&) = delete;

    // To every browser, from any thread. Kept for later browsers unless
    // `passing` (the waterfall's rows, the clock), which only those open
    // now see.
    void publish(const JsonObject& event, bool passing = false);
    std::uint16_t port() const;

    struct State;

private:
    explicit WebFace(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace skedtone
