#include "services/codex_proxy/server/error_reply.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::codex_proxy::server {
namespace {

TEST(ErrorResponse, JsonFormKeepsTheStatusWhenValid) {
  Json failure = Json::parse(R"({"error":{"code":"c","message":"m"},"id":"resp_x","object":"response","output":[],"status":"failed"})");
  for (auto [in, out] : {std::pair{404u, 404u}, {503u, 503u}, {99u, 502u}, {1000u, 502u}}) {
    auto r = error_response(failure, static_cast<std::uint16_t>(in), false);
    EXPECT_EQ(r.status, out) << in;
    EXPECT_EQ(r.body, compact(failure));
  }
}

TEST(ErrorResponse, StreamFormIsThreeEventsWithStatus200) {
  Json failure = Json::parse(R"({"error":{"code":"c","message":"m"},"id":"resp_x","object":"response","output":[],"status":"failed"})");
  auto r = error_response(failure, 503, true);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body,
            "event: response.created\ndata: {\"response\":{\"id\":\"resp_x\",\"object\":\"response\",\"output\":[],"
            "\"status\":\"in_progress\"},\"type\":\"response.created\"}\n\n"
            "event: response.in_progress\ndata: {\"response\":{\"id\":\"resp_x\",\"object\":\"response\",\"status\":"
            "\"in_progress\"},\"type\":\"response.in_progress\"}\n\n"
            "event: response.failed\ndata: {\"response\":" + compact(failure) + ",\"type\":\"response.failed\"}\n\n");
  // Without a text id the opening events carry "resp_err"; the body still goes out unchanged.
  for (const Json& odd : {Json::parse(R"({"id":7})"), Json("just text")}) {
    auto s = error_response(odd, 500, true);
    EXPECT_NE(s.body.find("\"id\":\"resp_err\""), std::string::npos);
    EXPECT_NE(s.body.find("{\"response\":" + compact(odd) + ",\"type\":\"response.failed\"}"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantreel::services::codex_proxy::server
