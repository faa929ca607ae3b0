# Build directories that a change of the sources cannot slip past, for the
# module's build in the set-up and the core's in run_tests.sh and
# tools/run_sanitized_tests.sh; sourced by tools/setup_env.sh. What the
# sources are, and how a build directory and the module's record keep what
# they were built from, is tools/sources.py's.

# The folders and files that the module's build reads.
VESK_MODULE_SOURCES=(CMakeLists.txt pyproject.toml src binding)

# tools/sources.py with the environment's interpreter, which needs no more
# than its standard library.
vesk_sources() { "$VESK_PYTHON" -I -S tools/sources.py "$@"; }

# Before a build: readies the directory for the sources as they are. What
# was built from a source that has changed since is removed, so that the
# build tool makes it again whatever the source's modification time; the
# directory is built anew where it cannot be told what that is (a source
# added or removed, a directory made in another place). Arguments: the
# directory, then the folders and files its build reads.
vesk_begin_build() { vesk_sources begin "$@"; }

# After the build: records it as complete, and fails when a source was
# written while it ran (the next build makes again what uses it).
# Arguments: the directory, with --record FILE --module PATH the record of
# the module installed, then the folders and files its build reads.
vesk_end_build() { vesk_sources end "$@"; }
