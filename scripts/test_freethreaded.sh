#!/usr/bin/env bash
# The Python suite on a free-threaded CPython 3.13 with the GIL off (PYTHON_GIL=0), then the
# thread stress test under ThreadSanitizer.
#   bash scripts/test_freethreaded.sh [suite|tsan|wheel|all] [pytest arguments]
# suite: the interpreter from scripts/linux/build_freethreaded_python.sh (cached), a fresh venv
#   under build/ft/ with NumPy's newest cp313t wheel, `pip install .` (build isolation: built
#   against the lowest NumPy, as for users), the glue library's probe, the suite.
# tsan: the interpreter built --with-thread-sanitizer, the modules built with clang
#   -fsanitize=thread into build/ft-tsan/ and staged, NumPy's cp313t wheel, then
#   tests/test_free_threading.py; any report fails the run (TSAN_OPTIONS halt_on_error).
# wheel: the cp313t manylinux wheel (scripts/build_wheels.sh 3.13t) in a fresh venv beside the
#   lowest NumPy with a cp313t wheel (2.1.0, also the build floor), then beside the newest.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
what=${1:-all}
[ $# -gt 0 ] && shift
pip_quiet=(-q --disable-pip-version-check)

# Test dependencies that have cp313t wheels. mypy (its librt) and dask (its pyyaml) have none,
# so the tests that run them are left out here; they run on every other interpreter.
ft_requirements=(pytest hypothesis pefile numpy)
not_here=(
  --deselect "tests/test_signatures.py::test_stubs_match_the_modules"
  --deselect "tests/test_signatures.py::test_stubs_type_a_user_program"
  --deselect "tests/test_signatures.py::test_strict_type_checking_sees_the_versions"
  --deselect "tests/test_examples.py::test_example_runs[many_frames_dask.py-expected4]"
)
# The thread tests run on their own after the rest: once other threads have run and ended
# (any threads, plain Python ones too), 3.13t's sys.getallocatedblocks() counts blocks that
# are freed later, and the leak tests of tests/test_leaks.py and tests/test_tracer_references.py
# that count blocks see growth that is not theirs (they pass before the threads).
stress=(tests/test_free_threading.py tests/test_threads.py)

make_venv() {  # make_venv INTERPRETER DIR
  rm -rf "$2" && "$1" -m venv "$2"
  "$2/bin/python" -m pip install "${pip_quiet[@]}" --only-binary :all: "${ft_requirements[@]}" \
    scikit-build-core ninja
}

run_suite() {
  local python tree=build/ft
  python=$(bash scripts/linux/build_freethreaded_python.sh 3.13)
  echo "== $("$python" -VV | head -1) ($python), PYTHON_GIL=0"
  make_venv "$python" "$tree/venv"
  local venv_python=$repo/$tree/venv/bin/python
  PATH="$repo/$tree/venv/bin:$PATH" "$venv_python" -m pip install "${pip_quiet[@]}" .
  cmake --preset tests -B "$tree/tests" -DPython_EXECUTABLE="$venv_python" >/dev/null
  cmake --build "$tree/tests" --target _pyglue_probe >/dev/null
  for part in rest stress; do
    local which=("${stress[@]/#/--ignore=}"); [ "$part" = rest ] || which=("${stress[@]}")
    PYTHON_GIL=0 LUMORA_NATIVE_BUILD="$repo/$tree/tests" \
      "$venv_python" -m pytest -p no:cacheprovider --ignore=tests/launcher "${not_here[@]}" "$@" \
      "${which[@]}"
  done
}

run_tsan() {
  local python tree=build/ft-tsan
  python=$(bash scripts/linux/build_freethreaded_python.sh 3.13 tsan)
  echo "== $("$python" -VV | head -1) with ThreadSanitizer ($python), PYTHON_GIL=0"
  [ -x "$tree/venv/bin/python" ] && [ "$(readlink -f "$tree/venv/bin/python")" = "$(readlink -f "$python")" ] \
    || make_venv "$python" "$tree/venv"
  local venv_python=$repo/$tree/venv/bin/python
  # The modules with clang and -fsanitize=thread; the runtime is the interpreter's own.
  cmake --preset release -B "$tree/build" -DPython_EXECUTABLE="$venv_python" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
  cmake --build "$tree/build" -j "${LUMORA_BUILD_JOBS:-4}" >/dev/null
  rm -rf "$tree/stage" && cmake --install "$tree/build" --prefix "$tree/stage" >/dev/null
  cp -r python/. "$tree/stage/"
  # The interpreter's own known reports (its suppressions file, kept beside it) and ours: see
  # scripts/linux/tsan-suppressions.txt for why each is there.
  local prefix
  prefix=$(dirname "$(dirname "$python")")
  cat "$prefix/share/tsan/suppressions_free_threading.txt" scripts/linux/tsan-suppressions.txt \
    >"$tree/suppressions.txt"
  rm -f "$tree"/tsan-report.*
  (cd "$tree" && PYTHON_GIL=0 PYTHONPATH="$repo/$tree/stage" \
    TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 log_path=$repo/$tree/tsan-report suppressions=$repo/$tree/suppressions.txt" \
    "$venv_python" -m pytest -p no:cacheprovider --rootdir="$repo" -c "$repo/pyproject.toml" \
    "$repo/tests/test_free_threading.py" "$@")
}

run_wheel() {
  local python tree=build/ft-wheel wheel
  python=$(bash scripts/linux/build_freethreaded_python.sh 3.13)
  bash scripts/build_wheels.sh 3.13t
  wheel=$(ls dist/lumora_native-*-cp313-cp313t-manylinux*_x86_64.whl)
  rm -rf "$tree" && mkdir -p "$tree"
  ft_requirements=(pytest hypothesis pefile "numpy==$lowest_numpy")
  make_venv "$python" "$tree/venv"
  local venv_python=$repo/$tree/venv/bin/python
  "$venv_python" -m pip install "${pip_quiet[@]}" --no-deps "$wheel"
  "$venv_python" -m pip check
  for numpy in lowest newest; do
    [ "$numpy" = lowest ] || "$venv_python" -m pip install "${pip_quiet[@]}" --only-binary :all: --upgrade numpy
    echo "== $(basename "$wheel") beside NumPy $("$venv_python" -c 'import numpy; print(numpy.__version__)') ($numpy), PYTHON_GIL=0"
    # From outside the checkout, so only the installed wheel can be imported.
    for part in rest stress; do
      local which=("${stress[@]/#/--ignore=$repo/}" "$repo/tests")
      [ "$part" = rest ] || which=("${stress[@]/#/$repo/}")
      (cd "$tree" && PYTHON_GIL=0 LUMORA_NATIVE_BUILD=$repo/$tree/probe \
        "$venv_python" -m pytest -p no:cacheprovider --rootdir="$repo" -c "$repo/pyproject.toml" \
        --ignore="$repo/tests/launcher" "${not_here[@]}" "$@" "${which[@]}")
    done
  done
}
lowest_numpy=2.1.0

case "$what" in
  suite) run_suite "$@" ;;
  tsan) run_tsan "$@" ;;
  wheel) run_wheel "$@" ;;
  all) run_suite "$@"; run_tsan "$@"; run_wheel "$@" ;;
  *) echo "usage: test_freethreaded.sh [suite|tsan|wheel|all] [pytest arguments]" >&2; exit 2 ;;
esac
