// The model store, downloads, model folders and the engine installer.
#include "commands/groups.hpp"

namespace vantreel::commands {

void register_store_group(Registry& r) {
  r.async_unavailable("get_store_models", args());
  r.async_unavailable("download_model", args(arg::text("repo"), arg::text_list("files")));
  r.sync_unavailable("pause_download", args());
  r.sync_unavailable("cancel_download", args(arg::opt_text_list("files")));
  r.sync_unavailable("scan_gguf_files", args(arg::text("dir")));
  r.sync_unavailable("scan_hf_models", args(arg::text("dir")));
  r.sync_unavailable("get_models_dirs", args());
  r.async_unavailable("add_models_dir", args());
  r.sync_unavailable("remove_models_dir", args(arg::text("dir")));
  r.sync_unavailable("get_download_dir", args());
  r.async_unavailable("set_download_dir", args());
  r.async_unavailable("install_local_engine",
                      args(arg::text("runtime"), arg::opt_text("version"), arg::opt_text("cudaVersion")));
  r.async_unavailable("get_local_engine_status", args(arg::opt_text("runtime")));
  r.async_unavailable("list_engine_release_options", args(arg::text("runtime"), arg::opt_u64("topN")));
}

}  // namespace vantreel::commands
