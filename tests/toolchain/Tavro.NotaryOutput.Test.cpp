#include "Tavro.NotaryOutput.h"

#include <gtest/gtest.h>
#include <string>

using namespace Tavro;
using Status = TParseNotarizeStatusResult;

namespace {

TEST(TNotaryOutputParseUUID, BothForms) {
  struct TCase {
    std::string Output;
    bool NotaryTool;
    std::string UUID;
  };
  const TCase Cases[] = {
      {"Conducting pre-submission checks\n  id: 2efe-1\n  status: In Progress\n", true, "2efe-1"},
      {"id: 2efe-1\r\n", true, "2efe-1"},
      {"  id: 2efe-1\n", false, ""},
      {"No errors uploading.\nRequestUUID = 6a1c-44\n", false, "6a1c-44"},
      // Lines too short for the identifier are passed over.
      {"RequestUUID =\nRequestUUID = later\n", false, "later"},
      {"  id:  y\n  id: x-2\n", true, ""},
      {"identifier: 1\nid:\n", true, ""},
      {"requestuuid = 1\n", false, ""},
      {"", true, ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Output);
    EXPECT_EQ(TNotaryOutput::ParseUUID(Case.Output, Case.NotaryTool), Case.UUID);
  }
}

TEST(TNotaryOutputParseNotarizeStatus, LinesInOrder) {
  struct TCase {
    std::string Output;
    bool NotaryTool;
    Status Result;
    std::string LogURL;
  };
  const TCase Cases[] = {
      {"  status: In Progress\n", true, Status::InProgress, ""},
      {"STATUS:   in PROGRESS  \n", true, Status::InProgress, ""},
      {"status: Accepted\n", true, Status::Complete, ""},
      {"Status: success\n", false, Status::Complete, ""},
      {"status: Invalid\n", true, Status::Invalid, ""},
      {"status: Rejected\n", true, Status::Invalid, ""},
      {"  status: Withdrawn\n", true, Status::Unknown, ""},
      {"status:\n", true, Status::Unknown, ""},
      // Later lines override earlier ones; unknown values leave the status alone.
      {"status: In Progress\nstatus: Accepted\nstatus: whatever\n", true, Status::Complete, ""},
      {"Status: success\nStatus Code: 2\n", false, Status::Invalid, ""},
      {"Status Code: 2\n", true, Status::Unknown, ""},
      {"Status Code: 0\n", false, Status::Unknown, ""},
      {"Status Code: two\n", false, Status::Unknown, ""},
      {"LogFileURL: https://h.example:8443/x?y=a:b\n", false, Status::Unknown,
       "https://h.example:8443/x?y=a:b"},
      {"LogFileURL: https://h.example/x\n", true, Status::Unknown, ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Output);
    std::string URL;
    EXPECT_EQ(TNotaryOutput::ParseNotarizeStatus(Case.Output, Case.NotaryTool, URL), Case.Result);
    EXPECT_EQ(URL, Case.LogURL);
  }
}

} // namespace
