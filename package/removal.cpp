/*
 * Deals pauses from the shared budget; the last is cut short.
 */
#include "package/removal.h"

uint32_t RetryBudget::nextPause() {
  const uint32_t ms = remainingMs_ < pauseMs_ ? remainingMs_ : pauseMs_;
  remainingMs_ -= ms;
  return ms;
}
