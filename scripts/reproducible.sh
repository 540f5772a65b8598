# Sourced by the build scripts: the time every archive and tool stamps is the last commit's, so
# a rebuild of the same commit writes the same bytes (SOURCE_DATE_EPOCH, set by the caller to
# override; a tree without git history takes 1980-01-01, the earliest time a zip can hold).
# The compiler and linker flags are cmake/LumoraReproducible.cmake's.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$(dirname "${BASH_SOURCE[0]}")/.." log -1 --format=%ct 2>/dev/null || echo 315532800)
fi
export SOURCE_DATE_EPOCH
