# Native 32-bit x86 build (Debian multiarch: g++-multilib and the :i386 libraries), so the
# digest can be benchmarked against 32-bit OpenSSL with the code the Windows build runs.
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# pkg-config, which FindOpenSSL asks first, would otherwise answer with the 64-bit library.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
