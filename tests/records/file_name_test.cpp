#include <gtest/gtest.h>

#include <string>

#include "records/file_name.hpp"

namespace vantreel::records {
namespace {

TEST(FileNameComponent, AcceptsPlainNames) {
  for (std::string name : {"en", "zh-CN", "local", "srv_1.bak", "a b", "日本語", "..."}) {
    EXPECT_TRUE(validate_file_name_component(name).ok()) << name;
  }
}

TEST(FileNameComponent, RefusesNamesThatLeaveTheFolderOrAreNotNames) {
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"", "invalid name: must not be empty"},
      {".", "invalid name `.`: not a file name"},
      {"..", "invalid name `..`: not a file name"},
      {"../x", "invalid name `../x`: must not contain `/`"},
      {"a/b", "invalid name `a/b`: must not contain `/`"},
      {"..\\..\\x", "invalid name `..\\..\\x`: must not contain `\\`"},
      {"C:x", "invalid name `C:x`: must not contain `:`"},
      {std::string("en\0x", 4), "invalid name: must not contain control characters"},
      {"en\n", "invalid name: must not contain control characters"},
      {"a\x7f", "invalid name: must not contain control characters"},
  };
  for (const auto& c : cases) {
    auto r = validate_file_name_component(c.name);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace vantreel::records
