#pragma once
// The one entry of the front end: finds a command by its exact name, reads its arguments, runs it
// (synchronous commands on the calling thread before dispatch returns, asynchronous ones as tasks
// on the run time) and answers the invocation exactly once.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ipc/app_handle.hpp"
#include "ipc/command.hpp"
#include "ipc/invocation.hpp"
#include "utils/runtime.hpp"

namespace vantreel::ipc {

class Dispatcher {
 public:
  // Builds the command set through `register_commands`, which must register every name of the
  // command table (the application passes commands::register_all_groups). The run time must
  // outlive the tasks it runs; the dispatcher, the application handle and the run time live to
  // the end of the process.
  Dispatcher(AppHandle& app, Runtime& runtime, const std::function<void(Registry&)>& register_commands);

  // False when the name matches no command: the invocation is then left untouched, so that the
  // caller can answer it with answer_unknown.
  bool dispatch(Invocation&& invocation);
  // dispatch, and answer_unknown when the name is unknown.
  void invoke(Invocation&& invocation);

  std::optional<Mode> mode_of(std::string_view name) const;

 private:
  AppHandle& app_;
  Runtime& runtime_;
  std::unordered_map<std::string, std::shared_ptr<const Command>> commands_;
};

// Rejects the invocation with "Command {} not found" holding the name as sent.
void answer_unknown(Invocation& invocation);

}  // namespace vantreel::ipc
