#include "OV.CancelToken.h"

#include <utility>

namespace OV {

namespace {

thread_local std::shared_ptr<const TCancelToken> CurrentToken;

} // namespace

void TCancelToken::Cancel(const std::string& AReason) {
  std::lock_guard Guard(FLock);
  if (FCancelled)
    return;
  FCancelled = true;
  FReason = AReason;
  FCancelledSignal.notify_all();
}

bool TCancelToken::IsCancelled() const {
  std::lock_guard Guard(FLock);
  return FCancelled;
}

std::string TCancelToken::Reason() const {
  std::lock_guard Guard(FLock);
  return FReason;
}

bool TCancelToken::WaitFor(std::chrono::milliseconds ATimeout) const {
  std::unique_lock Guard(FLock);
  return FCancelledSignal.wait_for(Guard, ATimeout, [this] { return FCancelled; });
}

std::shared_ptr<const TCancelToken> TCancelToken::Current() {
  return CurrentToken;
}

TCancelScope::TCancelScope(std::shared_ptr<const TCancelToken> AToken)
    : FPrevious(std::exchange(CurrentToken, std::move(AToken))) {}

TCancelScope::~TCancelScope() {
  CurrentToken = std::move(FPrevious);
}

} // namespace OV
