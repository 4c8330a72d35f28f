// A failed allocation as an error code where the build has C++ exceptions; the
// WebAssembly build is made without them (smaller and faster code), and there a
// failed allocation ends the module, as it would have done anyway: its runtime
// cannot catch what is thrown. Sizes are checked against the format's limits
// before anything large is allocated, so only a real shortage gets here.
//   VEX_TRY { ... } VEX_CATCH_NO_MEMORY { return VEX_ERR_MEMORY; }
#pragma once

#include <new>

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#define VEX_TRY try
#define VEX_CATCH_NO_MEMORY catch (const std::bad_alloc&)
#else
#define VEX_TRY if (true)
#define VEX_CATCH_NO_MEMORY else
#endif
