#include "records/ssh_server.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record_expect.hpp"

namespace vantreel::records {
namespace {

using test::text_error;

TEST(SSHServer, ListFileRoundTripsPrettyAndRepliesAreCompact) {
  const std::string text = R"([{"id":"a","host":"h","port":22,"username":"u"},)"
                           R"(["b","h2",65535,"root","enc:v1:xyz",""],)"
                           R"({"alias":null,"username":"u","port":0,"host":"h","id":"c","password":"p","foo":[{}]}])";
  auto r = read_ssh_server_list(text);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].password, "");
  EXPECT_FALSE((*r)[0].alias);
  EXPECT_EQ((*r)[1].alias, std::optional<std::string>(""));
  EXPECT_EQ((*r)[1].port, 65535);

  const std::string pretty = write_ssh_server_list_pretty(*r);
  EXPECT_EQ(pretty,
            "[\n"
            "  {\n"
            "    \"id\": \"a\",\n"
            "    \"host\": \"h\",\n"
            "    \"port\": 22,\n"
            "    \"username\": \"u\",\n"
            "    \"password\": \"\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"b\",\n"
            "    \"host\": \"h2\",\n"
            "    \"port\": 65535,\n"
            "    \"username\": \"root\",\n"
            "    \"password\": \"enc:v1:xyz\",\n"
            "    \"alias\": \"\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"c\",\n"
            "    \"host\": \"h\",\n"
            "    \"port\": 0,\n"
            "    \"username\": \"u\",\n"
            "    \"password\": \"p\"\n"
            "  }\n"
            "]");
  auto back = read_ssh_server_list(pretty);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *r);
  EXPECT_EQ(write_ssh_server_list_pretty(*back), pretty);

  EXPECT_EQ(write_ssh_server_compact((*r)[1]),
            R"({"id":"b","host":"h2","port":65535,"username":"root","password":"enc:v1:xyz","alias":""})");
  EXPECT_EQ(write_ssh_server_list_compact({}), "[]");
  EXPECT_EQ(write_ssh_server_list_pretty({}), "[]");
}

TEST(SSHServer, Refusals) {
  struct Case {
    std::string element;
    std::string error;
  };
  const Case cases[] = {
      {R"({"id":"a","host":"h","port":"22","username":"u"})", "invalid type: string \"22\", expected u16"},
      {R"({"id":"a","host":"h","port":22.0,"username":"u"})", "invalid type: floating point `22.0`, expected u16"},
      {R"({"id":"a","host":"h","port":70000,"username":"u"})", "invalid value: integer `70000`, expected u16"},
      {R"({"id":"a","host":"h","port":-1,"username":"u"})", "invalid value: integer `-1`, expected u16"},
      {R"({"id":"a","port":22})", "missing field `host`"},
      {R"({"host":"h","port":22,"username":"u"})", "missing field `id`"},
      {R"({"id":"a","host":"h","username":"u"})", "missing field `port`"},
      {R"({"id":"a","host":"h","port":22})", "missing field `username`"},
      {R"({"id":"a","host":"h","port":22,"username":"u","password":null})", "invalid type: null, expected a string"},
      {R"({"id":"a","host":"h","port":22,"username":"u","alias":null,"alias":"x"})", "duplicate field `alias`"},
      {R"({"id":"a","host":"h","port":22,"username":"u","alias":7})", "invalid type: integer `7`, expected a string"},
      {R"(["a","h"])", "invalid length 2, expected struct SSHServer with 6 elements"},
      {R"([])", "invalid length 0, expected struct SSHServer with 6 elements"},
      {R"(["a","h",22,"u","p",null,1])", "trailing characters"},
      {R"(["a","h",22,"u","p",null,])", "trailing comma"},
      {R"("a")", "invalid type: string \"a\", expected struct SSHServer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(read_ssh_server_list("[" + c.element + "]")), c.error) << c.element;
  }
  EXPECT_EQ(text_error(read_ssh_server_list("{}")), "invalid type: map, expected a sequence");
  // One bad entry refuses the whole list.
  EXPECT_EQ(text_error(read_ssh_server_list(R"([{"id":"a","host":"h","port":22,"username":"u"},{"id":"b"}])")),
            "missing field `host`");
}

}  // namespace
}  // namespace vantreel::records
