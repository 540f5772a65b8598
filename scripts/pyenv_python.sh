# Sourced: pyenv_python X.Y prints the newest patch release of CPython X.Y that pyenv has.
pyenv_root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")
pyenv_python() {
  local found
  found=$(ls -d "$pyenv_root/versions/$1".* 2>/dev/null | grep -E "/$1\.[0-9]+$" | sort -V | tail -1)
  if [ -z "$found" ] || [ ! -x "$found/bin/python3" ]; then
    echo "no CPython $1 under $pyenv_root/versions" >&2
    return 1
  fi
  echo "$found/bin/python3"
}
