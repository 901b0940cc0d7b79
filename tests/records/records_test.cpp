/*
 * Checks the JSON writer and the answer reader against exact texts. Records are encoded and
 * compared with the expected bytes; bodies are decoded and compared field by field or by their
 * error message. DecodeResponse gives a whole Response or an error, while ReadAnswer, used by the
 * later tests, keeps the errors of the envelope and of the records apart and reports records to a
 * sink as it passes over the body. Writer and reader meet in the round trip, so a change of key
 * order or of a time's form must be made on both sides.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/answer_reader.h"
#include "records/json_writer.h"
#include "records/types.h"
#include "records/zone.h"

namespace vantor::records {
namespace {

using testing::ScopedZone;

// --- Writing ---------------------------------------------------------------------------------

TEST(RecordWriting, FreshRecordsHaveEveryKeyInFieldOrder) {
  // An unset time is year 1, or -62135596800 seconds. The expected number is that time in
  // nanoseconds wrapped to 64 bits: -62135596800000000000 + 3 * 2^64 = -6795364578871345152, shown
  // in seconds. The two record types order their keys differently: a form has `description` before
  // `uploaded`, an upload has it after `context`.
  Form form;
  form.Expire = "1d";
  EXPECT_EQ(*EncodeForm(form),
            R"({"type":0,"id":"","expire":"1d","description":"","uploaded":-6795364578.8713455,)"
            R"("context":"","url":"","notify":""})");
  EXPECT_EQ(*EncodeUpload(Upload{}),
            R"({"type":0,"id":"","expire":"","file":"","members":null,)"
            R"("uploaded":-6795364578.8713455,"context":"","description":"","url":""})");
}

TEST(RecordWriting, FilledUploadAndResponse) {
  Upload u;
  u.Type = -7;
  u.Id = "abc";
  u.Members = std::vector<std::string>{"x", "y<"};
  u.Created = Timestamp::FromUnix(1696168043, 500000000, Timestamp::ZoneKind::Utc);
  u.Url = "https://h/a?b=1&c=2";
  EXPECT_EQ(*EncodeUpload(u),
            R"({"type":-7,"id":"abc","expire":"","file":"","members":["x","y\u003c"],)"
            R"("uploaded":1696168043.5,"context":"","description":"",)"
            R"("url":"https://h/a?b=1\u0026c=2"})");

  Upload empty;
  // emplace() makes a list that is present but empty, written as []; an unset one is written as
  // null.
  empty.Members.emplace();
  EXPECT_NE(EncodeUpload(empty)->find(R"("members":[],)"), std::string::npos);

  Response r;
  // A null pointer in the list is written as null and keeps its place, and the empty `Forms` is
  // written as null rather than [].
  r.Uploads = {std::make_shared<Upload>(), nullptr};
  r.Success = true;
  r.Message = "ok";
  r.Code = 200;
  EXPECT_EQ(*EncodeResponse(r),
            R"({"uploads":[)" + *EncodeUpload(Upload{}) +
                R"(,null],"forms":null,"success":true,"message":"ok","code":200})");
}

TEST(RecordWriting, EncodingFailsWhenTheTimeCannotBeWritten) {
  Form form;
  form.Created = Timestamp::FromUnix(253402300800, 0, Timestamp::ZoneKind::Utc);  // year 10000
  // Reading null keeps the value but switches the time to its RFC 3339 form, whose years have four
  // digits. That form is what makes the year 10000 impossible to write.
  ASSERT_FALSE(form.Created.UnmarshalJSON("null"));
  const auto encoded = EncodeForm(form);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().message(),
            "cannot write the time as RFC 3339: year 10000 is outside 0 to 9999");
}

// Both are std::string and not char pointers, because one of the texts holds a NUL.
struct EscapeCase {
  std::string Text;
  std::string Written;
};

TEST(RecordWriting, EscapesTexts) {
  const std::vector<EscapeCase> cases = {
      {"plain text / 100%", R"("plain text / 100%")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"h\u00e9 \u20ac \U0001F600 \ufffd", "\"h\u00e9 \u20ac \U0001F600 \ufffd\""},  // valid: as is
      {"\xff", R"("\ufffd")"},
      {"a\xe2\x82", R"("a\ufffd\ufffd")"},                    // cut-off sequence: each byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\x80x", R"("\ufffdx")"},                              // stray continuation byte
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.Text);
    EXPECT_EQ(out, c.Written) << c.Written;
  }
}

// --- Reading ---------------------------------------------------------------------------------

Upload decodeOneUpload(const std::string& member) {
  // An empty `member` gives {"uploads":[{}]}, a record with nothing set.
  auto r = DecodeResponse(R"({"uploads":[{)" + member + "}]}");
  EXPECT_TRUE(r) << member << ": " << r.error().message();
  // ASSERT macros need a void function, so after a failure the helper returns an empty Upload by
  // hand; without this check it would dereference a missing result.
  if (!r || r->Uploads.size() != 1 || !r->Uploads[0]) {
    ADD_FAILURE() << member;
    return {};
  }
  return *r->Uploads[0];
}

TEST(RecordReading, KeysMatchExactlyOrIgnoringCase) {
  ScopedZone zone("UTC");
  const Upload u = decodeOneUpload(
      R"("TYPE":3,"Id":"i","eXpIrE":"1d","file":"f","Members":["m"],"UPLOADED":1696160843,)"
      R"("Context":"c","DESCRIPTION":"d","URL":"u")");
  EXPECT_EQ(u.Type, 3);
  EXPECT_EQ(u.Id, "i");
  EXPECT_EQ(u.Expire, "1d");
  EXPECT_EQ(u.File, "f");
  EXPECT_EQ(u.Members, std::vector<std::string>{"m"});
  EXPECT_EQ(u.Created.Unix(), 1696160843);
  EXPECT_EQ(u.Context, "c");
  EXPECT_EQ(u.Description, "d");
  EXPECT_EQ(u.Url, "u");

  // The long s folds to s; other non-ASCII letters match nothing.
  auto r = DecodeResponse(R"({"\u017fuccess":true,"m\u00e9ssage":"x","mess\u0430ge":"y"})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Success);
  // Both lookalike keys, one with an accented e and one with a Cyrillic letter, were skipped as
  // unknown, so the message stays empty.
  EXPECT_EQ(r->Message, "");
}

TEST(RecordReading, UnknownMembersAreIgnoredHoweverNested) {
  const Upload u = decodeOneUpload(
      R"("extra":{"id":"no","uploads":[1,{"x":[[]]}]},"id":"yes","more":[null,"\"",{}],)"
      R"("uploaded":"2023-10-01T11:47:23Z")");
  // The `id` and `uploads` inside `extra` sit deeper and must not reach the record.
  EXPECT_EQ(u.Id, "yes");
  EXPECT_TRUE(u.Created.IsRfc3339());
  EXPECT_EQ(u.Created.Unix(), 1696160843);
}

TEST(RecordReading, MissingMembersLeaveZeroValues) {
  const Upload u = decodeOneUpload("");
  EXPECT_EQ(u.Type, 0);
  EXPECT_EQ(u.Id, "");
  EXPECT_FALSE(u.Members.has_value());
  // Midnight of 1 January of year 1, UTC, the value of a time that was not given.
  EXPECT_EQ(u.Created.Unix(), -62135596800);
  EXPECT_FALSE(u.Created.IsRfc3339());
  EXPECT_EQ(*EncodeUpload(u), *EncodeUpload(Upload{}));

  auto r = DecodeResponse(R"({"success":true,"message":"m","code":201})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Uploads.empty());
  EXPECT_TRUE(r->Forms.empty());
  EXPECT_TRUE(r->Success);
  EXPECT_EQ(r->Message, "m");
  EXPECT_EQ(r->Code, 201);
}

TEST(RecordReading, NullRules) {
  // null leaves a field unchanged (seen through a repeated member).
  const Upload u = decodeOneUpload(
      R"("id":"a","id":null,"type":4,"type":null,"members":["x",null],"uploaded":null)");
  EXPECT_EQ(u.Id, "a");
  EXPECT_EQ(u.Type, 4);
  // A null element becomes an empty string here, whereas a null in `forms` becomes a null pointer;
  // either way the list keeps its length.
  EXPECT_EQ(u.Members, (std::vector<std::string>{"x", ""}));
  // null keeps the year 1 value but changes the form: the time now counts as RFC 3339 and is
  // written as text, unlike that of a missing `uploaded`.
  EXPECT_TRUE(u.Created.IsRfc3339());
  EXPECT_EQ(u.Created.Unix(), -62135596800);
  EXPECT_EQ(*u.Created.MarshalJSON(), R"("0001-01-01T00:00:00Z")");

  // `members` behaves differently from `id` and `type`: a null after a value clears it to unset.
  EXPECT_FALSE(decodeOneUpload(R"("members":["x"],"members":null)").Members.has_value());

  auto r = DecodeResponse(
      R"({"uploads":null,"forms":[null,{"notify":"n"},null],"success":true,"success":null})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Uploads.empty());
  ASSERT_EQ(r->Forms.size(), 3u);
  EXPECT_EQ(r->Forms[0], nullptr);
  ASSERT_NE(r->Forms[1], nullptr);
  EXPECT_EQ(r->Forms[1]->Notify, "n");
  EXPECT_EQ(r->Forms[2], nullptr);
  EXPECT_TRUE(r->Success);

  auto top = DecodeResponse(" null ");
  ASSERT_TRUE(top);
  EXPECT_TRUE(top->Uploads.empty());
}

TEST(RecordReading, IntegerLimits) {
  // A valid number of any size is accepted where nothing reads it.
  for (const char* body : {R"({"id":1e400,"x":[-1e-400,123456789012345678901234567890]})",
                           R"({"uploads":[{"big":1e99999}]})"}) {
    EXPECT_TRUE(DecodeResponse(body)) << body;
  }
  // The two ends of the signed 64-bit range, -2^63 and 2^63 - 1, must read exactly; one further in
  // either direction is refused in the next test.
  auto r = DecodeResponse(R"({"code":-9223372036854775808})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Code, std::numeric_limits<std::int64_t>::min());
  r = DecodeResponse(R"({"code":9223372036854775807})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Code, std::numeric_limits<std::int64_t>::max());
  r = DecodeResponse(R"({"code":-0})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Code, 0);
}

struct FailCase {
  std::string Body;
  std::string Message;  // empty: only that it fails
};

TEST(RecordReading, WrongTypesFailTheWholeDecoding) {
  // Messages about a wrong type begin with the path of the value, with indexes from 0: in
  // [{},{"id":5}] it is uploads[1].id. The spelling of a number decides, not its value: 1.0 and
  // 1e2 are whole but refused as integers. The `uploaded` messages quote the raw JSON text, spaces
  // and escapes included.
  const std::vector<FailCase> cases = {
      {R"({"code":"1"})", "code: expected an integer, got a string"},
      {R"({"code":1.5})", "code: expected an integer, got the number 1.5"},
      {R"({"code":1.0})", "code: expected an integer, got the number 1.0"},
      {R"({"code":1e2})", "code: expected an integer, got the number 1e2"},
      {R"({"code":9223372036854775808})",
       "code: the number 9223372036854775808 is out of the 64-bit integer range"},
      {R"({"code":-9223372036854775809})",
       "code: the number -9223372036854775809 is out of the 64-bit integer range"},
      {R"({"code":true})", "code: expected an integer, got a boolean"},
      {R"({"success":1})", "success: expected true or false, got a number"},
      {R"({"success":"true"})", "success: expected true or false, got a string"},
      {R"({"message":5})", "message: expected a string, got a number"},
      {R"({"message":{}})", "message: expected a string, got an object"},
      {R"({"uploads":{}})", "uploads: expected an array, got an object"},
      {R"({"uploads":"x"})", "uploads: expected an array, got a string"},
      {R"({"uploads":[{}, 1]})", "uploads[1]: expected an object, got a number"},
      {R"({"uploads":[{},{"id":5}]})", "uploads[1].id: expected a string, got a number"},
      {R"({"uploads":[{"members":"x"}]})", "uploads[0].members: expected an array, got a string"},
      {R"({"uploads":[{"members":["a",1]}]})",
       "uploads[0].members[1]: expected a string, got a number"},
      {R"({"uploads":[{"type":0.5}]})", "uploads[0].type: expected an integer, got the number 0.5"},
      {R"({"forms":[{"notify":true}]})", "forms[0].notify: expected a string, got a boolean"},
      {R"({"forms":[[]]})", "forms[0]: expected an object, got an array"},
      // The time reader has the last word on `uploaded`.
      {R"({"uploads":[{"uploaded":"1696160843"}]})",
       R"(uploads[0].uploaded: cannot read "1696160843" as a number of seconds)"},
      {R"({"uploads":[{"uploaded":true}]})",
       "uploads[0].uploaded: cannot read true as a number of seconds"},
      {R"({"forms":[{"uploaded":{"a":[1,{}]}}]})",
       R"(forms[0].uploaded: cannot read {"a":[1,{}]} as a number of seconds)"},
      {R"({"forms":[{"uploaded":[ ]}]})",
       "forms[0].uploaded: cannot read [ ] as a number of seconds"},
      // The raw text, escapes and all: the escaped Z is no Z, the quotes are found correctly.
      {R"({"uploads":[{"uploaded":"2023-10-01T11:47:23\u005a"}]})",
       R"(uploads[0].uploaded: cannot read "2023-10-01T11:47:23\u005a" as a number of seconds)"},
      {R"({"x":"\"","uploads":[{"uploaded":"a\\\"b\\"}]})",
       R"(uploads[0].uploaded: cannot read "a\\\"b\\" as a number of seconds)"},
      {R"({"uploads":[{"uploaded":1e400}]})",
       "uploads[0].uploaded: number of seconds 1e400 is out of range"},
      {R"({"code":-1e400})", "code: the number -1e400 is out of the 64-bit integer range"},
      // The whole body.
      {"[]", "body: expected an object, got an array"},
      {R"("x")", "body: expected an object, got a string"},
      {"3", "body: expected an object, got a number"},
      // Malformed JSON: the parser's own message.
      {"", ""},
      {"{", ""},
      {R"({"code":1,})", ""},
      {R"({"code":1} x)", ""},
      {R"({"uploads":[{"uploaded":1696160843}])", ""},
  };
  for (const auto& c : cases) {
    auto r = DecodeResponse(c.Body);
    ASSERT_FALSE(r) << c.Body;
    if (!c.Message.empty()) {
      EXPECT_EQ(r.error().message(), c.Message) << c.Body;
    } else {
      EXPECT_FALSE(r.error().message().empty()) << c.Body;
    }
  }
}

TEST(RecordReading, DeepNestingNeitherCrashesNorFailsWhereIgnored) {
  // Deep enough that a reader with a stack frame for each level would risk running out of stack.
  constexpr std::size_t kDepth = 100000;
  const std::string open(kDepth, '[');
  const std::string close(kDepth, ']');

  auto ignored = DecodeResponse(R"({"deep":)" + open + close + R"(,"code":7})");
  ASSERT_TRUE(ignored) << ignored.error().message();
  EXPECT_EQ(ignored->Code, 7);

  // The three failures differ in cause: the body is no object, the time is no number of seconds,
  // and the brackets are left open.
  EXPECT_FALSE(DecodeResponse(open + close));
  EXPECT_FALSE(DecodeResponse(R"({"uploads":[{"uploaded":)" + open + close + "}]}"));
  EXPECT_FALSE(DecodeResponse(R"({"deep":)" + open));

  std::string objects;
  for (std::size_t i = 0; i < kDepth; ++i) objects += R"({"a":)";
  objects += "1";
  objects += std::string(kDepth, '}');
  EXPECT_TRUE(DecodeResponse(R"({"x":)" + objects + "}"));
}

TEST(RecordReading, RoundTripKeepsEachTimeInItsForm) {
  ScopedZone zone("Europe/Berlin");
  // The texts are in the writer's key order and without spaces, because the encoded records are
  // compared with them byte for byte. One upload's time is text with an offset and the other's a
  // number, and each must come back in the same form.
  const std::string upload1 =
      R"({"type":1,"id":"a","expire":"asap","file":"f.txt","members":["m"],)"
      R"("uploaded":"2023-10-01T13:47:23.25+02:00","context":"c","description":"d","url":"u"})";
  const std::string upload2 =
      R"({"type":1,"id":"b","expire":"1h","file":"g","members":null,)"
      R"("uploaded":1696160843.5,"context":"c","description":"d","url":"u"})";
  const std::string form =
      R"({"type":2,"id":"f","expire":"1d","description":"","uploaded":"2023-10-01T11:47:23Z",)"
      R"("context":"","url":"","notify":"a@b"})";
  const std::string body = R"({"uploads":[)" + upload1 + "," + upload2 + R"(],"forms":[)" + form +
                           R"(],"success":true,"message":"","code":0})";
  auto r = DecodeResponse(body);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Uploads.size(), 2u);
  EXPECT_EQ(*EncodeUpload(*r->Uploads[0]), upload1);
  EXPECT_EQ(*EncodeUpload(*r->Uploads[1]), upload2);
  EXPECT_EQ(*EncodeForm(*r->Forms[0]), form);
  EXPECT_EQ(*EncodeResponse(*r), body);
  // The body gives only +02:00; the name CEST comes from the Berlin zone set above, which has this
  // offset on that date.
  EXPECT_EQ(r->Uploads[0]->Created.String(), "2023-10-01 13:47:23.25 +0200 CEST");
}

TEST(RecordReading, DecodeOverAnExistingRecordKeepsOtherFields) {
  Form f;
  f.Id = "keep";
  f.Notify = "old";
  // DecodeForm returns an error, so a false result means that the decoding worked.
  ASSERT_FALSE(DecodeForm(R"({"notify":"new","url":null})", f));
  EXPECT_EQ(f.Id, "keep");
  EXPECT_EQ(f.Notify, "new");
  EXPECT_TRUE(DecodeForm("[]", f));
}

}  // namespace
}  // namespace vantor::records

namespace vantor::records {
namespace {

TEST(RecordReading, TextThatIsNotUtf8ReadsAsReplacementCharacters) {
  const struct {
    std::string Raw;  // between the quotes of the message
    std::string Read;
  } cases[] = {
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"a\xe2\x82", "a\uFFFD\uFFFD"},                 // cut-off sequence: each byte
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},         // an encoded surrogate
      {R"(\ud800)", "\uFFFD"},                        // lone high surrogate
      {R"(\udc00x)", "\uFFFDx"},                      // lone low surrogate
      {R"(\ud800\u0041)", "\uFFFDA"},                 // high surrogate, then no low one
      {R"(\ud800\ud800\udc00)", "\uFFFD\U00010000"},  // the second high one pairs
      {R"(\ud83d\ude00 \u00e9\u0000)", std::string("\U0001F600 \u00e9\0", 8)},  // valid escapes
  };
  for (const auto& c : cases) {
    // The same text goes into the envelope's message and a record's file, since both must decode
    // alike.
    auto r = DecodeResponse(R"({"success":true,"message":")" + c.Raw + R"(","uploads":[{"file":")" +
                            c.Raw + R"("}]})");
    ASSERT_TRUE(r) << c.Raw << ": " << r.error().message();
    EXPECT_EQ(r->Message, c.Read) << c.Raw;
    ASSERT_EQ(r->Uploads.size(), 1u);
    EXPECT_EQ(r->Uploads[0]->File, c.Read) << c.Raw;
  }
}

TEST(RecordReading, BrokenSyntaxIsRefusedEvenInIgnoredMembers) {
  // Offsets count from 0: in {"x":[1 2]} the bracket is byte 5, the 1 is byte 6 and the stray 2 is
  // byte 8, where the error is reported. For a body that ends too soon the offset is its length,
  // as with the 6 bytes of {"x":[.
  const struct {
    std::string Body;
    std::string Error;  // empty: only that it fails with a syntax error
  } cases[] = {
      {R"({"x":[1 2]})", "syntax error at byte 8: expected ',' or ']' after an element"},
      {R"({"x":{"a" 1}})", "syntax error at byte 10: expected ':' after a member name"},
      {R"({"x":[1,]})", "syntax error at byte 8: unexpected ']' where a value belongs"},
      {R"({"x":{"a":1,}})", "syntax error at byte 12: expected a member name in double quotes"},
      {R"({"x":tru})", "syntax error at byte 5: invalid literal"},
      {R"({"x":01})", "syntax error at byte 5: invalid number"},
      {R"({"x":"\q"})", "syntax error at byte 6: invalid escape in a string"},
      {R"({"x":1}})", "syntax error at byte 7: text after the value"},
      {R"({"x":[)", "syntax error at byte 6: unexpected end of the body"},
      // A colon after a string, where the members or elements that are read go on.
      {R"({"x":"b":5}})", "syntax error at byte 8: expected ',' or '}' after a member"},
      {R"({"message":"b":5}})", "syntax error at byte 14: expected ',' or '}' after a member"},
      {R"({"uploads":[{"members":["a":1]]}]})",
       "syntax error at byte 27: expected ',' or ']' after an element"},
      {R"({"uploads":["a":1]]})", "syntax error at byte 15: expected ',' or ']' after an element"},
      {R"({"x":1.})", ""},
      {R"({"x":-})", ""},
      {R"({"x":+1})", ""},
      {R"({"x":nul})", ""},
      {R"({"x":"\u12"})", ""},
      {"{\"x\":\"a\tb\"}", ""},  // a raw control character
      {R"({"x":[}])", ""},
      {R"({"x"})", ""},
      {R"({,})", ""},
      {R"({"x":'a'})", ""},
      {R"({"x":1e})", ""},
      {R"({"a":1 "b":2})", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    auto r = DecodeResponse(c.Body);
    ASSERT_FALSE(r) << c.Body;
    if (c.Error.empty()) {
      // rfind from position 0 can match at the very start only, so this is a prefix check.
      EXPECT_EQ(r.error().message().rfind("syntax error", 0), 0u)
          << c.Body << ": " << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), c.Error) << c.Body;
    }
  }
}

TEST(RecordReading, HostileShapesDecodeInOnePass) {
  // Many keys, long two-key chains and deep nesting in ignored members, with the records after
  // them still read. (Their speed is measured by bench/list.sh, not here.)
  std::string keys = "{";
  for (int i = 0; i < 100000; ++i) keys += "\"k" + std::to_string(i) + "\":0,";
  keys += R"("uploads":[{"id":"a"}],"success":true})";
  std::string chain = R"({"x":)";
  // Each level opens under "a" and gets a "b" after the inner one closes, so the reader must come
  // back to each of the 20000 objects and go on there. Two levels look like
  // {"a":{"a":0,"b":0},"b":0}.
  for (int i = 0; i < 20000; ++i) chain += R"({"a":)";
  chain += "0";
  for (int i = 0; i < 20000; ++i) chain += R"(,"b":0})";
  chain += R"(,"uploads":[{"id":"a"}],"success":true})";
  for (const std::string& body : {keys, chain}) {
    auto r = DecodeResponse(body);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->Success);
    ASSERT_EQ(r->Uploads.size(), 1u);
    EXPECT_EQ(r->Uploads[0]->Id, "a");
  }
}

TEST(AnswerReading, TheEnvelopeIsLenientAndTheRecordsStrictInTheSamePass) {
  const ReadResult read =
      ReadAnswer(R"({"code":"x","success":true,"message":"m","uploads":5})", nullptr);
  // `code` and `uploads` both have the wrong type; RecordsError names the first, while the
  // envelope leaves `Code` at 0 and goes on reading.
  EXPECT_TRUE(read.EnvelopeError);
  EXPECT_EQ(read.Envelope.Code, 0);
  EXPECT_TRUE(read.Envelope.Success);  // read although another member has the wrong type
  EXPECT_EQ(read.Envelope.Message, "m");
  EXPECT_EQ(read.RecordsError.message(), "code: expected an integer, got a string");

  // One envelope, judged and shown alike: the long s folds to s, and the decoded answer carries
  // the envelope that was judged.
  const std::string folded_body = R"({"success":true,"\u017fuccess":false})";
  const ReadResult folded = ReadAnswer(folded_body, nullptr);
  EXPECT_FALSE(folded.EnvelopeError);
  // The folded key counts as a second `success`, and the later one wins.
  EXPECT_FALSE(folded.Envelope.Success);
  const auto decoded = DecodeResponse(folded_body);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->Success);

  const ReadResult broken = ReadAnswer(R"({"success":true,"x":[1 2]})", nullptr);
  EXPECT_TRUE(broken.EnvelopeError);
  EXPECT_FALSE(broken.Envelope.Success);  // broken syntax fills nothing
  EXPECT_EQ(broken.RecordsError.message(), broken.EnvelopeError.message());
}

TEST(AnswerReading, StringsOfEveryLengthAreJudgedByteByByte) {
  // A string is checked eight bytes at a time, its last few bytes in one masked word: a quote
  // escape, a backslash escape or a character beyond ASCII at any place of any length is seen,
  // and the bytes after the string never count.
  struct Seen : RecordSink {
    // `Got` is kept for its two flags alone; the text is copied within the call, so the check does
    // not depend on how long the piece stays valid.
    Piece Got;
    std::string Copy;
    void Text(TextField field, Piece p) override {
      if (field != TextField::Description) return;
      Got = p;
      Copy.assign(p.Text);
    }
  };
  struct Insert {
    std::string Raw;      // as written in the body
    std::string Decoded;  // as read
    bool InBody;
    bool PrintableAscii;
  };
  const Insert inserts[] = {
      {"", "", true, true},
      {"\\\"", "\"", false, false},
      {"\\\\", "\\", false, false},
      {"\\u0041", "A", false, false},
      {"\xc3\xa9", "\xc3\xa9", true, false},
      {"\x7f", "\x7f", true, false},
  };
  // Lengths up to 19 cover two words of eight and a rest of three, with the insert at each place
  // including both ends. That makes 210 placements (1 + 2 + ... + 20) of 6 inserts, or 1260
  // bodies.
  for (std::size_t length = 0; length <= 19; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const Insert& insert : inserts) {
        const std::string before(at, 'a');
        const std::string after(length - at, 'b');
        // What follows the string looks like text that would need decoding.
        const std::string body = R"({"uploads":[{"description":")" + before + insert.Raw + after +
                                 "\"}],\"x\":\"\\\\\\\"\x7f\xc3\xa9\"}";
        Seen seen;
        const ReadResult read = ReadAnswer(body, &seen);
        SCOPED_TRACE(body);
        ASSERT_FALSE(read.RecordsError) << read.RecordsError.message();
        EXPECT_EQ(seen.Copy, before + insert.Decoded + after);
        EXPECT_EQ(seen.Got.InBody, insert.InBody);
        EXPECT_EQ(seen.Got.PrintableAscii, insert.PrintableAscii);
      }
    }
  }
}

TEST(AnswerReading, EveryRecordOfAListEndsOnceItsObjectCloses) {
  struct Seen : RecordSink {
    // Records the order of the calls: "<u" starts an upload, ">u" ends it, "0" is a null entry,
    // and an id appears as its own text.
    std::string Log;
    void StartRecord(RecordList l) override { Log += l == RecordList::Uploads ? "<u" : "<f"; }
    void EndRecord(RecordList l) override { Log += l == RecordList::Uploads ? ">u" : ">f"; }
    void NullEntry(RecordList) override { Log += "0"; }
    void Text(TextField field, Piece p) override {
      if (field == TextField::Id) Log += std::string(p.Text);
    }
  };
  // Objects inside a record (ignored members, members) end nothing; a record that breaks the
  // rules never ends, and nothing follows it.
  Seen seen;
  ReadResult read =
      ReadAnswer(R"({"uploads":[{"id":"a"},null,{"x":{"y":[{}]},"id":"b","members":["m"]},{}],)"
                 R"("forms":[{"id":"f"}],"uploads":[{"id":"c","type":"t"},{"id":"d"}]})",
                 &seen);
  // Entry by entry: "<ua>u" is the first upload, "0" the null, "<ub>u" the one with nested
  // objects, "<u>u" the empty one and "<ff>f" the form, whose id is f. "<uc" is the upload with
  // the bad type: it has started and given its id, but it does not end, and the upload d is not
  // reached.
  EXPECT_EQ(seen.Log, "<ua>u0<ub>u<u>u<ff>f<uc");
  EXPECT_EQ(read.RecordsError.message(), "uploads[0].type: expected an integer, got a string");
  // One record on its own is no element of a list.
  Seen alone;
  EXPECT_FALSE(ReadRecord(R"({"id":"e"})", RecordList::Uploads, alone));
  EXPECT_EQ(alone.Log, "e");
}

TEST(AnswerReading, AStoppedPassIsAnError) {
  std::string body = R"({"x":[)";
  // Long enough, at about 200000 bytes, for the reader to ask Stop before it reaches the end.
  for (int i = 0; i < 100000; ++i) body += "0,";
  body += R"(0],"success":true})";
  int asked = 0;
  ReadOptions options;
  options.Stop = [&] { return ++asked == 1; };
  const ReadResult read = ReadAnswer(body, nullptr, options);
  // Asked once and not again: a pass that was told to stop must not go on to another check.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(read.EnvelopeError.message(), "interrupted");
  EXPECT_FALSE(read.Envelope.Success);
}

}  // namespace
}  // namespace vantor::records
