#include "app/application.hpp"

#include <future>

#include "app_fixture.hpp"

namespace vantreel::app::test {
namespace {

using PageWindows = AppFixture;

// Commands ask from a worker thread; the windows are made on the event loop's.
TEST_F(PageWindows, CreatedAndBroughtForwardOnTheEventLoop) {
  auto worker = std::async(std::launch::async, [this] {
    bool before = app->present_window("tool-reversi");
    auto created = app->open_page_window(
        ipc::PageWindow{"tool-reversi", "tools/reversi.html", "Reversi", 860, 680, "window.__APP_LOCALE__ = \"ja\";"});
    bool after = app->present_window("tool-reversi");
    return std::make_tuple(before, created.ok(), after);
  });
  while (worker.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    sh.wait_and_run(std::chrono::milliseconds(20));
  auto [before, created, after] = worker.get();
  EXPECT_FALSE(before);
  EXPECT_TRUE(created);
  EXPECT_TRUE(after);
  auto w = sh.window("tool-reversi");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->config.url, "tools/reversi.html");
  EXPECT_EQ(w->config.title, "Reversi");
  EXPECT_EQ(w->config.width, 860u);
  EXPECT_EQ(w->config.init_script, "window.__APP_LOCALE__ = \"ja\";");
  EXPECT_TRUE(w->focused);
}

}  // namespace
}  // namespace vantreel::app::test
