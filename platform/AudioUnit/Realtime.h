// Marks the functions a host calls on its audio thread: they must not
// allocate, lock or block. Under clang's RealtimeSanitizer
// (-fsanitize=realtime) everything such a function calls is checked at run
// time; compilers that do not know the attribute see nothing.
#pragma once

#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define DM_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef DM_NONBLOCKING
#define DM_NONBLOCKING
#endif

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#include <sanitizer/rtsan_interface.h>
#define DM_REALTIME_SANITIZER 1
#endif
#endif

// Work a render call is allowed to do although it blocks (a kernel's
// reconfiguration for new buffer sizes): the sanitizer looks away while
// one of these lives. Nothing otherwise.
#ifdef DM_REALTIME_SANITIZER
using RealtimeExemption = __rtsan::ScopedDisabler;
#else
struct RealtimeExemption {
    RealtimeExemption() {}  // user-provided: no unused-variable warning where it is held
};
#endif
