#include "OV.DesktopSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using OV::TDesktopSession;

namespace {

// Sets or clears the session variables for one case and puts them back afterwards.
class TSessionEnvironment {
public:
  TSessionEnvironment() {
    for (const char* Name : cNames) {
      const char* Value = std::getenv(Name);
      FSaved.push_back(Value ? std::optional<std::string>(Value) : std::nullopt);
      unsetenv(Name);
    }
  }
  ~TSessionEnvironment() {
    for (size_t I = 0; I < std::size(cNames); ++I) {
      if (FSaved[I])
        setenv(cNames[I], FSaved[I]->c_str(), 1);
      else
        unsetenv(cNames[I]);
    }
  }
  static constexpr const char* cNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

private:
  std::vector<std::optional<std::string>> FSaved;
};

} // namespace

TEST(DesktopSessionTest, ADisplayServerOrAChosenQtPlatformIsASession) {
  struct TCase {
    const char* Name;
    const char* Value;
    bool Graphical;
  };
  const TCase Cases[] = {{nullptr, nullptr, false},
                         {"DISPLAY", ":0", true},
                         {"WAYLAND_DISPLAY", "wayland-0", true},
                         {"QT_QPA_PLATFORM", "offscreen", true},
                         {"DISPLAY", "", false},
                         {"QT_QPA_PLATFORM", "", false}};
  for (const TCase& Case : Cases) {
    TSessionEnvironment Environment;
    if (Case.Name)
      setenv(Case.Name, Case.Value, 1);
    EXPECT_EQ(TDesktopSession::IsGraphical(), Case.Graphical)
        << (Case.Name ? Case.Name : "nothing") << "=" << (Case.Value ? Case.Value : "");
  }
}

TEST(DesktopSessionTest, TheReasonNamesTheVariablesLooked) {
  EXPECT_STREQ(TDesktopSession::MissingReason(), "$DISPLAY and $WAYLAND_DISPLAY are not set");
}
