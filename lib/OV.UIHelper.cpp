#include "OV.UIHelper.h"

namespace OV {

TUserInterfaceStyle TUIHelper::GetUserInterfaceStyle() {
  return Platform::UserInterfaceStyle();
}

} // namespace OV
