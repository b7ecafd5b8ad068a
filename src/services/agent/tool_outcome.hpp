#pragma once
// The result of every agent tool and of both command runners: the text the model is shown and
// whether the call succeeded. A refused or failed call is an outcome with `success` false and a
// message as `output`, never an error of the caller.
#include <string>
#include <string_view>
#include <utility>

namespace vantreel::services::agent {

struct ToolOutcome {
  std::string output;
  bool success = false;

  static ToolOutcome ok(std::string text) { return {std::move(text), true}; }
  static ToolOutcome fail(std::string text) { return {std::move(text), false}; }
  bool operator==(const ToolOutcome&) const = default;
};

// The module path that the agent tools' log lines carry.
inline constexpr std::string_view kLogTarget = "vantreel_core::services::agent_tools";

}  // namespace vantreel::services::agent
