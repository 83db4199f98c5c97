# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 toolchain
# (g++-mingw-w64-x86-64-posix: the POSIX thread model, which std::thread
# and std::mutex need). scripts/cross-windows passes VANTREL_CROSS_PREFIX,
# the prefix its static libraries were installed into.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VANTREL_CROSS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTREL_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTREL_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTREL_CROSS_TRIPLE}-windres)

# try_compile projects read this file again; hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTREL_CROSS_PREFIX)

# Libraries and headers come from the MinGW sysroot and the cross prefix
# only, never from the build machine's own /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${VANTREL_CROSS_TRIPLE} ${VANTREL_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${VANTREL_CROSS_PREFIX}/lib/pkgconfig:/usr/${VANTREL_CROSS_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# One self-contained .exe: the C++ runtime, libgcc and winpthreads linked
# in, so nothing beside the program has to be shipped or found on PATH.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
