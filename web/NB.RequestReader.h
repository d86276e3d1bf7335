#pragma once

#include "NB.HTTPPolicy.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace NB {

// Reads one request from what a client sends, without a socket: Beast's parser under the
// listener's limits, and what RFC 9112 asks of a server that the parser leaves out or does
// otherwise. Empty lines before the request line are ignored (a client may send CRLF after a
// body); a header is handed to the parser only once it is whole, after checks of its own: bare
// CR or LF, a version of HTTP/2 or later (505), a later HTTP/1 minor version (read as 1.1), bytes
// beyond ASCII in the request target and folded header lines are refused. Each chunk line is
// checked before the parser reads it, since the parser takes any byte inside a quoted extension
// and waits for more at a quote that does not end. Then RefusalOfHeader.
class TRequestReader {
public:
  enum class TProgress {
    // Nothing to decide before more comes.
    NeedMore,
    // The header is read and accepted; the body is still to come.
    HeaderRead,
    Complete,
    // TakeRefusal says how it is answered.
    Refused,
    // The peer is gone, or sent nothing that could be a request: closed without an answer.
    Ended,
  };

  TRequestReader();
  TRequestReader(const TRequestReader&) = delete;
  TRequestReader& operator=(const TRequestReader&) = delete;

  // Drops the empty lines at the start of ABuffer while no request line has begun.
  void SkipEmptyLines(boost::beast::flat_buffer& ABuffer);
  // Takes what it can of ABuffer's bytes (dropping them from it) and says how far the request is.
  // ABuffer is the connection's, whose size bounds a header, a chunk line and a trailer.
  TProgress Read(boost::beast::flat_buffer& ABuffer);
  // The peer has closed its sending side; AUnread is what ABuffer still holds.
  TProgress ReadEnd(size_t AUnread);
  // Whether nothing of a request has come yet but empty lines.
  bool NothingYet() const { return !FStarted; }

  TAnswer TakeRefusal() { return std::move(*FRefusal); }
  TParsedRequest Release() { return FParser.release(); }
  const TParsedRequest& Request() const { return FParser.get(); }

private:
  // Called by the parser for each chunk line it has read.
  struct TChunkHeaderSeen {
    TRequestReader* Reader;
    template <class TExtensions, class TError>
    void operator()(std::uint64_t ASize, TExtensions, TError&) {
      Reader->OnChunkHeader(ASize);
    }
  };
  enum class TChunkState { None, Line, Data, Last };

  boost::beast::http::request_parser<boost::beast::http::string_body> FParser;
  TChunkHeaderSeen FChunkHeaderSeen{this};
  std::optional<TAnswer> FRefusal;
  bool FStarted = false;
  // How far the header has been checked for bare CR and LF.
  size_t FChecked = 0;
  // What the parser has taken, the header included.
  size_t FConsumed = 0;
  TChunkState FChunkState = TChunkState::None;
  bool FFirstChunk = true;
  std::uint64_t FChunkLeft = 0;

  TProgress Refuse(TAnswer AAnswer);
  TProgress RefuseReadError(const boost::beast::error_code& AError, bool AHadInput);
  TProgress ReadHeader(boost::beast::flat_buffer& ABuffer);
  TProgress ReadBody(boost::beast::flat_buffer& ABuffer);
  void OnChunkHeader(std::uint64_t ASize);
};

} // namespace NB
