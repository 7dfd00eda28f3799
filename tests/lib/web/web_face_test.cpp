// Pure functions of text: nothing here binds, connects or sends; the
// addresses are strings only, and no host but loopback is ever reached.

#include "web/web_face.hpp"

#include <gtest/gtest.h>

namespace skedtone {
namespace {

TEST(WebAddress, ReadsPortOrHostAndPort)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        std::uint16_t port;
    };
    // Port 0 is accepted, but "70000" is refused because a 16-bit port ends at 65535. "host:"
    // lacks a port and ":8073" a host.
    const Case cases[] = {
        {"8073", true, "127.0.0.1", 8073},     {"[::]:8073", true, "::", 8073},
        {"[::1]:8073", true, "::1", 8073},     {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"", false, "", 0},                    {"80a", false, "", 0},
        {"host:", false, "", 0},               {":8073", false, "", 0},
        {"70000", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        // Starts at 1 so that the row expecting port 0 passes only if the parser writes it.
        std::uint16_t port = 1;
        EXPECT_EQ(parse_web_address(c.text, host, port), c.ok) << c.text;
        // What a refused text leaves in host and port is not checked.
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// Any address but loopback needs a token, and a token is one a URL carries
// as it is.
TEST(WebSettings, AnAddressOpenToTheNetworkNeedsAToken)
{
    struct Case {
        const char* host;
        const char* token;
        const char* problem_part;  // "" for none
    };
    // "short" has 5 characters, under the 8 needed; "sesame 1234" is long enough but holds a
    // space. "station.local" comes with a good token, so its refusal must be about the host.
    const Case cases[] = {
        {"127.0.0.1", "", ""},
        {"::1", "", ""},
        {"127.0.0.2", "", ""},
        {"0.0.0.0", "", "--web-token"},
        {"::", "", "--web-token"},
        {"0.0.0.0", "sesame-1234", ""},
        {"0.0.0.0", "short", "at least 8"},
        {"0.0.0.0", "sesame 1234", "letters, digits"},
        {"station.local", "sesame-1234", "IP address"},
    };
    for (const Case& c : cases) {
        WebSettings settings;
        settings.host = c.host;
        settings.token = c.token;
        const std::string problem = web_settings_problem(settings);
        // The empty part needs a branch of its own: find("") succeeds in any string, so a search
        // would pass whatever the problem said.
        if (*c.problem_part == '\0') {
            EXPECT_EQ(problem, "") << c.host << " " << c.token;
        } else {
            EXPECT_NE(problem.find(c.problem_part), std::string::npos) << c.host << " " << c.token << ": " << problem;
        }
    }
}

// A WebSocket upgrade goes through from the page's own origin only, with
// the token where there is one, and without one to a loopback host only.
TEST(WebUpgrade, OnlyThePagesOwnOriginWithItsTokenGetsThrough)
{
    WebSettings open;
    WebSettings guarded;
    guarded.host = "0.0.0.0";
    guarded.token = "sesame-1234";
    struct Case {
        const WebSettings* settings;
        const char* target;
        const char* origin;
        const char* host;
        bool through;
    };
    // In the rebound.example row origin and host agree, so it is refused for a host that is not
    // loopback, without a token. The tokens one character short and one too long show that the
    // whole token must match, not a prefix.
    const Case cases[] = {
        {&open, "/ws", "http://127.0.0.1:8073", "127.0.0.1:8073", true},
        {&open, "/ws", "http://localhost:8073", "localhost:8073", true},
        {&open, "/ws", "http://[::1]:8073", "[::1]:8073", true},
        {&open, "/ws", "http://evil.example", "127.0.0.1:8073", false},
        {&open, "/ws", "", "127.0.0.1:8073", false},
        {&open, "/ws", "http://rebound.example:8073", "rebound.example:8073", false},
        {&open, "/other", "http://127.0.0.1:8073", "127.0.0.1:8073", false},
        {&guarded, "/ws?token=sesame-1234", "http://station.invalid:8073", "station.invalid:8073", true},
        {&guarded, "/ws?x=1&token=sesame-1234", "http://station.invalid:8073", "station.invalid:8073", true},
        {&guarded, "/ws", "http://station.invalid:8073", "station.invalid:8073", false},
        {&guarded, "/ws?token=sesame-123", "http://station.invalid:8073", "station.invalid:8073", false},
        {&guarded, "/ws?token=sesame-12345", "http://station.invalid:8073", "station.invalid:8073", false},
        {&guarded, "/ws?token=sesame-1234", "http://evil.example", "station.invalid:8073", false},
    };
    for (const Case& c : cases) {
        const std::string problem = upgrade_problem(*c.settings, c.target, c.origin, c.host);
        // An empty problem means the upgrade goes through; a refusal's wording is printed on
        // failure but not compared.
        EXPECT_EQ(problem.empty(), c.through) << c.target << " " << c.origin << " " << c.host << ": " << problem;
    }
}

}  // namespace
}  // namespace skedtone
