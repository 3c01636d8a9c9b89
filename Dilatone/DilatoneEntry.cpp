// The host entry points: DilatoneFactory and DilatoneEntry.
#include "AUPlugInDispatch.h"
#include "Dilatone.h"

AUDIOCOMPONENT_ENTRY(Dilatone)
