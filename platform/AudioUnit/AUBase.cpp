#include "AUBase.h"
