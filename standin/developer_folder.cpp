#include "developer_folder.h"

#include "OV.Libplist.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace Standin {

std::string ActiveDeveloperFolder() {
  if (const char* Selected = std::getenv("DEVELOPER_DIR"); Selected && *Selected)
    return Selected;
  std::error_code Ec;
  if (fs::is_directory(cStandardDeveloperFolder, Ec))
    return cStandardDeveloperFolder;
  return "";
}

std::map<std::string, std::string> ReadStrings(const std::string& AFileName) {
  std::map<std::string, std::string> Values;
  std::ifstream In(AFileName, std::ios::binary);
  const std::string Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (Data.empty())
    return Values;
  plist_t Root = nullptr;
  Root = OV::Libplist::FromMemory(Data);
  if (!Root)
    return Values;
  if (plist_get_node_type(Root) == PLIST_DICT) {
    plist_dict_iter It = nullptr;
    plist_dict_new_iter(Root, &It);
    for (;;) {
      char* Key = nullptr;
      plist_t Value = nullptr;
      plist_dict_next_item(Root, It, &Key, &Value);
      if (!Key)
        break;
      if (plist_get_node_type(Value) == PLIST_STRING) {
        char* Text = nullptr;
        plist_get_string_val(Value, &Text);
        Values[Key] = Text ? Text : "";
        free(Text);
      }
      free(Key);
    }
    free(It);
  }
  plist_free(Root);
  return Values;
}

} // namespace Standin
