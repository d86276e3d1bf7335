#include "Tavro.Consts.h"
