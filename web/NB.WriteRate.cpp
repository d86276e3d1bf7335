#include "NB.WriteRate.h"

namespace NB {

void TWriteRate::Start(TClock::time_point ANow) {
  FStart = ANow;
  FTotal = 0;
  FTotals.assign(1, {ANow, 0});
}

bool TWriteRate::Record(TClock::time_point ANow, size_t AWritten,
                        const TNimboStandaloneServer::TWritePace& APace) {
  FTotal += AWritten;
  if (ANow - FTotals.back().first < APace.RateWindow / cEntriesPerWindow)
    FTotals.back().second = FTotal;
  else
    FTotals.emplace_back(ANow, FTotal);
  if (ANow - FStart < APace.RateWindow)
    return true;
  const auto WindowStart = ANow - APace.RateWindow;
  while (FTotals.size() > 1 && FTotals[1].first <= WindowStart)
    FTotals.pop_front();
  const size_t InWindow = FTotal - FTotals.front().second;
  const auto WindowMs = std::chrono::duration_cast<std::chrono::milliseconds>(APace.RateWindow);
  return InWindow * 1000 >= APace.MinRate * static_cast<size_t>(WindowMs.count());
}

} // namespace NB
