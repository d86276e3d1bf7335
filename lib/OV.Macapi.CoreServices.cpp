#include "OV.Macapi.CoreServices.h"

// The framework is reached through the platform companion; this unit only fixes the interface.
