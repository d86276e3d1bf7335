#pragma once

#include "OV.DialogService.h"
#include "OV.OpenDialog.h"
#include "Tavro.Config.h"
#include "Tavro.Logger.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Log.h"
#include "Tavro.Test.UI.h"

#include <QLineEdit>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace Tavro::Test {

// What the tests of the windows that notarize share: a home and fake tools of their own, the log
// recorded, no dialog answer left over from another test, and a window that is idle before it is
// destroyed.
template <class TView> class TNotarizingWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    OV::TDialog::ClearLastRequest();
    OV::TOpenDialog::ClearLastRequest();
    TLogger::AddListener(Log);
  }
  void TearDown() override {
    if (View) {
      ASSERT_TRUE(
          ProcessEventsUntil([this] { return !View->IsExecuting() && !View->IsFetching(); }));
    }
    View.reset();
    TLogger::RemoveListener(Log);
    OV::TDialog::ClearLastRequest();
    OV::TOpenDialog::ClearLastRequest();
  }

  std::string OptionsFile() const { return Home.Documents() + "/options.json"; }
  void WriteOptions(const std::string& AJson) {
    WriteFile(OptionsFile(), AJson);
    TTavroConfig::ResetCurrent();
  }
  std::string App(const std::string& AName) const { return Home.Path() + "/" + AName; }

  // Creates the window on first use, shows it and waits for what showing fetches.
  void Show() {
    if (!View)
      View = std::make_unique<TView>();
    View->show();
    ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IsFetching(); }));
  }

  template <class T> T* Child(const char* AName) const {
    T* Result = View->template findChild<T*>(AName);
    EXPECT_NE(Result, nullptr) << AName;
    return Result;
  }
  QLineEdit* Edit(const char* AName) const { return Child<QLineEdit>(AName); }

  TTempHome Home;
  TFakeTools Tools;
  std::shared_ptr<TLogRecorder> Log = std::make_shared<TLogRecorder>();
  std::unique_ptr<TView> View;
};

} // namespace Tavro::Test
