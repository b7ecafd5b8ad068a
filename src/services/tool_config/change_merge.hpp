#pragma once
// Taking our changes back out of a tool file that the user edited after we wrote it.
//
// Three versions of one file: `original` (the file before our first apply; nothing when there was
// none), `applied` (what our last apply wrote) and `current` (the file now). The answer keeps every
// change the user made after the apply and undoes every change the apply made where the user did
// not touch it again:
//   - JSON documents (all three parse, comments allowed) are merged member by member: a member
//     that still holds what we wrote gets the original value back (or goes, when the original had
//     none); a member the user changed keeps the user's value; objects on both sides recurse.
//   - Any other text is merged line by line (line endings are part of the line, so CRLF files stay
//     CRLF): each stretch we changed gets the original lines back where the user left it alone;
//     where the user also edited there, the user's lines stay and only the lines we wrote that are
//     still there are replaced by the original ones.
// Nothing in the answer means the file should go: there was no file before and nothing of the
// user's is left.
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::tool_config {

std::optional<std::string> take_out_changes(const std::optional<std::string>& original, std::string_view applied,
                                            std::string_view current);

// The line-by-line merge alone (also used for JSON text that does not parse).
std::string take_out_line_changes(std::string_view original, std::string_view applied, std::string_view current);

}  // namespace vantreel::services::tool_config
