#include "Tavro.Interfaces.h"
