#include "records/reply_records.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vantreel::records {
namespace {

TEST(ReplyRecords, ProbeRepliesLeaveUnsetKeysOut) {
  EXPECT_EQ(write_compact(PingResult{true, 120, "https://api.example/v1", std::nullopt}),
            R"({"success":true,"latency":120.0,"url":"https://api.example/v1"})");
  EXPECT_EQ(write_compact(PingResult{false, 3.25, "u", "timed out"}),
            R"({"success":false,"latency":3.25,"url":"u","error":"timed out"})");
  EXPECT_EQ(write_compact(PingResult{true, 4, "u", std::nullopt, 401u}),
            R"({"success":true,"latency":4.0,"url":"u","status":401})");
  EXPECT_EQ(write_compact(ModelTestResult{true, 1500, std::nullopt, std::nullopt, "openai"}),
            R"({"success":true,"latency":1500.0,"protocol":"openai"})");
  EXPECT_EQ(write_compact(ModelTestResult{true, 2, "hi", "e", "anthropic"}),
            R"({"success":true,"latency":2.0,"response":"hi","error":"e","protocol":"anthropic"})");
  EXPECT_EQ(write_compact(SshTestResult{false, "Authentication failed"}),
            R"({"success":false,"message":"Authentication failed"})");
}

TEST(ReplyRecords, StatusRepliesWriteNullForUnset) {
  EXPECT_EQ(write_compact(LlmServerInfo{false, 8080, "", std::nullopt, "k", "llama-server"}),
            R"({"running":false,"port":8080,"modelName":"","pid":null,"apiKey":"k","runtime":"llama-server"})");
  EXPECT_EQ(write_compact(LlmServerInfo{true, 65535, "q.gguf", 4242u, "", "llama-server"}),
            R"({"running":true,"port":65535,"modelName":"q.gguf","pid":4242,"apiKey":"","runtime":"llama-server"})");
  EXPECT_EQ(write_compact(SystemInfo{"windows", "x86_64", std::nullopt, std::nullopt, false, false, false}),
            R"({"os":"windows","arch":"x86_64","gpuName":null,"gpuVramGb":null,"hasGpu":false,"hasNvidiaGpu":false,"hasAmdGpu":false})");
  EXPECT_EQ(write_compact(SystemInfo{"linux", "aarch64", "RTX 4090", 24, true, true, false}),
            R"({"os":"linux","arch":"aarch64","gpuName":"RTX 4090","gpuVramGb":24.0,"hasGpu":true,"hasNvidiaGpu":true,"hasAmdGpu":false})");
}

TEST(ReplyRecords, NonFiniteLatencyIsNull) {
  EXPECT_EQ(write_compact(PingResult{false, std::numeric_limits<double>::infinity(), "u", "x"}),
            R"({"success":false,"latency":null,"url":"u","error":"x"})");
}

}  // namespace
}  // namespace vantreel::records
