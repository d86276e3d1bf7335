#pragma once

#include <functional>
#include <string>
#include <vector>

namespace OV {

class TOSDevice {
public:
  // CFBundleVersion of the application bundle; empty when absent.
  static std::string GetPackageVersion();
  static std::string GetUsername();
  // Reveals the files in the desktop's file manager, selected where it can.
  static void ShowFilesInFolder(const std::vector<std::string>& AFiles);
  static bool IsMobile() { return false; }
  // Replaces how files are revealed (tests); an empty function restores the desktop's way.
  static void SetRevealHandler(std::function<void(const std::vector<std::string>&)> AHandler);
};

namespace Platform {
void RevealFiles(const std::vector<std::string>& AFiles);
} // namespace Platform

} // namespace OV
