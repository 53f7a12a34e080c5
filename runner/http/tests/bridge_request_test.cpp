/*
 * Tests parseRequest on text in memory, without a socket or a server. A table of small requests
 * fixes which ones are accepted, with many cases just on either side of a rule. Two further tests
 * look at what ends up in the Request, after a success and after a failure.
 */
#include "http_request.h"

#include <gtest/gtest.h>

namespace tando {
namespace {

// One header and the empty line, so that in the query cases only the target can cause a refusal.
const std::string kEnd = "Host: h\r\n\r\n";

TEST(BridgeParseRequest, AcceptsAndRejects) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The target's limit counts the leading '/': with 1023 letters it has 1024 bytes and passes,
    // with one more it is refused. A head that stops after a complete header line is accepted, so
    // the parser itself does not insist on the empty line. The case with a NUL is joined from
    // pieces because a string built from a plain literal would end at that byte.
    const Case cases[] = {
        {"minimal", "GET / HTTP/1.1\r\n\r\n", true},
        {"no line feed", "GET / HTTP/1.1", false},
        {"two words", "GET HTTP/1.1\r\n\r\n", false},
        {"extra words ignored", "GET / HTTP/1.1 extra\r\n\r\n", true},
        {"tabs split words", "GET\t/\tHTTP/1.1\r\n\r\n", true},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", false},
        {"lower-case version", "GET / http/1.1\r\n\r\n", false},
        {"target of 1024 bytes", "GET /" + std::string(1023, 'a') + " HTTP/1.1\r\n\r\n", true},
        {"target of 1025 bytes", "GET /" + std::string(1024, 'a') + " HTTP/1.1\r\n\r\n", false},
        {"query of two entries", "GET /?step=-5&fps=30.0 HTTP/1.1\r\n" + kEnd, true},
        {"empty query", "GET /? HTTP/1.1\r\n" + kEnd, true},
        {"trailing ampersand", "GET /?a=b& HTTP/1.1\r\n" + kEnd, true},
        {"repeated key", "GET /?id=camera-1&id=camera-2 HTTP/1.1\r\n" + kEnd, false},
        {"double ampersand", "GET /?a=b&&c=d HTTP/1.1\r\n" + kEnd, false},
        {"leading ampersand", "GET /?&a=b HTTP/1.1\r\n" + kEnd, false},
        {"empty value", "GET /?a= HTTP/1.1\r\n" + kEnd, false},
        {"empty key", "GET /?=b HTTP/1.1\r\n" + kEnd, false},
        {"no equals", "GET /?a HTTP/1.1\r\n" + kEnd, false},
        {"second equals", "GET /?a=b=c HTTP/1.1\r\n" + kEnd, false},
        {"percent", "GET /?a=b%20c HTTP/1.1\r\n" + kEnd, false},
        {"plus", "GET /?a=b+c HTTP/1.1\r\n" + kEnd, false},
        {"underscore", "GET /?a_b=c HTTP/1.1\r\n" + kEnd, false},
        {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", false},
        {"header without carriage return", "GET / HTTP/1.1\r\nHost: h\n\r\n", false},
        {"bare line feed as empty line", "GET / HTTP/1.1\r\nHost: h\r\n\n", false},
        {"headers end with the text", "GET / HTTP/1.1\r\nHost: h\r\n", true},
        {"text after the empty line ignored", "GET / HTTP/1.1\r\n\r\ngarbage", true},
        {"duplicate header", "GET / HTTP/1.1\r\nOrigin: a\r\nOrigin: a\r\n\r\n", false},
        {"duplicate header in other case", "GET / HTTP/1.1\r\nOrigin: a\r\norigin: b\r\n\r\n",
         false},
        {"content length 0", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true},
        {"content length 5", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", false},
        {"content length 00", "POST / HTTP/1.1\r\nContent-Length: 00\r\n\r\n", false},
        {"transfer encoding", "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", false},
        {"nul in header value", std::string("GET / HTTP/1.1\r\nX: a") + '\0' + "b\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        // A new Request for each case: the parser adds to the maps without clearing them, so a key
        // left from an earlier case would be refused as a repeat.
        Request request;
        EXPECT_EQ(parseRequest(c.text, request), c.accepted) << c.name;
    }
}

TEST(BridgeParseRequest, FillsMethodPathQueryAndHeaders) {
    Request request;
    // The method keeps its lower case, while header names are lowered. Of the blanks around a
    // value only leading spaces go: "X-Pad:  x" gives "x", but the tab and the trailing space of
    // X-Tab stay.
    ASSERT_TRUE(
        parseRequest("post /v1/control?id=camera-1&step=-5&fps=30.0 HTTP/1.1\r\n"
                     "HOST: 127.0.0.1:47831\r\nX-Pad:  x\r\nX-Tab:\tx \r\nX-Empty:\r\n\r\n",
                     request));
    EXPECT_EQ(request.method, "post");
    EXPECT_EQ(request.path, "/v1/control");
    const std::map<std::string, std::string> query = {
        {"id", "camera-1"}, {"step", "-5"}, {"fps", "30.0"}};
    EXPECT_EQ(request.query, query);
    const std::map<std::string, std::string> headers = {
        {"host", "127.0.0.1:47831"}, {"x-pad", "x"}, {"x-tab", "\tx "}, {"x-empty", ""}};
    EXPECT_EQ(request.headers, headers);
    // A header that was not sent reads as empty, just like x-empty, which was sent without a
    // value.
    EXPECT_EQ(request.header("origin"), "");
}

TEST(BridgeParseRequest, KeepsHeadersReadBeforeAFailure) {
    Request request;
    // The second Origin makes the parse fail, yet the first must still be readable, since the
    // response to a refused request depends on it.
    EXPECT_FALSE(parseRequest(
        "GET / HTTP/1.1\r\nOrigin: http://localhost:5173\r\nOrigin: x\r\n\r\n", request));
    EXPECT_EQ(request.header("origin"), "http://localhost:5173");
}

}  // namespace
}  // namespace tando
