/*
 * Answers HTTP requests from the built-in page files and turns an accepted upgrade into a
 * WebSocket that carries commands in and published events out. A Connection reads and replies in
 * turn until upgrade_problem() lets it hand its TCP socket to a Socket. WebFace::start() checks
 * the settings, binds and starts the one thread that runs the handlers. publish() records an event
 * under the mutex and posts its sending to that thread. A Socket's queue and flags are touched
 * there alone and need no lock, while the description, the history and the set of sockets are
 * shared under the mutex.
 */
#include "web/web_face.hpp"

#include "web/page_files.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <charconv>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace skedtone {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A command is one short line; anything longer is no command.
constexpr std::size_t MAX_COMMAND_BYTES = 4096;
// Messages waiting for a browser that does not take them: past this it is
// let go, as one that has gone.
constexpr std::size_t MAX_QUEUED = 4000;

// Compares text and resolves nothing, so other spellings of this machine do not match. In
// "[::1]:8080" the closing bracket is at 4 and the 3 characters from 1 are "::1"; cutting at the
// first colon would break such an address, so brackets are looked for first.
bool is_loopback_host(std::string_view host)
{
    // The host of a Host header: a name or address, then :port.
    if (host.starts_with("[")) {
        const std::size_t end = host.find(']');
        return end != std::string_view::npos && host.substr(1, end - 1) == "::1";
    }
    host = host.substr(0, host.find(':'));
    return host == "localhost" || host == "127.0.0.1";
}

bool is_loopback_address(const std::string& host)
{
    boost::system::error_code error;
    const asio::ip::address address = asio::ip::make_address(host, error);
    return !error && address.is_loopback();
}

// The value of `key` in a request target's query, if there.
std::optional<std::string_view> query_value(std::string_view target, std::string_view key)
{
    // For token in "/ws?token=abcdefgh&x=1" the query is cut at its & (14), the pair at its = (5),
    // and abcdefgh is returned. The first pair with the key wins, and nothing is percent-decoded.
    // The result is a view into target, which must outlive it.
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) == key) {
            // A key without = is present but empty, which the caller can tell from a missing one.
            return equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        }
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return std::nullopt;
}

bool same_secret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // Differences are gathered over the whole length instead of returning at the first, so the
    // time taken does not tell how many leading characters were right.
    for (std::size_t k = 0; k < a.size(); ++k) difference |= static_cast<unsigned char>(a[k] ^ b[k]);
    return difference == 0;
}

}  // namespace

bool parse_web_address(std::string_view text, std::string& host, std::uint16_t& port)
{
    std::string_view port_text = text;
    host = "127.0.0.1";
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view h = text.substr(0, colon);
        if (h.starts_with("[") && h.ends_with("]")) h = h.substr(1, h.size() - 2);
        if (h.empty()) return false;
        host = std::string(h);
        port_text = text.substr(colon + 1);
    }
    unsigned value = 0;
    const auto [end, problem] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // from_chars stops at the first character that is no digit, so "80x" parses as 80 and only the
    // end pointer shows the rest. 65536 fits in the unsigned and must be refused before the cast,
    // which would make it 0.
    if (port_text.empty() || problem != std::errc() || end != port_text.data() + port_text.size() || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Returns an empty string when the settings can be served, else the reason. start() relies on this
// check: its own make_address() call takes no error code and would throw on a host that is no
// address.
std::string web_settings_problem(const WebSettings& settings)
{
    boost::system::error_code error;
    asio::ip::make_address(settings.host, error);
    if (error) return "the page's address must be an IP address, as 127.0.0.1 or 192.168.1.20: " + settings.host;
    for (const char c : settings.token) {
        // These characters stand in a URL's query as they are, which query_value() needs since it
        // decodes nothing: a token holding & would be cut short there.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (!plain) return "the token may hold letters, digits and - . _ ~ only";
    }
    if (!settings.token.empty() && settings.token.size() < 8) return "the token must be at least 8 characters";
    if (!is_loopback_address(settings.host) && settings.token.empty()) {
        return "the page keys a transmitter: on " + settings.host +
               " it is open to the network, so give --web-token TOKEN (or serve it on 127.0.0.1 and reach it "
               "through an SSH tunnel)";
    }
    return {};
}

// Returns an empty string when the upgrade may go on, else the reason, which handle() sends back
// with a 403.
std::string upgrade_problem(const WebSettings& settings, std::string_view target, std::string_view origin,
                            std::string_view host)
{
    if (target.substr(0, target.find('?')) != "/ws") return "no WebSocket at " + std::string(target);
    if (host.empty()) return "no Host";
    // A browser names the page that opens a WebSocket in Origin, so a page from another site is
    // turned away here. The port is part of the comparison.
    if (origin != "http://" + std::string(host)) {
        return "the page's WebSocket takes its own origin only (http://" + std::string(host) + "), not " +
               (origin.empty() ? std::string("none") : std::string(origin));
    }
    if (settings.token.empty()) {
        // The origin check alone would pass a foreign name that resolves to this machine, because
        // Origin and Host then carry the same name. With a token set, the name does not matter and
        // the token decides.
        if (!is_loopback_host(host)) return "without a token the page is for this machine only";
        return {};
    }
    const std::optional<std::string_view> token = query_value(target, "token");
    if (!token) return "the token is missing";
    if (!same_secret(*token, settings.token)) return "the token is wrong";
    return {};
}

// The server: one io_context on one thread, a session a connection.
struct WebFace::State {
    // Set, like on_command, before the thread starts and not changed afterwards.
    WebSettings settings;
    std::function<void(const std::string&)> on_command;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;

    std::mutex mutex;  // the history and the browsers
    std::optional<std::string> description;
    std::deque<std::shared_ptr<const std::string>> history;
    struct Socket;
    std::set<std::shared_ptr<Socket>> sockets;

    void accept();
};

// A browser's WebSocket: what goes out waits in its queue, one write at a
// time; what comes in is a command.
struct WebFace::State::Socket : std::enable_shared_from_this<Socket> {
    Socket(State& state, tcp::socket socket) : state(&state), ws(std::move(socket)) {}
    State* state;
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer incoming;
    // The message being written stays at the front until its write completes, so it counts toward
    // MAX_QUEUED too.
    std::deque<std::shared_ptr<const std::string>> queue;
    bool writing = false;
    bool closed = false;

    void start(http::request<http::string_body> request)
    {
        // A longer message fails the read, and read_next() then drops the browser.
        ws.read_message_max(MAX_COMMAND_BYTES);
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // Each handler holds self, so the object lives while an operation is pending, even after
        // leave() has taken it out of the set.
        ws.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (error) return;
            self->joined();
        });
    }

    void joined()
    {
        {
            // A new browser first gets the description, then the kept events, oldest first. They
            // go straight into the queue, not through send().
            const std::lock_guard lock(state->mutex);
            if (state->description) queue.push_back(std::make_shared<const std::string>(*state->description));
            queue.insert(queue.end(), state->history.begin(), state->history.end());
            state->sockets.insert(shared_from_this());
        }
        write_next();
        read_next();
    }

    void read_next()
    {
        ws.async_read(incoming, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) {
                self->leave();
                return;
            }
            if (self->ws.got_text()) {
                std::string command = beast::buffers_to_string(self->incoming.data());
                // Runs on the server's thread with no lock held, so the callback may call
                // publish(); until it returns, no connection is served.
                self->state->on_command(command);
            }
            // async_read appends to the buffer: without this the next command would begin with the
            // last one.
            self->incoming.consume(self->incoming.size());
            self->read_next();
        });
    }

    void send(std::shared_ptr<const std::string> message)
    {
        if (closed) return;
        if (queue.size() >= MAX_QUEUED) {
            // Closing the TCP socket makes the pending read and write fail. Their handlers call
            // leave() again, which then finds nothing to erase.
            leave();
            beast::error_code ignored;
            ws.next_layer().close(ignored);
            return;
        }
        queue.push_back(std::move(message));
        write_next();
    }

    void write_next()
    {
        // A WebSocket stream allows one write at a time. send() may call this during a write: the
        // message then waits, and the completion handler calls again for it.
        if (writing || queue.empty() || closed) return;
        writing = true;
        ws.text(true);
        ws.async_write(asio::buffer(*queue.front()), [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->writing = false;
            if (error) {
                self->leave();
                return;
            }
            self->queue.pop_front();
            self->write_next();
        });
    }

    // Takes the state's mutex, which is not recursive, so the caller must not hold it.
    void leave()
    {
        closed = true;
        const std::lock_guard lock(state->mutex);
        state->sockets.erase(shared_from_this());
    }
};

namespace {

// One HTTP connection: files, or the upgrade to the WebSocket.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(WebFace::State& state, tcp::socket socket) : state(&state), stream(std::move(socket)) {}
    WebFace::State* state;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    std::shared_ptr<http::response<http::string_body>> response;

    void read()
    {
        // A kept-alive connection reads every request into this object, so the last one is cleared
        // first. The buffer is kept, as it may already hold the start of the next request.
        request = {};
        // Not renewed in reply(), so the request and its answer share the 30 seconds.
        stream.expires_after(std::chrono::seconds(30));
        http::async_read(stream, buffer, request, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (!error) self->handle();
        });
    }

    void reply(http::status status, std::string_view type, std::string body)
    {
        // Held as a member because async_write needs the response alive until its handler runs.
        response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::server, "skedtone-station");
        response->set(http::field::content_type, std::string(type));
        response->set(http::field::cache_control, "no-store");
        // The page loads nothing from elsewhere, and runs nowhere else.
        response->set("Content-Security-Policy",
                      "default-src 'self'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
        response->set("X-Content-Type-Options", "nosniff");
        response->keep_alive(request.keep_alive());
        response->body() = std::move(body);
        // Sets Content-Length from the body, so it comes after the body is in place.
        response->prepare_payload();
        http::async_write(stream, *response, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error || !self->response->keep_alive()) {
                beast::error_code ignored;
                self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->read();
        });
    }

    void handle()
    {
        const std::string target(request.target());
        if (websocket::is_upgrade(request)) {
            const std::string problem =
                upgrade_problem(state->settings, target, std::string(request[http::field::origin]),
                                std::string(request[http::field::host]));
            if (!problem.empty()) {
                // reply() copies this to the response, so the connection ends after the refusal.
                request.keep_alive(false);
                reply(http::status::forbidden, "text/plain; charset=utf-8", problem + "\n");
                return;
            }
            // The WebSocket stream has timeouts of its own, set in Socket::start(). This
            // connection starts no further read and goes away once its handler returns.
            stream.expires_never();
            std::make_shared<WebFace::State::Socket>(*state, stream.release_socket())->start(std::move(request));
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            reply(http::status::method_not_allowed, "text/plain; charset=utf-8", "GET only\n");
            return;
        }
        // The query is cut off first, so "/?token=abcdefgh" finds the index page just as "/" does.
        const std::string path = target.substr(0, target.find('?'));
        for (const PageFile& file : page_files()) {
            if (file.path == path || (path == "/" && file.path == "/index.html")) {
                reply(http::status::ok, file.type, std::string(file.body));
                return;
            }
        }
        reply(http::status::not_found, "text/plain; charset=utf-8", "no such page\n");
    }
};

}  // namespace

void WebFace::State::accept()
{
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error) {
            // Closing the acceptor ends the chain; after any other error the next accept is
            // started all the same.
            if (error == asio::error::operation_aborted) return;
        } else {
            std::make_shared<Connection>(*this, std::move(socket))->read();
        }
        accept();
    });
}

WebFace::WebFace(std::unique_ptr<State> state) : state_(std::move(state)) {}

WebProblem WebFace::start(const WebSettings& settings, std::function<void(const std::string& command)> on_command,
                          std::unique_ptr<WebFace>& face, std::string& error)
{
    // Destroying the old server first frees its port for the bind below, and leaves face null on
    // every failure.
    face.reset();
    if (std::string problem = web_settings_problem(settings); !problem.empty()) {
        error = std::move(problem);
        return WebProblem::Refused;
    }
    auto state = std::make_unique<State>();
    state->settings = settings;
    state->on_command = std::move(on_command);
    beast::error_code failed;
    const tcp::endpoint endpoint(asio::ip::make_address(settings.host), settings.port);
    state->acceptor.open(endpoint.protocol(), failed);
    // Each step runs only if those before it succeeded, so the message tells the first failure.
    if (!failed) state->acceptor.set_option(asio::socket_base::reuse_address(true), failed);
    if (!failed) state->acceptor.bind(endpoint, failed);
    if (!failed) state->acceptor.listen(asio::socket_base::max_listen_connections, failed);
    if (failed) {
        error = "cannot serve the page on " + settings.host + ":" + std::to_string(settings.port) + ": " +
                failed.message();
        return WebProblem::CannotBind;
    }
    // The pending accept must exist before the thread starts: io.run() returns at once when it has
    // no work.
    state->accept();
    // Moving the unique_ptr into the WebFace does not move the State, so this pointer stays good.
    State* running = state.get();
    state->thread = std::thread([running] { running->io.run(); });
    face.reset(new WebFace(std::move(state)));
    return WebProblem::None;
}

WebFace::~WebFace()
{
    asio::post(state_->io, [state = state_.get()] {
        beast::error_code ignored;
        state->acceptor.close(ignored);
        const std::lock_guard lock(state->mutex);
        for (const auto& socket : state->sockets) {
            socket->closed = true;
            socket->ws.next_layer().close(ignored);
        }
    });
    state_->io.stop();
    // The handlers use plain pointers to the State, so the thread must end before it is freed. A
    // WebFace must not be destroyed from on_command, where the thread would join itself.
    state_->thread.join();
}

std::uint16_t WebFace::port() const
{
    // Asked of the acceptor, not the settings: with port 0 the system picks one at bind.
    return state_->acceptor.local_endpoint().port();
}

// The event is turned into text once, and the history and every queue share that string. A station
// event replaces the description and stays out of the history; a passing one reaches only the
// browsers connected now.
void WebFace::publish(const JsonObject& event, bool passing)
{
    auto text = std::make_shared<const std::string>(compact_json_line(event));
    {
        const std::lock_guard lock(state_->mutex);
        if (event.contains("event") && event["event"] == "station") {
            state_->description = *text;
        } else if (!passing) {
            // With a history of 3, the fourth kept event makes 4 and the oldest is dropped; with 0
            // nothing is kept.
            state_->history.push_back(text);
            while (state_->history.size() > state_->settings.history) state_->history.pop_front();
        }
    }
    asio::post(state_->io, [state = state_.get(), text] {
        // send() may call leave(), which locks the same mutex and erases from the set, so the
        // sockets are copied and the lock let go before the loop.
        std::vector<std::shared_ptr<State::Socket>> sockets;
        {
            const std::lock_guard lock(state->mutex);
            sockets.assign(state->sockets.begin(), state->sockets.end());
        }
        for (const auto& socket : sockets) socket->send(text);
    });
}

}  // namespace skedtone
