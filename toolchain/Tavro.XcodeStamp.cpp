#include "Tavro.XcodeStamp.h"

#include "OV.RunProcess.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

constexpr const char* cSelectLink = "/var/db/xcode_select_link";
// Where xcode-select looks when no folder has been selected.
constexpr const char* cStandardDeveloperFolder = "/Applications/Xcode.app/Contents/Developer";

// Entries of a folder, each with its stamp, in a fixed order.
std::string FolderEntries(const fs::path& AFolder) {
  std::vector<std::string> Entries;
  std::error_code Ec;
  for (fs::directory_iterator It(AFolder, Ec), End; !Ec && It != End; It.increment(Ec))
    Entries.push_back(TXcodeStamp::OfPath(It->path().string()));
  std::sort(Entries.begin(), Entries.end());
  std::string Text;
  for (const std::string& Entry : Entries)
    Text += Entry + "\n";
  return Text;
}

// The select link as the tools see it: below the tool root when one is set.
std::string SelectLink() {
  const std::string Root = OV::ToolRoot();
  return Root.empty() ? cSelectLink : (fs::path(Root) / (cSelectLink + 1)).string();
}

} // namespace

std::string TXcodeStamp::OfPath(const std::string& APath) {
  std::error_code Ec;
  const fs::file_status Link = fs::symlink_status(APath, Ec);
  if (Ec || !fs::exists(Link))
    return APath + " -";
  std::string Stamp = APath;
  if (fs::is_symlink(Link))
    Stamp += " -> " + fs::read_symlink(APath, Ec).string();
  const fs::file_status Target = fs::status(APath, Ec);
  if (Ec || !fs::exists(Target))
    return Stamp + " (dangling)";
  Stamp += " " + std::to_string(static_cast<int>(Target.type()));
  // libc++ counts file times in a 128-bit integer; today's fit in 64 bits.
  Stamp += " " + std::to_string(static_cast<long long>(
                     fs::last_write_time(APath, Ec).time_since_epoch().count()));
  if (fs::is_regular_file(Target))
    Stamp += " " + std::to_string(static_cast<unsigned long long>(fs::file_size(APath, Ec)));
  return Stamp;
}

std::string TXcodeStamp::Selection() {
  const char* Selected = std::getenv("DEVELOPER_DIR");
  return std::string("DEVELOPER_DIR=") + (Selected ? Selected : "") + "\n" + OfPath(SelectLink()) +
         "\n" + OfPath(cStandardDeveloperFolder) + "\n" +
         OfPath(OV::ResolveToolPath("/usr/bin/xcode-select")) + "\n" +
         OfPath(OV::ResolveToolPath("/usr/bin/xcodebuild")) + "\n";
}

std::string TXcodeStamp::Installation(const std::string& ADeveloperFolder) {
  const fs::path Developer(ADeveloperFolder);
  std::string Stamp = OfPath(ADeveloperFolder) + "\n" +
                      OfPath((Developer.parent_path() / "version.plist").string()) + "\n";
  const fs::path Platforms = Developer / "Platforms";
  Stamp += OfPath(Platforms.string()) + "\n";
  std::error_code Ec;
  for (fs::directory_iterator It(Platforms, Ec), End; !Ec && It != End; It.increment(Ec)) {
    const fs::path SDKs = It->path() / "Developer" / "SDKs";
    Stamp += OfPath(SDKs.string()) + "\n" + FolderEntries(SDKs);
  }
  return Stamp;
}

} // namespace Tavro
