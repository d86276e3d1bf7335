#include "NB.Test.Requests.h"

#include "NB.HTTPPolicy.h"
#include "NB.ParsedWebRequest.h"
#include "NB.StandaloneServer.h"
#include "NB.WebModule.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <sstream>

namespace NB::Test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The listener's limits, which the reading below holds to as the listener does.
constexpr size_t cMaxHeaderLength = TNimboStandaloneServer::cMaxHeaderLength;
constexpr size_t cMaxBodyLength = TNimboStandaloneServer::cMaxBodyLength;

} // namespace

std::string AnswerRequests(const std::string& ABytes, const std::string& ARemoteAddr) {
  const TWebAccess Access = TNimboWebModule::CheckClient(ARemoteAddr);
  if (!Access.IsServed()) {
    std::ostringstream Out;
    TAnswer Refused = Refusal(Access.StatusCode, Access.Text);
    Out << *BuildResponse(Refused, true, false);
    return Out.str();
  }
  std::string Written;
  size_t At = 0;
  size_t Served = 0;
  while (At < ABytes.size()) {
    http::request_parser<http::string_body> Parser;
    Parser.header_limit(cMaxHeaderLength);
    Parser.body_limit(cMaxBodyLength);
    beast::error_code Error;
    std::optional<TAnswer> Refused;
    bool HeaderChecked = false;
    const size_t Start = At;
    while (!Parser.is_done()) {
      // The parser sees at most what the listener's buffer holds.
      const size_t Window = std::min(ABytes.size() - At, cMaxHeaderLength);
      const size_t Used = Parser.put(asio::buffer(ABytes.data() + At, Window), Error);
      At += Used;
      if (!Error && ExceedsHeaderLimit(At - Start, Parser.get().body().size())) {
        Refused = RefusalOfReadError(http::error::header_limit, true);
        break;
      }
      if (Error == http::error::need_more && Used == 0 && Window == cMaxHeaderLength)
        Error = http::error::buffer_overflow;
      // The parser needs more than there is (it takes a header only whole): the sending side is
      // closed.
      else if (Error == http::error::need_more && (At == ABytes.size() || Used == 0))
        Parser.put_eof(Error);
      if (!Error && Parser.is_header_done() && !HeaderChecked) {
        HeaderChecked = true;
        Refused = RefusalOfHeader(Parser.get());
        if (Refused)
          break;
      }
      if (Error && Error != http::error::need_more) {
        // Unread bytes are what the listener's buffer would still hold.
        Refused = RefusalOfReadError(Error, At < ABytes.size());
        if (!Refused)
          return Written;
        break;
      }
      if (Used == 0 && !Error && !Parser.is_done())
        return Written;
    }
    std::ostringstream Out;
    if (Refused) {
      Out << *BuildResponse(*Refused, true, false);
      return Written + Out.str();
    }
    const TParsedRequest Request = Parser.release();
    TAnswer Answer = Dispatch(Request, ARemoteAddr);
    const bool Close = ClosesAfter(Answer, &Request, ++Served);
    const bool IsHead = Request.method() == http::verb::head;
    const auto Response = BuildResponse(Answer, Close, IsHead);
    // Like the listener: a HEAD answer is its header alone.
    if (IsHead) {
      Out << Response->base();
    } else {
      Out << *Response;
    }
    Written += Out.str();
    if (Close)
      break;
  }
  return Written;
}

} // namespace NB::Test
