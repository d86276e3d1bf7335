#include "NB.RequestReader.h"

#include "NB.StandaloneServer.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <string_view>

namespace NB {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr const char* cVersionMessage = "HTTP/2 and later are not served here; use HTTP/1.1";
constexpr const char* cTargetMessage =
    "The request target must be ASCII: percent-encode other characters";
constexpr const char* cFoldedMessage = "Folded header lines (obs-fold) are not accepted";
constexpr const char* cChunkLineMessage = "Malformed chunk line";

std::string_view View(const beast::flat_buffer& ABuffer) {
  return {static_cast<const char*>(ABuffer.data().data()), ABuffer.size()};
}

bool IsControl(char AChar) {
  const auto Byte = static_cast<unsigned char>(AChar);
  return (Byte < 0x20 && AChar != '\t') || Byte == 0x7F;
}

// The first bare CR or LF at or after AFrom; npos when there is none. A CR at the very end may
// still be followed by its LF.
size_t BareLineEnd(std::string_view AText, size_t AFrom) {
  for (size_t I = AFrom; I < AText.size(); ++I) {
    if (AText[I] == '\n' && (I == 0 || AText[I - 1] != '\r'))
      return I;
    if (AText[I] == '\r' && I + 1 < AText.size() && AText[I + 1] != '\n')
      return I;
  }
  return std::string_view::npos;
}

// "HTTP/<digit>.<digit>" at the end of the request line, as its two digits.
bool VersionOf(std::string_view ALine, size_t& AAt, int& AMajor, int& AMinor) {
  const size_t Space = ALine.rfind(' ');
  if (Space == std::string_view::npos)
    return false;
  const std::string_view Version = ALine.substr(Space + 1);
  const auto IsDigit = [](char AChar) { return AChar >= '0' && AChar <= '9'; };
  if (Version.size() != 8 || Version.substr(0, 5) != "HTTP/" || !IsDigit(Version[5]) ||
      Version[6] != '.' || !IsDigit(Version[7]))
    return false;
  AAt = Space + 1;
  AMajor = Version[5] - '0';
  AMinor = Version[7] - '0';
  return true;
}

// What RFC 9112 refuses of a whole header (AHeader, up to and with its empty line) that the
// parser would take; none when it may go on. A later minor version of HTTP/1 is changed in place
// to 1.1, which it must be served as.
std::optional<TAnswer> RefusalOfWholeHeader(char* AHeader, size_t ASize) {
  const std::string_view Header(AHeader, ASize);
  const size_t LineEnd = Header.find("\r\n");
  const std::string_view Line = Header.substr(0, LineEnd);
  size_t VersionAt = 0;
  int Major = 0, Minor = 0;
  if (VersionOf(Line, VersionAt, Major, Minor)) {
    if (Major >= 2)
      return Refusal(505, cVersionMessage);
    if (Major == 1 && Minor > 1)
      AHeader[VersionAt + 7] = '1';
    const size_t TargetAt = Line.find(' ');
    for (size_t I = TargetAt + 1; I < VersionAt; ++I)
      if (static_cast<unsigned char>(Line[I]) >= 0x80)
        return Refusal(400, cTargetMessage);
  }
  // A field line that starts with white space continues the one before (or, right after the
  // request line, hides a field): the two readings differ between parsers.
  for (size_t At = Header.find("\r\n"); At != std::string_view::npos && At + 2 < ASize;
       At = Header.find("\r\n", At + 2))
    if (Header[At + 2] == ' ' || Header[At + 2] == '\t')
      return Refusal(400, cFoldedMessage);
  return std::nullopt;
}

// Whether the chunk line at the start of AText (after the CRLF that ends the chunk before it,
// unless AFirst) is refused: a control character, a bare LF above all, or a quoted extension value
// that does not end on the line. Undecided lines are not refused.
bool IsBadChunkLine(std::string_view AText, bool AFirst) {
  const size_t Start = AFirst ? 0 : 2;
  if (AText.size() < Start)
    return false;
  const size_t End = AText.find('\n', Start);
  if (End == std::string_view::npos)
    return false;
  if (End == Start || AText[End - 1] != '\r')
    return true;
  bool Quoted = false;
  for (size_t I = Start; I + 1 < End; ++I) {
    const char Char = AText[I];
    if (IsControl(Char))
      return true;
    if (Quoted && Char == '\\')
      ++I;
    else if (Char == '"')
      Quoted = !Quoted;
  }
  return Quoted;
}

} // namespace

TRequestReader::TRequestReader() {
  FParser.header_limit(TNimboStandaloneServer::cMaxHeaderLength);
  FParser.body_limit(TNimboStandaloneServer::cMaxBodyLength);
  FParser.on_chunk_header(FChunkHeaderSeen);
}

TRequestReader::TProgress TRequestReader::Refuse(TAnswer AAnswer) {
  FRefusal = std::move(AAnswer);
  return TProgress::Refused;
}

TRequestReader::TProgress TRequestReader::RefuseReadError(const beast::error_code& AError,
                                                          bool AHadInput) {
  if (auto Refused = RefusalOfReadError(AError, AHadInput))
    return Refuse(std::move(*Refused));
  return TProgress::Ended;
}

void TRequestReader::SkipEmptyLines(beast::flat_buffer& ABuffer) {
  if (FStarted)
    return;
  std::string_view Text = View(ABuffer);
  size_t Skipped = 0;
  while (Text.substr(Skipped, 2) == "\r\n")
    Skipped += 2;
  ABuffer.consume(Skipped);
  FConsumed += Skipped;
}

TRequestReader::TProgress TRequestReader::Read(beast::flat_buffer& ABuffer) {
  SkipEmptyLines(ABuffer);
  if (ExceedsHeaderLimit(FConsumed, 0) && !FParser.is_header_done())
    return RefuseReadError(http::error::header_limit, true);
  const std::string_view Text = View(ABuffer);
  if (!FStarted && (Text.empty() || Text == "\r"))
    return TProgress::NeedMore;
  FStarted = true;
  const TProgress Progress = FParser.is_header_done() ? ReadBody(ABuffer) : ReadHeader(ABuffer);
  // A line the parser takes only whole that outgrows the buffer is as much over the limit as a
  // header.
  if (Progress == TProgress::NeedMore && ABuffer.size() >= ABuffer.max_size())
    return RefuseReadError(http::error::buffer_overflow, true);
  return Progress;
}

TRequestReader::TProgress TRequestReader::ReadHeader(beast::flat_buffer& ABuffer) {
  const std::string_view Text = View(ABuffer);
  // Only the header is looked at: a body may hold any byte.
  const size_t End = Text.find("\r\n\r\n", FChecked >= 3 ? FChecked - 3 : 0);
  const std::string_view Header = Text.substr(0, End == std::string_view::npos ? End : End + 4);
  if (BareLineEnd(Header, FChecked) != std::string_view::npos)
    return Refuse(Refusal(400, ""));
  FChecked = Header.empty() ? 0 : Header.size() - 1;
  if (End == std::string_view::npos)
    return TProgress::NeedMore;
  const auto Data = ABuffer.data();
  if (auto Refused = RefusalOfWholeHeader(static_cast<char*>(Data.data()), End + 4))
    return Refuse(std::move(*Refused));
  beast::error_code Error;
  const size_t Used = FParser.put(asio::buffer(Data.data(), End + 4), Error);
  ABuffer.consume(Used);
  FConsumed += Used;
  if (Error)
    return RefuseReadError(Error, true);
  if (!FParser.is_header_done())
    return Refuse(Refusal(400, ""));
  if (auto Refused = RefusalOfHeader(FParser.get()))
    return Refuse(std::move(*Refused));
  if (FParser.is_done())
    return TProgress::Complete;
  if (FParser.chunked())
    FChunkState = TChunkState::Line;
  return TProgress::HeaderRead;
}

TRequestReader::TProgress TRequestReader::ReadBody(beast::flat_buffer& ABuffer) {
  while (ABuffer.size() > 0) {
    if (FChunkState == TChunkState::Line && IsBadChunkLine(View(ABuffer), FFirstChunk))
      return Refuse(Refusal(400, cChunkLineMessage));
    const TChunkState Before = FChunkState;
    beast::error_code Error;
    const size_t Used = FParser.put(ABuffer.data(), Error);
    ABuffer.consume(Used);
    FConsumed += Used;
    if (Before == TChunkState::Data) {
      FChunkLeft -= std::min<std::uint64_t>(FChunkLeft, Used);
      if (FChunkLeft == 0) {
        FChunkState = TChunkState::Line;
        FFirstChunk = false;
      }
    }
    if (Error == http::error::need_more)
      return TProgress::NeedMore;
    if (Error)
      return RefuseReadError(Error, ABuffer.size() > 0);
    if (ExceedsHeaderLimit(FConsumed, FParser.get().body().size()))
      return RefuseReadError(http::error::header_limit, true);
    if (FParser.is_done())
      return TProgress::Complete;
    if (Used == 0)
      return TProgress::NeedMore;
  }
  return TProgress::NeedMore;
}

TRequestReader::TProgress TRequestReader::ReadEnd(size_t AUnread) {
  if (!FStarted && AUnread == 0)
    return TProgress::Ended;
  // A header is handed to the parser only whole: one cut short is a partial message.
  if (!FParser.is_header_done())
    return RefuseReadError(http::error::partial_message, AUnread > 0);
  beast::error_code Error;
  FParser.put_eof(Error);
  if (Error)
    return RefuseReadError(Error, AUnread > 0);
  return FParser.is_done() ? TProgress::Complete : TProgress::Ended;
}

void TRequestReader::OnChunkHeader(std::uint64_t ASize) {
  FChunkLeft = ASize;
  FChunkState = ASize == 0 ? TChunkState::Last : TChunkState::Data;
}

} // namespace NB
