#include "commands/avatar_image.hpp"
#include "commands/settings_commands.hpp"
#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/tray_state.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "utils/fs.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <vector>

namespace vantreel::commands::settings_commands {
namespace {

namespace img = avatar_image;

class RecordingApp : public ipc::AppHandle {
 public:
  RecordingApp() { states().manage(tray); }
  Runtime& runtime() override { return rt; }
  void rebuild_tray_menu(std::string_view l) override { rebuilds.emplace_back(l); }
  Runtime rt{1};
  std::shared_ptr<ipc::TrayState> tray = std::make_shared<ipc::TrayState>();
  std::vector<std::string> rebuilds;
};

class Settings : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home.data_dir() / "settings.json"; }
  vantreel::testing::TempHome home;
  RecordingApp app;
};

TEST_F(Settings, MissingOrInvalidFilesReadAsDefaultWithoutCreatingAnything) {
  EXPECT_EQ(get_settings(), AppSettings{});
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
  for (const char* text : {"", "{\"locale\":\"de\"} {}", "{\"closeToTray\":\"true\"}", "[1,2,3,4,5,6]"}) {
    ASSERT_TRUE(write_file_atomic(file(), text).ok());
    EXPECT_EQ(get_settings(), AppSettings{}) << text;
  }
  ASSERT_TRUE(write_file_atomic(file(), "{\"locale\":\"de\",\"closeWindowBehavior\":true}\n").ok());
  AppSettings de;
  de.locale = "de";
  EXPECT_EQ(get_settings(), de);
}

TEST_F(Settings, UnreadableFilesAreLoggedAndReadAsDefault) {
  // Not UTF-8 (a Latin-1 "é").
  ASSERT_TRUE(write_file_atomic(file(), "{\"displayName\":\"Ren\xe9\"}").ok());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(get_settings(), AppSettings{});
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[Settings] Failed to read settings: "), std::string::npos);

  std::filesystem::remove(file());
  std::filesystem::create_directories(file());  // a folder in place of the file
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(get_settings(), AppSettings{});
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[Settings] Failed to read settings: "), std::string::npos);
}

TEST_F(Settings, SaveWritesAllFiveKeysAndRebuildsTheTrayOnlyOnANewLanguage) {
  AppSettings s;
  s.locale = "ja";
  s.close_to_tray = true;
  ASSERT_TRUE(save_settings(s, app).ok());
  EXPECT_EQ(*read_file(file()),
            "{\n  \"locale\": \"ja\",\n  \"themeMode\": null,\n  \"closeToTray\": true,\n"
            "  \"closeWindowBehaviorSet\": null,\n  \"displayName\": null\n}");
  EXPECT_EQ(get_settings(), s);
  ASSERT_TRUE(save_settings(s, app).ok());
  ASSERT_TRUE(save_settings(AppSettings{}, app).ok());
  EXPECT_EQ(app.rebuilds, std::vector<std::string>{"ja"});
  // Only the settings file is in the folder: the temporary file was renamed into place.
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(home.data_dir())) n += e.is_regular_file();
  EXPECT_EQ(n, 1u);
}

TEST_F(Settings, AFileThatCannotBeReadIsMovedAsideBeforeTheFirstSave) {
  AppSettings s;
  s.locale = "ja";
  const std::string broken[] = {"{\"locale\":", "{\"displayName\":\"Ren\xe9\"}", "[1,2,3,4,5,6]"};
  for (std::size_t i = 0; i < std::size(broken); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(write_file_atomic(file(), broken[i]).ok());
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(save_settings(s, app).ok());
    const std::string logged = ::testing::internal::GetCapturedStdout();
    auto aside = file();
    aside += i == 0 ? std::string(".corrupt") : ".corrupt." + std::to_string(i + 1);
    EXPECT_EQ(*read_file(aside), broken[i]) << "an earlier copy was replaced, or this one was lost";
    EXPECT_NE(logged.find("could not be read; kept as"), std::string::npos) << logged;
    EXPECT_EQ(get_settings(), s);
  }
}

TEST_F(Settings, MembersThisBuildDoesNotKnowSurviveASave) {
  ASSERT_TRUE(write_file_atomic(file(), "{\"locale\":\"de\",\"futureOption\":{\"a\":[1,2]},\"themeMode\":\"dark\"}").ok());
  AppSettings s = get_settings();
  s.locale = "ja";
  ASSERT_TRUE(save_settings(s, app).ok());
  auto saved = nlohmann::json::parse(*read_file(file()));
  EXPECT_EQ(saved["futureOption"], nlohmann::json::parse("{\"a\":[1,2]}"));
  EXPECT_EQ(saved["locale"], "ja");
  EXPECT_EQ(saved["themeMode"], "dark");
  EXPECT_EQ(get_settings(), s);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json.corrupt"));
}

TEST_F(Settings, AFailedWriteAnswersTheErrorAndKeepsTheTray) {
  // A non-empty folder where the file belongs: the rename fails, also for root.
  std::filesystem::create_directories(file() / "x");
  AppSettings s;
  s.locale = "zh-Hans";
  auto r = save_settings(s, app);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(app.tray->get(), "en");
  EXPECT_TRUE(app.rebuilds.empty());
  std::size_t leftovers = 0;
  for (auto& e : std::filesystem::directory_iterator(home.data_dir())) leftovers += e.is_regular_file();
  EXPECT_EQ(leftovers, 0u) << "the temporary file is removed";
}

TEST_F(Settings, DataFolderThatCannotBeCreatedFailsTheSave) {
  // HOME/.vantreel is a file: the folder cannot be made.
  ASSERT_TRUE(write_file_atomic(home.data_dir(), "x").ok());
  EXPECT_FALSE(save_settings(AppSettings{}, app).ok());
}

TEST_F(Settings, SaveSettingsCommandReadsItsArgumentByTheRecordRules) {
  ipc::Dispatcher d(app, app.rt, commands::register_all_groups);
  std::string rejected, resolved;
  auto call = [&](nlohmann::json args) {
    rejected.clear();
    resolved.clear();
    ipc::Invocation inv{"save_settings", std::move(args), [&](std::string j) { resolved = j; },
                        [&](std::string j) { rejected = j; }};
    EXPECT_TRUE(d.dispatch(std::move(inv)));
  };
  call(nlohmann::json::object());
  EXPECT_EQ(rejected,
            "\"invalid args `settings` for command `save_settings`: command save_settings missing required key settings\"");
  call({{"settings", {{"locale", "fr"}}}, {"app", "ignored"}});
  EXPECT_EQ(resolved, "null");
  EXPECT_EQ(get_settings().locale, "fr");
  call({{"settings", {{"closeToTray", "yes"}}}});
  EXPECT_NE(rejected.find("invalid args `settings` for command `save_settings`: "), std::string::npos) << rejected;
}

// --- avatar ---

std::filesystem::path write_jpeg(const std::filesystem::path& p, unsigned w, unsigned h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  FILE* f = testing::open_for_writing(p);
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(w * 3);
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) {
      row[x * 3] = static_cast<unsigned char>(x * 255 / w);
      row[x * 3 + 1] = 128;
      row[x * 3 + 2] = static_cast<unsigned char>(y * 255 / h);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
  return p;
}

std::filesystem::path write_png(const std::filesystem::path& p, const img::Raster& r) {
  auto bytes = img::encode_png(r);
  EXPECT_TRUE(bytes.ok());
  EXPECT_TRUE(write_file_atomic(p, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())).ok());
  return p;
}

img::Raster solid(std::uint32_t w, std::uint32_t h, unsigned channels, unsigned bpc, std::uint8_t v) {
  return img::Raster{w, h, channels, bpc, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * channels * bpc, v)};
}

img::Raster stored_avatar(const vantreel::testing::TempHome& home) {
  auto text = read_file(home.data_dir() / "avatar.png");
  EXPECT_TRUE(text.ok());
  auto r = img::decode_png(std::vector<std::uint8_t>(text->begin(), text->end()));
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : img::Raster{};
}

TEST_F(Settings, AvatarIsScaledToFitWithinTheBoundAndStoredAsPng) {
  EXPECT_FALSE(get_avatar().has_value());
  struct Case {
    std::filesystem::path source;
    std::uint32_t w, h;
    unsigned channels, bpc;
  } cases[] = {
      {write_jpeg(home.path() / "wide.jpg", 1024, 512), 256, 128, 3, 1},
      {write_png(home.path() / "small.png", solid(64, 64, 4, 1, 200)), 256, 256, 4, 1},
      {write_png(home.path() / "line.PNG", solid(300, 1, 3, 1, 9)), 256, 1, 3, 1},
      {write_png(home.path() / "tall.png", solid(10, 1000, 2, 1, 50)), 3, 256, 2, 1},
      {write_png(home.path() / "deep.png", solid(512, 512, 1, 2, 0x7f)), 256, 256, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.filename().string());
    ASSERT_TRUE(set_avatar(c.source.string()).ok());
    auto a = stored_avatar(home);
    EXPECT_EQ(a.width, c.w);
    EXPECT_EQ(a.height, c.h);
    EXPECT_EQ(a.channels, c.channels);
    EXPECT_EQ(a.bytes_per_channel, c.bpc);
  }
  auto url = get_avatar();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
}

TEST_F(Settings, ScalingAveragesAndKeepsFlatColoursExact) {
  auto big = solid(1000, 1000, 4, 1, 0);
  for (std::size_t i = 0; i < big.pixels.size(); i += 4) {
    big.pixels[i] = 10;
    big.pixels[i + 1] = 20;
    big.pixels[i + 2] = 30;
    big.pixels[i + 3] = 255;
  }
  auto out = img::resize(big, 256, 256);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    ASSERT_EQ(out.pixels[i], 10);
    ASSERT_EQ(out.pixels[i + 1], 20);
    ASSERT_EQ(out.pixels[i + 2], 30);
    ASSERT_EQ(out.pixels[i + 3], 255);
  }
  // A black/white checkerboard halves into an even grey.
  img::Raster board{4, 4, 1, 1, {}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) board.pixels.push_back((x + y) % 2 ? 255 : 0);
  auto half = img::resize(board, 2, 2);
  for (auto v : half.pixels) EXPECT_NEAR(v, 128, 1);
}

TEST_F(Settings, UnreadableSourcesAnswerReadImageAndWriteNothing) {
  ASSERT_TRUE(write_file_atomic(home.path() / "notes.txt", "hello").ok());
  ASSERT_TRUE(write_file_atomic(home.path() / "fake.png", "not a png").ok());
  ASSERT_TRUE(write_file_atomic(home.path() / "fake.jpg", "not a jpeg").ok());
  for (const char* name : {"notes.txt", "fake.png", "fake.jpg", "missing.png"}) {
    auto r = set_avatar((home.path() / name).string());
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().rfind("read image: ", 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), std::string("read image: ").size()) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "avatar.png"));
}

// A valid grey PNG of width x height black pixels, written row by row so the test itself never
// holds the whole picture.
bool write_black_grey_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
  std::FILE* f = testing::open_for_writing(path);
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(width, 0);
  bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return ok;
}

TEST_F(Settings, PictureBeyondTheDecodingLimitIsRefused) {
  // 16384 x 32769 grey pixels decode to just over 512 MiB; the file itself is small.
  auto source = home.path() / "huge.png";
  ASSERT_TRUE(write_black_grey_png(source, 16384, 32769));
  ASSERT_LT(std::filesystem::file_size(source), 8u * 1024 * 1024);
  auto r = set_avatar(source.string());
  ASSERT_FALSE(r.ok()) << "decoded in full despite the limit";
  EXPECT_EQ(r.error().rfind("read image: ", 0), 0u) << r.error();
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "avatar.png"));
}

TEST(SystemInfoNames, GpuVendorsByKeyword) {
  using services::local_llm::is_amd_gpu_name;
  using services::local_llm::is_nvidia_gpu_name;
  EXPECT_TRUE(is_nvidia_gpu_name("NVIDIA GeForce RTX 4090"));
  EXPECT_TRUE(is_nvidia_gpu_name("Tesla T4"));
  EXPECT_FALSE(is_nvidia_gpu_name("AMD Radeon RX 7900 XTX"));
  EXPECT_TRUE(is_amd_gpu_name("AMD Radeon RX 7900 XTX"));
  EXPECT_FALSE(is_amd_gpu_name("Intel Arc A770"));
}

}  // namespace
}  // namespace vantreel::commands::settings_commands
