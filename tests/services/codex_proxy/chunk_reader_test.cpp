#include "services/codex_proxy/chunk_reader.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::codex_proxy {
namespace {

// The fast reader must agree with a full parse on every payload: same refusals, same fields.
TEST(ChunkReader, AgreesWithAFullParse) {
  const std::vector<std::string> payloads = {
      R"({"id":"x","choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":null}]})",
      R"({"choices":[{"delta":{"content":"a"},"finish_reason":"stop"},{"delta":{"content":"b"}}],"usage":{"prompt_tokens":3}})",
      R"({"usage":{"a":1},"usage":null,"system_fingerprint":"fp","system_fingerprint":7,"service_tier":"t"})",
      R"({"choices":[{"delta":{"content":"a"}}],"choices":[]})",
      R"({"choices":[{"delta":{"content":"a"}}],"choices":"x"})",
      R"({"choices":[7,{"delta":{"content":"b"}}]})",
      R"({"choices":[{"delta":{"content":"a","content":"b"},"delta":{"refusal":"r"},"finish_reason":"length","finish_reason":1}]})",
      R"({"\u0063hoices":[{"d\u0065lta":{"c\u006fntent":"\ud83c\udf0d \u00e9\n\t\"\\\/"}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":18446744073709551615,"function":{"arguments":"{\"a\":-0}"}}]}}]})",
      R"({"choices":[{"delta":{"n":[-0,0,1e2,1.5,-12,99999999999999999999,-99999999999999999999,1E-3,true,false,null,{},[]]}}]})",
      "\xEF\xBB\xBF{\"choices\":[{\"delta\":{\"content\":\"bom\"}}]}",
      " \t\r\n{ \"choices\" : [ { \"delta\" : { \"content\" : \"sp\" } } ] } \n",
      R"([{"choices":[]}])", R"("text")", "42", "null",
      // Delta shapes: the reader's own path and the ones it leaves to a full build.
      R"({"choices":[{"delta":{"thinking":"c","reasoning":"b","reasoning_content":"a","role":"assistant"}}]})",
      R"({"choices":[{"delta":{"reasoning_content":["x",{"text":"y"},{"content":"z"},{"text":"","content":"w"},3],"reasoning":null}}]})",
      R"({"choices":[{"delta":{"reasoning":{"text":"t"},"reasoning_content":5,"thinking":"th"}}]})",
      R"({"choices":[{"delta":{"content":[{"type":"text","text":"p"},{"text":"q"},"r"],"annotations":[{"type":"url_citation"},1]}}]})",
      R"({"choices":[{"delta":{"content":"a","content":null,"refusal":"no","refusal":7}}]})",
      R"({"choices":[{"delta":{"content":{"text":"o"},"tool_calls":null}}]})",
      R"({"choices":[{"delta":{"tool_calls":[]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[7,{"index":1.0},{"index":-3,"id":5},{"index":"2","id":"i","function":{"name":"n","arguments":"{"}},{"function":{"name":1,"arguments":{"a":1}},"function":{"arguments":"x"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":9223372036854775808,"id":"a","id":null,"function":[1]}],"tool_calls":[{"index":2}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":{"index":0}}}]})",
      R"({"choices":[{"delta":"text"}]})", R"({"choices":[{"delta":null,"delta":{}}]})",
      std::string("{\"usage\":{}} \0 trailing", 20), std::string("7\0{", 3), std::string("{\"a\":\0}", 7),
      // Refused by both.
      "", " ", "{", R"({"choices":[}])", R"({"a":01})", R"({"a":1.})", R"({"a":.5})", R"({"a":1e})", R"({"a":+1})",
      R"({"a":"\x"})", R"({"a":"\ud800\u00zz"})", "{\"a\":\"\x01\"}",
      "{\"a\":\"\xff\"}", "{\"a\":\"\xed\xa0\x80\"}", R"({"a":tru})", R"({"a":1}x)", R"({"a":1,})", R"({,})", R"({"a" 1})",
      R"({"a":[1,]})", R"({"choices":[{"delta":{"tool_calls":[{"index":1e999}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,}]}}]})", R"({"choices":[{"delta":{"content":"a",}}]})",
      R"({"choices":[{"delta":{"annotations":[1,}}]})", R"({"choices":[{"delta":{"n":1.5e400}}]})", R"({"x":-1e999})",
      "{\"x\":" + std::string(400, '9') + "}", R"({'a':1})", R"({"a":1}{"b":2})", R"({"a":"unterminated)",
  };
  ChunkReader reader;
  for (const auto& payload : payloads) {
    SCOPED_TRACE(payload);
    Json full = Json::parse(payload, nullptr, false);
    ChunkFields fast;
    bool ok = reader.read(payload, fast);
    ASSERT_EQ(ok, !full.is_discarded());
    if (!ok) continue;
    ChunkFields reference = chunk_fields_from_json(full);
    EXPECT_TRUE(fast == reference);
  }
}

// Chunks of one answer repeat their opening members, or their closing ones when a provider sends
// the answer's id and model last; the reader skips what it read from the last chunk. Each sequence goes through one reader into one reused field set, as the converter
// reads a stream, and every chunk must still read as a full parse reads it alone.
TEST(ChunkReader, RepeatedOpeningMembersReadAsAFullParse) {
  const std::string head = R"({"id":"c1","object":"chunk","created":1,"model":"m","system_fingerprint":"fp1",)";
  const std::vector<std::vector<std::string>> sequences = {
      // The same opening, then other deltas, a finish reason and the usage.
      {head + R"("choices":[{"delta":{"content":"a"}}]})", head + R"("choices":[{"delta":{"reasoning_content":"r"}}]})",
       head + R"("choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"total_tokens":3}})",
       head + R"("choices":[],"usage":null})"},
      // An opening that differs only in the fingerprint, or in a byte before it.
      {head + R"("choices":[{"delta":{"content":"a"}}]})",
       R"({"id":"c1","object":"chunk","created":1,"model":"m","system_fingerprint":"fp2","choices":[{"delta":{"content":"b"}}]})",
       R"({"id":"c1","object":"chunk","created":2,"model":"m","system_fingerprint":"fp2","choices":[{"delta":{"content":"c"}}]})"},
      // The same opening with a broken rest: refused, and the next whole chunk still reads.
      {head + R"("choices":[{"delta":{"content":"a"}}]})", head + "}", head + R"("choices":[}])", head + R"(,"x":1})",
       head + R"("choices":[{"delta":{"content":"a"}}]} x)", head, head.substr(0, head.size() - 1) + "}",
       head + R"("choices":[{"delta":{"content":"b"}}]})"},
      // A first chunk refused after its opening leaves nothing to replay.
      {head + R"("choices":[{"delta":{"content":"a"}},]})", head + R"("choices":[{"delta":{"content":"b"}}]})"},
      // Text members after the first built member belong to that chunk only; one met on both
      // sides of it leaves no opening to replay.
      {R"({"id":"c","choices":[{"delta":{"content":"a"}}],"system_fingerprint":"late","service_tier":"t"})",
       R"({"id":"c","choices":[{"delta":{"content":"b"}}]})",
       R"({"id":"c","service_tier":"early","choices":[],"service_tier":"late"})",
       R"({"id":"c","service_tier":"early","choices":[]})", R"({"id":"c","service_tier":"early","choices":[]})"},
      // A longer opening than the kept one extends it, with the text members already in it.
      {R"({"id":"c","service_tier":"a","choices":[]})", R"({"id":"c","service_tier":"a","model":"m","choices":[],"service_tier":"b"})",
       R"({"id":"c","service_tier":"a","model":"m","choices":[]})", R"({"id":"c","service_tier":"a","model":"m","choices":[]})"},
      // Text members of another kind in the opening, then as strings.
      {R"({"id":"c","service_tier":7,"system_fingerprint":null,"choices":[]})",
       R"({"id":"c","service_tier":7,"system_fingerprint":null,"choices":[{"delta":{"content":"a"}}]})",
       R"({"id":"c","service_tier":"s","system_fingerprint":"f","choices":[]})"},
      // Openings that end at "usage" or "error", or hold no member before "choices".
      {R"({"id":"c","usage":{"a":1},"choices":[]})", R"({"id":"c","usage":{"a":2},"choices":[]})",
       R"({"id":"c","error":{"message":"x"},"choices":[]})", R"({"id":"c","error":null,"choices":[]})",
       R"({"choices":[],"id":"c"})", R"({"choices":[{"delta":{"content":"a"}}],"id":"c"})"},
      // Escaped and spaced keys, a byte-order mark, and a payload that is the opening and more.
      {R"({"id":"c", "ch\u006fices":[{"delta":{"content":"a"}}]})", R"({"id":"c", "ch\u006fices":[]})",
       "\xEF\xBB\xBF" + head + R"("choices":[]})", head + R"("choices":[]})", head + " \"choices\" : [ ] }"},
      // The same closing members after "choices", then closings that add a member the reader
      // takes, repeat "choices", or follow a text member.
      {R"({"choices":[{"delta":{"content":"a"}}],"id":"c","object":"k"})",
       R"({"choices":[{"delta":{"content":"b"}}],"id":"c","object":"k"})",
       R"({"choices":[{"delta":{},"finish_reason":"stop"}],"id":"c","object":"k","usage":{"total_tokens":3}})",
       R"({"choices":[{"delta":{"content":"c"}}],"id":"c","object":"k"})",
       R"({"choices":[{"delta":{"content":"d"}}],"choices":[],"id":"c","object":"k"})",
       R"({"choices":[],"choices":[{"delta":{"content":"e"}}],"id":"c","object":"k"})",
       R"({"choices":[],"system_fingerprint":"f","id":"c","object":"k"})",
       R"({"choices":[],"system_fingerprint":"g","id":"c","object":"k"})",
       R"({"choices":[],"service_tier":"t","id":"c","object":"k"})"},
      // Closings as long as the kept one that differ: a member the reader takes, a broken end.
      {R"({"choices":[],"xxxxx":"abcdefgh"})", R"({"choices":[],"usage":{"a":1234}})", R"({"choices":[],"id":"c"})",
       R"({"choices":[],"id":"c"])"},
      // The same closing after a broken value, after "usage", with blanks, a NUL or more text
      // after the object, and with a repeated opening as well.
      {R"({"choices":[],"id":"c"})", R"({"choices":[}],"id":"c"})", R"({"choices":[{"delta":{"content":"a"}}],"id":"c"})",
       R"({"choices":[],"id":"c"} )", R"({"choices":[{"delta":{"content":"b"}}],"id":"c"} )",
       R"({"choices":[],"id":"c"} x)", R"({"choices":[],"id":"c"})", std::string(R"({"choices":[],"id":"c"})") + '\0' + "x",
       R"({"usage":{"a":1},"id":"c"})", R"({"usage":{"a":2},"id":"c"})",
       head + R"("choices":[{"delta":{"content":"a"}}],"id":"c"})", head + R"("choices":[{"delta":{"content":"b"}}],"id":"c"})"},
  };
  for (const auto& sequence : sequences) {
    ChunkReader reader;
    ChunkFields fields;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      const std::string& payload = sequence[i];
      SCOPED_TRACE(::testing::Message() << "chunk " << i << ": " << payload);
      Json full = Json::parse(payload, nullptr, false);
      const bool ok = reader.read(payload, fields);
      ASSERT_EQ(ok, !full.is_discarded());
      if (ok) {
        EXPECT_TRUE(fields == chunk_fields_from_json(full));
      }
    }
  }
}

// Most chunks of an answer are the one before with another text in the delta; the reader then
// reads only that text. Each sequence goes through one reader, and every chunk must still read as
// a full parse reads it alone: also when the text member is not the last word on the delta's
// texts (another member after it, a second delta or "choices", a delta built in full), when
// reasoning members are joined, or when the new text ends before the known end begins.
TEST(ChunkReader, ChunksThatDifferOnlyInTheirTextReadAsAFullParse) {
  auto text = [](std::string_view delta, std::string_view around = R"("index":0}],"id":"c")") {
    return R"({"choices":[{"delta":{)" + std::string(delta) + "}," + std::string(around) + "}";
  };
  const std::vector<std::vector<std::string>> sequences = {
      // Plain text, then escapes, an empty text, a text that ends early and one that runs on.
      {text(R"("role":"assistant","content":"")"), text(R"("content":"a")"), text(R"("content":"b")"),
       text(R"("content":"\"q\\\n\u00e9\ud83d\ude00 \/")"), text(R"("content":"")"), text("\"content\":\"caf\xc3\xa9\""),
       text(R"("content":"a","content":"b")"), text(R"("content":"a"},"delta":{"content":"b")"),
       text(R"("content":"x\"},\"index\":0}],\"id\":\"c\"")"), text(R"("content":"c")")},
      // Refused in the text: a bad escape, a control byte, bytes that are not UTF-8, no close.
      {text(R"("content":"a")"), text(R"("content":"\x")"), text("\"content\":\"\x01\""), text("\"content\":\"\xff\""),
       text(R"("content":"\u12")"), R"({"choices":[{"delta":{"content":"},"index":0}],"id":"c"})",
       R"({"choices":[{"delta":{"content":")", text(R"("content":"d")")},
      // A member after the text that clears or replaces it.
      {text(R"("content":"a","content":null)"), text(R"("content":"b","content":null)"),
       text(R"("refusal":"a","refusal":7)"), text(R"("refusal":"b","refusal":7)")},
      // A second delta, a second "choices", a delta built in full (annotations).
      {text(R"("content":"a"},"delta":{"role":"r")"), text(R"("content":"b"},"delta":{"role":"r")"),
       R"({"choices":[{"delta":{"content":"a"}}],"choices":[{"delta":{}}]})",
       R"({"choices":[{"delta":{"content":"b"}}],"choices":[{"delta":{}}]})",
       text(R"("content":"a","annotations":[{"type":"url_citation"}])"),
       text(R"("content":"b","annotations":[{"type":"url_citation"}])")},
      // Reasoning members are joined: an earlier one adds to the text, or is the whole of it.
      {text(R"("reasoning_content":"r","thinking":"t")"), text(R"("reasoning_content":"r","thinking":"u")"),
       text(R"("reasoning_content":"x","reasoning":"x","reasoning":null)"),
       text(R"("reasoning_content":"x","reasoning":"y","reasoning":null)"), text(R"("reasoning":"")"),
       text(R"("reasoning":"a")"), text(R"("reasoning":"")"), text(R"("reasoning":"b")")},
      // Other texts before the last one, and members around the choice kept with the shape.
      {text(R"("content":"a","reasoning":"r")"), text(R"("content":"a","reasoning":"s")"),
       text(R"("role":"assistant","content":null,"reasoning_content":"x")"),
       text(R"("role":"assistant","content":null,"reasoning_content":"y")"),
       text(R"("refusal":"n","content":"a")"), text(R"("refusal":"n","content":"b")"),
       text(R"("content":"a")", R"("finish_reason":null}],"usage":null,"system_fingerprint":"fp","service_tier":"t")"),
       text(R"("content":"b")", R"("finish_reason":null}],"usage":null,"system_fingerprint":"fp","service_tier":"t")"),
       text(R"("content":"")", R"("finish_reason":"stop"}],"service_tier":7)"),
       text(R"("content":"x")", R"("finish_reason":"stop"}],"service_tier":7)"),
       text(R"("content":"a")", R"("index":0}],"error":{"message":"m"})"),
       text(R"("content":"b")", R"("index":0}],"error":{"message":"m"})"),
       text(R"("content":"a")", R"("index":0}],"usage":{"total_tokens":1})"),
       text(R"("content":"b")", R"("index":0}],"usage":{"total_tokens":1})"),
       text(R"("content":"a","tool_calls":[])"), text(R"("content":"b","tool_calls":[])")},
      // Tool-call arguments: the first fragment with the call's id and name, then bare ones; a
      // second "function" or "tool_calls" member, and two calls in one chunk.
      {text(R"("tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"f","arguments":""}}])"),
       text(R"("tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"f","arguments":"{\"a"}}])"),
       text(R"("tool_calls":[{"index":0,"function":{"arguments":"\":1"}}])"),
       text(R"("tool_calls":[{"index":0,"function":{"arguments":"}"}}])"),
       text(R"("tool_calls":[{"index":0,"function":{"arguments":"a"},"function":{"name":"g"}}])"),
       text(R"("tool_calls":[{"index":0,"function":{"arguments":"b"},"function":{"name":"g"}}])"),
       text(R"("tool_calls":[{"index":0,"function":{"arguments":"a"}}],"tool_calls":[{"index":1}])"),
       text(R"("tool_calls":[{"index":0,"function":{"arguments":"b"}}],"tool_calls":[{"index":1}])"),
       text(R"("tool_calls":[{"index":0},{"index":1,"function":{"arguments":"a"}}])"),
       text(R"("tool_calls":[{"index":0},{"index":1,"function":{"arguments":"b"}}])"),
       text(R"("tool_calls":[{"index":0,"function":{"arguments":"a"}}],"content":"c")"),
       text(R"("tool_calls":[{"index":0,"function":{"arguments":"a"}}],"content":"d")")},
  };
  for (const auto& sequence : sequences) {
    ChunkReader reader;
    ChunkFields fields;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      const std::string& payload = sequence[i];
      SCOPED_TRACE(::testing::Message() << "chunk " << i << ": " << payload);
      Json full = Json::parse(payload, nullptr, false);
      const bool ok = reader.read(payload, fields);
      ASSERT_EQ(ok, !full.is_discarded());
      if (ok) {
        EXPECT_TRUE(fields == chunk_fields_from_json(full));
      }
    }
  }
}

// A surrogate escape without its other half is read, not refused (a gateway cut the pair between
// two chunks): U+FFFD, or in a text field its three-byte form when the converter asks for it.
TEST(ChunkReader, LoneSurrogatesAreRead) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string payload;
    bool keep;
    std::string content;
    std::string id;
  };
  const std::vector<Case> cases = {
      {R"({"choices":[{"delta":{"content":"a\ud83d"}}]})", true, "a\xED\xA0\xBD", ""},
      {R"({"choices":[{"delta":{"content":"\ude00b"}}]})", true, "\xED\xB8\x80" "b", ""},
      {R"({"choices":[{"delta":{"content":"a\ud83d"}}]})", false, "a" + fffd, ""},
      {R"({"choices":[{"delta":{"content":"\ud800\u0041"}}]})", false, fffd + "A", ""},
      {R"({"choices":[{"delta":{"content":"\ud83d\ude00"}}]})", true, "\xF0\x9F\x98\x80", ""},
      {R"({"choices":[{"delta":{"tool_calls":[{"id":"x\udc00"}]}}]})", true, "", "x" + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    ChunkReader reader;
    reader.set_keep_lone_surrogates(c.keep);
    ChunkFields fields;
    ASSERT_TRUE(reader.read(c.payload, fields));
    EXPECT_EQ(fields.delta.content, c.content);
    if (!c.id.empty()) {
      EXPECT_EQ(fields.delta.tool_calls[0].id, c.id);
    }
  }
}

// The reader tells when a text field holds a kept lone surrogate, so the converter mends only
// those texts: also for chunks read as the one before with another text, where the surrogate is
// in that text or in one the chunks share.
TEST(ChunkReader, TellsWhenATextHoldsALoneSurrogate) {
  struct Case {
    std::string payload;
    bool lone;
  };
  const std::vector<Case> cases = {
      {R"({"choices":[{"delta":{"content":"a"}}]})", false},
      {R"({"choices":[{"delta":{"content":"b\ud83d"}}]})", true},
      {R"({"choices":[{"delta":{"content":"\ude00c"}}]})", true},
      {R"({"choices":[{"delta":{"content":"d"}}]})", false},
      {R"({"choices":[{"delta":{"content":"\ud83d\ude00"}}]})", false},
      {R"({"choices":[{"delta":{"content":"\ud83d","reasoning":"r"}}]})", true},
      {R"({"choices":[{"delta":{"content":"\ud83d","reasoning":"s"}}]})", true},
      {R"({"choices":[{"delta":{"content":"e","reasoning":"s"}}]})", false},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\udc00"}}]}}]})", true},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"x"}}]}}]})", false},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"\ud800","function":{"arguments":"x"}}]}}]})", false},
      // A delta built in full reads every lone surrogate as U+FFFD.
      {R"({"choices":[{"delta":{"content":"f","reasoning_details":[]}}]})", false},
      {R"({"choices":[{"delta":{"content":"\ud83d","reasoning_details":[]}}]})", false},
  };
  ChunkReader reader;
  reader.set_keep_lone_surrogates(true);
  ChunkFields fields;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    ChunkReader alone;
    alone.set_keep_lone_surrogates(true);
    ChunkFields expected;
    ASSERT_TRUE(alone.read(c.payload, expected));
    ASSERT_TRUE(reader.read(c.payload, fields));
    EXPECT_TRUE(fields == expected);
    EXPECT_EQ(expected.delta.lone_surrogates, c.lone);
    EXPECT_EQ(fields.delta.lone_surrogates, c.lone);
  }
}

TEST(ChunkReader, RefusesAbsurdNesting) {
  ChunkReader reader;
  ChunkFields fields;
  std::string deep = R"({"choices":[{"delta":)" + std::string(100000, '[') + std::string(100000, ']') + "}]}";
  EXPECT_FALSE(reader.read(deep, fields));
  std::string fine = R"({"choices":[{"delta":)" + std::string(100, '[') + std::string(100, ']') + "}]}";
  EXPECT_TRUE(reader.read(fine, fields));
}

}  // namespace
}  // namespace vantreel::services::codex_proxy
