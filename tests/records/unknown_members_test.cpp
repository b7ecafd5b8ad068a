#include "records/unknown_members.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/ssh_server.hpp"

namespace vantreel::records {
namespace {

using Json = nlohmann::ordered_json;

const RecordSchema& schema() { return RecordDef<SSHServer>::schema(); }

TEST(KeepUnknownMembers, PutsThemBackIntoTheEntryTheyCameFrom) {
  const std::vector<SSHServer> servers = {{"a", "new-host", 22, "u", "", std::nullopt},
                                          {"a", "second", 22, "u", "", std::nullopt},
                                          {"z", "fresh", 22, "u", "", std::nullopt}};
  const std::string written = write_ssh_server_list_pretty(servers);
  struct Case {
    const char* name;
    std::string stored;
    std::string expected;  // compact form of the result; empty: `written` unchanged
  };
  const Case cases[] = {
      {"no unknown member", R"([{"id":"a","host":"old","port":22,"username":"u"}])", ""},
      {"stored file is no list", R"({"id":"a","x":1})", ""},
      {"stored file is no JSON", "[{", ""},
      {"entries that share an id match in order",
       R"([{"id":"a","one":1,"host":"old","port":22,"username":"u"},{"id":"a","host":"h","two":2,"port":22,"username":"u"}])",
       R"([{"id":"a","one":1,"host":"new-host","port":22,"username":"u","password":""},)"
       R"({"id":"a","host":"second","two":2,"port":22,"username":"u","password":""},)"
       R"({"id":"z","host":"fresh","port":22,"username":"u","password":""}])"},
      {"a known member the new entry leaves out goes",
       R"([{"id":"a","alias":"Old","host":"old","port":22,"username":"u","keep":true}])",
       R"([{"id":"a","host":"new-host","port":22,"username":"u","keep":true,"password":""},)"
       R"({"id":"a","host":"second","port":22,"username":"u","password":""},)"
       R"({"id":"z","host":"fresh","port":22,"username":"u","password":""}])"},
      {"an entry gone from the list takes its members with it",
       R"([{"id":"gone","secret":"x","host":"h","port":22,"username":"u"}])", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = keep_unknown_members(written, c.stored, schema(), "id");
    if (c.expected.empty()) {
      EXPECT_EQ(out, written);
    } else {
      EXPECT_EQ(Json::parse(out).dump(), c.expected);
      EXPECT_EQ(out, write_json_pretty(Json::parse(out))) << "not in the files' own two-space form";
    }
  }
}

}  // namespace
}  // namespace vantreel::records
