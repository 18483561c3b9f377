/*
 * Keeps firewall rules in a JSON file and lets a rule interface, a command interpreter and a batch
 * act on the same RuleTable. Outside a batch, an operation takes the file lock and reads the whole
 * table, and one that changes it writes it back before letting go. A batch loads once and holds
 * the lock throughout, while the same methods work on its copy in memory, which is why they test
 * batch_ first. Commit writes that copy if it changed; destroying the batch object without a
 * commit drops it. Failures travel up as error texts, which the interpreter turns into command
 * output.
 */
#include "platform/linux/firewall_standin.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ranges>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "core/text.hpp"
#include "platform/linux/root_files.hpp"

namespace pelvorn::platform::linux_standin {

namespace {

// Reads errno, so it must run straight after the failed call, before another call can change it.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// Holds an exclusive flock on "<table>.lock" for its lifetime.
class TableLock {
 public:
  static std::expected<TableLock, std::string> take(const std::filesystem::path& table) {
    if (table.has_parent_path()) {
      if (auto made = linux_os::make_folders(table.parent_path(), 0755); !made) return std::unexpected(made.error());
    }
    // The lock sits on a side file because each write replaces the table: a lock on the old table
    // file would not hold back a process that opens the new one.
    const std::string path = table.string() + ".lock";
    // O_CLOEXEC keeps the descriptor out of programs started by exec, where a copy would hold the
    // lock past this object's life. O_NOFOLLOW makes the open fail when the last part of the path
    // is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(errno_text("open rule table lock"));
    struct stat st{};
    // The mode given to open counts only on creation, so a lock file that already exists is
    // brought to 0600 here. A failed fchmod does not stop the locking.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) ::fchmod(fd, 0600);
    // Blocks until the lock is free. Each take opens the file anew, so a second take in this
    // process while the first still lives waits as well.
    if (::flock(fd, LOCK_EX) != 0) {
      // The text is built before close, which may change errno.
      const std::string e = errno_text("lock rule table");
      ::close(fd);
      return std::unexpected(e);
    }
    return TableLock(fd);
  }
  // Leaves -1 behind, so only the last owner closes the descriptor and thereby releases the lock.
  TableLock(TableLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  TableLock& operator=(TableLock&&) = delete;
  ~TableLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit TableLock(int fd) : fd_(fd) {}
  int fd_;
};

namespace {

using Json = nlohmann::json;

// The reason a member has the wrong type, or empty when it is fine.
std::string check_member(const Json& rule, const char* key, bool (Json::*is)() const noexcept, const char* kind,
                         bool nullable = false) {
  const auto it = rule.find(key);
  // A missing member passes, because the parser fills in a default for it; null passes only when
  // nullable is set.
  if (it == rule.end() || ((*it).*is)() || (nullable && it->is_null())) return {};
  return std::string("\"") + key + "\" is not " + kind;
}

std::string one_of(const Json& rule, const char* key, const char* a, const char* b) {
  const auto it = rule.find(key);
  // The comparison is exact, so "In" is refused where "in" is accepted.
  if (it == rule.end() || (it->is_string() && (*it == a || *it == b))) return {};
  return std::string("\"") + key + "\" is not \"" + a + "\" or \"" + b + "\"";
}

}  // namespace

std::expected<std::vector<StoredRule>, std::string> parse_rule_table(std::string_view text, const std::string& file) {
  if (text.empty()) return std::vector<StoredRule>{};
  const auto fail = [&](const std::string& why) {
    return std::unexpected(file + " is not a rule table: " + why);
  };
  // The last argument turns exceptions off; bad text comes back as a discarded value instead.
  const auto doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return fail("not JSON");
  // The order matters: doc is const, so [] may only be used on a key known to exist.
  if (!doc.is_object() || !doc.contains("rules") || !doc["rules"].is_array()) return fail("no \"rules\" list");
  std::vector<StoredRule> rules;
  rules.reserve(doc["rules"].size());
  std::size_t index = 0;
  for (const auto& r : doc["rules"]) {
    // Counted from 1, so a fault in the first element is reported as "rule 1".
    ++index;
    const std::string at = "rule " + std::to_string(index) + ": ";
    if (!r.is_object()) return fail(at + "not an object");
    if (!r.contains("name") || !r["name"].is_string()) return fail(at + "no text \"name\"");
    // All the checks run first and the first complaint in this order is reported. They must come
    // before the value() calls below, which throw when a member has another type.
    for (const std::string& why :
         {check_member(r, "description", &Json::is_string, "a text"), check_member(r, "grouping", &Json::is_string, "a text"),
          check_member(r, "application", &Json::is_string, "a text or null", true),
          check_member(r, "enabled", &Json::is_boolean, "true or false"), one_of(r, "direction", "in", "out"),
          one_of(r, "action", "allow", "block")}) {
      if (!why.empty()) return fail(at + why);
    }
    // The limit is tested in 64 bits before the cast below narrows the number: 4294967296 is
    // refused here rather than turning into 0. -1 and 1.5 already fail the unsigned test.
    if (r.contains("profiles") &&
        (!r["profiles"].is_number_unsigned() || r["profiles"].get<std::uint64_t>() > 0xFFFFFFFFull)) {
      return fail(at + "\"profiles\" is not a number from 0 to 4294967295");
    }
    StoredRule s;
    s.name = r["name"].get<std::string>();
    s.description = r.value("description", "");
    // Null and missing both leave application absent.
    if (r.contains("application") && r["application"].is_string()) s.application = r["application"].get<std::string>();
    s.direction = r.value("direction", "out") == "in" ? RuleDirection::In : RuleDirection::Out;
    s.action = r.value("action", "block") == "allow" ? RuleVerdict::Allow : RuleVerdict::Block;
    s.enabled = r.value("enabled", true);
    s.grouping = r.value("grouping", "");
    s.profiles = static_cast<std::uint32_t>(r.value("profiles", static_cast<std::uint64_t>(kAllFirewallProfiles)));
    rules.push_back(std::move(s));
  }
  return rules;
}

std::string rule_table_text(const std::vector<StoredRule>& rules) {
  Json list = Json::array();
  for (const auto& r : rules) {
    // Each inner pair starts with a text, so the library builds an object from the list. An absent
    // application is written as null, which the parser reads back as absent.
    list.push_back({{"name", r.name},
                    {"description", r.description},
                    {"application", r.application ? Json(*r.application) : Json(nullptr)},
                    {"direction", r.direction == RuleDirection::In ? "in" : "out"},
                    {"action", r.action == RuleVerdict::Allow ? "allow" : "block"},
                    {"enabled", r.enabled},
                    {"grouping", r.grouping},
                    {"profiles", r.profiles}});
  }
  return Json{{"rules", list}}.dump(2) + "\n";
}

namespace {

// The caller must hold the table lock. When there is no text the table is empty, but text that
// does not parse is an error, so an update stops before it overwrites such a file.
std::expected<std::vector<StoredRule>, std::string> read_file(const std::filesystem::path& file) {
  auto text = linux_os::read_plain_file(file, kRuleTableLimit);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::vector<StoredRule>{};
  return parse_rule_table(**text, file.string());
}

std::expected<void, std::string> write_file(const std::filesystem::path& file, const std::vector<StoredRule>& rules) {
  if (auto r = linux_os::replace_file(file, rule_table_text(rules), 0644); !r) {
    return std::unexpected("cannot write " + file.string() + ": " + r.error());
  }
  return {};
}

}  // namespace

struct RuleTable::Batch {
  // Lives as long as the batch, so other users of the table file wait until the batch is committed
  // or abandoned.
  TableLock lock;
  std::vector<StoredRule> rules;
  bool changed = false;
  // How many rules carry each name, kept with every put and removal (and
  // rebuilt on the first look-up after any other change).
  std::unordered_map<std::string, std::size_t> names{};
  bool names_stale = true;

  // Must run before names is used. Rules named a, a and b give a count of 2 for a and 1 for b.
  void index() {
    if (!names_stale) return;
    names.clear();
    for (const auto& r : rules) ++names[r.name];
    names_stale = false;
  }
};

RuleTable::RuleTable(std::filesystem::path file) : file_(std::move(file)) {}
// Defined here, where Batch is complete, because unique_ptr needs the full type to delete it.
RuleTable::~RuleTable() = default;

std::expected<std::vector<StoredRule>, std::string> RuleTable::load() {
  // Returns a copy that includes changes not yet committed. Taking the lock here would wait for
  // the one the batch itself holds.
  if (batch_) return batch_->rules;
  auto lock = TableLock::take(file_);
  if (!lock) return std::unexpected(lock.error());
  return read_file(file_);
}

std::expected<void, std::string> RuleTable::read(const std::function<void(const std::vector<StoredRule>&)>& look) {
  if (batch_) {
    look(batch_->rules);
    return {};
  }
  // load has released the lock by the time look runs, so look sees a snapshot that another process
  // may already have replaced.
  auto rules = load();
  if (!rules) return std::unexpected(rules.error());
  look(*rules);
  return {};
}

std::expected<bool, std::string> RuleTable::contains(std::string_view name) {
  if (batch_) {
    // An entry in names stands for at least one rule, since put counts what it adds and
    // remove_named drops the whole entry, so its presence is enough of an answer.
    batch_->index();
    return batch_->names.contains(std::string(name));
  }
  bool found = false;
  auto r = read([&](const std::vector<StoredRule>& rules) {
    found = std::any_of(rules.begin(), rules.end(), [&](const StoredRule& s) { return s.name == name; });
  });
  if (!r) return std::unexpected(r.error());
  return found;
}

std::expected<void, std::string> RuleTable::update(const std::function<bool(std::vector<StoredRule>&)>& change) {
  if (batch_) {
    // change must return true if it touched anything: in a batch its edits stay in memory either
    // way, but only true marks them for writing and has the name counts rebuilt.
    if (change(batch_->rules)) {
      batch_->changed = true;
      batch_->names_stale = true;
    }
    return {};
  }
  // One lock spans the read, the change and the write, so no other process's update can fall in
  // between and be lost. change must not call back into this table, as that would block on the
  // lock held here.
  auto lock = TableLock::take(file_);
  if (!lock) return std::unexpected(lock.error());
  auto rules = read_file(file_);
  if (!rules) return std::unexpected(rules.error());
  if (!change(*rules)) return {};
  return write_file(file_, *rules);
}

std::expected<void, std::string> RuleTable::put(StoredRule rule, bool replace) {
  // present must be true only if the name is in rules, because the search result is used without a
  // test for the end.
  const auto place = [&](std::vector<StoredRule>& rules, bool present) {
    if (replace && present) {
      const auto it = std::find_if(rules.begin(), rules.end(), [&](const StoredRule& r) { return r.name == rule.name; });
      *it = std::move(rule);
    } else {
      rules.push_back(std::move(rule));
    }
  };
  if (batch_) {
    batch_->index();
    // A new name starts at 0. The map keeps its own copy of the key, so moving the rule away in
    // place does not affect it.
    auto& count = batch_->names[rule.name];
    place(batch_->rules, count > 0);
    // With two rules named a, replacing keeps the count at 2 and a plain add makes it 3.
    if (!(replace && count > 0)) ++count;
    batch_->changed = true;
    return {};
  }
  return update([&](std::vector<StoredRule>& rules) {
    place(rules, std::any_of(rules.begin(), rules.end(), [&](const StoredRule& r) { return r.name == rule.name; }));
    return true;
  });
}

std::expected<std::size_t, std::string> RuleTable::remove_named(std::string_view name) {
  std::size_t removed = 0;
  const auto erase = [&](std::vector<StoredRule>& rules) {
    removed = std::erase_if(rules, [&](const StoredRule& r) { return r.name == name; });
    return removed > 0;
  };
  if (batch_) {
    batch_->index();
    const auto it = batch_->names.find(std::string(name));
    if (it == batch_->names.end()) return 0;  // nothing to scan for
    batch_->names.erase(it);
    // erase must stand first: with changed already true, the other order would skip the removal
    // altogether.
    batch_->changed = erase(batch_->rules) || batch_->changed;
    return removed;
  }
  // When nothing matched, erase returns false and update leaves the file unwritten.
  if (auto r = update(erase); !r) return std::unexpected(r.error());
  return removed;
}

std::expected<void, std::string> RuleTable::begin_batch() {
  if (batch_) return {};
  auto lock = TableLock::take(file_);
  if (!lock) return std::unexpected(lock.error());
  auto rules = read_file(file_);
  if (!rules) return std::unexpected(rules.error());
  batch_ = std::make_unique<Batch>(Batch{std::move(*lock), std::move(*rules), false});
  return {};
}

std::expected<void, std::string> RuleTable::commit_batch() {
  if (!batch_) return {};
  // Moving the batch to a local ends it whatever happens next, and keeps the lock until the write
  // is done. If the write fails, the changes are gone and a new batch has to be started.
  const auto batch = std::move(batch_);
  if (!batch->changed) return {};
  return write_file(file_, batch->rules);
}

void RuleTable::abandon_batch() { batch_.reset(); }

namespace {

class StandinRuleApi final : public FirewallRuleApi {
 public:
  explicit StandinRuleApi(std::shared_ptr<RuleTable> table) : table_(std::move(table)) {}

  std::expected<std::vector<std::string>, std::string> list_rule_names() override {
    std::vector<std::string> names;
    auto r = table_->read([&](const std::vector<StoredRule>& rules) {
      names.reserve(rules.size());
      for (const auto& rule : rules) names.push_back(rule.name);
    });
    if (!r) return std::unexpected(r.error());
    return names;
  }

  std::expected<void, std::string> remove_rule(std::string_view name) override {
    // A name that matches no rule still counts as success; only a table failure is passed on.
    auto removed = table_->remove_named(name);
    if (!removed) return std::unexpected(removed.error());
    return {};
  }

  std::expected<bool, std::string> find_rule(std::string_view name) override { return table_->contains(name); }

  std::expected<void, std::string> add_or_update_program_rule(const ProgramRule& rule) override {
    // The values follow the member order of StoredRule. The final true replaces the first rule of
    // that name, so repeating the call adds no duplicate.
    return table_->put({rule.name, rule.description, rule.application, rule.direction, rule.action, rule.enabled,
                        rule.grouping, rule.profiles},
                       true);
  }

 private:
  std::shared_ptr<RuleTable> table_;
};

class StandinShell final : public FirewallShell {
 public:
  explicit StandinShell(std::shared_ptr<RuleTable> table) : table_(std::move(table)) {}
  std::expected<CapturedOutput, std::string> run(const std::vector<std::string>& args) override {
    return run_firewall_command(*table_, args);
  }

 private:
  std::shared_ptr<RuleTable> table_;
};

class StandinBatch final : public FirewallBatch {
 public:
  explicit StandinBatch(std::shared_ptr<RuleTable> table) : table_(std::move(table)) {}
  // After a commit the table holds no batch, so this then does nothing.
  ~StandinBatch() override { table_->abandon_batch(); }
  std::expected<void, std::string> commit() override { return table_->commit_batch(); }

 private:
  std::shared_ptr<RuleTable> table_;
};

constexpr const char* kNoMatch = "\nNo rules match the specified criteria.\n\n";

CapturedOutput fail(std::string text) { return {std::move(text), "", 1}; }

// Splits "key=value"; keys are matched without regard to ASCII case.
std::optional<std::string> argument(const std::vector<std::string>& args, std::string_view key) {
  // The first four words are the command itself, such as "advfirewall firewall add rule"; the
  // first argument with a matching key wins.
  for (std::size_t i = 4; i < args.size(); ++i) {
    // Split at the first equals sign, so "name=a=b" gives the value "a=b".
    const auto eq = args[i].find('=');
    if (eq != std::string::npos && text::iequals_ascii(std::string_view(args[i]).substr(0, eq), key)) {
      return args[i].substr(eq + 1);
    }
  }
  return std::nullopt;
}

std::string show_rule(const StoredRule& r) {
  std::ostringstream out;
  out << "\nRule Name:                            " << r.name << "\n"
      << "----------------------------------------------------------------------\n"
      << "Enabled:                              " << (r.enabled ? "Yes" : "No") << "\n"
      << "Direction:                            " << (r.direction == RuleDirection::In ? "In" : "Out") << "\n"
      << "Profiles:                             Domain,Private,Public\n"
      << "Grouping:                             " << r.grouping << "\n"
      << "Program:                              " << (r.application ? *r.application : "Any") << "\n"
      << "Action:                               " << (r.action == RuleVerdict::Allow ? "Allow" : "Block") << "\n";
  return out.str();
}

}  // namespace

CapturedOutput run_firewall_command(RuleTable& table, const std::vector<std::string>& args) {
  // An index past the end gives an empty word, so a command that is too short falls into the
  // not-found answer below.
  const auto word = [&](std::size_t i) { return i < args.size() ? text::ascii_lower(args[i]) : std::string(); };
  if (word(0) != "advfirewall" || word(1) != "firewall" || word(3) != "rule") {
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    return fail("The following command was not found: " + joined + ".\n");
  }
  const std::string verb = word(2);
  const auto name = argument(args, "name");
  // Tested before the verb, so an unknown verb without a name gets this message.
  if (!name || name->empty()) return fail("A 'name' argument is required.\n");

  if (verb == "show") {
    std::string out;
    auto read = table.read([&](const std::vector<StoredRule>& rules) {
      for (const auto& r : rules) {
        // The word "all" matches in any case, while rule names must match exactly.
        if (text::iequals_ascii(*name, "all") || r.name == *name) out += show_rule(r);
      }
    });
    if (!read) return {"", read.error() + "\n", 1};
    if (out.empty()) return fail(kNoMatch);
    return {out + "Ok.\n\n", "", 0};
  }

  if (verb == "delete") {
    auto removed = table.remove_named(*name);
    if (!removed) return {"", removed.error() + "\n", 1};
    if (*removed == 0) return fail(kNoMatch);
    return {"\nDeleted " + std::to_string(*removed) + " rule(s).\nOk.\n\n", "", 0};
  }

  if (verb == "add") {
    const auto dir = argument(args, "dir");
    const auto action = argument(args, "action");
    // Both values are settled here, so the assignments below can take anything but "in" as out and
    // anything but "allow" as block.
    if (!dir || !action || (!text::iequals_ascii(*dir, "in") && !text::iequals_ascii(*dir, "out")) ||
        (!text::iequals_ascii(*action, "allow") && !text::iequals_ascii(*action, "block"))) {
      return fail("A specified value is not valid.\nUsage: add rule name=<string> dir=in|out action=allow|block\n");
    }
    StoredRule s;
    s.name = *name;
    // Without a program argument this stays absent, and the rule covers every program.
    s.application = argument(args, "program");
    s.direction = text::iequals_ascii(*dir, "in") ? RuleDirection::In : RuleDirection::Out;
    s.action = text::iequals_ascii(*action, "allow") ? RuleVerdict::Allow : RuleVerdict::Block;
    const auto enable = argument(args, "enable");
    // Only "no", in any case, disables the rule.
    s.enabled = !enable || !text::iequals_ascii(*enable, "no");
    // Like the real tool, add never replaces a rule of the same name.
    if (auto r = table.put(std::move(s), false); !r) return {"", r.error() + "\n", 1};
    return {"Ok.\n\n", "", 0};
  }

  return fail("The following command was not found: advfirewall firewall " + verb + " rule.\n");
}

namespace {

class NamesFile final : public WrittenRuleNames {
 public:
  explicit NamesFile(std::filesystem::path file) : file_(std::move(file)) {}

  std::expected<std::vector<std::string>, std::string> load() override {
    auto text = linux_os::read_plain_file(file_, kWrittenNamesLimit);
    if (!text) return std::unexpected(std::move(text.error()));
    std::vector<std::string> names;
    if (!*text) return names;
    for (const auto line : std::views::split(std::string_view(**text), '\n')) {
      // The text "a\nb\n" splits into "a", "b" and an empty piece after the last line feed, which
      // is skipped.
      if (!line.empty()) names.emplace_back(line.begin(), line.end());
    }
    return names;
  }

  std::expected<void, std::string> keep(const std::vector<std::string>& names) override {
    std::string text;
    // The whole list is rewritten, so names left out of the argument are forgotten.
    for (const auto& n : names) text += n + "\n";
    if (file_.has_parent_path()) {
      if (auto made = linux_os::make_folders(file_.parent_path(), 0755); !made) return std::unexpected(made.error());
    }
    if (auto r = linux_os::replace_file(file_, text, 0644); !r) {
      return std::unexpected("cannot write " + file_.string() + ": " + r.error());
    }
    return {};
  }

 private:
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<WrittenRuleNames> written_names_file(std::filesystem::path file) {
  return std::make_unique<NamesFile>(std::move(file));
}

SystemFirewall standin_firewall(const std::filesystem::path& rule_table) {
  // The interfaces and the batch opener share this one table, so their calls during a batch reach
  // the same rules in memory. Separate tables would block on each other's lock.
  auto table = std::make_shared<RuleTable>(rule_table);
  return {std::make_unique<StandinRuleApi>(table), std::make_unique<StandinShell>(table),
          [table]() -> std::expected<std::unique_ptr<FirewallBatch>, std::string> {
            // A failed start returns before a StandinBatch exists, so no destructor runs to
            // abandon anything.
            if (auto begun = table->begin_batch(); !begun) return std::unexpected(begun.error());
            return std::make_unique<StandinBatch>(table);
          },
          written_names_file(std::filesystem::path(rule_table).replace_extension(".names"))};
}


}  // namespace pelvorn::platform::linux_standin

namespace pelvorn::platform {
SystemFirewall system_firewall() { return linux_standin::standin_firewall(linux_standin::kDefaultRuleTable); }
}  // namespace pelvorn::platform
