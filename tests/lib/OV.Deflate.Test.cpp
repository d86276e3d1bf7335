#include "OV.Base64.Helpers.h"
#include "OV.Deflate.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.Zip.h"
#include "Tavro.Test.Home.h"

#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <zlib.h>

using namespace OV;

namespace {

// Text-like and random bytes in turns, so that blocks compress differently.
std::string SampleData(size_t ASize) {
  std::mt19937 Random(42);
  std::string Data;
  Data.reserve(ASize);
  while (Data.size() < ASize) {
    if (Data.size() / 100000 % 2)
      Data += static_cast<char>(Random() & 0xFF);
    else
      Data += "the quick brown fox "[Data.size() % 20];
  }
  Data.resize(ASize);
  return Data;
}

std::string Inflate(const std::string& AStream, int AWindowBits) {
  z_stream Z{};
  inflateInit2(&Z, AWindowBits);
  std::string Out(1 << 16, '\0'), Result;
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AStream.data()));
  Z.avail_in = static_cast<uInt>(AStream.size());
  int Status = Z_OK;
  while (Status == Z_OK) {
    Z.next_out = reinterpret_cast<Bytef*>(Out.data());
    Z.avail_out = static_cast<uInt>(Out.size());
    Status = inflate(&Z, Z_NO_FLUSH);
    Result.append(Out.data(), Out.size() - Z.avail_out);
  }
  inflateEnd(&Z);
  EXPECT_EQ(Status, Z_STREAM_END);
  return Result;
}

} // namespace

TEST(TDeflateTest, StreamsOfEverySizeInflateBackWithTheirChecksum) {
  for (const size_t Size : {size_t(0), size_t(1), size_t(1 << 20) - 1, size_t(1 << 20),
                            size_t(3 * (1 << 20) + 12345)}) {
    const std::string Data = SampleData(Size);
    const std::string Stream = TDeflate::Zlib(Data.data(), Data.size());
    EXPECT_EQ(Stream.substr(0, 2), std::string("\x78\x9C", 2));
    EXPECT_EQ(Inflate(Stream, MAX_WBITS), Data) << Size;
    EXPECT_EQ(Inflate(TDeflate::Raw(Data.data(), Data.size()), -MAX_WBITS), Data) << Size;
  }
}

TEST(TDeflateTest, LargeTextStillCompresses) {
  const std::string Text(5 << 20, 'a');
  EXPECT_LT(TDeflate::Zlib(Text.data(), Text.size()).size(), Text.size() / 100);
}

TEST(TZipHelperTest, ArchiveIsReadableByTheSystemUnzip) {
  Tavro::Test::TTempHome Home;
  const std::string Folder = Home.Path() + "/Share.appex";
  Tavro::Test::WriteFile(Folder + "/big", SampleData(2500000));
  Tavro::Test::WriteFile(Folder + "/empty", "");
  Tavro::Test::WriteFile(Folder + "/sub/deeper/note.txt", "note");
  TZipHelper::ZipDirectoryContents(Home.Path() + "/Share.zip", Folder);
  const std::string Command = "unzip -tq '" + Home.Path() + "/Share.zip' >/dev/null 2>&1";
  EXPECT_EQ(std::system(Command.c_str()), 0) << "unzip checks every entry's CRC";
  const std::string Listing = Home.Path() + "/listing";
  std::system(("unzip -Z1 '" + Home.Path() + "/Share.zip' > '" + Listing + "'").c_str());
  EXPECT_EQ(Tavro::Test::ReadFile(Listing), "big\nempty\nsub/deeper/note.txt\n");
}
