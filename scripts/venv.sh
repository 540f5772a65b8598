# Sourced by every script that builds, installs or runs the package after the set-up: their
# Python steps run in the checkout's own venv, .venv/ (LUMORA_VENV names another), never in the
# interpreter's site-packages, which other work on the machine shares (and which a Debian
# system interpreter refuses to install into). Made on first use from the python3 on PATH.
lumora_venv=${LUMORA_VENV:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.venv}
if [ ! -x "$lumora_venv/bin/python3" ]; then
  echo "venv: creating $lumora_venv"
  if ! python3 -m venv "$lumora_venv"; then
    rm -rf "$lumora_venv"
    echo "venv: python3 cannot make a venv; install its venv module: apt-get install python3-venv" >&2
    exit 1
  fi
fi
case ":$PATH:" in
  *":$lumora_venv/bin:"*) ;;
  *) export PATH="$lumora_venv/bin:$PATH" ;;
esac
export VIRTUAL_ENV=$lumora_venv
