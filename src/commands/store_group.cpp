// The model store, downloads, model folders and the engine installer.
#include "commands/groups.hpp"
#include "ipc/app_handle.hpp"
#include "services/local_llm/model_settings.hpp"

namespace vantreel::commands {

namespace {
namespace local_llm = services::local_llm;
}  // namespace

void register_store_group(Registry& r) {
  r.async_unavailable("get_store_models", args());
  r.async_unavailable("download_model", args(arg::text("repo"), arg::text_list("files")));
  r.sync_unavailable("pause_download", args());
  r.sync_unavailable("cancel_download", args(arg::opt_text_list("files")));
  r.sync_unavailable("scan_gguf_files", args(arg::text("dir")));
  r.sync_unavailable("scan_hf_models", args(arg::text("dir")));

  r.sync("get_models_dirs", args(),
         [](Call&) -> Result<std::string> { return reply::text_list(local_llm::get_models_dirs()); });

  // The dialog waits for the user: a blocking worker holds the wait, not the run time.
  r.async("add_models_dir", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto work = [&app = call.app()]() -> Result<std::string> {
      auto picked = app.pick_folder(local_llm::kSelectModelsDirectory);
      if (!picked) return reply::text_list(local_llm::get_models_dirs());
      return reply::text_list(local_llm::add_models_dir_value(local_llm::path_text(*picked)));
    };
    auto result = co_await call.runtime().run_blocking(std::move(work));
    co_return result;
  });

  r.sync("remove_models_dir", args(arg::text("dir")), [](Call&, std::string dir) -> Result<std::string> {
    return reply::text_list(local_llm::remove_models_dir_value(dir));
  });

  r.sync("get_download_dir", args(),
         [](Call&) -> Result<std::string> { return reply::text(local_llm::get_download_dir()); });

  r.async("set_download_dir", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto work = [&app = call.app()]() -> Result<std::string> {
      auto picked = app.pick_folder(local_llm::kSelectDownloadDirectory);
      if (!picked) return reply::text(local_llm::get_download_dir());
      std::string dir = local_llm::path_text(*picked);
      local_llm::set_download_dir_value(dir);
      return reply::text(dir);
    };
    auto result = co_await call.runtime().run_blocking(std::move(work));
    co_return result;
  });

  r.async_unavailable("install_local_engine",
                      args(arg::text("runtime"), arg::opt_text("version"), arg::opt_text("cudaVersion")));
  r.async_unavailable("get_local_engine_status", args(arg::opt_text("runtime")));
  r.async_unavailable("list_engine_release_options", args(arg::text("runtime"), arg::opt_u64("topN")));
}

}  // namespace vantreel::commands
