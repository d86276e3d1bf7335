#include "Tavro.Test.Core.h"

#include "NB.Core.h"
#include "OV.Connectivity.IPMonitor.h"
#include "Tavro.Logger.h"
#include "Tavro.Web.h"

#include <QCoreApplication>
#include <mutex>

namespace Tavro::Test {

void TCoreFixture::SetUpTestSuite() {
  static int Argc = 1;
  static char Name[] = "tavro_service_tests";
  static char* Argv[] = {Name, nullptr};
  // One application object per process, whichever suite comes first.
  if (!QCoreApplication::instance())
    static QCoreApplication App(Argc, Argv);
  static std::once_flag Configured;
  std::call_once(Configured, [] { TTavroWeb::Configure(); });
}

void TCoreFixture::TearDownTestSuite() {
  OV::ReleaseIPMonitor();
}

void TCoreFixture::SetUp() {
  Capture = std::make_shared<TLogRecorder>();
  TLogger::AddListener(Capture);
}

void TCoreFixture::TearDown() {
  Core.reset();
  TLogger::RemoveListener(Capture);
  NB::Nimbo().UpdateLogOption(NB::TLogOption::Requests, false);
}

void TCoreFixture::CreateCoreAndIdle() {
  Core = TCore::Create();
  Core->OnActiveChanged = [this](TCore& ASender) {
    EXPECT_EQ(&ASender, Core.get());
    Events.push_back(ASender.GetIsActive());
  };
  for (int I = 0; I < 5; ++I)
    QCoreApplication::processEvents();
}

} // namespace Tavro::Test
