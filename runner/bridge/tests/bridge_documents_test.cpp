/*
 * Pins down the exact text of the JSON documents: quoted strings, one exposure, an error and the
 * full status. The pieces are tested alone first; the status tests then take cameras from a real
 * bridge and compare the whole answer, including key order and the absence of spaces. A change in
 * formatting therefore fails here even if the JSON stays valid.
 */
#include "bridge_documents.h"

#include <gtest/gtest.h>

#include "support/bridge_test_support.h"

namespace tando {
namespace {

using testing::kSteps;
using testing::kToken;

TEST(BridgeQuote, EscapesQuotesAndBackslashesAndDropsUnprintableBytes) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    // The literal with \xC3 is split before the e, which would otherwise be read as another hex
    // digit. The case with an embedded null passes its length, 6, because the string would
    // otherwise end after x.
    const Case cases[] = {
        {"", R"("")"},
        {"camera-1", R"("camera-1")"},
        {"a\"b\\c\td\xC3"
         "e",
         R"("a\"b\\cde")"},
        {std::string("x\0y\x7F\x1Fz", 6), R"("xyz")"},
        {" ~", R"(" ~")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote(c.text), c.quoted) << c.text;
    }
}

// A default exposure is written in full, with automatic mode on and eleven zero steps, so readers
// find the same keys before and after the first device request.
TEST(BridgeExposureDocument, NeverAppliedExposure) {
    EXPECT_EQ(exposureJSON(Exposure{}), R"({"available":false,"auto":true,"step":0,"seconds":0,)"
                                        R"("steps":[0,0,0,0,0,0,0,0,0,0,0]})");
}

TEST(BridgeExposureDocument, ManualStepWithScale) {
    Exposure exposure{true, false, 2, 0.0233, kSteps};
    EXPECT_EQ(exposureJSON(exposure),
              R"({"available":true,"auto":false,"step":2,"seconds":0.0233,"steps":[0.0001,)"
              R"(0.0034,0.0067,0.01,0.0133,0.0167,0.02,0.0233,0.0266,0.0299,0.0333]})");
}

// Trailing zeros are dropped and large or small values switch to an exponent. 12345678901 has
// eleven digits, so the last is rounded away and the zero before it disappears, leaving
// 1.23456789e+10.
TEST(BridgeExposureDocument, NumbersUseTenSignificantDigits) {
    struct Case {
        std::int32_t step;
        double seconds;
        std::string fragment;
    };
    const Case cases[] = {
        {-5, 0.00005, R"("step":-5,"seconds":5e-05,)"},
        {0, 0.04, R"("step":0,"seconds":0.04,)"},
        {5, 1.0, R"("step":5,"seconds":1,)"},
        {0, 1.0 / 30.0, R"("seconds":0.03333333333,)"},
        {0, 12345678901.0, R"("seconds":1.23456789e+10,)"},
    };
    for (const auto& c : cases) {
        Exposure exposure;
        exposure.step = c.step;
        exposure.seconds = c.seconds;
        EXPECT_NE(exposureJSON(exposure).find(c.fragment), std::string::npos)
            << exposureJSON(exposure);
    }
}

TEST(BridgeErrorDocument, IsOneKeyObject) {
    const Reply reply = errorReply(409, "inUse");
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, R"({"error":"inUse"})");
}

class BridgeStatusDocument : public ::testing::Test {
  protected:
    CameraBridge bridge{std::chrono::steady_clock::now, kToken};
    // The part of the document that comes before the first camera; tests append the camera list
    // and the closing brackets.
    const std::string head = R"({"protocol":1,"exposureScale":"linear-v1","version":"1.1.5",)"
                             R"("token":")" +
                             kToken + R"(","cameras":[)";
};

TEST_F(BridgeStatusDocument, EmptyRegistry) {
    EXPECT_EQ(bridge.status(), head + "]}");
}

// Ids are written as decimal numbers: 0x2B16 is 11030 and 0x6689 is 26249. The second exposure is
// set directly on the record that add() returned, which is the one status() reads.
TEST_F(BridgeStatusDocument, TwoCamerasInIdOrder) {
    bridge.add(0x2B16, 0x6689, "configured", {});
    auto ir = bridge.add(0x16D0, 0x14CF, "configuring", {});
    ir->exposure = Exposure{true, false, -5, 0.0001, kSteps};
    EXPECT_EQ(bridge.status(),
              head + R"({"id":"camera-1","vid":11030,"pid":26249,"type":"full_spectrum",)"
                     R"("state":"configured","exposure":{"available":false,"auto":true,"step":0,)"
                     R"("seconds":0,"steps":[0,0,0,0,0,0,0,0,0,0,0]}},)"
                     R"({"id":"camera-2","vid":5840,"pid":5327,"type":"ir","state":"configuring",)"
                     R"("exposure":{"available":true,"auto":false,"step":-5,"seconds":0.0001,)"
                     R"("steps":[0.0001,0.0034,0.0067,0.01,0.0133,0.0167,0.02,0.0233,0.0266,)"
                     R"(0.0299,0.0333]}}]})");
}

TEST_F(BridgeStatusDocument, IdsSortBytewise) {
    // Eleven cameras are the fewest that produce both camera-10 and camera-11, the ids that sort
    // ahead of camera-2.
    for (int i = 0; i < 11; ++i) {
        bridge.add(0x0C45, 0x636D, "configured", {});
    }
    const std::string document = bridge.status();
    const auto at = [&](const char* id) { return document.find(id); };
    // The quotes belong to the search text, so looking for camera-1 cannot stop at camera-10.
    EXPECT_LT(at(R"("camera-1")"), at(R"("camera-10")"));
    EXPECT_LT(at(R"("camera-10")"), at(R"("camera-11")"));
    EXPECT_LT(at(R"("camera-11")"), at(R"("camera-2")"));
    EXPECT_EQ(document.find(' '), std::string::npos);
    EXPECT_EQ(document.find(",]"), std::string::npos);
}

}  // namespace
}  // namespace tando
