// What the processor running this process offers, for code built for more
// than one instruction set: each answer is worked out once per process and
// then only read. Every answer is false on processors other than x86.
//
// Code built for a wider set runs only where these say so, and lives in its
// own functions (a target attribute, or a file compiled with the set's
// flags) whose every definition is local to its file: an inline function or
// template instantiated there could otherwise be the copy the linker keeps
// for the whole program, and fault on a processor without the set.
//
// Under AddressSanitizer the wide code is built and chosen as in any other
// build, so the sanitizer sees it run. Its masked loads and stores (the
// tails of sixteen-lane passes) raise no false reports: GCC's sanitizer
// (12) leaves them unchecked, clang's (14) checks only the lanes the mask
// enables. Full-width loads and stores are checked by both.
#pragma once

bool DMCPUHasAVX2();
bool DMCPUHasAVX512F();
bool DMCPUHasPOPCNT();
