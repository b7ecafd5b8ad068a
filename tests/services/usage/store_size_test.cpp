#include "services/usage/store_size.hpp"

#include <gtest/gtest.h>

#include "services/usage/heatmap.hpp"
#include "services/usage/store_fixture.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::usage {
namespace {

namespace fs = std::filesystem;
using vantreel::testing::write_all;

void sparse_file(const fs::path& p, std::uintmax_t size) {
  vantreel::testing::set_file_size(p, size);
}

TEST(StoreSize, AddsCappedSessionFilesAndWholeMainDatabases) {
  vantreel::testing::TempHome home;
  StoreRoots roots{.home = home.path(), .local_app_data = home.path() / ".local/share"};
  EXPECT_EQ(sum_session_store_bytes(roots), 0u);

  const fs::path claude = home.path() / ".claude/projects";
  const fs::path codex = home.path() / ".codex/sessions";
  sparse_file(claude / "p/big.jsonl", 40 << 20);  // capped
  sparse_file(claude / "p/mib.jsonl", 1 << 20);
  write_all(claude / "top.jsonl", "12345");
  write_all(claude / "p/deep/too-deep.jsonl", "xxxxxxxxxx");
  write_all(claude / "p/UPPER.JSONL", "xxxxxxxxxx");
  write_all(claude / "p/plain.json", "xxxxxxxxxx");
  write_all(codex / "a/b/c.jsonl/in.jsonl", "123");  // a folder named like a session file is walked
  write_all(codex / "a/b/c/d/deep.jsonl", "xxxxxxxxxx");
  const std::uint64_t jsonl = kSessionFileByteCap + (1 << 20) + 5 + 3;
  EXPECT_EQ(sum_session_store_bytes(roots), jsonl);

  write_all(home.path() / ".local/share/opencode/opencode.db", std::string(100, 'o'));
  write_all(home.path() / ".local/share/opencode/opencode.db-wal", std::string(5000, 'w'));  // never counted
  write_all(home.path() / ".local/share/hermes/state.db", std::string(20, 'h'));
  write_all(home.path() / ".config/mimocode/mimocode.db", std::string(3, 'm'));
  EXPECT_EQ(sum_session_store_bytes(roots), jsonl + 123);

  roots.home.reset();
  EXPECT_EQ(sum_session_store_bytes(roots), 0u);
}

TEST(StoreSize, TheTotalSaturates) {
  std::uint64_t total = UINT64_MAX - 2;
  vantreel::testing::TempHome home;
  write_all(home.path() / "s/a.jsonl", "12345");
  sum_jsonl_bytes(home.path() / "s", 2, total);
  EXPECT_EQ(total, UINT64_MAX);
}

}  // namespace
}  // namespace vantreel::services::usage
