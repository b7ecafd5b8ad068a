#include "services/local_llm/store_names.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::local_llm {
namespace {

TEST(StoreNames, RepositoriesAndFiles) {
  for (const char* ok : {"org/model", "Org-1/model_v2.GGUF", "a/b"}) EXPECT_TRUE(is_repo_id(ok)) << ok;
  for (const char* bad : {"", "org", "org/", "/model", "org/model/x", "../model", "org/..", "org/mo del", "org/m?x", "org\\m"})
    EXPECT_FALSE(is_repo_id(bad)) << bad;
  for (const char* ok : {"m.gguf", "q4/m.gguf", "a b/m#1.gguf", "deep/er/m.gguf"}) EXPECT_TRUE(is_repo_file(ok)) << ok;
  for (const char* bad : {"", "/m.gguf", "../m.gguf", "q4/../m", "q4/./m", "q4//m", "q4/", "C:/m", "C:m", "q4\\m", "m\n"})
    EXPECT_FALSE(is_repo_file(bad)) << bad;
  EXPECT_EQ(percent_encode_path("a b/m#1?.gguf"), "a%20b/m%231%3F.gguf");
  EXPECT_EQ(percent_encode_path("\xc3\xa9/~x"), "%C3%A9/~x");
}

TEST(StoreNames, TagsAndCudaVersions) {
  for (const char* ok : {"b8999", "v1.2.3", "release_1-x"}) EXPECT_TRUE(is_release_tag(ok)) << ok;
  for (const char* bad : {"", "..", "b1..2", "b1/2", "b1 2", "b1;rm", "$(x)"}) EXPECT_FALSE(is_release_tag(bad)) << bad;
  for (const char* ok : {"13.1", "12.4", "0.0"}) EXPECT_TRUE(is_cuda_version(ok)) << ok;
  for (const char* bad : {"", "13", "13.", ".1", "12.4.1", "1a.2", "13.1;x"}) EXPECT_FALSE(is_cuda_version(bad)) << bad;
}

TEST(StoreNames, TemporaryFilesStayInTheDownloadFolder) {
  const std::filesystem::path dir = "/d";
  EXPECT_EQ(temp_file_in(dir, "q4/a.gguf"), std::filesystem::path("/d/a.gguf.downloading"));
  EXPECT_EQ(temp_file_in(dir, "a.gguf"), std::filesystem::path("/d/a.gguf.downloading"));
  for (const char* bad : {"..", "q4/..", ".", "", "x\\..\\y", "C:x"}) EXPECT_FALSE(temp_file_in(dir, bad)) << bad;
  EXPECT_EQ(last_component("q4/a.gguf"), "a.gguf");
  EXPECT_EQ(last_component("q4/"), "q4/");
}

}  // namespace
}  // namespace vantreel::services::local_llm
