#pragma once
// The collector's rows against `ss -tunap`'s, socket by socket, under a
// churning load (Linux only).

namespace pelvorn::bench {

// At 1,000 and then 10,000 held loopback sockets, while another process
// keeps opening and closing sockets: each round reads `ss -tunap`, collects,
// and reads `ss -tunap` again. A socket both reads of ss list alike (same
// ends, same holders) must be in the collection with one of its holders
// (pid 0 where ss names none); one that appeared, vanished or changed
// holders between the two reads is counted as churn and not compared.
// Prints each round's matches, mismatches and churn, and the first
// mismatches in full; 0 when no round had a mismatch.
int rows_against_ss();

}  // namespace pelvorn::bench
