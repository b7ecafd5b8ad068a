#pragma once
// The whole converted road of one streamed answer, byte in and byte out: upstream body chunks
// go in, framed Responses server-sent events come out. The streaming task only moves bytes:
//
//   ResponsesStream stream(store, client_model, request_messages, store_flag, tool_names);
//   send(stream.start());
//   for each upstream chunk: send(stream.feed(chunk)); stop once stream.finished() and the
//                            upstream is done (or the client is gone)
//   at the end of the body:  send(stream.end());
//   on a stall / read error: send(stream.fail(message, code));
//
// Each returned element is one complete event ("event: ...\ndata: ...\n\n").
#include "services/codex_proxy/json.hpp"
#include "services/codex_proxy/sse.hpp"
#include "services/codex_proxy/stream_handler.hpp"
#include "services/codex_proxy/tool_names.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::services::codex_proxy {

class ResponsesStream {
 public:
  ResponsesStream(std::shared_ptr<SessionStore> store, std::optional<std::string> client_model,
                  std::vector<Json> request_messages, bool store_flag, ToolNameMap tool_names = {},
                  std::string conversation = {});

  std::vector<std::string> start();
  // Bytes that are not UTF-8 fail the response ("upstream_encoding_error"); nothing of that
  // chunk is converted.
  std::vector<std::string> feed(std::string_view upstream_bytes);
  std::vector<std::string> end();
  std::vector<std::string> fail(std::string_view message, std::string_view code);

  // The same steps handing the framed events of each step to `sink(std::string_view)` in one
  // piece (only when there are any); the view is valid only during the call. Nothing is
  // allocated per event once the buffers have grown.
  template <class Sink>
  void start(Sink&& sink) {
    converter_.emit_lifecycle_start();
    emit(sink);
  }
  template <class Sink>
  void feed(std::string_view upstream_bytes, Sink&& sink) {
    feed_only(upstream_bytes);
    emit(sink);
  }
  template <class Sink>
  void end(Sink&& sink) {
    converter_.end_of_stream();
    emit(sink);
  }
  template <class Sink>
  void fail(std::string_view message, std::string_view code, Sink&& sink) {
    converter_.fail_response(message, code);
    emit(sink);
  }

  // The same steps appending their events to `out` (taking the converter's buffer when `out`
  // is empty, so a stream keeps no buffer of its own between reads).
  void start_into(std::string& out) {
    converter_.emit_lifecycle_start();
    take_into(out);
  }
  void feed_into(std::string_view upstream_bytes, std::string& out) {
    feed_only(upstream_bytes);
    take_into(out);
  }
  void end_into(std::string& out) {
    converter_.end_of_stream();
    take_into(out);
  }
  void fail_into(std::string_view message, std::string_view code, std::string& out) {
    converter_.fail_response(message, code);
    take_into(out);
  }

  bool finished() const { return converter_.finished(); }
  const std::string& response_id() const { return converter_.response_id(); }

 private:
  std::vector<std::string> frames();
  void feed_only(std::string_view upstream_bytes);
  void take_into(std::string& out);
  template <class Sink>
  void emit(Sink& sink) {
    converter_.take_sse(frame_);
    if (!frame_.empty()) sink(std::string_view(frame_));
  }

  StreamConverter converter_;
  Utf8Decoder decoder_;
  std::string frame_;
};

}  // namespace vantreel::services::codex_proxy
