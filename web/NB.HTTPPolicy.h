#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace NB {

// What the listener takes of a client and how it answers: the request rules checked before the
// router sees a request, and the form of every answer. The limits are the server's
// (TNimboStandaloneServer).

using TParsedRequest = boost::beast::http::request<boost::beast::http::string_body>;

// What goes back for one request: the router's answer, or the listener's own refusal.
struct TAnswer {
  int Status = 200;
  std::string ContentType;
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
  bool Close = false;
};

TAnswer Refusal(int AStatus, const std::string& AMessage);

// The refusal a request earns as soon as its header is read; none when it may go on.
std::optional<TAnswer> RefusalOfHeader(const TParsedRequest& ARequest);

// The refusal for a request that could not be read to its end; none when the peer went away or
// sent nothing that could be a request (AHadInput false).
std::optional<TAnswer> RefusalOfReadError(const boost::beast::error_code& AError, bool AHadInput);

// What a client sent of a request besides its body: the header, chunk lines with their
// extensions, and trailer fields. It is held to the header limit however it is spread out.
bool ExceedsHeaderLimit(size_t AConsumed, size_t ABodySize);

// Whether the connection closes once AAnswer (to ARequest, null for a request refused before it
// was read) is written, as the AServed-th answer on it.
bool ClosesAfter(const TAnswer& AAnswer, const TParsedRequest* ARequest, size_t AServed);

std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>>
BuildResponse(TAnswer& AAnswer, bool AClose, bool AIsHead);

} // namespace NB
