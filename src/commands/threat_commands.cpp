// The threat commands: every score computed afresh from the current
// connections. Executables without a fresh signature result are queued for
// the signature worker and scored as "pending" meanwhile.

#include <algorithm>

#include "commands/bodies.hpp"
#include "signature/signature_service.hpp"
#include "storage/snapshot.hpp"
#include "threat/scoring.hpp"

namespace pelvorn::commands {

namespace {

// The newest connections the summary and the list score.
constexpr std::int64_t kScoredConnections = 2000;
// The newest connections an explanation searches.
constexpr std::int64_t kExplainedConnections = 5000;

storage::StorageResult<std::vector<ThreatAssessment>> assess_current(storage::Storage& store,
                                                                     signature::SignatureService& signatures_of) {
  auto records = storage::load_connections(store, kScoredConnections);
  if (!records) return std::unexpected(records.error());
  const auto signatures = signatures_of.signatures_for_connections(store, *records);
  return threat::assess_connections(*records, signatures);
}

}  // namespace

Answer get_threat_summary(CommandContext& ctx, const Args&) {
  auto assessments = assess_current(*ctx.db, *ctx.machine->signatures);
  if (!assessments) return storage_error_text(assessments.error());
  return to_json(threat::summarize(*assessments));
}

Answer list_threat_assessments(CommandContext& ctx, const Args& args) {
  const auto min_score = args.unsigned_int("minScore").value_or(0);
  const auto limit = clamp_limit(args.unsigned_int("limit"), 100, 1, 500);
  auto assessments = assess_current(*ctx.db, *ctx.machine->signatures);
  if (!assessments) return storage_error_text(assessments.error());
  // Highest score first, so the kept ones are a prefix.
  const auto below = std::find_if(assessments->begin(), assessments->end(),
                                  [&](const ThreatAssessment& a) { return a.score < min_score; });
  assessments->erase(below, assessments->end());
  if (assessments->size() > limit) assessments->resize(limit);
  return to_json(*assessments);
}

Answer explain_connection_threat(CommandContext& ctx, const Args& args) {
  auto record =
      storage::find_current_connection(*ctx.db, args.text("connectionId").value_or(""), kExplainedConnections);
  if (!record) return storage_error_text(record.error());
  if (!*record) return std::string("null");
  std::optional<SignatureInfo> signature;
  if (const auto& path = (*record)->executable_path) {
    signature = ctx.machine->signatures->lookup_signature(*ctx.db, *path);
  }
  return to_json(threat::assess_connection(**record, signature));
}

}  // namespace pelvorn::commands
