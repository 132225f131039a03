// The 32-bit layouts the launcher's calls depend on.
#include <windows.h>
#include <zlib.h>

#if defined(__i386__)
static_assert(sizeof(z_stream) == 56, "inflateInit_ is given a 56-byte stream");
static_assert(sizeof(STARTUPINFOA) == 68, "STARTUPINFOA.cb is 68");
static_assert(sizeof(WNDCLASSEXA) == 48, "WNDCLASSEXA.cbSize is 48");
#endif
