#pragma once
// The total size of the other tools' session stores: JSONL session files (each up to 32 MiB)
// and the main database files. Only listings and metadata are read.
#include <cstdint>
#include <filesystem>

#include "services/usage/stores.hpp"

namespace vantreel::services::usage {

// Adds every "*.jsonl" file within `depth` levels of `folder`, each capped at 32 MiB; saturates.
void sum_jsonl_bytes(const std::filesystem::path& folder, unsigned depth, std::uint64_t& total);

std::uint64_t sum_session_store_bytes(const StoreRoots& roots);

}  // namespace vantreel::services::usage
