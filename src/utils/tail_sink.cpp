#include "utils/tail_sink.hpp"

namespace vantreel {

void TailSink::append(const char* bytes, std::size_t n) {
  total_ += n;
  if (!keep_) {
    data_.append(bytes, n);
    return;
  }
  const std::size_t keep = *keep_;
  if (n >= keep) {
    data_.assign(bytes + (n - keep), keep);
    return;
  }
  data_.append(bytes, n);
  if (data_.size() > 2 * keep) data_.erase(0, data_.size() - keep);
}

void TailSink::finish() {
  if (keep_ && data_.size() > *keep_) data_.erase(0, data_.size() - *keep_);
}

}  // namespace vantreel
