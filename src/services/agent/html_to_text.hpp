#pragma once
// A page's markup stripped to its text in one left-to-right pass: script blocks are dropped with
// their content, every tag is dropped, and each ">" becomes one blank. Character entities stay
// as they are. Pure; expects valid UTF-8 (what the fetch hands over after decoding).
#include <string>
#include <string_view>

namespace vantreel::services::agent {

std::string html_to_text(std::string_view page);

}  // namespace vantreel::services::agent
