// Commands about the signatures of executables: one verified on demand, and
// the cached or pending status of many without verifying any.

#include "commands/bodies.hpp"
#include "core/text.hpp"
#include "storage/signature.hpp"

namespace pelvorn::commands {

namespace {

SignatureInfo unknown_signature(std::string path) {
  SignatureInfo info;
  info.path = std::move(path);
  info.status = SignatureStatus::Unknown;
  return info;
}

}  // namespace

// Runs as a task: the cache is read on the task, and only a verification
// goes to the blocking pool.
Answer get_file_signature(CommandContext& ctx, const Args& args) {
  const std::string path(text::trim(args.text("path").value_or("")));
  if (path.empty()) return to_json(unknown_signature(""));

  if (const auto stamp = signature::read_file_stamp(path)) {
    // A failed cache read only means the file is verified again.
    auto cached = storage::get_cached_signature(*ctx.db, path, stamp->size, stamp->modified_ms);
    if (cached && *cached) return to_json(**cached);
  }

  signature::SignatureService& service = *ctx.machine->signatures;
  storage::Storage& store = *ctx.db;
  auto checked = ctx.runtime->run_blocking<SignatureInfo>(
      [&service, &store, &path] { return service.check_and_cache_signature(path, store); });
  if (!checked) return std::unexpected(std::move(checked.error()));
  return to_json(*checked);
}

Answer peek_file_signatures(CommandContext& ctx, const Args& args) {
  const auto paths = args.text_list("paths").value_or(std::vector<std::string>{});
  signature::SignatureService& service = *ctx.machine->signatures;
  std::vector<SignatureInfo> answers;
  answers.reserve(paths.size());
  for (const std::string& path : paths) {
    auto found = service.lookup_signature(*ctx.db, path);
    answers.push_back(found ? std::move(*found) : unknown_signature(path));
  }
  return to_json(answers);
}

}  // namespace pelvorn::commands
