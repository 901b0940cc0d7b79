// Answer judgement: the status first, the JSON envelope second.
#include "api/response.h"

#include <gtest/gtest.h>

#include "support/client_fixture.h"

namespace vantor::api {
namespace {

// Sets just the status and the body; the other fields, Timing among them, keep their defaults, and
// the debug test below relies on that for its first expected output.
http::Answer MakeAnswer(int code, std::string status, std::string body) {
  http::Answer answer;
  answer.StatusCode = code;
  answer.Status = std::move(status);
  answer.Body = base::ByteBuffer(body);
  return answer;
}

using Judgement = http::ClientTest;

// The boundaries are pinned from both sides: 200 to 299 let the envelope decide, while 199 and 300
// fail even with "success":true. A failing status wraps the message, so 503 with "busy" gives "bad
// response: 503 Service Unavailable (busy)". The "Unknown error" fallback belongs to 2xx alone: an
// empty body gives it at 200, but empty parentheses at 302.
TEST_F(Judgement, FollowsStatusThenEnvelope) {
  const struct {
    int Code;
    const char* Status;
    const char* Body;
    std::optional<std::string> Error;  // nullopt: success
  } cases[] = {
      {200, "200 OK", R"({"success":true})", std::nullopt},
      {201, "201 Created", R"({"success":true,"message":"made"})", std::nullopt},
      {200, "200 OK", R"({"success":false,"message":"m"})", "m"},
      {200, "200 OK", R"({"success":false})", "Unknown error"},
      {200, "200 OK", "", "Unknown error"},
      {200, "200 OK", "hello", "hello"},
      {200, "200 OK", "null", "Unknown error"},
      {200, "200 OK", "[1,2]", "[1,2]"},
      {200, "200 OK", R"({"SUCCESS":true})", std::nullopt},  // keys match without case
      {200, "200 OK", R"({"Message":"a","message":"b"})", "b"},
      // A wrong type: what was decoded stays, the message becomes the whole body.
      {200, "200 OK", R"({"success":true,"code":"x"})", std::nullopt},
      {200, "200 OK", R"({"message":"m","success":"yes"})", R"({"message":"m","success":"yes"})"},
      {200, "200 OK", R"({"code":1.5})", R"({"code":1.5})"},
      // Broken syntax anywhere, ignored members too, makes the body no envelope at all.
      {200, "200 OK", R"({"success":true,"x":[1 2]})", R"({"success":true,"x":[1 2]})"},
      // Members are read in order: a later one of the wrong type does not undo an earlier one.
      {200, "200 OK", R"({"success":true,"success":"x"})", std::nullopt},
      {299, "299 Whatever", R"({"message":"edge"})", "edge"},
      {404, "404 Not Found", "not found", "bad response: 404 Not Found (not found)"},
      {404, "404 Not Found", R"({"message":"m"})", "bad response: 404 Not Found (m)"},
      {500, "500 Internal Server Error", R"({"success":true,"message":""})",
       "bad response: 500 Internal Server Error ()"},
      {503, "503 Service Unavailable", R"({"success":true,"message":"busy"})",
       "bad response: 503 Service Unavailable (busy)"},
      {302, "302 Found", "", "bad response: 302 Found ()"},
      {199, "199 Odd", R"({"success":true})", "bad response: 199 Odd ()"},
      {300, "300 Multiple Choices", R"({"success":true})", "bad response: 300 Multiple Choices ()"},
  };
  for (const auto& c : cases) {
    // No server runs in this test: the answer is passed in ready-made, and the URL just fills the
    // configuration.
    const Error err = HandleResponse(Config("http://x"), MakeAnswer(c.Code, c.Status, c.Body));
    // Tests whether a message is expected at all, not what it says. The checks below are EXPECT,
    // so one failing row does not hide the rows after it.
    if (c.Error) {
      EXPECT_TRUE(err) << c.Code << " " << c.Body;
      EXPECT_EQ(err.message(), *c.Error) << c.Code << " " << c.Body;
    } else {
      EXPECT_FALSE(err) << c.Code << " " << c.Body << ": " << err.message();
    }
  }
  // The output gathers over the whole loop, so this one check covers every row.
  EXPECT_EQ(out_.str(), "") << "nothing printed outside debug mode";
}

TEST_F(Judgement, DecodingKeepsWhatWasFilledBeforeAMismatch) {
  // The mismatch comes last on purpose: code and success are already stored when the number 3
  // arrives for message, so the result carries both an error and the values 7 and true.
  const records::ReadResult mismatch =
      records::ReadAnswer(R"({"code":7,"success":true,"message":3})", nullptr);
  EXPECT_TRUE(mismatch.EnvelopeError);
  EXPECT_EQ(mismatch.Envelope.Code, 7);
  EXPECT_TRUE(mismatch.Envelope.Success);
  // This is 2^64 - 1, a well-formed integer too large for the field. It must count as a mismatch
  // and leave Code at 0, not wrapped to -1 or cut to a maximum.
  const records::ReadResult big = records::ReadAnswer(R"({"code":18446744073709551615})", nullptr);
  EXPECT_TRUE(big.EnvelopeError);
  EXPECT_EQ(big.Envelope.Code, 0);
}

TEST_F(Judgement, DebugModePrintsBlameAndTrace) {
  http::Answer answer = MakeAnswer(200, "200 OK", R"({"success":true})");
  // The third argument turns debug on. The judgement itself stays the same, so a successful
  // envelope still returns no error.
  ASSERT_FALSE(HandleResponse(Config("http://x", 0, true), answer));
  // The blame and the trace each report the absent timing, one on either side of the dashes.
  EXPECT_EQ(out_.str(), "trace is not enabled\n----------\ntrace is not enabled\n");

  // Empties the captured output, since the comparison below is against the second call's text
  // alone.
  out_.str("");
  answer.Timing.Connected = true;
  // Total and Response are equal, so the whole 2ms falls to the response phase, and that is the
  // phase the blame line names.
  answer.Timing.Total = std::chrono::milliseconds(2);
  answer.Timing.Response = std::chrono::milliseconds(2);
  answer.Timing.RemoteAddr = "127.0.0.1:1";
  answer.Timing.LocalAddr = "127.0.0.1:2";
  ASSERT_FALSE(HandleResponse(Config("http://x", 0, true), answer));
  // Phases left unset are still listed, as 0s, and the reuse flag as false. The match is exact, so
  // a changed label or padding fails here.
  EXPECT_EQ(
      out_.str(),
      "the request total time is 2ms, and costs 2ms from server respond first byte to request "
      "completion\n"
      "----------\n"
      "TotalTime         : 2ms\n"
      "DNSLookupTime     : 0s\n"
      "TCPConnectTime    : 0s\n"
      "TLSHandshakeTime  : 0s\n"
      "FirstResponseTime : 0s\n"
      "ResponseTime      : 2ms\n"
      "IsConnReused:     : false\n"
      "RemoteAddr        : 127.0.0.1:1\n"
      "LocalAddr         : 127.0.0.1:2\n");
}

}  // namespace
}  // namespace vantor::api
