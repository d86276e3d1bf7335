// Checked as a unit of toolchain/: NB.Nimbo.h is of the other folder of its layer and
// Tavro.WebAction.Xcode.h of the endpoint groups above it; the other two are allowed.
#include "NB.Nimbo.h"
#include "Tavro.API.h"
#include "Tavro.Plist.h"
#include "Tavro.WebAction.Xcode.h"
