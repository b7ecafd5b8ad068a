// The bridge's request handler on arbitrary frames, against a headless shell and a stand-in for
// the dispatcher: it never throws or crashes, answers a call at most once, answers every frame
// that carries a readable id, and every answer is valid JSON in valid UTF-8.
#include "app/bridge.hpp"
#include "app/bridge_request.hpp"
#include "shell/headless/headless_shell.hpp"
#include "utils/utf8.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vantreel;

namespace {

class FuzzHost : public app::BridgeHost {
 public:
  explicit FuzzHost(shell::Shell& sh) : sh_(sh) {}
  shell::Shell& shell() override { return sh_; }
  app::PageRegistry& pages() override { return pages_; }
  std::string_view app_name() const override { return "Vantreel"; }
  std::string_view app_version() const override { return "5.3.7"; }
  std::string_view app_identifier() const override { return "com.vantreel.app"; }
  void emit_to_pages(const std::optional<std::string>&, std::string_view, std::string payload) override {
    if (nlohmann::json::parse(payload, nullptr, false).is_discarded()) std::abort();
  }
  bool is_async_command(std::string_view name) const override { return name.size() % 2 == 0; }
  void invoke_command(std::string name, nlohmann::json args, std::function<void(bool, std::string)> answer) override {
    if (!args.is_object()) std::abort();  // the bridge hands over objects only
    answer(name.size() % 3 == 0, app::dump_for_page(args));
  }
  void run_on_ui(std::function<void()> task) override { task(); }
  // Operations that read a named file stay unrun: the fuzzer reads no file of the machine.
  void run_blocking(std::function<void()>) override { skipped_ = true; }
  bool skipped() const { return skipped_; }

 private:
  shell::Shell& sh_;
  app::PageRegistry pages_;
  bool skipped_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* kLabels[] = {"main", "tool-x", "toolbox", "\xFF"};
  shell::HeadlessShell sh;
  (void)sh.create_window(shell::WindowConfig{.label = "main"});
  (void)sh.create_window(shell::WindowConfig{.label = "tool-x"});
  FuzzHost host(sh);
  std::string frame(reinterpret_cast<const char*>(data + 1), size - 1);
  shell::BridgeCall call{kLabels[data[0] % 4], (data[0] & 4) == 0, frame};

  int answers = 0;
  app::handle_bridge_request(host, call, [&](std::string id, bool, std::string json) {
    ++answers;
    if (!utf8::is_valid(json) || nlohmann::json::parse(json, nullptr, false).is_discarded()) std::abort();
    if (nlohmann::json::parse(id, nullptr, false).is_discarded()) std::abort();
  });
  if (answers > 1) std::abort();
  auto read = app::read_bridge_request(frame);
  if (std::holds_alternative<app::BridgeRequest>(read) && answers != 1 && !host.skipped()) std::abort();
  return 0;
}
