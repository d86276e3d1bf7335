#include "Tavro.Consts.Text.h"
