#include "NB.HTTPPolicy.h"

#include "NB.StandaloneServer.h"
#include "OV.SysUtils.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/status.hpp>

#include <map>
#include <set>

namespace NB {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

const std::string cBodyTooLargeMessage = "Request body is larger than " +
                                         std::to_string(TNimboStandaloneServer::cMaxBodyLength) +
                                         " bytes";
constexpr const char* cAmbiguousFramingMessage =
    "Request framing is ambiguous: one Content-Length of digits, or Transfer-Encoding alone";
constexpr const char* cHostCountMessage = "An HTTP/1.1 request carries exactly one Host header";
constexpr const char* cTransferCodingMessage =
    "Transfer codings other than chunked are not implemented";
constexpr const char* cOldTransferCodingMessage =
    "An HTTP/1.0 request cannot carry Transfer-Encoding";
constexpr const char* cUnknownMethodMessage = "The request method is not implemented";
// The methods a request may name; anything else is not implemented here.
const std::set<std::string> cKnownMethods = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                             "CONNECT", "OPTIONS", "TRACE", "PATCH"};

bool IsDigits(const std::string& AText) {
  return !AText.empty() && AText.find_first_not_of("0123456789") == std::string::npos;
}

// A peer and a proxy in front must agree on where a body ends: two lengths, a length that is no
// number, or a length beside a transfer coding let them disagree (request smuggling).
bool HasAmbiguousFraming(const TParsedRequest& ARequest) {
  const size_t Lengths = ARequest.count(http::field::content_length);
  if (Lengths == 0)
    return false;
  return Lengths > 1 || ARequest.count(http::field::transfer_encoding) > 0 ||
         !IsDigits(std::string(ARequest[http::field::content_length]));
}

// Only "chunked" alone is understood: a body in any other coding would be read as something it
// is not.
bool HasOtherTransferCoding(const TParsedRequest& ARequest) {
  if (ARequest.count(http::field::transfer_encoding) == 0)
    return false;
  if (ARequest.count(http::field::transfer_encoding) > 1)
    return true;
  const http::token_list Codings(ARequest[http::field::transfer_encoding]);
  auto It = Codings.begin();
  if (It == Codings.end() || !beast::iequals(*It, "chunked"))
    return true;
  return ++It != Codings.end();
}

// HTTP/1.1 names the host in every request, once: a request naming none, or two, can be read as
// meant for another site than the one it is checked for.
bool HasWrongHostCount(const TParsedRequest& ARequest) {
  return ARequest.version() >= 11 && ARequest.count(http::field::host) != 1;
}

// Header names in the order the earlier listener wrote them: sorted, ignoring case.
struct TNameLess {
  bool operator()(const std::string& A, const std::string& B) const {
    return OV::LowerCase(A) < OV::LowerCase(B);
  }
};

std::string ReasonOf(int AStatus) {
  if (AStatus == 418)
    return "I'm a teapot";
  const auto Reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(AStatus)));
  return Reason == "<unknown-status>" ? std::string("Internal Server Error") : std::string(Reason);
}

} // namespace

TAnswer Refusal(int AStatus, const std::string& AMessage) {
  TAnswer Answer;
  Answer.Status = AStatus;
  if (!AMessage.empty())
    Answer.ContentType = "text/html";
  Answer.Body = AMessage;
  Answer.Close = true;
  return Answer;
}

std::optional<TAnswer> RefusalOfHeader(const TParsedRequest& ARequest) {
  if (HasAmbiguousFraming(ARequest))
    return Refusal(400, cAmbiguousFramingMessage);
  if (HasWrongHostCount(ARequest))
    return Refusal(400, cHostCountMessage);
  // HTTP/1.0 knows no transfer coding: a proxy of that version would read the body otherwise.
  if (ARequest.version() < 11 && ARequest.count(http::field::transfer_encoding) > 0)
    return Refusal(400, cOldTransferCodingMessage);
  if (!cKnownMethods.count(std::string(ARequest.method_string())))
    return Refusal(501, cUnknownMethodMessage);
  if (HasOtherTransferCoding(ARequest))
    return Refusal(501, cTransferCodingMessage);
  return std::nullopt;
}

std::optional<TAnswer> RefusalOfReadError(const beast::error_code& AError, bool AHadInput) {
  if (AError == http::error::body_limit)
    return Refusal(413, cBodyTooLargeMessage);
  // A line the parser takes only whole (the header, a chunk line, the trailer) that outgrows the
  // buffer is as much over the limit as a header.
  if (AError == http::error::header_limit || AError == http::error::buffer_overflow)
    return Refusal(431, "");
  if (AError == http::error::bad_content_length || AError == http::error::bad_transfer_encoding)
    return Refusal(400, cAmbiguousFramingMessage);
  if (AError == http::error::end_of_stream || AError == asio::error::eof ||
      AError == asio::error::operation_aborted || AError == asio::error::connection_reset ||
      !AHadInput)
    return std::nullopt;
  return Refusal(400, "");
}

bool ExceedsHeaderLimit(size_t AConsumed, size_t ABodySize) {
  return AConsumed > ABodySize && AConsumed - ABodySize > TNimboStandaloneServer::cMaxHeaderLength;
}

bool ClosesAfter(const TAnswer& AAnswer, const TParsedRequest* ARequest, size_t AServed) {
  return AAnswer.Close || !ARequest || !ARequest->keep_alive() ||
         AServed >= TNimboStandaloneServer::cKeepAliveMaxCount;
}

std::shared_ptr<http::response<http::string_body>> BuildResponse(TAnswer& AAnswer, bool AClose,
                                                                 bool AIsHead) {
  auto Response = std::make_shared<http::response<http::string_body>>();
  Response->version(11);
  Response->result(static_cast<unsigned>(AAnswer.Status));
  Response->reason(ReasonOf(AAnswer.Status));
  std::multimap<std::string, std::string, TNameLess> Fields;
  for (auto& [Name, Value] : AAnswer.Headers)
    Fields.emplace(Name, Value);
  if (!AAnswer.ContentType.empty())
    Fields.emplace("Content-Type", AAnswer.ContentType);
  else if (!AAnswer.Body.empty())
    Fields.emplace("Content-Type", "text/plain");
  Fields.emplace("Content-Length", std::to_string(AAnswer.Body.size()));
  if (AClose)
    Fields.emplace("Connection", "close");
  else
    Fields.emplace("Keep-Alive",
                   "timeout=" + std::to_string(TNimboStandaloneServer::cKeepAliveTimeout.count()) +
                       ", max=" + std::to_string(TNimboStandaloneServer::cKeepAliveMaxCount));
  if (AIsHead)
    Fields.emplace("Accept-Ranges", "bytes");
  for (const auto& [Name, Value] : Fields)
    Response->insert(Name, Value);
  if (!AIsHead)
    Response->body() = std::move(AAnswer.Body);
  return Response;
}

} // namespace NB
