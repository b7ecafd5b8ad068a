#include "app/embedded_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <map>

namespace vantreel::app::test {
namespace {

// A small table built the way the generator builds it.
class Table : public ::testing::Test {
 protected:
  void SetUp() override {
    files = {{"/index.html", "<html>index</html>"},
             {"/tools/reversi.html", "<html>reversi</html>"},
             {"/assets/app.js", "console.log(1)"},
             {"/icons/tools/codex.svg", "<svg/>"},
             {"/docs/index.html", "<html>docs</html>"},
             {"/a b.css", "body{}"}};
    for (auto& [k, v] : files) {
      std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(v.size()) + 16);
      std::size_t n = out.size();
      ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, v.size(),
                                        reinterpret_cast<const std::uint8_t*>(v.data()), &n, out.data()));
      out.resize(n);
      bodies.push_back(std::move(out));
    }
    std::size_t i = 0;
    for (auto& [k, v] : files) records.push_back({k.c_str(), bodies[i].data(), bodies[i].size()}), ++i;
    table.emplace(std::span<const AssetRecord>(records), std::span<const char* const>());
  }
  std::string served(std::string_view path, std::string* key = nullptr, std::string* type = nullptr) {
    auto s = table->resolve(path);
    if (!s) return "(none)";
    if (key) *key = s->key;
    if (type) *type = s->content_type;
    return std::string(s->bytes.begin(), s->bytes.end());
  }
  std::map<std::string, std::string> files;  // sorted, as the generator writes them
  std::vector<std::vector<std::uint8_t>> bodies;
  std::vector<AssetRecord> records;
  std::optional<EmbeddedAssetTable> table;
};

TEST_F(Table, ResolvesPathsWithTheirFallbacks) {
  struct Case {
    const char* request;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/tools/reversi.html", "/tools/reversi.html"},
      {"/tools/reversi", "/tools/reversi.html"},
      {"/tools/reversi/", "/tools/reversi.html"},
      {"/docs", "/docs/index.html"},
      {"/api/store/models.json", "/index.html"},
      {"/Tools/Reversi.html", "/index.html"},  // case matters
      {"/tools/rev%65rsi.html", "/tools/reversi.html"},
      {"/a%20b.css", "/a b.css"},
      {"/index.html?token=abc", "/index.html"},
  };
  for (auto& c : cases) {
    std::string key;
    std::string body = served(c.request, &key);
    EXPECT_EQ(key, c.key) << c.request;
    EXPECT_EQ(body, files[c.key]) << c.request;
  }
}

TEST_F(Table, GetDecompressesExactKeysOnly) {
  EXPECT_FALSE(table->get("/tools/reversi").has_value());
  EXPECT_FALSE(table->get("index.html").has_value());
  auto b = table->get("/icons/tools/codex.svg");
  ASSERT_TRUE(b);
  EXPECT_EQ(std::string(b->begin(), b->end()), "<svg/>");
}

TEST_F(Table, WithoutAnIndexPageAMissIsAFailure) {
  std::vector<AssetRecord> only(records.begin(), records.begin() + 1);  // "/a b.css"
  EmbeddedAssetTable t{std::span<const AssetRecord>(only), {}};
  EXPECT_FALSE(t.resolve("/nothing").has_value());
}

TEST(ContentTypes, FollowTheFileType) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/index.html", "text/html"},           {"/assets/index-x.js", "text/javascript"},
               {"/assets/index-x.css", "text/css"},    {"/icons/a.svg", "image/svg+xml"},
               {"/icons/b.ico", "image/vnd.microsoft.icon"}, {"/f/inter.woff2", "font/woff2"},
               {"/f/Noto.TTF", "font/ttf"},            {"/x.webp", "image/webp"},
               {"/README.md", "text/markdown"},        {"/blob", "application/octet-stream"}};
  for (auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(BuiltinTable, ServesTheBuiltFrontEndWithMatchingScriptHashes) {
  const auto& t = EmbeddedAssetTable::builtin();
  auto index = t.resolve("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html");
  std::string html(index->bytes.begin(), index->bytes.end());
  EXPECT_NE(html.find("<title>Vantreel</title>"), std::string::npos);

  // Every script's hash is the SHA-256 of the bytes as served.
  std::vector<std::string> expected;
  for (auto& r : t.entries()) {
    std::string_view key = r.key;
    if (key.rfind("/assets/", 0) != 0 || key.size() < 3 || key.substr(key.size() - 3) != ".js") continue;
    auto bytes = t.get(key);
    ASSERT_TRUE(bytes);
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(bytes->data(), bytes->size(), d);
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, d, SHA256_DIGEST_LENGTH);
    expected.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'");
  }
  auto hashes = t.global_script_hashes();
  std::sort(hashes.begin(), hashes.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hashes, expected);
  for (auto& h : hashes) EXPECT_EQ(h.size(), 53u);
}

}  // namespace
}  // namespace vantreel::app::test
