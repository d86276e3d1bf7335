/*
 * Checks how TLoginItem makes the program start at login on a freedesktop system. SetEnabled
 * writes or removes a .desktop entry in the user's autostart folder, IsEnabled follows that
 * change, and EntryText supplies the content, here checked mainly for its Exec line.
 * ServiceStartsAtLogin looks instead for an enabled systemd user unit.
 */
#include "OV.IOUtils.Helpers.h"
#include "OV.LoginItem.h"
#include "Tavro.Test.Home.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using OV::TLoginItem;

namespace {

// XDG_CONFIG_HOME must be set at the call, since a std::string cannot be built from a null
// pointer. The tests create their TTempHome first.
std::string ConfigHome() {
  return std::getenv("XDG_CONFIG_HOME");
}

// The search includes the line break before Exec=, so a key such as TryExec= does not match.
// Without a final break the computed length is huge and substr stops at the end of the text.
std::string ExecLine(const std::string& AEntry) {
  const size_t Start = AEntry.find("\nExec=");
  return Start == std::string::npos
             ? ""
             : AEntry.substr(Start + 1, AEntry.find('\n', Start + 1) - Start - 1);
}

} // namespace

TEST(TLoginItemTest, EnablingWritesTheUsersOwnEntryAndDisablingRemovesIt) {
  Tavro::Test::TTempHome Home;
  const std::string Entry =
      ConfigHome() + "/autostart/" + OV::TPathHelper::GetAppName() + ".desktop";
  EXPECT_EQ(TLoginItem::EntryFileName(), Entry);
  EXPECT_FALSE(TLoginItem::IsEnabled());
  std::string Error;
  ASSERT_TRUE(TLoginItem::SetEnabled(true, "/usr/bin/tavro", Error)) << Error;
  EXPECT_TRUE(TLoginItem::IsEnabled());
  const std::string Text = Tavro::Test::ReadFile(Entry);
  EXPECT_EQ(Text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u) << Text;
  EXPECT_EQ(ExecLine(Text), "Exec=\"/usr/bin/tavro\"");
  ASSERT_TRUE(TLoginItem::SetEnabled(false, "/usr/bin/tavro", Error)) << Error;
  EXPECT_FALSE(TLoginItem::IsEnabled());
  EXPECT_FALSE(fs::exists(Entry));
  // Removing what is not there is no failure.
  EXPECT_TRUE(TLoginItem::SetEnabled(false, "/usr/bin/tavro", Error)) << Error;
}

// The program's path reaches the desktop as one argument, whatever it holds.
TEST(TLoginItemTest, TheProgramIsOneQuotedArgumentOfExec) {
  // Two layers of escaping add up. Inside the quotes a dollar sign becomes \$, and the desktop
  // file's string rules then double that backslash, giving \\$. A single backslash thus ends up as
  // four.
  const std::pair<std::string, std::string> Cases[] = {
      {"/opt/My Apps/tavro", R"(Exec="/opt/My Apps/tavro")"},
      {"/opt/$HOME/tavro", R"(Exec="/opt/\\$HOME/tavro")"},
      {"/opt/a\"b/tavro", R"(Exec="/opt/a\\"b/tavro")"},
      {"/opt/a\\b/tavro", R"(Exec="/opt/a\\\\b/tavro")"},
  };
  for (const auto& [Program, Line] : Cases)
    EXPECT_EQ(ExecLine(TLoginItem::EntryText(Program)), Line) << Program;
}

TEST(TLoginItemTest, AnEnabledUserUnitStartsTheServiceAtLogin) {
  Tavro::Test::TTempHome Home;
  EXPECT_FALSE(TLoginItem::ServiceStartsAtLogin());
  // An ordinary file under default.target.wants is enough for the answer; its content is just a
  // bare section header.
  Tavro::Test::WriteFile(ConfigHome() + "/systemd/user/default.target.wants/" +
                             OV::TPathHelper::GetAppName() + ".service",
                         "[Unit]\n");
  EXPECT_TRUE(TLoginItem::ServiceStartsAtLogin());
}
