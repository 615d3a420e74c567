#!/usr/bin/env bash
# Runs a Python script with the interpreter that ansible-core runs on (Debian's python3), where
# ansible.module_utils can be imported; another python3 on the PATH (a virtual environment, pyenv) may
# not have it.
#   python.sh SCRIPT ARGS...
set -euo pipefail
playbook="$(command -v ansible-playbook)" || {
  echo "ansible-core is missing (scripts/bootstrap.sh installs it)" >&2
  exit 1
}
python="$(sed -n '1s/^#! *\([^ ]*\).*/\1/p' "$playbook")"
exec "${python:-/usr/bin/python3}" "$@"
