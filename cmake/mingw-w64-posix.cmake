# Windows x86-64 with Debian's MinGW-w64 GCC, posix thread model (std::thread,
# std::call_once and thread_local need it). Programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs of the build (tests, the content generator) run through a wrapper
# that keeps Wine headless and in a prefix inside the build tree.
find_program(WINE_PROGRAM NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine /usr/bin NO_DEFAULT_PATH)
find_program(WINE_PROGRAM NAMES wine64 wine REQUIRED)
find_program(WINESERVER_PROGRAM NAMES wineserver PATHS /usr/lib/wine /usr/lib64/wine /usr/bin NO_DEFAULT_PATH)
find_program(WINESERVER_PROGRAM NAMES wineserver REQUIRED)
set(VANDRELS_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix used to run the build's programs")
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${WINE_PROGRAM} ${WINESERVER_PROGRAM} ${VANDRELS_WINEPREFIX})
