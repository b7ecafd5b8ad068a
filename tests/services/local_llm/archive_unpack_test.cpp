#include "services/local_llm/archive_unpack.hpp"

#include <gtest/gtest.h>

#include "services/local_llm/archive_maker.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;

class ArchiveUnpackTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path work = home.path() / "work";
  fs::path dest = work / "out" / "asset";

  // Every file below `work` but the archives: what an unpack wrote anywhere.
  std::vector<std::string> written() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(home.path()))
      if (!e.is_directory() && e.path().extension() != ".zip" && e.path().extension() != ".gz")
        out.push_back(fs::relative(e.path(), home.path()).generic_string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ArchiveUnpackTest, PlainFilesAndFoldersUnpackWithTheirExecutableBits) {
  for (const char* archive : {"good.zip", "good.tar.gz"}) {
    SCOPED_TRACE(archive);
    fs::remove_all(work);
    fs::create_directories(work);
    test::make_archive(work / archive, {{"file", "build/bin/llama-server", "#!/bin/sh\n", 0755},
                                        {"file", "build/bin/libggml.so", "lib", 0644},
                                        {"file", "./README.md", "hello", 0600}});
    ASSERT_TRUE(unpack_archive(work / archive, dest));
    EXPECT_EQ(testing::read_all(dest / "build/bin/llama-server"), "#!/bin/sh\n");
    EXPECT_EQ(testing::read_all(dest / "README.md"), "hello");
#ifndef _WIN32  // Windows files have no executable bit
    auto perms = fs::status(dest / "build/bin/llama-server").permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(dest / "build/bin/libggml.so").permissions() & fs::perms::owner_exec, fs::perms::none);
#endif
  }
}

TEST_F(ArchiveUnpackTest, UnsafeArchivesAreRefusedAndNothingLandsOutside) {
  struct Case {
    const char* name;
    const char* archive;
    std::vector<ArchiveEntry> entries;
    const char* error;
  };
  const Case cases[] = {
      {"parent folder", "a.zip", {{"file", "ok.txt", "x"}, {"file", "../x", "evil"}}, "unsafe archive entry ../x: parent folder"},
      {"deep parent folder", "a.zip", {{"file", "a/../../x", "evil"}}, "unsafe archive entry a/../../x: parent folder"},
      {"absolute", "a.zip", {{"file", "/abs", "evil"}}, "unsafe archive entry /abs: absolute path"},
      // libarchive reads the zip's backslash as a separator; the drive is refused all the same.
      {"drive", "a.zip", {{"file", "C:\\x", "evil"}}, "unsafe archive entry C:/x: drive or stream name"},
      {"drive with slash", "a.zip", {{"file", "C:/x", "evil"}}, "unsafe archive entry C:/x: drive or stream name"},
      {"symlink out", "a.zip", {{"symlink", "lib", "../../.."}, {"file", "lib/evil", "x"}}, "unsafe archive entry lib: link"},
      {"symlink in a tar", "a.tar.gz", {{"symlink", "lib", "/etc"}}, "unsafe archive entry lib: link"},
      {"hardlink", "a.tar.gz", {{"file", "a", "x"}, {"hardlink", "b", "/etc/passwd"}}, "unsafe archive entry b: link"},
      {"device", "a.tar.gz", {{"chardev", "null", ""}}, "unsafe archive entry null: not a plain file"},
      {"bomb", "a.zip", {{"zeros", "zeros.bin", std::to_string(8 << 20)}}, "the archive unpacks to more than the size limit"},
  };
  UnpackLimits limits;
  limits.max_bytes = 1 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work);
    fs::create_directories(work);
    test::make_archive(work / c.archive, c.entries);
    auto got = unpack_archive(work / c.archive, dest, limits);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    for (const auto& f : written()) EXPECT_EQ(f.rfind("work/out/asset/", 0), 0u) << f;
  }
}

TEST_F(ArchiveUnpackTest, ABrokenArchiveIsAnError) {
  fs::create_directories(work);
  testing::write_all(work / "broken.zip", "PK\3\4 this is not a zip");
  EXPECT_FALSE(unpack_archive(work / "broken.zip", dest));
  EXPECT_FALSE(unpack_archive(work / "missing.zip", dest));
}

}  // namespace
}  // namespace vantreel::services::local_llm
