#pragma once
// Where the model store and the engine installer fetch from. Every origin is a scheme and host
// (and port), without a trailing slash; the production values are the defaults, and tests point
// them at loopback servers. A plain "http://" origin is only ever a loopback test server: the
// clients accept plain HTTP for a URL that begins with it and never follow a redirect from HTTPS
// down to HTTP.
#include <array>
#include <filesystem>
#include <string>

namespace vantreel::services::local_llm {

struct StoreOrigins {
  std::string maker = "https://vantreel.app";           // the store catalogue
  std::string huggingface = "https://huggingface.co";
  std::string hf_mirror = "https://hf-mirror.com";
  std::string modelscope = "https://www.modelscope.cn";
  std::string github = "https://github.com";              // release downloads
  std::string github_api = "https://api.github.com";      // release lists, latest tag, asset digests
  std::string pypi = "https://pypi.org";
  // GitHub download proxies, in their fixed order: each takes the whole direct URL after its own
  // origin and a slash.
  std::array<std::string, 6> github_proxies = {"https://ghfast.top",      "https://gh-proxy.com",
                                               "https://ghproxy.net",     "https://gh.llkk.cc",
                                               "https://github.moeyy.xyz", "https://gh-proxy.org"};
  std::filesystem::path ca_file;  // certificates to trust; the system's when empty

  // Every origin set to `base` followed by a path of its own ("/maker", "/hf", "/proxy1", ...),
  // so that one loopback server can stand in for all of them.
  static StoreOrigins all_at(const std::string& base) {
    StoreOrigins o;
    o.maker = base + "/maker";
    o.huggingface = base + "/hf";
    o.hf_mirror = base + "/hf-mirror";
    o.modelscope = base + "/modelscope";
    o.github = base + "/github";
    o.github_api = base + "/api";
    o.pypi = base + "/pypi";
    for (std::size_t i = 0; i < o.github_proxies.size(); ++i) o.github_proxies[i] = base + "/proxy" + std::to_string(i + 1);
    return o;
  }
};

}  // namespace vantreel::services::local_llm
