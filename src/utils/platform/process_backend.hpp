#pragma once
// Between process.cpp and the process layer's back ends only.
#include "utils/platform/process.hpp"

namespace vantreel::platform::detail {

// Closes a pipe end of ours (a descriptor; on Windows a C run-time one) and leaves -1 in its
// place. Nothing for -1.
void close_fd(int& fd);

// The options of a detached start: a detached process has no pipes to us, so a piped stream goes
// to the null device instead.
SpawnOptions without_pipes(SpawnOptions options);

}  // namespace vantreel::platform::detail
