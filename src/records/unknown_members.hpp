#pragma once
// Members of stored records that this build does not know, kept through every rewrite of the list.
//
// A list of records in a file of ours (models.json, ssh_servers.json) may hold members that a newer
// build or the user wrote. The record reader passes over them; keep_unknown_members puts them back
// when the list is written again. Each entry of the new list whose id (the string member `id_key`)
// matches an entry of the stored list takes the stored entry's layout: its members in their old
// order, the unknown ones with their old values, the known ones (keys and aliases of `schema`) with
// their new values — a known member the new entry no longer has goes — and members new to the
// entry after them. Entries without a stored match are written as they are; a stored text that is
// not a list, or that nests deeper than the limit for outside JSON, changes nothing. With no
// unknown member in any matched entry, `written` comes back unchanged (the record writer's own
// text); otherwise the list is written again in the same two-space form.
#include <string>
#include <string_view>

#include "records/codec.hpp"

namespace vantreel::records {

std::string keep_unknown_members(std::string written, std::string_view stored, const RecordSchema& schema,
                                 std::string_view id_key);

}  // namespace vantreel::records
