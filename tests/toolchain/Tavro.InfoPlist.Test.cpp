#include "OV.Libplist.h"
#include "Tavro.InfoPlist.h"
#include "Tavro.Test.Home.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <string>

using Tavro::TInfoPlist;
using Tavro::Test::TTempHome;
using Tavro::Test::WriteFile;

namespace {

std::string InfoPlistText(const std::string& ABody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         ABody + "</dict>\n</plist>\n";
}

} // namespace

TEST(TInfoPlistTest, FillsThePresentKeysAndLeavesTheOthers) {
  TTempHome Home;
  const std::string FileName = Home.Path() + "/MyApp.app/Contents/Info.plist";
  WriteFile(FileName, InfoPlistText("\t<key>CFBundleIdentifier</key>\n"
                                    "\t<string>com.example.app</string>\n"
                                    "\t<key>CFBundleVersion</key>\n"
                                    "\t<string>42</string>\n"
                                    "\t<key>CFBundleShortVersionString</key>\n"
                                    "\t<string>1.2.3</string>\n"
                                    "\t<key>DTPlatformVersion</key>\n"
                                    "\t<string>14.2</string>\n"
                                    "\t<key>iCloudContainerEnvironment</key>\n"
                                    "\t<string>Production</string>\n"));
  TInfoPlist Info;
  Info.Parse(FileName);
  EXPECT_EQ(Info.CFBundleIdentifier, "com.example.app");
  EXPECT_EQ(Info.CFBundleVersion, "42");
  EXPECT_EQ(Info.CFBundleShortVersionString, "1.2.3");
  EXPECT_EQ(Info.DTPlatformVersion, "14.2");
  EXPECT_EQ(Info.iCloudContainerEnvironment, "Production");
  EXPECT_EQ(Info.PlistFileName, FileName);
  EXPECT_EQ(Info.MinimumOSVersion, "");
}

TEST(TInfoPlistTest, AbsentKeysKeepEarlierValues) {
  TTempHome Home;
  const std::string FileName = Home.Path() + "/Info.plist";
  WriteFile(FileName, InfoPlistText("\t<key>MinimumOSVersion</key>\n\t<string>15.0</string>\n"
                                    "\t<key>CFBundleVersion</key>\n\t<integer>7</integer>\n"));
  TInfoPlist Info;
  Info.CFBundleIdentifier = "kept";
  Info.Parse(FileName);
  EXPECT_EQ(Info.CFBundleIdentifier, "kept");
  EXPECT_EQ(Info.MinimumOSVersion, "15.0");
  EXPECT_EQ(Info.CFBundleVersion, "7");
}

TEST(TInfoPlistTest, AMissingFileChangesNothingAndAnUnreadableOneOnlyTheFileName) {
  TTempHome Home;
  TInfoPlist Info;
  Info.CFBundleIdentifier = "kept";
  Info.PlistFileName = "earlier";
  Info.Parse(Home.Path() + "/missing/Info.plist");
  EXPECT_EQ(Info.PlistFileName, "earlier");
  Info.Parse(Home.Path());
  EXPECT_EQ(Info.PlistFileName, "earlier");

  const std::string Garbage = Home.Path() + "/Garbage.plist";
  WriteFile(Garbage, "not a property list");
  Info.Parse(Garbage);
  EXPECT_EQ(Info.PlistFileName, Garbage);
  EXPECT_EQ(Info.CFBundleIdentifier, "kept");
}

TEST(TInfoPlistTest, ReadsABinaryInfoPlist) {
  TTempHome Home;
  plist_t Root = plist_new_dict();
  plist_dict_set_item(Root, "CFBundleIdentifier", plist_new_string("com.example.binary"));
  plist_dict_set_item(Root, "MinimumOSVersion", plist_new_string("16.0"));
  const std::string FileName = Home.Path() + "/Info.plist";
  WriteFile(FileName, OV::Libplist::ToBinary(Root));
  plist_free(Root);

  TInfoPlist Info;
  Info.Parse(FileName);
  EXPECT_EQ(Info.CFBundleIdentifier, "com.example.binary");
  EXPECT_EQ(Info.MinimumOSVersion, "16.0");
}
