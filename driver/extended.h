// The frequency type of the build: IEEE double in the x86-64 flavour, the x87
// 80-bit extended format in the i386 flavour (selected by VQ5320_EXTENDED_X87).
#pragma once

#if defined(VQ5320_EXTENDED_X87) && VQ5320_EXTENDED_X87
using Extended = long double;
static_assert(sizeof(long double) >= 10 && __LDBL_MANT_DIG__ == 64,
              "the x87 flavour needs long double with a 64-bit significand");
#else
using Extended = double;
#endif
