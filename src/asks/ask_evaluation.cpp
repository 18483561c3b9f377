#include "asks/ask_evaluation.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "core/text.hpp"
#include "process/process_lookup.hpp"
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
  for (const auto& record : records) {
    if (record.direction != Direction::outbound) continue;
    std::optional<std::string_view> path;
    if (record.executable_path) path = *record.executable_path;
    auto rule = storage::find_app_rule(store, record.process_name, path);
    if (!rule) return fail(rule.error());
    if (*rule && (*rule)->outbound != RuleAction::Ask) continue;

    PendingAsk ask;
    ask.id = ask_id(record);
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
  return recorded;
}

std::expected<std::vector<PendingAsk>, std::string> collect_pending_asks(
    storage::Storage& store, const std::vector<ConnectionRecord>& records) {
  return collect_pending_asks(store, records, process::now_ms);
}

}  // namespace pelvorn::asks
