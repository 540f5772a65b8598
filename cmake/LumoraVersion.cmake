# The package version has one source, pyproject.toml's `version`: the wheel's metadata takes it
# from there, and every build writes it into each Python package as `_version.py`, which the
# package's `__version__` imports.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../pyproject.toml" lumora_version_line
  REGEX "^version = \"[^\"]+\"$" LIMIT_COUNT 1)
string(REGEX REPLACE "^version = \"([^\"]+)\"$" "\\1" LUMORA_VERSION "${lumora_version_line}")
if(NOT LUMORA_VERSION)
  message(FATAL_ERROR "pyproject.toml: no line 'version = \"...\"' in [project]")
endif()
if(DEFINED SKBUILD_PROJECT_VERSION AND NOT SKBUILD_PROJECT_VERSION VERSION_EQUAL LUMORA_VERSION)
  message(FATAL_ERROR
    "pyproject.toml: version ${LUMORA_VERSION} read here, ${SKBUILD_PROJECT_VERSION} from the build")
endif()

set(lumora_version_file "${CMAKE_CURRENT_BINARY_DIR}/lumora_version/_version.py")
file(CONFIGURE OUTPUT "${lumora_version_file}"
  CONTENT "# Written by the build from pyproject.toml.\n__version__ = \"${LUMORA_VERSION}\"\n")
foreach(package IN ITEMS lumora kelvra tallyra)
  install(FILES "${lumora_version_file}" DESTINATION ${package})
endforeach()
