#include "services/local_llm/launch_command.hpp"

#include "support/temp_home.hpp"
#include "support/file_bytes.hpp"
#include "support/posix_env.hpp"
#include "utils/platform/file_io.hpp"
#include "support/posix_only.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(CustomCommandOverrides, Table) {
  struct Case {
    const char* name;
    Args in;
    Args out;
  } cases[] = {
      {"empty", {}, {"-m", "/m.gguf", "--host", "127.0.0.1", "--port", "8180"}},
      {"--model replaced in place", {"--model", "old.gguf", "-t", "4"}, {"--model", "/m.gguf", "-t", "4", "--host", "127.0.0.1", "--port", "8180"}},
      {"trailing -m gets the path", {"--host", "0.0.0.0", "-m"}, {"--host", "127.0.0.1", "-m", "/m.gguf", "--port", "8180"}},
      {"only the first -m", {"-m", "a", "-m", "b"}, {"-m", "/m.gguf", "-m", "b", "--host", "127.0.0.1", "--port", "8180"}},
      {"--port=9000 does not match", {"--port=9000"}, {"--port=9000", "-m", "/m.gguf", "--host", "127.0.0.1", "--port", "8180"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply_custom_command_overrides(c.in, "/m.gguf", 8180), c.out);
  }
}

TEST(TensorParallel, Table) {
  struct Case {
    const char* runtime;
    unsigned gpus;
    Args out;
  } cases[] = {
      {"llama-server", 0, {}},
      {"llama-server", 1, {}},
      {"llama-server", 2, {"--tensor-split", "1,1", "--main-gpu", "0"}},
      {"llama-server", 3, {"--tensor-split", "1,1,1", "--main-gpu", "0"}},
      {"vllm", 4, {"--tensor-parallel-size", "4"}},
      {"sglang", 4, {"--tp", "4"}},
      {"VLLM", 2, {"--tensor-split", "1,1", "--main-gpu", "0"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.runtime) + " " + std::to_string(c.gpus));
    Args args;
    append_tensor_parallel_args(args, c.runtime, c.gpus);
    EXPECT_EQ(args, c.out);
  }
}

TEST(DefaultCommand, OptionalLayersAndContext) {
  auto cmd = build_llama_server_command_with("/opt/llama-server", "/m.gguf", 8180, -1, std::nullopt, 2);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->exe, "/opt/llama-server");
  EXPECT_EQ(cmd->args, (Args{"-m", "/m.gguf", "--port", "8180", "--host", "127.0.0.1", "-ngl", "-1", "--tensor-split",
                             "1,1", "--main-gpu", "0"}));
  cmd = build_llama_server_command_with("/s", "m", 1, std::nullopt, 4096u, 1);
  EXPECT_EQ(cmd->args, (Args{"-m", "m", "--port", "1", "--host", "127.0.0.1", "-c", "4096"}));
}

class FindServer : public ::testing::Test {
 protected:
  fs::path put(const fs::path& rel) {
    auto p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  LlamaServerPlaces places() { return {root / "app", root / "data", (root / "path").string()}; }
  testing::TempHome home;
  fs::path root = home.path();
};

TEST_F(FindServer, PlacesInOrderAndDepthLimit) {
  const std::string exe(kLlamaServerExe);  // llama-server.exe on Windows
  EXPECT_FALSE(find_llama_server_in(places()));
  auto on_path = put("path/" + exe);
  EXPECT_EQ(find_llama_server_in(places()), on_path);
  // Three levels below bin is too deep; two levels is found.
  put("data/llama-server/bin/a/b/c/" + exe);
  EXPECT_EQ(find_llama_server_in(places()), on_path);
  auto two = put("data/llama-server/bin/rel/variant/" + exe);
  EXPECT_EQ(find_llama_server_in(places()), two);
  auto beside = put("app/resources/" + exe);
  EXPECT_EQ(find_llama_server_in(places()), beside);
  auto first = put("app/" + exe);
  EXPECT_EQ(find_llama_server_in(places()), first);
  // A linked folder below bin does not count.
  fs::remove_all(root / "app");
  fs::remove_all(root / "data/llama-server/bin/rel");
  fs::create_directories(root / "elsewhere/v");
  put("elsewhere/v/" + exe);
  std::error_code ec;
  fs::create_directory_symlink(root / "elsewhere", root / "data/llama-server/bin/link", ec);
#ifdef _WIN32
  if (ec) return;  // Wine has no symbolic links to folders (nor has a Windows user without the right)
#endif
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(find_llama_server_in(places()), on_path);
}

TEST_F(FindServer, NotFoundText) {
  testing::TempHome empty;
  auto saved = std::getenv("PATH") ? std::string(std::getenv("PATH")) : std::string();
  setenv("PATH", platform::path_text(root / "nothing").c_str(), 1);
  auto cmd = build_llama_server_command("m", 8180, std::nullopt, std::nullopt, 0);
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(cmd);
  EXPECT_EQ(cmd.error(), "llama-server not found");
}

TEST(CustomCommandFile, SaveLoadClearByteExact) {
  testing::TempHome home;
  auto path = *custom_command_path();
  EXPECT_EQ(path, home.path() / ".vantreel" / "llama-custom-command.json");
  EXPECT_FALSE(load_custom_command());
  ASSERT_TRUE(save_custom_command({"llama-server", {"-t", "8"}}));
  EXPECT_EQ(testing::read_all(path), "{\n  \"exe\": \"llama-server\",\n  \"args\": [\n    \"-t\",\n    \"8\"\n  ]\n}");
  EXPECT_EQ(load_custom_command(), (CustomCommand{"llama-server", {"-t", "8"}}));
  ASSERT_TRUE(save_custom_command({"x", {}}));
  EXPECT_EQ(testing::read_all(path), "{\n  \"exe\": \"x\",\n  \"args\": []\n}");
  EXPECT_TRUE(clear_custom_command_file());
  EXPECT_TRUE(clear_custom_command_file());
  EXPECT_FALSE(load_custom_command());
}

TEST(CustomCommandFile, BadFilesLoadAsNone) {
  testing::TempHome home;
  auto path = *custom_command_path();
  fs::create_directories(path.parent_path());
  for (const char* text : {"", "not json", R"({"exe":"x"})", R"({"args":[]})", R"({"exe":"x","exe":"y","args":[]})",
                           R"({"exe":1,"args":[]})", "{\"exe\":\"\xff\",\"args\":[]}"}) {
    SCOPED_TRACE(text);
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_FALSE(load_custom_command());
  }
  std::ofstream(path) << R"({"other":1,"exe":"x","args":["a"]})";
  EXPECT_EQ(load_custom_command(), (CustomCommand{"x", {"a"}}));
}

TEST(CustomCommandFile, FailedSaveKeepsThePreviousCommand) {
#ifdef _WIN32
  GTEST_SKIP() << "a read-only folder does not refuse new files on Windows";
#else
  testing::TempHome home;
  ASSERT_TRUE(save_custom_command({"keep", {"a"}}));
  auto dir = home.path() / ".vantreel";
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  auto saved = save_custom_command({"new", {}});
  fs::permissions(dir, fs::perms::owner_all);
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  EXPECT_FALSE(saved);
  EXPECT_EQ(load_custom_command(), (CustomCommand{"keep", {"a"}}));
#endif
}

TEST(SplitTrimmedLines, Table) {
  EXPECT_EQ(split_trimmed_lines("  NVIDIA RTX 4090 ,  24564 ", ','), (Args{"NVIDIA RTX 4090", "24564"}));
  EXPECT_EQ(split_trimmed_lines("a,,b,", ','), (Args{"a", "", "b", ""}));
  EXPECT_EQ(split_trimmed_lines("\u00a0x\u3000", ','), (Args{"x"}));
  EXPECT_EQ(split_trimmed_lines("", ','), (Args{""}));
}

}  // namespace
}  // namespace vantreel::services::local_llm
