#include <gtest/gtest.h>

#include "DenormalGuard.h"

namespace {

#if defined(__x86_64__) || defined(__i386__)
TEST(DenormalGuard, FlushesWhileAliveOnly) {
    volatile float tiny = 1e-39f;  // a denormal
    volatile float half = 0.5f;
    {
        DenormalGuard guard;
        EXPECT_EQ(tiny * half, 0.0f);
        {
            DenormalGuard nested;
        }
        EXPECT_EQ(tiny * half, 0.0f);  // the inner guard restored the outer mode
    }
    EXPECT_GT(tiny * half, 0.0f);
}
#endif

}  // namespace
