#include "Accelerate.h"
