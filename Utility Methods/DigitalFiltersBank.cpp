#include "DigitalFiltersBank.h"
