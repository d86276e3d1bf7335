// The login entry of a Mac: a LaunchAgent in the user's ~/Library/LaunchAgents that runs the
// program at load (at login); the headless service's own LaunchAgent (packaging/macos) starts it
// at login instead when it is there.
#include "OV.LoginItem.h"

#include "OV.IOUtils.Helpers.h"

namespace OV {

namespace {

std::string LaunchAgentFile(const std::string& ALabel) {
  return TPathHelper::Combine(TPathHelper::GetUserLibraryPath(),
                              "LaunchAgents/" + ALabel + ".plist");
}

std::string LoginLabel() {
  return std::string(TAVRO_BUNDLE_IDENTIFIER) + ".login";
}

std::string EscapeXML(const std::string& AText) {
  std::string Escaped;
  for (const char C : AText) {
    switch (C) {
    case '&':
      Escaped += "&amp;";
      break;
    case '<':
      Escaped += "&lt;";
      break;
    case '>':
      Escaped += "&gt;";
      break;
    default:
      Escaped += C;
    }
  }
  return Escaped;
}

} // namespace

std::string TLoginItem::EntryFileName() {
  return LaunchAgentFile(LoginLabel());
}

std::string TLoginItem::EntryText(const std::string& AProgram) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "\t<key>Label</key>\n"
         "\t<string>" +
         EscapeXML(LoginLabel()) +
         "</string>\n"
         "\t<key>ProgramArguments</key>\n"
         "\t<array>\n"
         "\t\t<string>" +
         EscapeXML(AProgram) +
         "</string>\n"
         "\t</array>\n"
         "\t<key>RunAtLoad</key>\n"
         "\t<true/>\n"
         "\t<key>ProcessType</key>\n"
         "\t<string>Interactive</string>\n"
         "</dict>\n"
         "</plist>\n";
}

bool TLoginItem::ServiceStartsAtLogin() {
  return TPathHelper::PathExists(LaunchAgentFile(TAVRO_BUNDLE_IDENTIFIER));
}

} // namespace OV
