#include "services/local_llm/engine_installer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "services/local_llm/archive_maker.hpp"
#include "services/local_llm/launch_command.hpp"
#include "services/local_llm/store_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::ScriptedReply;

constexpr std::string_view kTag = "b1234";
constexpr std::string_view kAsset = "llama-b1234-bin-ubuntu-x64.zip";

bool ends_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

class EngineInstallerTest : public ::testing::Test {
 public:
  testing::TempHome home;
  testing::ScriptedHttpServer server;
  DownloadState state;
  test::EventLog log;
  fs::path data = home.data_dir();
  fs::path root = data / "llama-server";
  const std::string exe{kLlamaServerExe};  // llama-server.exe on Windows, where the launcher looks for that
  std::string good_zip, evil_zip, serverless_zip;
  // What the fake GitHub answers.
  std::string latest_tag = std::string(kTag);
  std::optional<std::string> digest;  // of the asset, in the release document; none: no document
  std::function<ScriptedReply(const RecordedRequest&, const std::string&)> asset_reply =
      [](const RecordedRequest&, const std::string& bytes) { return ScriptedReply::file(bytes); };
  std::string served;  // the asset bytes

  void SetUp() override {
    fs::create_directories(home.path() / "work");
    test::make_archive(home.path() / "work/good.zip",
                       {{"file", "build/bin/" + exe, "#!/bin/sh\necho llama\n", 0755}, {"file", "build/bin/libggml.so", "lib"}});
    test::make_archive(home.path() / "work/evil.zip", {{"file", "build/bin/" + exe, "x", 0755}, {"file", "../x", "evil"}});
    good_zip = testing::read_all(home.path() / "work/good.zip");
    evil_zip = testing::read_all(home.path() / "work/evil.zip");
    test::make_archive(home.path() / "work/serverless.zip", {{"file", "build/bin/libggml.so", "lib"}});
    serverless_zip = testing::read_all(home.path() / "work/serverless.zip");
    served = good_zip;
    digest = test::sha256_hex(good_zip);
    server.set_fallback([this](const RecordedRequest& req) { return answer(req); });
    // An earlier build, which a good install replaces whole.
    testing::write_all(root / "bin" / "llama-b1000-bin-ubuntu-x64" / exe, "old");
  }

  ScriptedReply answer(const RecordedRequest& req) {
    const std::string path = req.path();
    if (path == "/api/repos/ggml-org/llama.cpp/releases/latest")
      return ScriptedReply::json(200, nlohmann::json{{"tag_name", latest_tag}}.dump());
    if (path == "/api/repos/ggml-org/llama.cpp/releases/tags/" + std::string(kTag)) {
      if (!digest) return ScriptedReply::json(404, R"({"message":"Not Found"})");
      nlohmann::json asset = {{"name", kAsset}, {"size", served.size()}, {"digest", "sha256:" + *digest}};
      return ScriptedReply::json(200, nlohmann::json{{"tag_name", kTag}, {"assets", {asset}}}.dump());
    }
    if (ends_with(path, "/releases/download/" + std::string(kTag) + "/" + std::string(kAsset))) return asset_reply(req, served);
    return ScriptedReply::text(404, "no");
  }

  EngineInstaller installer(EnginePlatform platform = EnginePlatform::Linux,
                            std::function<void(const fs::path&, const fs::path&, std::error_code&)> rename = {}) {
    InstallOptions o;
    if (rename) o.rename = std::move(rename);
    o.origins = StoreOrigins::all_at(server.base_url());
    o.probes = test::quick_probes();
    o.poll = 20ms;
    o.platform = platform;
    return EngineInstaller(state, o);
  }
  InstallContext context() {
    InstallContext c;
    c.data_dir = data;
    c.find_llama_server = [this] { return find_llama_server_in(LlamaServerPlaces{std::nullopt, data, std::string()}); };
    c.emit = log.sink();
    return c;
  }
  std::vector<std::string> bin_folders() const { return list_llama_build_dirs(root / "bin"); }
  bool staging_gone() const { return !fs::exists(root / "bin.new") && !fs::exists(root / "temp") && !fs::exists(root / "bin.old"); }
  bool proxies_asked() const {
    for (const auto& r : server.requests())
      if (r.path().rfind("/proxy", 0) == 0) return true;
    return false;
  }
};

TEST_F(EngineInstallerTest, AVerifiedBuildReplacesTheInstalledOneWhole) {
  auto inst = installer();
  auto got = inst.install_llama_engine(std::nullopt, std::nullopt, context());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(fs::path(*got), root / "bin/llama-b1234-bin-ubuntu-x64" / exe);
  EXPECT_EQ(bin_folders(), std::vector<std::string>{"llama-b1234-bin-ubuntu-x64"});
  EXPECT_EQ(testing::read_all(root / "bin/llama-b1234-bin-ubuntu-x64/libggml.so"), "lib");
  EXPECT_EQ(installed_llama_build(root / "bin"), "b1234");
  EXPECT_TRUE(staging_gone());
  EXPECT_FALSE(state.active_files());
  ASSERT_FALSE(log.with_status("completed").empty());
  EXPECT_EQ(download_progress_json(log.with_status("completed").back()),
            R"({"fileName":"llama-server","progress":100,"downloaded":0,"total":0,"status":"completed"})");
  EXPECT_EQ(log.events.front().status, "speed_test");
}

TEST_F(EngineInstallerTest, AnExplicitPickIsRecorded) {
  auto inst = installer();
  ASSERT_TRUE(inst.install_local_engine("llama-server", std::string(kTag), std::string("12.4"), context()));
  auto map = inst.versions().load();
  ASSERT_TRUE(map.count("llama-server"));
  EXPECT_EQ(map["llama-server"].version, "b1234");
  EXPECT_EQ(map["llama-server"].cuda_version, "12.4");
}

TEST_F(EngineInstallerTest, FailuresBeforeTheSwapLeaveTheInstalledBuild) {
  struct Case {
    const char* name;
    std::function<void(EngineInstallerTest&)> arrange;
    std::optional<std::string> version;
    std::string error;
  };
  const Case cases[] = {
      {"digest mismatch", [](EngineInstallerTest& t) { t.digest = std::string(64, 'a'); }, std::nullopt,
       "All download mirrors failed"},
      {"zip-slip archive", [](EngineInstallerTest& t) { t.served = t.evil_zip; t.digest = test::sha256_hex(t.evil_zip); },
       std::nullopt, "Extract failed: unsafe archive entry ../x: parent folder"},
      {"a release without the server",
       [](EngineInstallerTest& t) { t.served = t.serverless_zip; t.digest = test::sha256_hex(t.serverless_zip); },
       std::nullopt, "Extract failed: the release holds no " + std::string(kLlamaServerExe)},
      {"a cut download", [](EngineInstallerTest& t) {
         t.asset_reply = [](const RecordedRequest&, const std::string& b) { return ScriptedReply::cut(b, b.size() / 2); };
       }, std::nullopt, "All download mirrors failed"},
      {"no such release", [](EngineInstallerTest& t) { t.latest_tag = "b4321"; }, std::nullopt, "All download mirrors unreachable"},
      {"injected tag", [](EngineInstallerTest&) {}, std::string("../../etc"), "Invalid build tag: ../../etc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    auto inst = installer();
    auto got = inst.install_llama_engine(c.version, std::nullopt, context());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(testing::read_all(root / "bin/llama-b1000-bin-ubuntu-x64" / exe), "old");
    EXPECT_EQ(bin_folders().size(), 1u);
    EXPECT_TRUE(staging_gone());
    EXPECT_FALSE(fs::exists(data / "llama-server" / "bin.new" / ".." / ".." / "x"));
    EXPECT_FALSE(state.active_files());
    // Back to the good release for the next case.
    served = good_zip;
    digest = test::sha256_hex(good_zip);
    latest_tag = std::string(kTag);
    asset_reply = [](const RecordedRequest&, const std::string& b) { return ScriptedReply::file(b); };
  }
}

TEST_F(EngineInstallerTest, AFailedSwapPutsTheOldBuildBack) {
  auto refuse_new = [](const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (from.filename() == "bin.new") {
      ec = std::make_error_code(std::errc::device_or_resource_busy);
      return;
    }
    fs::rename(from, to, ec);
  };
  auto got = installer(EnginePlatform::Linux, refuse_new).install_llama_engine(std::nullopt, std::nullopt, context());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Failed to finalize install: " + std::make_error_code(std::errc::device_or_resource_busy).message());
  EXPECT_EQ(testing::read_all(root / "bin/llama-b1000-bin-ubuntu-x64" / exe), "old");
  EXPECT_TRUE(staging_gone());
  EXPECT_FALSE(state.active_files());
}

TEST_F(EngineInstallerTest, WithoutADigestOnlyTheDirectDownloadIsUsed) {
  digest.reset();
  testing::LogCapture logs;
  auto got = installer().install_llama_engine(std::nullopt, std::nullopt, context());
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(proxies_asked());
  EXPECT_TRUE(logs.contains("[LlamaDownloader] The GitHub API gives no SHA-256 digest for llama-b1234-bin-ubuntu-x64.zip: "
                            "only the direct download is used"));
}

TEST_F(EngineInstallerTest, AProxyServingOtherBytesNeverGetsInstalled) {
  asset_reply = [this](const RecordedRequest& req, const std::string& b) {
    if (req.path().rfind("/proxy", 0) == 0) return ScriptedReply::file(evil_zip);
    return ScriptedReply::file(b);
  };
  auto got = installer().install_llama_engine(std::nullopt, std::nullopt, context());
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(proxies_asked());
  EXPECT_EQ(testing::read_all(root / "bin/llama-b1234-bin-ubuntu-x64" / exe), "#!/bin/sh\necho llama\n");
}

TEST_F(EngineInstallerTest, ASecondInstallIsRefusedAndCancelStopsAStalledOne) {
  digest.reset();  // the direct download only, which stalls after a few bytes
  asset_reply = [](const RecordedRequest&, const std::string& b) {
    ScriptedReply r = ScriptedReply::cut(b, 100);
    r.end = ScriptedReply::End::Hang;
    return r;
  };
  auto inst = installer();
  auto first = std::async(std::launch::async, [&] { return inst.install_llama_engine(std::nullopt, std::nullopt, context()); });
  for (int i = 0; i < 500 && !fs::exists(root / "temp" / std::string(kAsset)); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(root / "temp" / std::string(kAsset)));
  auto second = inst.install_llama_engine(std::nullopt, std::nullopt, context());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "An engine installation is already running");
  EXPECT_EQ(state.active_files(), std::vector<std::string>{"llama-server"});
  cancel_downloads(state, std::nullopt, home.path() / "Models", log.sink());
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  server.release_hangs();
  auto got = first.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Download cancelled");
  EXPECT_EQ(testing::read_all(root / "bin/llama-b1000-bin-ubuntu-x64" / exe), "old");
  EXPECT_TRUE(staging_gone());
  EXPECT_EQ(log.with_status("cancelled").at(0).file_name, "llama-server");
}

TEST_F(EngineInstallerTest, RuntimesOtherThanLlamaServerAreRefused) {
  auto inst = installer();
#ifdef _WIN32
  const std::pair<const char*, const char*> cases[] = {{"vllm", "vllm is only supported on Linux"},
                                                       {"sglang", "sglang is only supported on Linux"},
                                                       {"Llama-Server", "Unknown runtime: Llama-Server"}};
#else
  const std::pair<const char*, const char*> cases[] = {{"vllm", "vllm is not installed by this program; install it with: python3 -m pip install vllm"},
                                                       {"sglang", "sglang is not installed by this program; install it with: python3 -m pip install sglang"},
                                                       {"Llama-Server", "Unknown runtime: Llama-Server"}};
#endif
  for (const auto& [runtime, error] : cases) {
    auto got = inst.install_local_engine(runtime, std::nullopt, std::nullopt, context());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), error);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(EngineInstallerTest, TagsAndCudaVersionsFromOutsideAreChecked) {
  // GitHub's newest tag is taken only when it is a plain tag; else the default build is asked for.
  latest_tag = "b1/../../x";
  auto got = installer().install_llama_engine(std::nullopt, std::nullopt, context());
  ASSERT_FALSE(got);
  bool default_asked = false;
  for (const auto& r : server.requests()) default_asked |= ends_with(r.path(), "/llama-b8999-bin-ubuntu-x64.zip");
  EXPECT_TRUE(default_asked);
  auto windows = installer(EnginePlatform::Windows).install_llama_engine(std::string(kTag), std::string("13.1;calc"), context());
  ASSERT_FALSE(windows);
  EXPECT_EQ(windows.error(), "Invalid CUDA version: 13.1;calc");
}

}  // namespace
}  // namespace vantreel::services::local_llm
