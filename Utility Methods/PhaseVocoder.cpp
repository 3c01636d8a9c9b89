#include "PhaseVocoder.h"
