#include "utils/platform/file_io.hpp"
#include "utils/platform/file_scan.hpp"
#include "utils/platform/file_io_backend.hpp"
#include "utils/platform/file_leftovers.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/file_access.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::write_all;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

TEST(CreateFileExclusive, MakesTheFileOnceAndNeverReplacesIt) {
  testing::TempHome home;
  fs::path dir = home.path() / "keys";
  fs::create_directories(dir);
  fs::path key = dir / "key";

  auto made = create_file_exclusive(key, "first", kOwnerOnly);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(*made);
  EXPECT_EQ(read_all(key), "first");
  EXPECT_TRUE(testing::is_owner_only(key));

  auto again = create_file_exclusive(key, "second", kOwnerOnly);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(*again);
  EXPECT_EQ(read_all(key), "first");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"key"}) << "no temporary file is left behind";

  // A folder under that name is taken too; a missing folder on the way is an error.
  fs::create_directories(dir / "taken");
  auto folder = create_file_exclusive(dir / "taken", "x", std::nullopt);
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_FALSE(*folder);
  EXPECT_FALSE(create_file_exclusive(dir / "missing" / "key", "x", std::nullopt).ok());
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"key", "taken"}));
}

TEST(CreateFileExclusive, OfRacingWritersExactlyOneWins) {
  testing::TempHome home;
  fs::path key = home.path() / "key";
  constexpr int kWriters = 8;
  std::atomic<int> winners{0};
  std::vector<int> won(kWriters, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      auto r = create_file_exclusive(key, "writer-" + std::to_string(i), kOwnerOnly);
      if (r.ok() && *r) {
        won[i] = 1;
        ++winners;
      }
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(winners.load(), 1);
  for (int i = 0; i < kWriters; ++i) {
    if (won[i]) {
      EXPECT_EQ(read_all(key), "writer-" + std::to_string(i));
    }
  }
  EXPECT_EQ(names_in(home.path()), (std::vector<std::string>{"key", "run"}));
}

TEST(RenameNoReplace, MovesOnlyOntoAFreeName) {
  testing::TempHome home;
  fs::path from = home.path() / "from";
  fs::path to = home.path() / "to";
  write_all(from, "moving");
  write_all(to, "staying");

  auto taken = rename_no_replace(from, to);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_FALSE(*taken);
  EXPECT_EQ(read_all(from), "moving");
  EXPECT_EQ(read_all(to), "staying");

  fs::path free_name = home.path() / "free";
  auto moved = rename_no_replace(from, free_name);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_TRUE(*moved);
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read_all(free_name), "moving");

  EXPECT_FALSE(rename_no_replace(home.path() / "gone", home.path() / "other").ok());
}

TEST(RemoveStaleTempFiles, TakesOnlyTheLeftoversOfOurWritesOldAndNew) {
  testing::TempHome home;
  fs::path dir = home.path() / "tool";
  fs::create_directories(dir);
  const std::string live = fmt::format(".config.toml{}{}-0-0badf00d", kTempFileMark, detail::current_process_id());
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      // What earlier builds named them, and the marked names of a process that is gone.
      {".config.toml.tmp-4242-0-0badf00d", true},
      {".models.json.tmp-1-17-deadbeef", true},
      {".a.tmp-7-123456-00000000", true},
      {".config.toml.vantreel-tmp-1-0-00000000", true},
      {live, false},  // a write of this process may still hold it
      // The user's own files that only look alike.
      {"config.toml.tmp-4242-0-0badf00d", false},
      {".settings.json.tmp-4242-0-0BADF00D", false},  // a name of its own: Windows ignores case
      {".config.toml.tmp-4242-0-0badf00", false},
      {".config.toml.tmp-4242-0-0badf00d1", false},
      {".config.toml.tmp-4242-0-0badf00d.bak", false},
      {".config.toml.tmp-4242-0badf00d", false},
      {".config.toml.tmp--0-0badf00d", false},
      {".config.toml.tmp-12a-0-0badf00d", false},
      {".tmp-4242-0-0badf00d", false},
      {".config.toml.tmp", false},
      {"config.toml", false},
  };
  for (const Case& c : cases) write_all(dir / c.name, "bytes");
  // Only regular files go: a folder or a link with such a name stays.
  fs::create_directories(dir / ".dir.tmp-4242-0-0badf00d");
  std::error_code ec;
  fs::create_symlink(dir / "config.toml", dir / ".link.tmp-4242-0-0badf00d", ec);

  std::size_t expected = 0;
  for (const Case& c : cases) expected += c.removed;
  EXPECT_EQ(remove_stale_temp_files(dir), expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed);
  }
  EXPECT_TRUE(fs::is_directory(dir / ".dir.tmp-4242-0-0badf00d"));
  if (!ec) {
    EXPECT_TRUE(fs::is_symlink(dir / ".link.tmp-4242-0-0badf00d"));
  }
}

TEST(ReadFileHead, StopsAtTheLimit) {
  testing::TempHome home;
  fs::path file = home.path() / "data";
  write_all(file, std::string(100000, 'a') + "tail");
  struct Case {
    std::size_t limit;
    std::size_t expected;
  } cases[] = {{0, 0}, {1, 1}, {33, 33}, {65537, 65537}, {100004, 100004}, {1u << 20, 100004}};
  for (const auto& c : cases) {
    auto r = read_file_head(file, c.limit);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->size(), c.expected) << c.limit;
  }
  ReadFailure failure;
  EXPECT_FALSE(read_file_head(home.path() / "absent", 10, &failure).ok());
  EXPECT_TRUE(failure.missing);
}

TEST(PathText, NamesThatAreNotAsciiSurviveTheRoundTrip) {
  // Text to path to text, and a file made under the path is found by the same name (MinGW reads a
  // narrow string as Latin-1 and writes path::string() as UTF-8: any other round trip renames).
  testing::TempHome home;
  for (const std::string name : {"Zo\u00eb", "\u5f20\u4e09cc", "caf\u00e9 \u00e0 la carte", "plain"}) {
    SCOPED_TRACE(name);
    fs::path p = path_from_text(name);
    EXPECT_EQ(path_text(p), name);
    fs::path dir = home.path() / p;
    fs::create_directories(dir);
    write_all(dir / "config.toml", "x");
    EXPECT_EQ(path_text(dir.filename()), name);
    EXPECT_TRUE(fs::exists(path_from_text(path_text(home.path()) + "/" + name) / "config.toml"));
    EXPECT_EQ(path_text(with_suffix(dir / "config.toml", ".bak").filename()), "config.toml.bak");
  }
  auto listed = names_in(home.path());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Zo\u00eb"), listed.end()) << "no folder under another name";
}

TEST(PathText, AShownPathHasThePlatformsOwnSeparatorsOnly) {
  // A home from the environment joined with a definition's "~/.claude/settings.json" mixes both.
  const fs::path mixed = path_from_text("C:\\Users\\Zo\u00eb/.claude/settings.json");
#ifdef _WIN32
  EXPECT_EQ(shown_path(mixed), "C:\\Users\\Zo\u00eb\\.claude\\settings.json");
#else
  EXPECT_EQ(shown_path(mixed), "C:\\Users\\Zo\u00eb/.claude/settings.json");  // a backslash is a name's own here
#endif
  EXPECT_EQ(path_from_text(shown_path(mixed)).lexically_normal(), mixed.lexically_normal());
}

TEST(ReadRegularFileHead, GivesTheStartAndTheSizeAndNeverWaitsOnAFifo) {
  testing::TempHome home;
  fs::path file = home.path() / "data";
  write_all(file, std::string(100000, 'a') + "tail");
  auto head = read_regular_file_head(file, 8001);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->bytes, std::string(8001, 'a'));
  EXPECT_EQ(head->size, 100004u);
#ifndef _WIN32  // links and FIFOs as POSIX has them (Wine makes no symbolic links)
  fs::create_symlink(file, home.path() / "link");
  EXPECT_EQ(read_regular_file_head(home.path() / "link", 3)->bytes, "aaa");
  fs::path fifo = home.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto refused = read_regular_file_head(fifo, 10);  // no writer: a plain open would wait for ever
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kNotRegularFile);
  EXPECT_EQ(read_regular_file_head(home.path(), 10).error(), "Is a directory");
  EXPECT_FALSE(read_regular_file_head("/dev/null", 10).ok());
#endif
  ReadFailure failure;
  EXPECT_FALSE(read_regular_file_head(home.path() / "absent", 10, &failure).ok());
  EXPECT_TRUE(failure.missing);
}

#ifndef _WIN32
// A FIFO without a writer, or a device, named where a data file belongs is refused at once (the
// plain open of a FIFO waits for a writer); a link is judged by what it leads to.
TEST(ReadFileHead, RefusesWhatIsNotARegularFileWithoutWaiting) {
  testing::TempHome home;
  fs::path fifo = home.path() / "models.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path data = home.path() / "data.json";
  write_all(data, "[]");
  fs::create_symlink(fifo, home.path() / "to-fifo");
  fs::create_symlink(data, home.path() / "to-data");
  fs::create_symlink("/dev/zero", home.path() / "to-zero");
  struct Case {
    fs::path path;
    const char* expected;  // the content, or the error text
    bool ok;
  } cases[] = {
      {fifo, "Not a regular file", false},
      {home.path() / "to-fifo", "Not a regular file", false},
      {"/dev/zero", "Not a regular file", false},
      {home.path() / "to-zero", "Not a regular file", false},
      {home.path(), nullptr, false},  // a folder: its own error, "Is a directory"
      {home.path() / "to-data", "[]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    ReadFailure failure;
    auto r = read_file_contents(c.path, &failure);
    ASSERT_EQ(r.ok(), c.ok);
    EXPECT_EQ(c.ok ? *r : r.error(), c.expected ? std::string(c.expected) : errno_text(EISDIR));
    if (!c.ok) {
      EXPECT_FALSE(failure.missing);
    }
    EXPECT_EQ(SharedReadFile::open(c.path).has_value(), c.ok);
  }
  // The log's append opener refuses the FIFO too, instead of waiting for a reader.
  auto appended = AppendFile::open(fifo);
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error(), errno_text(ENXIO));
}
#endif

}  // namespace
}  // namespace vantreel::platform
