#!/usr/bin/env bash
# Installs the module (and the system packages its build needs, when
# missing) into the project's virtual environment, or into the active one,
# then runs examples/quickstart.py with this command's arguments: without
# any, it builds a bootstrapped tree of the wood mouse alignment in
# examples/; ./run_example.sh ALIGNMENT.fasta --bootstrap 0 takes another
# alignment and options (./run_example.sh --help lists them).
set -euo pipefail
caller_dir=$PWD
cd "$(dirname "$0")"
source tools/setup_env.sh
vesk_setup_env example

vesk_install_module
# The example runs where this command was called, so that a relative
# ALIGNMENT path names the file the caller means.
example=$PWD/examples/quickstart.py
cd "$caller_dir"
exec "$VESK_PYTHON" "$example" "$@"
