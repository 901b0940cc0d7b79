// Pure parts of the client: back-off, trace texts, masking, proxy choice, body decoding.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "http/backoff.h"
#include "http/decode.h"
#include "http/dump.h"
#include "http/proxy.h"
#include "http/request.h"
#include "http/trace.h"
#include "support/gzip.h"

namespace vantor::http {
namespace {

using namespace std::chrono_literals;
using testing::Gzip;

// The wait is half of a doubling limit plus a random part below that half. The limit is 2s, 4s and
// then stays at 5s, so retry 3 waits from 2.5s up to just under 5s. Retry 70 makes sure that the
// doubling does not overflow 64 bits for large counts.
TEST(Backoff, StaysInsideTheJitterRangeOfEachRetry) {
  const struct {
    std::int64_t Retry;
    std::chrono::nanoseconds Low, High;  // [low, high)
  } cases[] = {{1, 1s, 2s}, {2, 2s, 4s}, {3, 2500ms, 5s}, {4, 2500ms, 5s}, {70, 2500ms, 5s}};
  for (const auto& c : cases) {
    std::int64_t bound_seen = 0;
    // The random source is passed in, so the test can force the extremes: 0 gives the low end, and
    // bound - 1, the largest value allowed, gives one nanosecond less than the high end.
    const auto lowest = Backoff(c.Retry, [&](std::int64_t bound) {
      bound_seen = bound;
      return 0;
    });
    const auto highest = Backoff(c.Retry, [](std::int64_t bound) { return bound - 1; });
    EXPECT_EQ(lowest, c.Low) << "retry " << c.Retry;
    EXPECT_EQ(highest, c.High - 1ns) << "retry " << c.Retry;
    // The jitter is drawn below the half, which is the lower end.
    EXPECT_EQ(bound_seen, c.Low.count()) << "retry " << c.Retry;
  }
}

// The phases add up to the total: 12 + 200 + 0 + 2500 + 788 = 3500 microseconds. Tests change
// single fields of this trace without adjusting the total.
Trace SampleTrace() {
  Trace trace;
  trace.Connected = true;
  trace.Total = 3500us;
  trace.DnsLookup = 12us;
  trace.TcpConnect = 200us;
  trace.TlsHandshake = 0ns;
  trace.FirstResponse = 2500us;
  trace.Response = 788us;
  trace.RemoteAddr = "127.0.0.1:8080";
  trace.LocalAddr = "127.0.0.1:50312";
  return trace;
}

TEST(Trace, RecordHasPaddedLabelsInOrder) {
  // Labels are padded to one width so that the colons line up, and durations take the unit that
  // suits them. A zero TLS time is still printed when the connection is new.
  EXPECT_EQ(TraceRecord(SampleTrace()),
            "TotalTime         : 3.5ms\n"
            "DNSLookupTime     : 12µs\n"
            "TCPConnectTime    : 200µs\n"
            "TLSHandshakeTime  : 0s\n"
            "FirstResponseTime : 2.5ms\n"
            "ResponseTime      : 788µs\n"
            "IsConnReused:     : false\n"
            "RemoteAddr        : 127.0.0.1:8080\n"
            "LocalAddr         : 127.0.0.1:50312");
  // A reused connection had no lookup, connect or handshake, so those three lines are left out,
  // although the sample still carries times for them.
  Trace reused = SampleTrace();
  reused.Reused = true;
  reused.RemoteAddr = "[::1]:443";
  EXPECT_EQ(TraceRecord(reused),
            "TotalTime         : 3.5ms\n"
            "FirstResponseTime : 2.5ms\n"
            "ResponseTime      : 788µs\n"
            "IsConnReused:     : true\n"
            "RemoteAddr        : [::1]:443\n"
            "LocalAddr         : 127.0.0.1:50312");
}

TEST(Trace, BlameNamesTheLargestPhase) {
  EXPECT_EQ(BlameLine(SampleTrace()),
            "the request total time is 3.5ms, and costs 2.5ms from connection ready to server "
            "respond first byte");
  // TCP connect now equals the first response time at 2.5ms. The earlier phase wins the tie.
  Trace tie = SampleTrace();
  tie.TcpConnect = 2500us;
  EXPECT_EQ(BlameLine(tie), "the request total time is 3.5ms, and costs 2.5ms on tcp connect");
  // The TLS time is zero already, so no phase has any time left. The total of 3.5ms alone blames
  // nothing.
  Trace idle = SampleTrace();
  idle.DnsLookup = idle.TcpConnect = idle.FirstResponse = idle.Response = 0ns;
  EXPECT_EQ(BlameLine(idle), "nothing to blame");
  Trace none;
  EXPECT_EQ(BlameLine(none), "trace is not enabled");
  EXPECT_EQ(TraceRecord(none), "trace is not enabled");
}

TEST(Trace, JoinsIpv6HostsInBrackets) {
  // A host with colons needs brackets, or its last group could not be told from the port. An empty
  // host with port 0, an address that is not known, gives an empty text.
  EXPECT_EQ(JoinHostPort("::1", 80), "[::1]:80");
  EXPECT_EQ(JoinHostPort("10.0.0.1", 443), "10.0.0.1:443");
  EXPECT_EQ(JoinHostPort("", 0), "");
}

// HTTP/2 status lines have no phrase; the status text takes the registered one.
TEST(ReasonPhrase, CoversTheRegisteredCodes) {
  // 299 and 599 have no registered phrase and must give an empty text, not the phrase of a
  // neighbouring code.
  const struct {
    int Code;
    const char* Phrase;
  } cases[] = {{103, "Early Hints"},
               {203, "Non-Authoritative Information"},
               {404, "Not Found"},
               {402, "Payment Required"},
               {418, "I'm a teapot"},
               {451, "Unavailable For Legal Reasons"},
               {507, "Insufficient Storage"},
               {511, "Network Authentication Required"},
               {299, ""},
               {599, ""}};
  for (const auto& c : cases) EXPECT_EQ(ReasonPhrase(c.Code), c.Phrase) << c.Code;
}

TEST(MaskSecrets, HidesCredentialsOnly) {
  // Header names match in any case, and the scheme word stays readable. X-Other keeps its value,
  // as the header name decides and not the word Bearer. The mask has eight stars whatever the
  // length of the secret, so it does not give that away.
  EXPECT_EQ(MaskSecrets("GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer s3cret\r\n"
                        "proxy-authorization: Basic dXNlcjpwdw==\r\nX-Other: Bearer x\r\n\r\n"),
            "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer ********\r\n"
            "proxy-authorization: Basic ********\r\nX-Other: Bearer x\r\n\r\n");
  // A value of one word has no scheme to keep, so all of it is masked.
  EXPECT_EQ(MaskSecrets("Authorization: token\r\n"), "Authorization: ********\r\n");
}

// A dump arrives in pieces; a character cut in two is judged whole, so that neither half of an
// escaped character slips through and a kept one is not broken up.
TEST(DumpText, JudgesCharactersCutBetweenPieces) {
  // Valid characters are judged by code point: controls and the bidirectional override are
  // escaped, the emoji and the euro sign stay. Bytes that form no character are judged singly, so
  // in these cases 0x82 and 0x9b, which lie in the C1 range, are escaped while 0xe2 and 0xff pass
  // unchanged.
  const struct {
    const char* Name;
    std::vector<std::string> Pieces;
    std::string Shown;  // all pieces and the rest, as written
  } cases[] = {
      {"controls shown, line ends kept",
       {"X-Evil: \x1b]0;PWNED\x07\x1b[2J\r\n", "\r\n"},
       "X-Evil: \\x1b]0;PWNED\\a\\x1b[2J\r\n\r\n"},
      {"bidirectional override cut after two bytes",
       {"a\xe2\x80",
        "\xae"
        "b"},
       "a\\u202eb"},
      {"C1 control cut after its lead byte", {"a\xc2", "\x9b", "2J"}, "a\\u009b2J"},
      {"kept character cut twice", {"\xf0\x9f", "\x98", "\x80!"}, "\U0001F600!"},
      {"euro sign cut", {"\xe2\x82", "\xac"}, "\u20ac"},
      {"unfinished character at the very end stays a stray byte", {"x\xe2\x82"}, "x\xe2\\x82"},
      {"stray byte among whole pieces", {"\xff", "\x9b"}, "\xff\\x9b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    DumpText dump;
    std::string written;
    // Shown holds back an unfinished character at the end of a piece. For the euro sign the first
    // call yields nothing, and the second yields all three bytes.
    for (const std::string& piece : c.Pieces) written += dump.Shown(piece);
    // Has to follow the last piece: it gives out the bytes still held back, which no later piece
    // can complete now.
    written += dump.Rest();
    EXPECT_EQ(written, c.Shown);
  }
}

TEST(ProxyFor, FollowsTheEnvironmentVariables) {
  using Vars = std::map<std::string, std::string>;
  const struct {
    Vars Env;
    const char* Scheme;
    const char* Host;
    long Port;
    // Empty means a direct connection.
    const char* Proxy;
  } cases[] = {
      {{{"HTTP_PROXY", "proxy:3128"}}, "http", "api.example", 80, "http://proxy:3128"},
      {{{"http_proxy", "http://low:1"}}, "http", "api.example", 80, "http://low:1"},
      {{{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}},
       "http",
       "a.example",
       80,
       "http://up:1"},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://low:1"}},
       "http",
       "a.example",
       80,
       "http://low:1"},
      {{{"HTTP_PROXY", "http://up:1"}}, "https", "a.example", 443, ""},
      {{{"HTTPS_PROXY", "http://tls:1"}}, "https", "a.example", 443, "http://tls:1"},
      {{{"https_proxy", "http://tls:1"}}, "https", "a.example", 443, "http://tls:1"},
      // CGI: upper-case HTTP_PROXY may come from a request header.
      {{{"HTTP_PROXY", "http://up:1"}, {"REQUEST_METHOD", "GET"}}, "http", "a.example", 80, ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http", "localhost", 80, ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http", "127.0.0.5", 80, ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http", "::1", 80, ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "http", "a.example", 80, ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.org, a.example"}},
       "http",
       "a.example",
       80,
       ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "example"}}, "http", "a.example", 80, ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", ".a.example"}},
       "http",
       "a.example",
       80,
       "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*.a.example"}}, "http", "b.a.example", 80, ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "a.example:8080"}},
       "http",
       "a.example",
       80,
       "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "a.example:8080"}},
       "http",
       "a.example",
       8080,
       ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "http", "10.1.2.3", 80, ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       "http",
       "11.1.2.3",
       80,
       "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "192.168.1.1"}}, "http", "192.168.1.1", 80, ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "xa.example"}},
       "http",
       "a.example",
       80,
       "http://p:1"},
  };
  for (const auto& c : cases) {
    // Replaces the process environment, so a proxy set on the machine that runs the tests does not
    // change the results.
    const EnvLookup lookup = [&](const std::string& name) -> std::optional<std::string> {
      const auto found = c.Env.find(name);
      // Unset and set to an empty text are kept apart here; it is up to ProxyFor to treat them
      // alike.
      if (found == c.Env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(ProxyFor(c.Scheme, c.Host, c.Port, lookup), c.Proxy)
        << c.Scheme << "://" << c.Host << ":" << c.Port;
  }
}

TEST(GzipDecoder, UndoesSeveralMembersFedInPieces) {
  // Concatenated gzip members are one valid stream, so the decoder has to start again after the
  // first trailer instead of stopping there.
  const std::string packed = Gzip("hello, ") + Gzip("world");
  GzipDecoder decoder;
  std::string out;
  // A gzip header has at least ten bytes, so steps of five split it, and a step may also hold the
  // end of one member and the start of the next. Feed appends to out, which gathers the text over
  // all the steps.
  for (std::size_t i = 0; i < packed.size(); i += 5) {
    ASSERT_FALSE(decoder.Feed(std::string_view(packed).substr(i, 5), out));
  }
  EXPECT_FALSE(decoder.Finish());
  EXPECT_EQ(out, "hello, world");
}

TEST(GzipDecoder, ReportsCorruptAndTruncatedStreams) {
  std::string out;
  GzipDecoder corrupt;
  // The data lacks the gzip signature, so the very first Feed reports it.
  EXPECT_TRUE(corrupt.Feed("not gzip at all", out));
  GzipDecoder truncated;
  const std::string packed = Gzip("some text that is long enough");
  // Half a stream is no error yet, since more bytes could follow. Only Finish knows that the input
  // is over, which is why callers must check it as well.
  EXPECT_FALSE(truncated.Feed(std::string_view(packed).substr(0, packed.size() / 2), out));
  EXPECT_EQ(truncated.Finish().message(), "unexpected EOF");
  // A body without a single byte counts as complete, not as cut off.
  GzipDecoder empty;
  EXPECT_FALSE(empty.Finish());
}

TEST(DeclaredCharset, ReadsMarkThenHeaderThenMeta) {
  // An empty result means that nothing is converted: the text is UTF-8 already, the set is
  // unknown, or the type is not text. Latin-1 labels give WINDOWS-1252. A byte order mark beats
  // the header, so a UTF-8 mark cancels a declared iso-8859-2, and an image gets no set even if
  // its bytes look like a meta tag.
  const struct {
    const char* Type;
    // A std::string, so that a head can contain a NUL; the last case passes its length, 23,
    // because a plain literal would end at the NUL.
    std::string Head;
    const char* Charset;
  } cases[] = {
      {"text/plain; charset=ISO-8859-1", "abc", "WINDOWS-1252"},
      {"text/plain; charset=\"latin1\"", "abc", "WINDOWS-1252"},
      {"application/json; charset=utf-8", "{}", ""},
      {"application/json", "{}", ""},
      {"text/html; charset=koi8-r", "abc", "koi8-r"},
      {"text/plain; charset=no-such-set", "abc", ""},
      {"text/plain; charset=iso-8859-2",
       "\xEF\xBB\xBF"
       "abc",
       ""},  // the mark wins
      {"text/plain; charset=iso-8859-2",
       "\xFF\xFE"
       "a\0",
       "UTF-16LE"},
      {"text/html", "<html><head><META CHARSET='iso-8859-15'>", "iso-8859-15"},
      {"text/html",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">",
       "windows-1251"},
      {"application/octet-stream; charset=iso-8859-1", "abc", ""},  // not text
      {"image/png", "<meta charset=latin1>", ""},
      // A label with a NUL in it names no set, not the set of its first part.
      {"text/html", std::string("<meta charset=koi8-r\0x>", 23), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DeclaredCharset(c.Type, c.Head), c.Charset) << c.Type;
}

TEST(CharsetDecoder, ConvertsAcrossChunksAndReplacesBadBytes) {
  // "Größe" in UTF-16LE after its mark, split inside a code unit.
  const std::string utf16(
      "\xFF\xFE"
      "G\0r\0\xF6\0\xDF\0"
      "e\0",
      12);
  // The type names no charset, so the mark at the start of the data has to decide.
  CharsetDecoder decoder("text/plain");
  std::string out;
  // Steps of three cut the two-byte units: the first holds the mark and the low byte of "G", whose
  // high byte comes with the second. The decoder must carry that odd byte over.
  for (std::size_t i = 0; i < utf16.size(); i += 3) decoder.Feed(utf16.substr(i, 3), out);
  decoder.Finish(out);
  EXPECT_EQ(out, "Größe");

  CharsetDecoder sjis("text/plain; charset=shift_jis");
  std::string japanese;
  sjis.Feed("\x93\xfa\x96\x7b\x82", japanese);  // the last byte starts a sequence that never ends
  // 0x82 still waits for its second byte; Finish turns it into one replacement character, U+FFFD,
  // instead of dropping it.
  sjis.Finish(japanese);
  EXPECT_EQ(japanese, "日本\xEF\xBF\xBD");

  // Code points past U+10FFFF that the source set lets through are not written as they are.
  CharsetDecoder ucs4("text/plain; charset=ucs-4");
  std::string wide;
  // Three big-endian units of four bytes: "A", 0x7FFFFFFF and "B". The length is given because of
  // the NULs.
  ucs4.Feed(std::string("\0\0\0A\x7F\xFF\xFF\xFF\0\0\0B", 12), wide);
  ucs4.Finish(wide);
  // Checks both ends only, so the number of replacement characters between "A" and "B" is left
  // open.
  EXPECT_TRUE(wide.starts_with("A\xEF\xBF\xBD") && wide.ends_with("\xEF\xBF\xBD"
                                                                  "B"))
      << wide;
  // These bytes would begin the old five- and six-byte forms, which are not valid UTF-8;
  // 0x7FFFFFFF written that way starts with 0xFD.
  EXPECT_EQ(wide.find_first_of("\xF8\xFC\xFD"), std::string::npos) << wide;

  // With no charset to convert from, the bytes must come out unchanged and complete once Finish
  // has run.
  CharsetDecoder plain("application/json");
  std::string same;
  plain.Feed(std::string(3000, 'x'), same);
  plain.Finish(same);
  EXPECT_EQ(same, std::string(3000, 'x'));
}

}  // namespace
}  // namespace vantor::http
