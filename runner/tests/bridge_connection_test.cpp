/*
 * Checks the exact bytes of the bridge's HTTP responses and runs its connection handler on one end
 * of a local socket pair. The framing test calls frameResponse directly; the others write raw
 * request text into fds[0], let serveConnection finish on the same thread and then read back what
 * it wrote. Nothing runs in parallel, so a request has to be in the socket buffer before serving
 * starts.
 */
#include "bridge_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bridge_documents.h"
#include "bridge_test_support.h"

namespace tando {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::kToken;

const std::string kCors =
    "Access-Control-Allow-Origin: http://localhost:5173\r\nVary: Origin\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: X-Tando-Token\r\nAccess-Control-Max-Age: 600\r\n";
const std::string kFixed =
    "Content-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n";

// The header name is stored in lower case. An empty origin becomes an empty value, not an absent
// header.
Request fromOrigin(const std::string& origin) {
    Request request;
    request.headers["origin"] = origin;
    return request;
}

TEST(BridgeFrameResponse, StatusLineHeadersAndBody) {
    struct Case {
        Reply reply;
        std::string origin;
        std::string bytes;
    };
    // The CORS block depends on the origin, not on the status: the 503 for the allowed page
    // carries it, the 403 for a foreign page does not. Content-Length counts the body, so
    // {"error":"origin"} gives 18.
    const Case cases[] = {
        {{204, ""},
         "http://localhost:5173",
         "HTTP/1.1 204 OK\r\n" + kFixed + kCors + "Content-Length: 0\r\n\r\n"},
        {errorReply(403, "origin"), "http://evil.example",
         "HTTP/1.1 403 Error\r\n" + kFixed + "Content-Length: 18\r\n\r\n{\"error\":\"origin\"}"},
        {{200, "{}"}, "", "HTTP/1.1 200 OK\r\n" + kFixed + "Content-Length: 2\r\n\r\n{}"},
        {errorReply(503, "exposureUnavailable"), "http://localhost:5173",
         "HTTP/1.1 503 Error\r\n" + kFixed + kCors +
             "Content-Length: 31\r\n\r\n{\"error\":\"exposureUnavailable\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frameResponse(c.reply, fromOrigin(c.origin)), c.bytes);
    }
}

// One end of a socket pair is served; the test plays the client on the other.
class BridgeServeConnection : public ::testing::Test {
  protected:
    // EXPECT, because the return inside ASSERT is not allowed in a constructor.
    BridgeServeConnection() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Large enough for the biggest request of these tests to be written at once.
        const int size = 64 * 1024;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    ~BridgeServeConnection() override { ::close(fds[0]); }

    void send(const std::string& text) {
        ASSERT_EQ(::send(fds[0], text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    }
    // The loop ends when recv returns 0, so it relies on serveConnection having closed or shut
    // down its end; otherwise the test would block here.
    std::string serve() {
        serveConnection(fds[1], bridge, limits);
        std::string response;
        char chunk[4096];
        ssize_t n;
        while ((n = ::recv(fds[0], chunk, sizeof chunk, 0)) > 0) {
            response.append(chunk, static_cast<std::size_t>(n));
        }
        return response;
    }
    static std::string head(const std::string& extra = {}) {
        return "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1:47831\r\n"
               "Origin: http://localhost:5173\r\n" +
               extra;
    }
    static std::string statusLine(const std::string& response) {
        return response.substr(0, response.find("\r\n"));
    }

    int fds[2] = {-1, -1};
    FakeClock clock;
    CameraBridge bridge{clock.function(), kToken};
    // Kept short because two of the incomplete requests leave the client's end open and are
    // answered only when time runs out.
    ConnectionLimits limits{20ms, 200ms};
};

TEST_F(BridgeServeConnection, AnswersAWholeRequest) {
    send(head() + "\r\n");
    EXPECT_EQ(serve(), "HTTP/1.1 200 OK\r\n" + kFixed + kCors + "Content-Length: " +
                           std::to_string(bridge.status().size()) + "\r\n\r\n" + bridge.status());
}

TEST_F(BridgeServeConnection, RequestSizeLimit) {
    for (const std::size_t size : {8192u, 8193u, 12000u}) {
        SCOPED_TRACE(size);
        ::close(fds[0]);
        // The previous pair has been served, so each size gets a fresh one.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        const std::string start = head("X-Pad: ");
        // The 4 taken off is the closing empty line, which makes the request exactly size bytes
        // long: 8192 is still accepted, 8193 is the first refused.
        send(start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n");
        EXPECT_EQ(statusLine(serve()), size <= 8192 ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Error");
    }
}

TEST_F(BridgeServeConnection, IncompleteRequestsAreInvalid) {
    struct Case {
        const char* name;
        std::string text;
        bool closeWrite;
    };
    // The last text is three bytes, one short of the four that end a head.
    const Case cases[] = {
        {"silent client", "", false},
        {"head without empty line, still open", head(), false},
        {"head without empty line, closed", head(), true},
        {"too short", "\r\n\r", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::close(fds[0]);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        send(c.text);
        if (c.closeWrite) {
            ::shutdown(fds[0], SHUT_WR);
        }
        const std::string response = serve();
        EXPECT_EQ(statusLine(response), "HTTP/1.1 400 Error");
        EXPECT_TRUE(response.ends_with(R"({"error":"invalid"})"));
    }
}

TEST_F(BridgeServeConnection, RefusedRequestFromAnAllowedPageCarriesTheCorsBlock) {
    // head() already holds an Origin line, so this request carries two equal ones and is refused
    // for the repetition, although the origin itself is allowed.
    send(head("Origin: http://localhost:5173\r\n\r\n"));
    const std::string response = serve();
    EXPECT_EQ(statusLine(response), "HTTP/1.1 400 Error");
    EXPECT_NE(response.find(kCors), std::string::npos);
}

TEST_F(BridgeServeConnection, PeerThatWentAwayRaisesNoSignal) {
    send(head() + "\r\n");
    ::close(fds[0]);
    // Keeps the destructor from closing a descriptor number that may have been reused by then.
    fds[0] = -1;
    serveConnection(fds[1], bridge, limits);  // a SIGPIPE would end the test binary
    SUCCEED();
}

}  // namespace
}  // namespace tando
