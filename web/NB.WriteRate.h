#pragma once

#include "NB.StandaloneServer.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <utility>

namespace NB {

// How fast an answer is taken: the bytes written over the last rate window, from the running
// totals of the writes (writes close together share one entry, so the list stays short).
class TWriteRate {
public:
  using TClock = std::chrono::steady_clock;

  void Start(TClock::time_point ANow);

  // Counts AWritten; false when the writing has lasted a rate window and the last window carried
  // less than the minimum rate.
  bool Record(TClock::time_point ANow, size_t AWritten,
              const TNimboStandaloneServer::TWritePace& APace);

private:
  static constexpr int cEntriesPerWindow = 64;
  TClock::time_point FStart;
  size_t FTotal = 0;
  std::deque<std::pair<TClock::time_point, size_t>> FTotals;
};

} // namespace NB
