#pragma once
// Which files belong to a group of tool ids (tool_file_group, tool_file_ledger.hpp): the files the
// group's writers may change and its restore may put back, worked out from the code, never from a
// record on disk.
//
//   group_tool_ids     the ids of the group ("codex" -> codex, codexdesktop)
//   group_known_files  each tool's own configuration files (its writer's, and the one its
//                      definition names) and our files beside them in the data folder (relay files,
//                      first copies); a ledger record naming any other path is damaged
//   group_relay_files  our relay files of the group in the data folder: one of them present is a
//                      mark that an apply of ours is still in effect
// Every path is built from the home folder as the writers build it; none touches the disk.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::services::tool_config {

std::vector<std::string> group_tool_ids(std::string_view group);
std::vector<std::filesystem::path> group_known_files(std::string_view group);
std::vector<std::filesystem::path> group_relay_files(std::string_view group);

// Whether `path` is one of group_known_files(group): absolute, without "." or ".." parts, and the
// same path once both are normalised.
bool is_group_file(std::string_view group, const std::filesystem::path& path);

}  // namespace vantreel::services::tool_config
