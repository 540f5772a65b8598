# Shared settings for every native part: warnings, sanitizers, and the extension-module recipe.

add_library(lumora_options INTERFACE)
target_compile_options(lumora_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  $<$<BOOL:${LUMORA_SANITIZE}>:-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined>)
# Fuzz builds instrument every core for coverage; the targets add the fuzzer's main.
target_compile_options(lumora_options INTERFACE $<$<BOOL:${LUMORA_FUZZ}>:-fsanitize=fuzzer-no-link>)
target_link_options(lumora_options INTERFACE
  $<$<BOOL:${LUMORA_SANITIZE}>:-fsanitize=address,undefined>)
# What the cores share: little_endian.hpp, the one byte-access header.
target_include_directories(lumora_options INTERFACE "${CMAKE_CURRENT_LIST_DIR}/../ext/common")

set(LUMORA_EXPORTS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/module_exports.map")

# lumora_add_core(<target> SOURCES ...)
# A module's plain C++ core: a static library of the non-py_* files of the calling folder,
# which is also its include directory.
function(lumora_add_core target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE lumora_options)
endfunction()

# lumora_add_module(<target> PACKAGE <python/package/dir> SOURCES ... [LIBS ...])
# Builds one extension module that exports its PyInit_ function and nothing else,
# and installs it into the given package directory of the wheel.
function(lumora_add_module target)
  cmake_parse_arguments(ARG "" "PACKAGE" "SOURCES;LIBS" ${ARGN})
  Python_add_library(${target} MODULE WITH_SOABI ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE lumora_options ${ARG_LIBS})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${LUMORA_EXPORTS_SCRIPT}")
  set_target_properties(${target} PROPERTIES LINK_DEPENDS "${LUMORA_EXPORTS_SCRIPT}")
  install(TARGETS ${target} LIBRARY DESTINATION ${ARG_PACKAGE})
endfunction()
