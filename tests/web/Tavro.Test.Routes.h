#pragma once

#include <atomic>
#include <cstddef>

namespace Tavro::Test {

// Whether the test authorization hook lets requests to /test/secret through.
extern std::atomic<bool> SecretAllowed;
// The status with which the test hook's access check refuses every request; 0 serves them.
extern std::atomic<int> AccessRefusal;
// Set when the /test/slow action starts and when it has written its answer.
extern std::atomic<bool> SlowActionStarted;
extern std::atomic<bool> SlowActionFinished;
// While set, the slow action does not end.
extern std::atomic<bool> SlowActionHeld;

// The size of the answer of /test/large: more than the sockets on both sides hold.
inline constexpr size_t cLargeAnswerSize = 16 * 1024 * 1024;

// The service's router set-up plus the routes these tests need, registered once; call before
// starting a listener.
void RegisterTestRoutes();

} // namespace Tavro::Test
