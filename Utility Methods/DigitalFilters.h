// Digital filters: designs (…Setup) that write a coefficient block, and
// per-sample steps that read it with the caller's histories.
#pragma once

#include "DigitalFiltersBank.h"     // resonator, Butterworth, biquad and constant-gain designs of the filter bank
#include "DigitalFiltersClassic.h"  // resonator, Butterworth types 1–4 and FOF designs
#include "DigitalFiltersComb.h"     // comb filters and chorus
