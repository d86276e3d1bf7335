#pragma once

#include "Tavro.API.h"
#include "Tavro.AppReference.h"

#include <string>
#include <vector>

namespace Tavro {

// What the build host's Xcode offers: the active developer folder, its SDKs and their
// frameworks, and installing and launching a built app on a device. What depends on the installed
// Xcode alone (the developer folder, the SDK list, xcodebuild's reports) is kept once found and
// found again only when the selection or the Xcode it names changes (TXcodeStamp): xcodebuild
// takes a second or more on every run. Failures are not kept. Every operation reports failures
// by its result, never by raising.
class TXcode {
public:
  static constexpr const char* cSelectXcodeFix =
      "Select the full Xcode: sudo xcode-select -s /Applications/Xcode.app/Contents/Developer";

  // Whether a developer folder is that of the Command Line Tools, which have no SDKs of the
  // Apple platforms and no xcodebuild.
  static bool IsCommandLineTools(const std::string& APath);
  // The active developer folder as xcode-select prints it; false when the tool fails, prints
  // nothing (logged) or names no existing folder (logged).
  static bool GetXcodePath(std::string& APath);
  // The same; AReason says why xcode-select gave no answer when it did not end by itself
  // ("xcode-select could not be started: not found"), and is empty otherwise.
  static bool GetXcodePath(std::string& APath, std::string& AReason);
  // The versioned SDK folder names of every supported platform ("iPhoneOS17.2.sdk"), sorted by
  // code unit; AError is "Unable to find Xcode" when there is no usable developer folder.
  static std::vector<std::string> GetSDKs(std::string& AError);
  // The Xcode version and build and every SDK that xcodebuild reports; empty when it fails.
  static TSDKInfo GetSDKInfo();
  // "/Frameworks/<name>" for every folder in the SDK's System/Library/Frameworks, sorted by code
  // unit. An SDK name of no known platform, or no usable developer folder, gives an empty list
  // without an error. AError names the missing folder when the SDK has no System/Library or no
  // Frameworks in it, and refuses an SDK name that is not a single folder name.
  static std::vector<std::string> GetFrameworks(const std::string& ASDK, std::string& AError);
  // The platform an SDK folder name starts with: "MacOSX", "iPhoneSimulator" or "iPhoneOS".
  static bool GetSDKPlatform(const std::string& ASDK, std::string& APlatform);
  // What "xcodebuild -version" prints (the Xcode version and build); empty when it fails.
  static std::string GetXcodeVersionReport();
  // Forgets every kept answer (tests that change a tool without changing its file).
  static void ForgetKeptAnswers();

  // Installs the app on the device ADeviceID and, when the install names the installed location,
  // launches it there. Reports nothing; a refused reference or device identifier, and a tool
  // that fails, are only logged.
  static void NotifyLaunch(const TAppReference& AApp, const std::string& ADeviceID);

  // The report of "xcodebuild -version -sdk": blocks separated by empty lines, one per SDK and
  // one for Xcode. An SDK block without a ProductName, or one not closed by an empty line, is
  // left out.
  static TSDKInfo ParseSDKInfo(const std::string& AOutput);
  // The text after "installationURL: " on the first line of an install report that holds it;
  // false when no line does.
  static bool FindInstallationURL(const std::string& AOutput, std::string& AURL);

  // Device identifiers go into devicectl command lines as they are, so only letters, digits and
  // "-" are accepted; AMessage says why another one is refused.
  static bool CheckDeviceID(const std::string& ADeviceID, std::string& AMessage);
  // Whether devicectl can deploy to the device, by what the running service's device monitor
  // knows (devicectl's list, read when devices change): Developer Mode off, a device that is not
  // paired, one of iOS 16 or older, or one devicectl does not know is refused with AMessage
  // naming the reason and its fix. A record that refuses is read again first, in case the user
  // has put it right since. Without a running monitor, or without devicectl's list, nothing is
  // refused: devicectl itself then says what is wrong.
  static bool CheckDeviceReady(const std::string& ADeviceID, std::string& AMessage);
  // devicectl's parameters that install the app at AAppPath on ADeviceID.
  static std::string InstallAppParams(const std::string& ADeviceID, const std::string& AAppPath);
  // devicectl's parameters that launch the app installed at ALocation on ADeviceID.
  static std::string LaunchAppParams(const std::string& ADeviceID, const std::string& ALocation);
};

} // namespace Tavro
