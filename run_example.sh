#!/usr/bin/env bash
# Installs the module (and the system packages its build needs, when
# missing) into the project's virtual environment, or into the active one,
# and builds a bootstrapped tree of the wood mouse alignment in examples/.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup_env.sh
vesk_setup_env example

vesk_install_module
exec "$VESK_PYTHON" examples/quickstart.py
