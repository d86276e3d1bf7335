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
}

bool TCancelToken::IsCancelled() const {
  std::lock_guard Guard(FLock);
  return FCancelled;
}

std::string TCancelToken::Reason() const {
  std::lock_guard Guard(FLock);
  return FReason;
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
