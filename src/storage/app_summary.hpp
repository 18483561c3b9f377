#pragma once
// The applications list: the live snapshot grouped per running process,
// with each application's firewall rule actions.

#include <cstddef>
#include <vector>

#include "records/app_summary.hpp"
#include "storage/storage.hpp"

namespace pelvorn::storage {

// Groups the newest 5000 snapshot records by (process name, pid), most
// connections first, at most `limit` rows. Per group: path and country of its
// newest record; the host (domain, else remote address) it talks to most,
// ties going to the host seen first; the highest threat score (15 when the
// newest record has none); byte sums; the earliest timestamp; the actions of
// the rule find_app_rule gives (none when the lookup fails).
StorageResult<std::vector<AppSummary>> summarize_applications(Storage& store, std::size_t limit);

}  // namespace pelvorn::storage
