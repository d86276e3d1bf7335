// Fills a folder with signed provisioning profiles for the benchmark (and for trying the service
// by hand): make_profiles <folder> <count>. The kinds rotate through development, ad hoc, app
// store, enterprise and wildcard development profiles.
#include "Tavro.Test.Profiles.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> <count>\n", argv[0]);
    return 2;
  }
  const std::string Folder = argv[1];
  const int Count = std::atoi(argv[2]);
  using Tavro::Test::TFixtureKind;
  const TFixtureKind Kinds[] = {TFixtureKind::Development, TFixtureKind::AdHoc,
                                TFixtureKind::AppStore, TFixtureKind::Enterprise,
                                TFixtureKind::Development};
  try {
    for (int I = 0; I < Count; ++I) {
      Tavro::Test::TProfileFixture Fixture;
      const int Rotation = I % 5;
      Fixture.Kind = Kinds[Rotation];
      Fixture.Name = "Bench Profile " + std::to_string(I);
      Fixture.AppIDName = "Bench App " + std::to_string(I);
      Fixture.BundleID = Rotation == 4 ? "com.example.bench" + std::to_string(I) + ".*"
                                       : "com.example.bench" + std::to_string(I);
      std::string Number = std::to_string(I);
      Number.insert(0, Number.size() < 4 ? 4 - Number.size() : 0, '0');
      Tavro::Test::WriteProfile(Folder + "/profile-" + Number + ".mobileprovision", Fixture);
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  return 0;
}
