#pragma once
// Between process.cpp and the process layer's back ends only.
#include "utils/platform/process.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace vantreel::platform::detail {

// Closes a pipe end of ours (a descriptor; on Windows a C run-time one) and leaves -1 in its
// place. Nothing for -1.
void close_fd(int& fd);

// The options of a detached start: a detached process has no pipes to us, so a piped stream goes
// to the null device instead.
SpawnOptions without_pipes(SpawnOptions options);

// The descendants of `root` in a table of parent → child links where a parent is named by id
// alone, as a Windows process snapshot names it: that id stays after the parent has ended and may
// since be another process's, so a child counts only when it was created no earlier than its
// parent. `created` gives a process's creation time (any steady unit); nothing when it cannot be
// asked, and such a process (the root included) takes no part.
std::vector<std::uint32_t> descendants_created_after_parents(
    std::uint32_t root, const std::multimap<std::uint32_t, std::uint32_t>& children,
    const std::function<std::optional<std::uint64_t>(std::uint32_t)>& created);

}  // namespace vantreel::platform::detail
