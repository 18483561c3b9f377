#pragma once
// Risk scoring of connections: a fixed rule set over what is known about the
// executable, the remote endpoint, its host name and country, and the
// protocol. Pure: no input or output, no locks. The factor labels and the
// "why" text are read by a person: a publisher or host name in them is made
// visible (core/visible_text.hpp).

#include <optional>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "records/signature.hpp"
#include "records/threat.hpp"

namespace pelvorn::threat {

// The scoring's own notion of a local remote: not an address text, private
// or loopback IPv4, 0.0.0.0, 255.255.255.255, fc00::/7, :: or ::1. Wider on
// purpose than country::is_local_address: a listening socket's unspecified
// remote is no risk, though it is not given the country "Local".
bool is_local_remote(std::string_view remote);

// The level of an unclamped sum: below 20 safe, below 40 low, below 60
// medium, below 80 high, else critical.
ThreatLevel level_for_sum(unsigned sum);

ThreatAssessment assess_connection(const ConnectionRecord& record, const std::optional<SignatureInfo>& signature);

// One assessment per record, signature i belonging to record i (a shorter
// list or an absent entry means no signature); highest score first, then by
// process name, otherwise in input order.
std::vector<ThreatAssessment> assess_connections(const std::vector<ConnectionRecord>& records,
                                                 const std::vector<std::optional<SignatureInfo>>& signatures);

// The count per level and the top score (0 for an empty list).
ThreatSummary summarize(const std::vector<ThreatAssessment>& assessments);

}  // namespace pelvorn::threat
