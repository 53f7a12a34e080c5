/*
 * Tests how replies are framed and how the server treats a connection from its first byte to its
 * close. The framing test calls frameResponse directly and compares whole responses byte for byte.
 * The others go through a fixture that starts a real server on loopback and talks to it over a
 * plain socket, so reading, parsing, routing and time-outs are exercised together. Each request
 * needs a fresh connection, because the server closes it after one reply.
 */
#include "bridge_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bridge_documents.h"
#include "bridge_server.h"
#include "support/bridge_http_client.h"
#include "support/bridge_test_support.h"

namespace tando {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::kToken;

// The CORS headers in the exact order and spelling expected, since the tests compare or search for
// the block as one string.
const std::string kCors =
    "Access-Control-Allow-Origin: http://localhost:5173\r\nVary: Origin\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: X-Tando-Token\r\nAccess-Control-Max-Age: 600\r\n";
const std::string kFixed =
    "Content-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n";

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
    // An origin that is not allowed, or none, gets the same response without the CORS block. The
    // lengths count the body's bytes: {"error":"origin"} has 18.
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

// A server with short limits; the test plays the client over loopback.
class BridgeServeConnection : public ::testing::Test {
  protected:
    BridgeServeConnection() {
        // Port 0 lets the system pick a free port, which open() then asks the server for.
        EXPECT_TRUE(server.start(0));
        open();
    }
    ~BridgeServeConnection() override { ::close(fd); }

    // Replaces the current connection, so a test that loops over cases can call it before each
    // one.
    void open() {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = testing::connectTo(server.port());
        ASSERT_GE(fd, 0);
    }
    void send(const std::string& text) {
        ASSERT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    }
    std::string serve() { return testing::readAll(fd); }
    static std::string head(const std::string& extra = {}) {
        return "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1:47831\r\n"
               "Origin: http://localhost:5173\r\n" +
               extra;
    }
    static std::string statusLine(const std::string& response) {
        return response.substr(0, response.find("\r\n"));
    }

    FakeClock clock;
    // Declared before the server, which keeps a reference to it and still uses it in its
    // destructor; members are destroyed in reverse order.
    CameraBridge bridge{clock.function(), kToken};
    BridgeServer server{bridge, ConnectionLimits{20ms, 200ms}};
    int fd = -1;
};

TEST_F(BridgeServeConnection, AnswersAWholeRequest) {
    send(head() + "\r\n");
    EXPECT_EQ(serve(), "HTTP/1.1 200 OK\r\n" + kFixed + kCors + "Content-Length: " +
                           std::to_string(bridge.status().size()) + "\r\n\r\n" + bridge.status());
}

TEST_F(BridgeServeConnection, RequestSizeLimit) {
    for (const std::size_t size : {8192u, 8193u, 12000u}) {
        SCOPED_TRACE(size);
        open();
        // Padding brings the request to exactly size bytes: the start, the filler, and 4 bytes for
        // the two line ends. So 8192 is the largest request answered with 200, and 8193 is
        // refused.
        const std::string start = head("X-Pad: ");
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
    // Where the client keeps its side open, only the server's deadline can end the wait. Where it
    // closes its writing side, the server sees the end of the input, and the reply can still be
    // read.
    const Case cases[] = {
        {"silent client", "", false},
        {"head without empty line, still open", head(), false},
        {"head without empty line, closed", head(), true},
        {"too short", "\r\n\r", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        send(c.text);
        if (c.closeWrite) {
            ::shutdown(fd, SHUT_WR);
        }
        const std::string response = serve();
        EXPECT_EQ(statusLine(response), "HTTP/1.1 400 Error");
        EXPECT_TRUE(response.ends_with(R"({"error":"invalid"})"));
    }
}

TEST_F(BridgeServeConnection, RefusedRequestFromAnAllowedPageCarriesTheCorsBlock) {
    // head() already holds an Origin line, so this second one is a duplicate and parsing fails.
    // The first value stays in the request, which is how the refusal still gets its CORS block.
    send(head("Origin: http://localhost:5173\r\n\r\n"));
    const std::string response = serve();
    EXPECT_EQ(statusLine(response), "HTTP/1.1 400 Error");
    EXPECT_NE(response.find(kCors), std::string::npos);
}

TEST_F(BridgeServeConnection, PeerThatWentAwayRaisesNoSignal) {
    send(head() + "\r\n");
    ::close(fd);
    // Keeps the fixture's destructor from closing a descriptor number that may since have been
    // given to another socket.
    fd = -1;
    // A SIGPIPE would end the test binary; the server goes on serving.
    EXPECT_EQ(statusLine(testing::exchange(server.port(), head() + "\r\n")), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace tando
