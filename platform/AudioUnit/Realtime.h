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
