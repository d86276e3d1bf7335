#pragma once

#include "Tavro.API.h"

#include <string>
#include <vector>

namespace Tavro {

enum class TParseNotarizeStatusResult { None, InProgress, Invalid, Complete, Unknown };

// Readers of what altool, notarytool and stapler print. They only look at the text they are
// given: running the tools and acting on what they said is the pipeline's job (TALTool).
class TNotaryOutput {
public:
  // The error lines of an altool report, without their time stamps: "ERROR: …" lines, "*** Error"
  // lines of older Xcode and the lines that continue them (an "Error Domain=…" block).
  static std::vector<std::string> ErrorLines(const std::string& AOutput);
  // Whether altool's upload report says the upload failed, which it may do while exiting with
  // 0: the "UPLOAD SUCCEEDED" banner decides for success even beside an error line; without it,
  // an "UPLOAD FAILED" banner or an error line means failure.
  static bool UploadReportFailed(const std::string& AOutput);

  // Rows of the table that "altool --list-providers" prints; false when there is no table with a
  // separator line of four dash groups. AKeyColumn picks the column copied into each KeyValue:
  // 0 Name, 1 ShortName, 2 PublicID, 3 WWDRTeamID; any other value leaves it empty.
  static bool ParseProviders(const std::string& AOutput, int AKeyColumn,
                             std::vector<TProvider>& AProviders);
  // The submission identifier in the output of a submission; empty when there is none.
  static std::string ParseUUID(const std::string& AOutput, bool AHasNotaryTool);
  // The verdict of a status query. ALogURL receives the notary's log address when altool gives
  // one; it may be the very string AOutput refers to.
  static TParseNotarizeStatusResult ParseNotarizeStatus(const std::string& AOutput,
                                                        bool AHasNotaryTool, std::string& ALogURL);
  // One line per issue of notarytool's developer log ("<severity>: <path>: <message>"); a log
  // without issues gives its status summary and code; any other text stands as it is.
  static std::vector<std::string> DeveloperLogLines(const std::string& AText);
};

} // namespace Tavro
