#pragma once
// The model store's services as the commands use them, built from one set of origins: the
// catalogue, the model downloader and the engine installer (with its version cache and release
// lists), over the process's download state. The application registers one (the test host points
// it at a loopback server); without one the commands use the production origins.
#include <memory>

#include "services/local_llm/engine_installer.hpp"
#include "services/local_llm/model_download.hpp"
#include "services/local_llm/store_catalogue.hpp"

namespace vantreel::services::local_llm {

struct StoreServices {
  explicit StoreServices(StoreOrigins origins = {}, DownloadState& state = process_download_state())
      : state(&state),
        catalogue(origins, store_cache_file("store-models.json")),
        downloader(state, download_options(origins)),
        installer(state, install_options(origins)) {}

  DownloadState* state;
  StoreCatalogue catalogue;
  ModelDownloader downloader;
  EngineInstaller installer;

 private:
  static DownloadOptions download_options(const StoreOrigins& origins) {
    DownloadOptions o;
    o.origins = origins;
    o.probes.ca_file = origins.ca_file;
    return o;
  }
  static InstallOptions install_options(const StoreOrigins& origins) {
    InstallOptions o;
    o.origins = origins;
    o.probes.ca_file = origins.ca_file;
    return o;
  }
};

}  // namespace vantreel::services::local_llm
