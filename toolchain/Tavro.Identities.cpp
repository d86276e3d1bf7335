#include "Tavro.Identities.h"

#include "OV.ThreadPool.h"
#include "OV.UIThread.h"
#include "Tavro.Logger.h"

#include <memory>
#include <utility>

// What every platform shares; where the identities come from is the platform companion's part
// (Tavro.Identities.Files, Tavro.Identities.Keychain).
namespace Tavro {

void TIdentitiesFetcher::Fetch(TIdentitiesFetchCompleteProc ACompletionHandler) {
  auto Handler = std::make_shared<TIdentitiesFetchCompleteProc>(std::move(ACompletionHandler));
  // Handed over by a queued call: the worker never waits for the UI thread.
  const auto Deliver = [Handler](TIdentities AIdentities) {
    OV::TUIThread::Queue([Handler, Identities = std::move(AIdentities)]() mutable {
      // The handler ends on the UI thread too: what it holds, such as a window's QPointer,
      // belongs to that thread.
      const auto Complete = std::exchange(*Handler, nullptr);
      if (Complete)
        Complete(std::move(Identities));
    });
  };
  const bool Started = OV::TThreadPool::Blocking().Post([Deliver] { Deliver(GetIdentities()); });
  if (!Started) {
    TLogger::Log(OV::cNoThreadMessage, TLogLevel::Error);
    Deliver({});
  }
}

} // namespace Tavro
