// Following converters that restart, as the window's restart dialog and kt4ctl reboot --wait both do:
// after an accepted reboot, one query, then up to kRestartPolls more, each kRestartPollPause after the
// last one ended unanswered, until the converter answers again. A query waits the context's request wait
// (7.5 s) for its reply, so a converter that never comes back is given up after about five and a half
// minutes.
//
// The queries go out on a batch (addp/batch.h) that the caller runs: RestartFollow queues them and reads
// their results, the caller's Run hands them over. Run the follow's queries in a Run of their own, after
// the reboot requests' Run has ended: each Run opens its own sockets, so that no answer from before a
// restart is taken for one after it.
//
// Threads: the thread that runs the batch.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

#include "addp/batch.h"
#include "platform/base/clock.h"

namespace kt4::addp {

// After the first query, at most this many more, each this long after the one before ended unanswered.
inline constexpr int kRestartPolls = 40;
inline constexpr clock::Duration kRestartPollPause = std::chrono::milliseconds(500);

// What a query of a followed converter came to.
enum class FollowStep {
  kBack,     // it answered: the converter is back
  kPolling,  // no answer: the next query is queued, to go out after the pause
  kNotBack,  // no answer to its last query (or no further one could be queued): it did not come back
};

class RestartFollow {
 public:
  // The follow's queries go on `batch`, which outlives it.
  explicit RestartFollow(RequestBatch& batch) : batch_(batch) {}

  // Queues the first query for the converter `mac`, under the caller's `tag`. False when the batch
  // refuses it (see RequestBatch::Submit): that converter is not followed.
  bool Follow(std::size_t tag, const std::array<std::uint8_t, 6>& mac);

  // The step that `result`, a result of the batch's Run for a followed converter's query, makes: with
  // kPolling the next query is queued already. A result that belongs to no follow is kNotBack.
  FollowStep Take(const BatchResult& result);

  // The queries sent so far for the converter followed under `tag`.
  int Queries(std::size_t tag) const;

 private:
  RequestBatch& batch_;
  std::map<std::size_t, int> queries_;  // by tag
};

}  // namespace kt4::addp
