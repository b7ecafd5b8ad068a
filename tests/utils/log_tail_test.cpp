#include "utils/log_tail.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/temp_home.hpp"

namespace vantreel::log {
namespace {

namespace fs = std::filesystem;

class LogTail : public ::testing::Test {
 protected:
  fs::path dir() const { return home_.path() / "logs"; }
  // Writes a file whose last-write time is `age` seconds in the past.
  void file(const std::string& name, const std::string& text, int age) {
    fs::create_directories(dir());
    std::ofstream(dir() / name, std::ios::binary) << text;
    fs::last_write_time(dir() / name, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }
  std::string tail(std::uint64_t lines) {
    auto r = read_log_tail(dir(), lines);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : "<error>";
  }
  testing::TempHome home_;
};

TEST_F(LogTail, BlankLinesNeitherAppearNorCountAndOlderFilesComeFirst) {
  file("vantreel.log", "a\n\n   \nb\n", 10);
  file("vantreel_2025-01-31_08-05-09.log", "w\nx\n", 100);
  EXPECT_EQ(tail(3), "x\na\nb");
  EXPECT_EQ(tail(1), "b");
  EXPECT_EQ(tail(100), "w\nx\na\nb");  // fewer lines than asked: all of them
  EXPECT_EQ(tail(0), "");
}

TEST_F(LogTail, LineEndingsAndWhiteSpace) {
  // CRLF endings lose the carriage return; a last line without a line feed counts; lines keep
  // their own blanks; Unicode white space (ideographic space, NBSP) makes a line blank.
  file("vantreel.log", "  one \r\ntwo\r\n\xE3\x80\x80\r\n\xC2\xA0\t\nthree", 5);
  EXPECT_EQ(tail(10), "  one \ntwo\nthree");
}

TEST_F(LogTail, FileSelectionByLowerCasedName) {
  file("VANTREEL_2025-01-01_00-00-00.LOG", "capitals\n", 300);
  file("vantreel_2025-01-02_00-00-00.log.bak", "bak copy\n", 200);
  file("vantreel.log", "current\n", 100);
  file("other.log", "other\n", 1);
  file("vantreel-notes.txt", "notes\n", 1);
  file("my-vantreel.log", "prefix\n", 1);
  EXPECT_EQ(tail(10), "capitals\nbak copy\ncurrent");
}

TEST_F(LogTail, InvalidUtf8FileContributesNothing) {
  file("vantreel.log", "new\n", 10);
  file("vantreel_b.log", "bad \xC3\x28 bytes\nalso gone\n", 20);
  file("vantreel_c.log", "surrogate \xED\xA0\x80\n", 25);
  file("vantreel_a.log", "older\n", 30);
  EXPECT_EQ(tail(5), "older\nnew");
}

TEST_F(LogTail, NothingToReadIsNoError) {
  EXPECT_EQ(tail(30), "");  // missing folder
  file("other.log", "x\n", 1);
  file("vantreel-notes.txt", "y\n", 1);
  EXPECT_EQ(tail(30), "");
  fs::create_directories(dir() / "vantreel.log.d");  // a folder that matches cannot be read: skipped
  file("vantreel.log", "", 1);
  EXPECT_EQ(tail(30), "");
}

TEST_F(LogTail, AFolderThatCannotBeListedFails) {
  fs::create_directories(home_.path());
  std::ofstream(home_.path() / "logs") << "not a folder";
  auto r = read_log_tail(dir(), 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to read log dir (" + dir().string() + "): Not a directory");
}

}  // namespace
}  // namespace vantreel::log
