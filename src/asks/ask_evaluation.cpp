#include "asks/ask_evaluation.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <utility>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "storage/firewall.hpp"

namespace pelvorn::asks {

std::string ask_id(const ConnectionRecord& record) {
  std::string id = "ask:";
  id += text::ascii_lower(record.process_name);
  id += ':';
  id += record.remote_ip;
  id += ':';
  id += std::to_string(record.remote_port);
  id += ':';
  id += to_text(record.protocol);
  return id;
}

std::expected<std::vector<PendingAsk>, std::string> collect_pending_asks(
    storage::Storage& store, const std::vector<ConnectionRecord>& records,
    const std::function<std::int64_t()>& clock) {
  auto fail = [](const storage::StorageError& e) { return std::unexpected(storage::format_storage_error(e)); };

  auto settings = storage::load_firewall_settings(store);
  if (!settings) return fail(settings.error());
  std::vector<PendingAsk> recorded;
  if (settings->mode != FirewallMode::AskToConnect) return recorded;

  const std::int64_t now = clock();
  // 1. The records to ask about, in order, each application's rule looked up
  // once. A failed look-up ends the list there; the asks before it are
  // still recorded, as when each record is handled in turn.
  struct AppKey {
    std::string_view process_name;
    std::optional<std::string_view> path;
    bool operator==(const AppKey&) const = default;
  };
  struct AppKeyHash {
    std::size_t operator()(const AppKey& k) const {
      const std::size_t h = std::hash<std::string_view>{}(k.process_name);
      return k.path ? h ^ (std::hash<std::string_view>{}(*k.path) * 31 + 1) : h;
    }
  };
  std::unordered_map<AppKey, bool, AppKeyHash> asks_app;  // whether the application's connections are asked about
  std::optional<storage::StorageError> failed;
  std::vector<const ConnectionRecord*> candidates;
  std::vector<std::string> ids;
  for (const auto& record : records) {
    if (record.direction != Direction::outbound) continue;
    std::optional<std::string_view> path;
    if (record.executable_path) path = *record.executable_path;
    auto [app, fresh] = asks_app.try_emplace(AppKey{record.process_name, path}, false);
    if (fresh) {
      auto rule = storage::find_app_rule(store, record.process_name, path);
      if (!rule) {
        failed = rule.error();
        break;
      }
      app->second = !*rule || (*rule)->outbound == RuleAction::Ask;
    }
    if (!app->second) continue;
    candidates.push_back(&record);
    ids.push_back(ask_id(record));
  }

  // 2. An id asked about before (by an earlier pass, or earlier in this
  // one) is not recorded again: its insert would be ignored. When the
  // earlier asks cannot be read, every insert is tried.
  std::vector<std::string_view> views(ids.begin(), ids.end());
  auto before = storage::pending_asks_recorded(store, views);
  std::unordered_set<std::string_view> tried;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (before && (*before)[i]) continue;
    if (!tried.insert(ids[i]).second) continue;
    const ConnectionRecord& record = *candidates[i];
    PendingAsk ask;
    ask.id = ids[i];
    ask.timestamp = now;
    ask.process_name = record.process_name;
    ask.executable_path = record.executable_path;
    ask.remote_ip = record.remote_ip;
    ask.remote_port = record.remote_port;
    ask.protocol = std::string(to_text(record.protocol));
    ask.direction = "outbound";
    auto inserted = storage::insert_pending_ask(store, ask);
    if (!inserted) return fail(inserted.error());
    if (*inserted) recorded.push_back(std::move(ask));
  }
  if (failed) return fail(*failed);
  return recorded;
}

std::expected<std::vector<PendingAsk>, std::string> collect_pending_asks(
    storage::Storage& store, const std::vector<ConnectionRecord>& records) {
  return collect_pending_asks(store, records, wall_clock_ms);
}

}  // namespace pelvorn::asks
