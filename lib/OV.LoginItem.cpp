#include "OV.LoginItem.h"

#include "OV.IOUtils.Helpers.h"

#include <filesystem>
#include <stdexcept>

namespace OV {

bool TLoginItem::IsEnabled() {
  return TPathHelper::PathExists(EntryFileName());
}

bool TLoginItem::SetEnabled(bool AEnabled, const std::string& AProgram, std::string& AError) {
  const std::string File = EntryFileName();
  std::error_code Ec;
  if (!AEnabled) {
    std::filesystem::remove(File, Ec);
    if (Ec)
      AError = File + " cannot be removed: " + Ec.message();
    return !Ec;
  }
  std::filesystem::create_directories(std::filesystem::path(File).parent_path(), Ec);
  try {
    TFileHelper::WriteAllTextAtomic(File, EntryText(AProgram), 0644);
  } catch (const std::exception& E) {
    AError = E.what();
    return false;
  }
  return true;
}

} // namespace OV
