// The plug-in library's two exported entry points.
#include "AUPlugInDispatch.h"
#include "Modaline.h"

AUDIOCOMPONENT_ENTRY(Modaline)
