// The model store, downloads, model folders and the engine installer.
#include "commands/groups.hpp"
#include "commands/store_commands.hpp"
#include "ipc/app_handle.hpp"
#include "services/local_llm/download_state.hpp"
#include "services/local_llm/engine_status.hpp"
#include "services/local_llm/launch_command.hpp"
#include "services/local_llm/model_settings.hpp"
#include "services/local_llm/model_scan.hpp"
#include "utils/platform/data_dir.hpp"

namespace vantreel::commands {

namespace {

namespace sc = commands::store_commands;
namespace ll = services::local_llm;

ll::ProgressSink progress_to(ipc::AppHandle& app) {
  return [&app](const ll::DownloadProgress& p) { app.emit("download-progress", ll::download_progress_json(p)); };
}

}  // namespace

void register_store_group(Registry& r) {
  // The scans walk whole folder trees: blocking pool, so that other calls go on meanwhile.
  r.async("scan_gguf_files", args(arg::path("dir")), [](Call& call, std::string dir) -> Awaitable<Result<std::string>> {
    auto work = [dir = std::move(dir)] { return ll::scan_gguf_files_json(dir); };
    auto result = co_await call.runtime().run_blocking(std::move(work));
    co_return result;
  });
  r.async("scan_hf_models", args(arg::path("dir")), [](Call& call, std::string dir) -> Awaitable<Result<std::string>> {
    auto work = [dir = std::move(dir)] { return ll::scan_hf_models_json(dir); };
    auto result = co_await call.runtime().run_blocking(std::move(work));
    co_return result;
  });

  r.async("get_store_models", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto work = [store = sc::store_for(call.app())]() -> Result<std::string> { return store->catalogue.get_store_models(); };
    auto result = co_await call.runtime().run_blocking(std::move(work));
    co_return result;
  });

  r.async("download_model", args(arg::id("repo"), arg::path_list("files")),
          [](Call& call, std::string repo, std::vector<std::string> files) -> Awaitable<Result<std::string>> {
            ipc::AppHandle& app = call.app();
            auto work = [store = sc::store_for(app), &app, repo = std::move(repo),
                         files = std::move(files)]() -> Result<std::string> {
              auto path = store->downloader.download(sc::download_dir(), repo, files, progress_to(app));
              if (!path) return make_error(path.error());
              return reply::text(*path);
            };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });

  r.sync("pause_download", args(), [](Call& call) -> Result<std::string> {
    ll::pause_downloads(*sc::store_for(call.app())->state);
    return reply::null();
  });

  r.sync("cancel_download", args(arg::opt_path_list("files")),
         [](Call& call, std::optional<std::vector<std::string>> files) -> Result<std::string> {
           ll::cancel_downloads(*sc::store_for(call.app())->state, files, sc::download_dir(), progress_to(call.app()));
           return reply::null();
         });

  r.sync("get_models_dirs", args(),
         [](Call&) -> Result<std::string> { return reply::text_list(ll::get_models_dirs()); });

  // The dialog waits for the user: a blocking worker holds the wait, not the run time.
  r.async("add_models_dir", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto work = [&app = call.app()]() -> Result<std::string> {
      auto picked = app.pick_folder(ll::kSelectModelsDirectory);
      if (!picked) return reply::text_list(ll::get_models_dirs());
      return reply::text_list(ll::add_models_dir_value(ll::path_text(*picked)));
    };
    auto result = co_await call.runtime().run_blocking(std::move(work));
    co_return result;
  });

  r.sync("remove_models_dir", args(arg::path("dir")), [](Call&, std::string dir) -> Result<std::string> {
    return reply::text_list(ll::remove_models_dir_value(dir));
  });

  r.sync("get_download_dir", args(),
         [](Call&) -> Result<std::string> { return reply::text(ll::get_download_dir()); });

  r.async("set_download_dir", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto work = [&app = call.app()]() -> Result<std::string> {
      auto picked = app.pick_folder(ll::kSelectDownloadDirectory);
      if (!picked) return reply::text(ll::get_download_dir());
      std::string dir = ll::path_text(*picked);
      ll::set_download_dir_value(dir);
      return reply::text(dir);
    };
    auto result = co_await call.runtime().run_blocking(std::move(work));
    co_return result;
  });

  r.async("install_local_engine", args(arg::id("runtime"), arg::opt_id("version"), arg::opt_id("cudaVersion")),
          [](Call& call, std::string runtime, std::optional<std::string> version,
             std::optional<std::string> cuda) -> Awaitable<Result<std::string>> {
            ipc::AppHandle& app = call.app();
            auto work = [store = sc::store_for(app), &app, runtime = std::move(runtime), version = std::move(version),
                         cuda = std::move(cuda)]() -> Result<std::string> {
              ll::InstallContext context;
              context.data_dir = platform::data_dir();
              context.gpu_name = sc::recorded_gpu_name();
              context.find_llama_server = [] { return ll::find_llama_server(); };
              context.emit = progress_to(app);
              auto done = store->installer.install_local_engine(runtime, version, cuda, context);
              if (!done) return make_error(done.error());
              return reply::null();
            };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });

  r.async("get_local_engine_status", args(arg::opt_id("runtime")),
          [](Call& call, std::optional<std::string> runtime) -> Awaitable<Result<std::string>> {
            auto work = [store = sc::store_for(call.app()), runtime = std::move(runtime)]() -> Result<std::string> {
              auto versions = store->installer.versions().latest();
              return ll::engine_status_json(versions, runtime, platform::data_dir(),
                                            [] { return ll::find_llama_server(); });
            };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });

  r.async("list_engine_release_options", args(arg::id("runtime"), arg::opt_u64("topN")),
          [](Call& call, std::string runtime, std::optional<std::uint64_t> top_n) -> Awaitable<Result<std::string>> {
            auto work = [store = sc::store_for(call.app()), runtime = std::move(runtime), top_n]() -> Result<std::string> {
              return ll::release_options_json(store->installer.releases().list_options(runtime, top_n));
            };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });
}

}  // namespace vantreel::commands
