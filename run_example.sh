#!/usr/bin/env bash
# Installs the module (and the system packages its build needs, when
# missing) into the project's virtual environment, or into the active one,
# unless it is installed there from these sources already, then runs
# examples/quickstart.py with this command's arguments: without any, it
# builds a bootstrapped tree of the wood mouse alignment in examples/;
# ./run_example.sh ALIGNMENT.fasta --bootstrap 0 takes another alignment and
# options (./run_example.sh --help lists them). Standard output carries the
# example's tree alone: the set-up writes to standard error.
set -euo pipefail
caller_dir=$PWD
cd "$(dirname "$0")"
source tools/setup_env.sh
vesk_setup example module
# The example runs where this command was called, so that a relative
# ALIGNMENT path names the file the caller means, and names itself as the
# caller typed this command.
example=$PWD/examples/quickstart.py
cd "$caller_dir"
export VESK_EXAMPLE_PROG=$0
# The interpreter starts with SIGINT blocked (GNU env 8.31 and later), and
# the example unblocks it once SIGINT has its default disposition: a Ctrl-C
# during the interpreter's own start-up then ends the process as quietly as
# one later on, not with a KeyboardInterrupt traceback. It keeps the set-up's
# lock, shared, to its end: the module is not reinstalled under it.
if env --block-signal=INT true 2>/dev/null; then
  exec env --block-signal=INT "$VESK_PYTHON" "$example" "$@"
fi
exec "$VESK_PYTHON" "$example" "$@"
