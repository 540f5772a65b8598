# Shared settings for every native part: warnings, sanitizers, and the extension-module recipe.

include("${CMAKE_CURRENT_LIST_DIR}/LumoraReproducible.cmake")

add_library(lumora_options INTERFACE)
target_compile_options(lumora_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  $<$<BOOL:${LUMORA_SANITIZE}>:-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined>)
# Fuzz builds instrument every core for coverage; the targets add the fuzzer's main.
target_compile_options(lumora_options INTERFACE $<$<BOOL:${LUMORA_FUZZ}>:-fsanitize=fuzzer-no-link>)
target_link_options(lumora_options INTERFACE
  $<$<BOOL:${LUMORA_SANITIZE}>:-fsanitize=address,undefined>)
# Windows' pyconfig.h sets MS_WIN64 for MSVC only; without it Py_ssize_t is 32 bits wide.
if(WIN32)
  target_compile_definitions(lumora_options INTERFACE MS_WIN64)
endif()

set(LUMORA_EXPORTS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/module_exports.map")

# lumora_add_core(<target> SOURCES ...)
# A module's plain C++ core: a static library of the non-py_* files of the calling folder. It
# links what the cores share (lumora_common, ext/common/), which also names the project root,
# the root every project header is included from.
function(lumora_add_core target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC lumora_common PRIVATE lumora_options)
endfunction()

# lumora_add_extension(<target> SOURCES ... [LIBS ...])
# One extension module target that exports its PyInit_ function and nothing else.
function(lumora_add_extension target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  Python_add_library(${target} MODULE WITH_SOABI ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE lumora_options ${ARG_LIBS})
  if(WIN32)
    # The C++ runtime is linked in, the C runtime is the interpreter's own (the Universal CRT),
    # so a .pyd imports only the interpreter's DLL and system DLLs. The linker exports only the
    # dllexport'ed PyInit_ function once one symbol is marked so.
    target_link_options(${target} PRIVATE -static)
  else()
    # Option and file as two arguments: Zig's linker (the wheels) takes no --version-script=FILE.
    target_link_options(${target} PRIVATE "LINKER:--version-script,${LUMORA_EXPORTS_SCRIPT}")
    set_target_properties(${target} PROPERTIES LINK_DEPENDS "${LUMORA_EXPORTS_SCRIPT}")
  endif()
endfunction()

# lumora_add_module(<target> PACKAGE <python/package/dir> SOURCES ... [LIBS ...])
# An extension module installed into the given package directory of the wheel.
# A cores-only build (LUMORA_CORES_ONLY) has no interpreter: the module is left out.
function(lumora_add_module target)
  if(LUMORA_CORES_ONLY)
    return()
  endif()
  cmake_parse_arguments(ARG "" "PACKAGE" "SOURCES;LIBS" ${ARGN})
  lumora_add_extension(${target} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  install(TARGETS ${target} LIBRARY DESTINATION ${ARG_PACKAGE})
endfunction()
