#include "Tavro.ProfileDecoder.h"

#include "OV.RunProcess.h"
#include "OV.SysUtils.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Profiles.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

using Tavro::TProfileDecoder;
using Tavro::Test::TEnvelopeForm;

// A CMS message of the plain data type, which carries content without a signature.
std::string DataMessage(const std::string& AContent) {
  std::unique_ptr<BIO, decltype(&BIO_free)> In(
      BIO_new_mem_buf(AContent.data(), static_cast<int>(AContent.size())), &BIO_free);
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> Message(
      CMS_data_create(In.get(), CMS_BINARY), &CMS_ContentInfo_free);
  unsigned char* DER = nullptr;
  const int Length = i2d_CMS_ContentInfo(Message.get(), &DER);
  std::string Bytes(reinterpret_cast<const char*>(DER), static_cast<size_t>(Length));
  OPENSSL_free(DER);
  return Bytes;
}

class ProfileDecoderTest : public testing::Test {
protected:
  std::string File(const std::string& AName) const { return Home.Path() + "/" + AName; }

  // What `security cms -D -i` (the stand-in) writes for AFileName.
  std::string ToolOutput(const std::string& AFileName) const {
    Tavro::Test::TScopedEnv ToolRoot(OV::cToolRootVariable, std::string(TAVRO_STANDIN_ROOT));
    const std::string Output = AFileName + ".by-tool";
    EXPECT_EQ(OV::TRunProcessSync::RunRedir("/usr/bin/security",
                                            "cms -D -i " + OV::QuoteParam(AFileName), Output),
              0);
    return Tavro::Test::ReadFile(Output);
  }

  Tavro::Test::TTempHome Home;
};

TEST_F(ProfileDecoderTest, ContentComesOutOctetForOctetAsTheToolWritesIt) {
  const std::string XML = Tavro::Test::ProfilePlist({});
  Tavro::Test::TProfileFixture Many;
  for (int I = 0; I < 3000; ++I)
    Many.Devices.push_back("00008030-" + std::to_string(100000 + I));
  const std::string Large = Tavro::Test::ProfilePlist(Many);
  struct TCase {
    std::string Name;
    std::string Content;
    TEnvelopeForm Form;
  };
  const TCase Cases[] = {
      {"xml", XML, TEnvelopeForm::DER},
      {"indefinite", XML, TEnvelopeForm::Indefinite},
      {"large-indefinite", Large, TEnvelopeForm::Indefinite},
      {"byte-order-mark", "\xEF\xBB\xBF" + XML, TEnvelopeForm::DER},
      {"crlf", "<?xml version=\"1.0\"?>\r\n<plist version=\"1.0\">\r\n<dict/>\r\n</plist>\r\n",
       TEnvelopeForm::DER},
      {"binary", Tavro::Test::BinaryPlist(XML), TEnvelopeForm::DER},
      {"binary-indefinite", Tavro::Test::BinaryPlist(XML), TEnvelopeForm::Indefinite},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Envelope = Tavro::Test::SignContent(Case.Content, Case.Form);
    if (Case.Form == TEnvelopeForm::Indefinite) {
      ASSERT_EQ(static_cast<unsigned char>(Envelope.at(1)), 0x80) << "not indefinite-length";
    }
    const std::string Signed = File(Case.Name + ".mobileprovision");
    Tavro::Test::WriteFile(Signed, Envelope);

    std::string Content = "stale";
    ASSERT_TRUE(TProfileDecoder::ReadContent(Signed, Content));
    EXPECT_EQ(Content, Case.Content);
    EXPECT_EQ(Content, ToolOutput(Signed));
    const std::string Decoded = File(Case.Name + ".plist");
    ASSERT_TRUE(TProfileDecoder::DecodeToFile(Signed, Decoded));
    EXPECT_EQ(Tavro::Test::ReadFile(Decoded), Case.Content);
  }
}

TEST_F(ProfileDecoderTest, WhatItCannotReadIsLeftToTheTool) {
  const std::string XML = Tavro::Test::ProfilePlist({});
  const std::string Envelope = Tavro::Test::SignContent(XML);
  struct TCase {
    std::string Name;
    std::string Bytes;
  };
  const TCase Cases[] = {
      {"empty", ""},
      {"text", "this is not a signed profile"},
      {"plain-plist", XML},
      {"truncated", Envelope.substr(0, Envelope.size() / 2)},
      {"detached", Tavro::Test::SignContent(XML, TEnvelopeForm::Detached)},
      {"unsigned-data", DataMessage(XML)},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Profile = File(Case.Name + ".mobileprovision");
    Tavro::Test::WriteFile(Profile, Case.Bytes);
    std::string Content = "stale";
    EXPECT_FALSE(TProfileDecoder::ReadContent(Profile, Content));
    EXPECT_EQ(Content, "");
    const std::string Decoded = File(Case.Name + ".plist");
    EXPECT_FALSE(TProfileDecoder::DecodeToFile(Profile, Decoded));
    EXPECT_FALSE(fs::exists(Decoded));
  }
  std::string Content;
  EXPECT_FALSE(TProfileDecoder::ReadContent(File("missing.mobileprovision"), Content));
  EXPECT_FALSE(TProfileDecoder::ReadContent(Home.Path(), Content));
}

// A file far larger than any profile is not read into the service: the tool gets it. The reader
// takes a valid envelope with bytes after it, so the size alone decides here.
TEST_F(ProfileDecoderTest, AFileLargerThanTheLimitIsLeftToTheTool) {
  const std::string XML = Tavro::Test::ProfilePlist({});
  const std::string Envelope = Tavro::Test::SignContent(XML);
  struct TCase {
    size_t Size;
    bool Read;
  };
  for (const TCase& Case : {TCase{TProfileDecoder::cMaxEnvelopeSize, true},
                            TCase{TProfileDecoder::cMaxEnvelopeSize + 1, false}}) {
    SCOPED_TRACE(Case.Size);
    const std::string Profile = File("large.mobileprovision");
    Tavro::Test::WriteFile(Profile, Envelope + std::string(Case.Size - Envelope.size(), '\0'));
    std::string Content;
    EXPECT_EQ(TProfileDecoder::ReadContent(Profile, Content), Case.Read);
    EXPECT_EQ(Content, Case.Read ? XML : "");
  }
}

TEST_F(ProfileDecoderTest, TheDecodedFileIsAlwaysANewOne) {
  const std::string Signed = File("p.mobileprovision");
  Tavro::Test::WriteFile(Signed, Tavro::Test::SignContent("<plist/>"));
  const std::string Existing = File("existing.plist");
  Tavro::Test::WriteFile(Existing, "kept");
  EXPECT_FALSE(TProfileDecoder::DecodeToFile(Signed, Existing));
  EXPECT_EQ(Tavro::Test::ReadFile(Existing), "kept");
  // Not through a link either.
  fs::create_symlink(File("elsewhere.plist"), File("link.plist"));
  EXPECT_FALSE(TProfileDecoder::DecodeToFile(Signed, File("link.plist")));
  EXPECT_FALSE(fs::exists(File("elsewhere.plist")));
  EXPECT_FALSE(TProfileDecoder::DecodeToFile(Signed, File("no-such-folder/p.plist")));
}

} // namespace
