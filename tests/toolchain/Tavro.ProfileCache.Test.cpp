// The cache of decoded profiles on its own: passes shared by callers that ask at the same time,
// decodings in parallel with the results in scanning order.
#include "Tavro.ProfileCache.h"

#include "OV.ThreadPool.h"

#include "Tavro.Test.Home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Tavro::TFileStamp;
using Tavro::TProfile;
using Tavro::TProfileCache;
using Tavro::TProfiles;

class ProfileCacheTest : public testing::Test {
protected:
  void SetUp() override {
    for (int I = 0; I < 8; ++I) {
      Files.push_back(Home.Path() + "/p" + std::to_string(I) + ".mobileprovision");
      Tavro::Test::WriteFile(Files.back(), "profile " + std::to_string(I));
    }
  }

  TProfiles Scan() {
    ++Scans;
    TProfiles Profiles;
    for (const std::string& File : Files) {
      TProfile Profile;
      Profile.FileName = File;
      Profiles.push_back(Profile);
    }
    return Profiles;
  }

  // Names each profile after its file's content, as a decoding would (one that reads "broken"
  // fails, as a decoding of a file the tool refuses does).
  void Decode(TProfile& AProfile) {
    {
      std::unique_lock Guard(Lock);
      Threads.insert(std::this_thread::get_id());
      Released.wait(Guard, [&] { return !Hold; });
    }
    ++Decodings;
    AProfile.ProfileName = Tavro::Test::ReadFile(AProfile.FileName);
    // Every profile that could be read carries a UUID.
    if (AProfile.ProfileName != "broken")
      AProfile.UUID = "UUID of " + AProfile.ProfileName;
  }

  static std::vector<std::string> NamesOf(const TProfiles& AProfiles) {
    std::vector<std::string> Names;
    for (const TProfile& Profile : AProfiles)
      Names.push_back(Profile.ProfileName);
    return Names;
  }

  Tavro::Test::TTempHome Home;
  std::vector<std::string> Files;
  std::atomic<int> Scans{0};
  std::atomic<int> Decodings{0};
  std::mutex Lock;
  std::condition_variable Released;
  bool Hold = false;
  std::set<std::thread::id> Threads;
  TProfileCache Cache{[this](TProfile& AProfile) { Decode(AProfile); }};
  TProfileCache::TScanProc ScanProc = [this] { return Scan(); };
};

TEST_F(ProfileCacheTest, DecodesInParallelAndKeepsTheScanningOrder) {
  {
    std::lock_guard Guard(Lock);
    Hold = true;
  }
  TProfiles Profiles;
  std::thread Lister([&] { Profiles = Cache.List(ScanProc); });
  // Held back until several decodings run at once.
  for (int I = 0; I < 2000; ++I) {
    {
      std::lock_guard Guard(Lock);
      if (Threads.size() >= 2)
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard Guard(Lock);
    Hold = false;
  }
  Released.notify_all();
  Lister.join();
  std::vector<std::string> Expected;
  for (int I = 0; I < 8; ++I)
    Expected.push_back("profile " + std::to_string(I));
  EXPECT_EQ(NamesOf(Profiles), Expected);
  EXPECT_EQ(Decodings, 8);
  EXPECT_GT(Threads.size(), 1u);
  EXPECT_LE(Threads.size(), OV::TThreadPool::Compute().MaxThreads() + 1);
  EXPECT_EQ(Cache.Count(), 8u);

  EXPECT_EQ(NamesOf(Cache.List(ScanProc)), Expected);
  EXPECT_EQ(Decodings, 8);
}

TEST_F(ProfileCacheTest, CallersDuringAPassShareTheNextOne) {
  {
    std::lock_guard Guard(Lock);
    Hold = true;
  }
  std::thread First([&] { Cache.List(ScanProc); });
  // Wait until the first pass decodes, so that the others ask while it runs.
  for (int I = 0; I < 2000 && Decodings == 0; ++I) {
    {
      std::lock_guard Guard(Lock);
      if (!Threads.empty())
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Tavro::Test::WriteFile(Files[3], "changed while the first pass ran");
  std::vector<TProfiles> Results(5);
  std::vector<std::thread> Others;
  for (TProfiles& Result : Results)
    Others.emplace_back([&] { Result = Cache.List(ScanProc); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard Guard(Lock);
    Hold = false;
  }
  Released.notify_all();
  First.join();
  for (std::thread& Thread : Others)
    Thread.join();
  // One pass for the first caller, one shared by all the others; the second decodes only the file
  // that changed, and every later caller sees that change.
  EXPECT_EQ(Scans, 2);
  EXPECT_EQ(Decodings, 9);
  for (const TProfiles& Result : Results)
    EXPECT_EQ(Result.at(3).ProfileName, "changed while the first pass ran");
}

TEST_F(ProfileCacheTest, RemovedFilesAreForgotten) {
  Cache.List(ScanProc);
  fs::remove(Files.back());
  Files.pop_back();
  EXPECT_EQ(Cache.List(ScanProc).size(), 7u);
  EXPECT_EQ(Cache.Count(), 7u);
  EXPECT_EQ(Decodings, 8);
}

// What a caller keeps for a list's generation (the HTTP listing keeps its answer) must be made
// again after every change that can show in the list, and only then.
TEST_F(ProfileCacheTest, TheGenerationChangesWithTheListAndOnlyWithIt) {
  const std::vector<std::pair<std::string, std::function<void()>>> Changes = {
      {"a file rewritten", [&] { Tavro::Test::WriteFile(Files[3], "rewritten"); }},
      {"a file only touched",
       [&] {
         fs::last_write_time(Files[5], fs::last_write_time(Files[5]) + std::chrono::seconds(1));
       }},
      {"a file removed",
       [&] {
         fs::remove(Files.back());
         Files.pop_back();
       }},
      {"a file added",
       [&] {
         Files.push_back(Home.Path() + "/added.mobileprovision");
         Tavro::Test::WriteFile(Files.back(), "added");
       }},
      {"the scanning order changed", [&] { std::swap(Files[0], Files[1]); }},
      {"the cache cleared", [&] { Cache.Clear(); }},
  };
  uint64_t Generation = 0;
  Cache.List(ScanProc, &Generation);
  EXPECT_NE(Generation, 0u);
  for (const auto& [Change, Make] : Changes) {
    uint64_t Unchanged = 0;
    Cache.List(ScanProc, &Unchanged);
    EXPECT_EQ(Unchanged, Generation) << "before " << Change;
    Make();
    uint64_t After = 0;
    const TProfiles Profiles = Cache.List(ScanProc, &After);
    EXPECT_GT(After, Generation) << Change;
    Generation = After;
    ASSERT_EQ(Profiles.size(), Files.size()) << Change;
    for (size_t I = 0; I < Files.size(); ++I)
      EXPECT_EQ(Profiles[I].ProfileName, Tavro::Test::ReadFile(Files[I])) << Change;
  }
}

TEST_F(ProfileCacheTest, AFailedScanEndsTheGeneration) {
  uint64_t Before = 0;
  Cache.List(ScanProc, &Before);
  EXPECT_THROW(Cache.List([]() -> TProfiles { throw std::runtime_error("no folder"); }),
               std::runtime_error);
  uint64_t After = 0;
  Cache.List(ScanProc, &After);
  EXPECT_GT(After, Before);
}

TEST_F(ProfileCacheTest, AFailingDecodingLeavesItsEntryAsScanned) {
  TProfileCache Failing([](TProfile& AProfile) {
    if (AProfile.FileName.ends_with("p2.mobileprovision"))
      throw std::runtime_error("unreadable");
    AProfile.ProfileName = "read";
  });
  const TProfiles Profiles = Failing.List(ScanProc);
  ASSERT_EQ(Profiles.size(), 8u);
  EXPECT_EQ(Profiles[2].ProfileName, "");
  EXPECT_EQ(Profiles[3].ProfileName, "read");
}

TEST(FileStampTest, TellsFilesAndTheirChangesApart) {
  Tavro::Test::TTempHome Home;
  const std::string File = Home.Path() + "/a";
  Tavro::Test::WriteFile(File, "one");
  TFileStamp Before, After;
  ASSERT_TRUE(TFileStamp::Read(File, Before));
  ASSERT_TRUE(TFileStamp::Read(File, After));
  EXPECT_EQ(Before, After);
  // A new file under the same name with the same size and modification time.
  Tavro::Test::WriteFile(Home.Path() + "/b", "two");
  fs::last_write_time(Home.Path() + "/b", fs::last_write_time(File));
  fs::rename(Home.Path() + "/b", File);
  ASSERT_TRUE(TFileStamp::Read(File, After));
  EXPECT_NE(Before, After);
  EXPECT_FALSE(TFileStamp::Read(Home.Path() + "/missing", After));
}

} // namespace

// A file that could not be read is not kept: the next list tries it again (what stood in the way,
// such as the folder for decodings, may have been mended), and only it.
TEST_F(ProfileCacheTest, AFileThatCouldNotBeReadIsDecodedAgainNextTime) {
  Tavro::Test::WriteFile(Files[3], "broken");
  Cache.List(ScanProc);
  EXPECT_EQ(Decodings, 8);
  EXPECT_EQ(Cache.Count(), 7u);
  Cache.List(ScanProc);
  EXPECT_EQ(Decodings, 9) << "the broken one alone is decoded again";
  Tavro::Test::WriteFile(Files[3], "mended");
  const TProfiles Listed = Cache.List(ScanProc);
  EXPECT_EQ(Decodings, 10);
  EXPECT_EQ(Listed[3].ProfileName, "mended");
  EXPECT_EQ(Cache.Count(), 8u);
  Cache.List(ScanProc);
  EXPECT_EQ(Decodings, 10);
}
