#include "NB.Test.Requests.h"

#include "NB.HTTPPolicy.h"
#include "NB.ParsedWebRequest.h"
#include "NB.RequestReader.h"
#include "NB.StandaloneServer.h"
#include "NB.WebModule.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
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

constexpr size_t cMaxHeaderLength = TNimboStandaloneServer::cMaxHeaderLength;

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
  // The listener's buffer: what it holds bounds a header, a chunk line and a trailer.
  beast::flat_buffer Buffer(cMaxHeaderLength);
  while (true) {
    TRequestReader Reader;
    Reader.SkipEmptyLines(Buffer);
    TRequestReader::TProgress Progress = TRequestReader::TProgress::NeedMore;
    while (true) {
      Progress = Reader.Read(Buffer);
      if (Progress == TRequestReader::TProgress::HeaderRead)
        continue;
      if (Progress != TRequestReader::TProgress::NeedMore)
        break;
      // What the client sends next; its sending side closes when there is nothing more.
      const size_t Size = std::min(ABytes.size() - At, cMaxHeaderLength - Buffer.size());
      if (Size == 0) {
        Progress = Reader.ReadEnd(Buffer.size());
        break;
      }
      asio::buffer_copy(Buffer.prepare(Size), asio::buffer(ABytes.data() + At, Size));
      Buffer.commit(Size);
      At += Size;
    }
    std::ostringstream Out;
    if (Progress == TRequestReader::TProgress::Ended)
      return Written;
    if (Progress == TRequestReader::TProgress::Refused) {
      TAnswer Refused = Reader.TakeRefusal();
      Out << *BuildResponse(Refused, true, false);
      return Written + Out.str();
    }
    const TParsedRequest Request = Reader.Release();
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
