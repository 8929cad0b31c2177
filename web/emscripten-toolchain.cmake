# The page's engine in WebAssembly: Debian's emscripten package, through the
# platform file it ships. Debian runs emscripten's JavaScript optimiser with
# the system's node, which finds Debian's acorn only on NODE_PATH.
set(QUELLMARK_EMSCRIPTEN_ROOT "/usr/share/emscripten" CACHE PATH "Where emscripten is installed")
if(NOT EXISTS "${QUELLMARK_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
  message(FATAL_ERROR "emscripten is not at ${QUELLMARK_EMSCRIPTEN_ROOT} (install Debian's emscripten package)")
endif()
include("${QUELLMARK_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
# WebAssembly SIMD128 for the fast path's kernels; every current browser has it.
set(CMAKE_C_FLAGS_INIT "-msimd128")
set(CMAKE_CXX_FLAGS_INIT "-msimd128")
