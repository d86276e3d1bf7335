#pragma once

#include <string>

namespace NB::Test {

// What a connection from ARemoteAddr that sends ABytes and then closes its sending side is
// answered: a client the router does not serve is refused unread; otherwise its requests are
// read with the listener's limits and checks, dispatched on the calling
// thread and answered in order, as the listener writes the answers. No socket and no worker
// takes part (a request cut short is read as one whose peer went away, not one that times out).
// The fuzzer and the tests reach the router through it.
std::string AnswerRequests(const std::string& ABytes, const std::string& ARemoteAddr);

} // namespace NB::Test
