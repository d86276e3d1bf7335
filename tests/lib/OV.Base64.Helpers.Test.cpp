#include "OV.Base64.Helpers.h"
#include "Tavro.Test.Home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using OV::TBase64Helper;
using OV::TBytes;

namespace {

std::vector<std::string> SplitCRLF(const std::string& AText) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  for (;;) {
    const size_t Stop = AText.find("\r\n", Start);
    Lines.push_back(
        AText.substr(Start, Stop == std::string::npos ? std::string::npos : Stop - Start));
    if (Stop == std::string::npos)
      return Lines;
    Start = Stop + 2;
  }
}

// Text that deflate cannot shrink much, so that the encoding runs over many lines.
std::string NoisyText(size_t ALength) {
  std::string Text;
  uint32_t Seed = 12345;
  while (Text.size() < ALength) {
    Seed = Seed * 1103515245 + 12345;
    Text += static_cast<char>(' ' + (Seed >> 16) % 95);
  }
  return Text;
}

} // namespace

TEST(TBase64HelperTest, CompressedTextRoundTrips) {
  const std::vector<std::string> cTexts = {
      "",
      "a",
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xF0\x9F\x98\x80",
      "\t<key>get-task-allow</key>\r\n\t<true/>",
      NoisyText(5000),
      std::string(100000, 'x'),
  };
  for (const std::string& Text : cTexts)
    EXPECT_EQ(TBase64Helper::DecodeDecompress(TBase64Helper::CompressEncode(Text)), Text)
        << Text.substr(0, 40);
}

TEST(TBase64HelperTest, EncodesAZlibStreamAtTheDefaultLevel) {
  // The zlib header 78 9C names deflate at the default level.
  const TBytes Stream = TBase64Helper::Decode(TBase64Helper::CompressEncode("hello hello hello"));
  ASSERT_GE(Stream.size(), 6u);
  EXPECT_EQ(Stream[0], 0x78);
  EXPECT_EQ(Stream[1], 0x9C);
  EXPECT_EQ(TBase64Helper::CompressEncode(""), "eJwDAAAAAAE=");
}

TEST(TBase64HelperTest, BreaksLinesAfterEvery76CharactersWithCRLF) {
  const std::string Encoded = TBase64Helper::CompressEncode(NoisyText(2000));
  const std::vector<std::string> Lines = SplitCRLF(Encoded);
  ASSERT_GT(Lines.size(), 2u);
  for (size_t I = 0; I + 1 < Lines.size(); ++I)
    EXPECT_EQ(Lines[I].size(), 76u) << "line " << I;
  EXPECT_GT(Lines.back().size(), 0u);
  EXPECT_LE(Lines.back().size(), 76u);
  EXPECT_EQ(Encoded.find('\n'), Encoded.find("\r\n") + 1);
  EXPECT_NE(Encoded.substr(Encoded.size() - 2), "\r\n");
}

// Long inputs are encoded on several cores, a stretch of lines each: the text is still one run of
// full lines that decodes to the input.
TEST(TBase64HelperTest, LongInputsEncodedInPartsAreOneText) {
  std::string Bytes((57 << 15) + 5, '\0');
  for (size_t I = 0; I < Bytes.size(); ++I)
    Bytes[I] = static_cast<char>((I * 2654435761u) >> 13);
  const std::string Encoded = TBase64Helper::Encode(Bytes.data(), Bytes.size());
  const std::vector<std::string> Lines = SplitCRLF(Encoded);
  ASSERT_EQ(Lines.size(), (1u << 15) + 1);
  for (size_t I = 0; I + 1 < Lines.size(); ++I)
    ASSERT_EQ(Lines[I].size(), 76u) << "line " << I;
  EXPECT_EQ(Lines.back(), TBase64Helper::Encode(Bytes.data() + Bytes.size() - 5, 5));
  const TBytes Decoded = TBase64Helper::Decode(Encoded);
  EXPECT_TRUE(std::string(Decoded.begin(), Decoded.end()) == Bytes);
}

TEST(TBase64HelperTest, EncodesWithPaddingAndBreaksOnlyBeyondOneLine) {
  struct TCase {
    std::string Input;
    std::string Expected;
  };
  const std::vector<TCase> cCases = {
      {"", ""},
      {"M", "TQ=="},
      {"Ma", "TWE="},
      {"Man", "TWFu"},
      // 57 bytes fill exactly one line of 76 characters.
      {std::string(57, '\xFF'), std::string(76, '/')},
      {std::string(58, '\xFF'), std::string(76, '/') + "\r\n/w=="},
  };
  for (const TCase& Case : cCases)
    EXPECT_EQ(TBase64Helper::Encode(Case.Input.data(), Case.Input.size()), Case.Expected);
}

TEST(TBase64HelperTest, DecodingIgnoresLineBreaks) {
  const TBytes Expected = {'M', 'a', 'n', 'M', 'a'};
  EXPECT_EQ(TBase64Helper::Decode("TWFu\r\nTWE="), Expected);
  EXPECT_EQ(TBase64Helper::Decode("TW\nFu TWE=\r\n"), Expected);
  EXPECT_TRUE(TBase64Helper::Decode("").empty());
}

TEST(TBase64HelperTest, RejectsTextThatIsNotBase64) {
  for (const std::string Text : {"abc", "ab!d", "a=bc", "TQ==TQ==", "T===", "====", "TWFu\x01"})
    EXPECT_THROW(TBase64Helper::Decode(Text), OV::EConvertError) << Text;
}

TEST(TBase64HelperTest, RejectsBase64ThatIsNotAZlibStream) {
  const std::string Complete = TBase64Helper::CompressEncode(NoisyText(300));
  const TBytes Stream = TBase64Helper::Decode(Complete);
  const TBytes Truncated(Stream.begin(), Stream.end() - 10);
  const std::vector<std::string> cTexts = {
      "aGVsbG8=", // "hello"
      "",
      TBase64Helper::Encode(Truncated),
  };
  for (const std::string& Text : cTexts)
    EXPECT_THROW(TBase64Helper::DecodeDecompress(Text), OV::EConvertError) << Text;
}

TEST(TBase64HelperTest, EncodesAFileByItsBytes) {
  Tavro::Test::TTempHome Home;
  const std::string FileName = Home.Path() + "/archive.zip";
  const std::string Content("PK\x03\x04\x00\x00\xFF binary\0tail", 20);
  Tavro::Test::WriteFile(FileName, Content);
  EXPECT_EQ(TBase64Helper::CompressEncodeFromFile(FileName),
            TBase64Helper::CompressEncode(Content));
  EXPECT_EQ(TBase64Helper::DecodeDecompress(TBase64Helper::CompressEncodeFromFile(FileName)),
            Content);
}

TEST(TBase64HelperTest, AFileThatCannotBeReadRaises) {
  Tavro::Test::TTempHome Home;
  EXPECT_THROW(TBase64Helper::CompressEncodeFromFile(Home.Path() + "/missing.zip"),
               OV::EInOutError);
  EXPECT_THROW(TBase64Helper::CompressEncodeFromFile(Home.Path()), OV::EInOutError);
}
