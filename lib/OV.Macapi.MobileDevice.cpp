#include "OV.Macapi.MobileDevice.h"
