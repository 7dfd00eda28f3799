// The page served on 127.0.0.1, to a client of the test's own: nothing is
// bound or reached but loopback, and every wait is bounded.

#include "web/web_face.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace skedtone {
namespace {

// A WebSocket client on 127.0.0.1:`port` that has upgraded, with a small
// receive buffer; -1 where the upgrade failed.
int upgraded_client(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    const std::string where = "127.0.0.1:" + std::to_string(port);
    const std::string request = "GET /ws HTTP/1.1\r\nHost: " + where +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                "Origin: http://" + where + "\r\n\r\n";
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    // The response's head alone, a byte at a time: what follows is frames.
    std::string head;
    char c = 0;
    pollfd ready{fd, POLLIN, 0};
    while (head.find("\r\n\r\n") == std::string::npos && poll(&ready, 1, 5000) == 1 && read(fd, &c, 1) == 1) head += c;
    if (head.rfind("HTTP/1.1 101", 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the server ends the connection within `seconds` as it is read
// out: EOF or a reset, not data without end.
bool ended_within(int fd, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) != 1) continue;
        if (read(fd, buffer, sizeof buffer) <= 0) return true;
    }
    return false;
}

// A browser that takes no events is let go once thousands wait for it,
// as one that has gone: what waits for it is not kept without end.
TEST(WebFace, LetsGoOfABrowserThatTakesNoEvents)
{
    WebSettings settings;  // 127.0.0.1, any free port, no token
    std::unique_ptr<WebFace> face;
    std::string error;
    ASSERT_EQ(WebFace::start(settings, [](const std::string&) {}, face, error), WebProblem::None) << error;
    const int idle = upgraded_client(face->port());
    ASSERT_GE(idle, 0);
    const JsonObject row = {{"event", "waterfall"}, {"levels", std::string(1000, 'x')}};
    for (int k = 0; k < 20000; ++k) face->publish(row, true);
    // The server's thread has sent or queued them all.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(ended_within(idle, 20.0)) << "a browser that took nothing was kept";
    close(idle);
    // The page serves the next one as before.
    const int next = upgraded_client(face->port());
    EXPECT_GE(next, 0);
    if (next >= 0) close(next);
}

}  // namespace
}  // namespace skedtone
