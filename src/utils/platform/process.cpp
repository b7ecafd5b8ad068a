#include "utils/platform/process.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

#include "utils/platform/process_backend.hpp"

namespace vantreel::platform {

SpawnOptions detail::without_pipes(SpawnOptions options) {
  for (Stdio* m : {&options.stdin_mode, &options.stdout_mode, &options.stderr_mode})
    if (*m == Stdio::Pipe) *m = Stdio::Null;
  return options;
}

std::vector<std::uint32_t> detail::descendants_created_after_parents(
    std::uint32_t root, const std::multimap<std::uint32_t, std::uint32_t>& children,
    const std::function<std::optional<std::uint64_t>(std::uint32_t)>& created) {
  std::vector<std::uint32_t> out;
  auto root_created = created(root);
  if (!root_created) return out;
  std::set<std::uint32_t> seen{root};
  std::vector<std::pair<std::uint32_t, std::uint64_t>> todo{{root, *root_created}};
  while (!todo.empty()) {
    auto [parent, parent_created] = todo.back();
    todo.pop_back();
    auto [b, e] = children.equal_range(parent);
    for (auto it = b; it != e; ++it) {
      if (seen.count(it->second)) continue;
      auto when = created(it->second);
      if (!when || *when < parent_created) continue;
      seen.insert(it->second);
      out.push_back(it->second);
      todo.emplace_back(it->second, *when);
    }
  }
  return out;
}

// --- Child: what both back ends hold alike ----------------------------------------------------

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_fd_(std::exchange(o.in_fd_, -1)),
      out_fd_(std::exchange(o.out_fd_, -1)),
      err_fd_(std::exchange(o.err_fd_, -1)),
      status_(std::exchange(o.status_, std::nullopt))
#ifdef _WIN32
      ,
      process_(std::exchange(o.process_, nullptr)),
      job_(std::exchange(o.job_, nullptr))
#endif
{
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, -1);
    in_fd_ = std::exchange(o.in_fd_, -1);
    out_fd_ = std::exchange(o.out_fd_, -1);
    err_fd_ = std::exchange(o.err_fd_, -1);
    status_ = std::exchange(o.status_, std::nullopt);
#ifdef _WIN32
    process_ = std::exchange(o.process_, nullptr);
    job_ = std::exchange(o.job_, nullptr);
#endif
  }
  return *this;
}

Child::~Child() { release(); }

void Child::close_all() {
  detail::close_fd(in_fd_);
  detail::close_fd(out_fd_);
  detail::close_fd(err_fd_);
}

int Child::take_stdin_fd() { return std::exchange(in_fd_, -1); }
int Child::take_stdout_fd() { return std::exchange(out_fd_, -1); }
int Child::take_stderr_fd() { return std::exchange(err_fd_, -1); }
void Child::close_stdin() { detail::close_fd(in_fd_); }

Result<ProcessOutput> Child::finish_output(ProcessOutput out) {
  close_all();
  auto s = wait();
  if (!s) return make_error(s.error());
  out.status = *s;
  return out;
}

// --- free functions ---------------------------------------------------------------------------

Result<ProcessOutput> run_process(const SpawnOptions& options, const RunLimits& limits, std::string_view input) {
  auto child = Child::spawn(options);
  if (!child) return make_error(child.error());
  return child->communicate(input, limits);
}

std::optional<ExitStatus> WatchedProcess::wait_for(std::chrono::milliseconds timeout) const {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->cv.wait_for(lock, timeout, [&] { return state_->status.has_value(); });
  return state_->status;
}

}  // namespace vantreel::platform
