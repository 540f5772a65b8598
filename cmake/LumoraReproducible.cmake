# What makes a build's binaries the same bytes from any checkout: included by this project
# (LumoraModule.cmake) and injected after HDF5's project() by the HDF5 build scripts
# (-DCMAKE_PROJECT_INCLUDE=...), so every compiler that builds the artefacts (GCC, clang, Zig's
# clang, mingw-w64) gets the same flags.
# - The source and build folders are mapped to the project's name (`lumora_native/...`,
#   `HDF5-build/...`) in debug info and in __FILE__; the build folder is named last, so the
#   more specific map wins where it sits inside the sources.
# - Debug info is always built: the artefacts ship without it, beside their symbols files.
# - Nothing stamps the link time: ELF gets a build id (a hash of the contents) for its debug
#   file; mingw's GNU ld writes no PE time stamp. Zig's lld-link runs with /Brepro, its PE time
#   stamp and PDB GUID hashes of the contents (cmake/zig/run maps the PDB's own paths).
include_guard(GLOBAL)

add_compile_options(
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=${PROJECT_NAME}"
  "-ffile-prefix-map=${CMAKE_BINARY_DIR}=${PROJECT_NAME}-build"
  -g)
if(WIN32 AND CMAKE_C_COMPILER_ID MATCHES "Clang")
  # CodeView's build records would otherwise carry each compiler command line, build paths and
  # the maps above included.
  add_compile_options(-gno-codeview-command-line)
endif()
if(WIN32 AND CMAKE_C_COMPILER_ID STREQUAL "GNU")
  add_link_options(-Wl,--no-insert-timestamp)
elseif(NOT WIN32)
  add_link_options(-Wl,--build-id=sha1)
  # A build-tree RPATH (say, to the wheel's own HDF5) would stay behind in the string table
  # after install removed it; binaries are linked with their install RPATH from the start.
  set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
endif()
