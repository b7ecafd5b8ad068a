#include "services/local_llm/download_state.hpp"

#include <gtest/gtest.h>

#include "services/local_llm/store_fixture.hpp"
#include "support/log_capture.hpp"

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;

TEST(CancelDownload, DeletesOnlyTemporaryFilesInTheDownloadFolder) {
  testing::TempHome home;
  fs::path dir = home.path() / "Models";
  testing::write_all(dir / "a.gguf.downloading", "part");
  testing::write_all(dir / "a.gguf", "finished");
  testing::write_all(home.path() / "secret.downloading", "outside");
  DownloadState state;
  test::EventLog log;
  {
    testing::LogCapture logs;
    cancel_downloads(state, std::vector<std::string>{"q4/a.gguf", "q4/b.gguf", "../secret", ".."}, dir, log.sink());
    EXPECT_TRUE(logs.contains("[ModelStore] Cleaned temp file: " + (dir / "a.gguf.downloading").string()));
    EXPECT_TRUE(logs.contains("[ModelStore] Download cancelled"));
  }
  EXPECT_FALSE(fs::exists(dir / "a.gguf.downloading"));
  EXPECT_TRUE(fs::exists(dir / "a.gguf"));
  EXPECT_TRUE(fs::exists(home.path() / "secret.downloading"));
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(download_progress_json(log.events[0]),
            R"({"fileName":"a.gguf","progress":0,"downloaded":0,"total":0,"status":"cancelled"})");

  // Null takes the registered names; with none registered nothing is deleted or sent.
  cancel_downloads(state, std::nullopt, dir, log.sink());
  cancel_downloads(state, std::vector<std::string>{}, dir, log.sink());
  EXPECT_EQ(log.events.size(), 1u);
  auto run = state.begin({"llama-server"}, {"/engine"});
  ASSERT_TRUE(run);
  testing::write_all(dir / "llama-server.downloading", "x");
  cancel_downloads(state, std::nullopt, dir, log.sink());
  EXPECT_TRUE((*run)->cancelled());
  EXPECT_FALSE(fs::exists(dir / "llama-server.downloading"));
  EXPECT_EQ(log.events.back().file_name, "llama-server");
  EXPECT_FALSE(state.active_files());
}

TEST(DownloadState, RunsClaimTheirFilesUntilReleased) {
  DownloadState state;
  auto first = state.begin({"a"}, {"/d/a"});
  ASSERT_TRUE(first);
  auto clash = state.begin({"a"}, {"/d/b", "/d/a"});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), "Download already in progress: /d/a");
  state.pause_all();
  EXPECT_TRUE((*first)->paused());
  first->reset();
  auto again = state.begin({"a"}, {"/d/a"});
  ASSERT_TRUE(again);
  EXPECT_FALSE((*again)->stopped());  // a new run starts clean
}

}  // namespace
}  // namespace vantreel::services::local_llm
