/*
 * Counts the queries per tag; from that count Take either queues an unanswered query again or ends
 * the follow.
 */
#include "addp/restart_follow.h"

namespace kt4::addp {

bool RestartFollow::Follow(std::size_t tag, const std::array<std::uint8_t, 6>& mac) {
  if (!batch_.Submit(tag, {BatchOperation::kQuery, mac})) {
    return false;
  }
  queries_[tag] = 1;
  return true;
}

FollowStep RestartFollow::Take(const BatchResult& result) {
  const auto followed = queries_.find(result.tag);
  if (followed == queries_.end()) {
    return FollowStep::kNotBack;
  }
  // The entry stays, so Queries still gives the count afterwards.
  if (result.result == 0) {
    return FollowStep::kBack;
  }
  int& queries = followed->second;
  // The count includes the first query: at 40 one more goes out, the 41st; at 41 the follow ends.
  if (queries > kRestartPolls ||
      !batch_.Submit(result.tag, {BatchOperation::kQuery, result.request.mac}, kRestartPollPause)) {
    return FollowStep::kNotBack;
  }
  ++queries;
  return FollowStep::kPolling;
}

int RestartFollow::Queries(std::size_t tag) const {
  const auto followed = queries_.find(tag);
  return followed == queries_.end() ? 0 : followed->second;
}

}  // namespace kt4::addp
