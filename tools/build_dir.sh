# Build directories that a change of the sources cannot slip past, for the
# module's build in the set-up and the core's in run_tests.sh and
# tools/run_sanitized_tests.sh; sourced by tools/setup_env.sh.

# One line "digest  path" for each file that a build from these folders
# reads: the top-level CMakeLists.txt and pyproject.toml, and every file in
# the folders, through symbolic links.
vesk_sources() {
  find -L CMakeLists.txt pyproject.toml "$@" -type f ! -path '*/__pycache__/*' -print0 |
    LC_ALL=C sort -z | xargs -0 sha256sum
}

# CMake and Ninja see a change of a source by its modification time alone,
# which `cp -p`, `rsync -a` and unpacking a tarball keep. So a build
# directory keeps the list of the sources it was built from, and is removed
# before a build when a source differs from that list without being newer
# than it, when its last build was cut short and a source has changed since,
# or when it was made in another place (a moved or copied checkout).
# Arguments: the directory and the sources' list.
vesk_begin_build() {
  local manifest="$1/vesk-sources" state="" home="" listed="" path
  [ -f "$manifest" ] && { IFS= read -r state && IFS= read -r home && listed=$(cat); } <"$manifest"
  if [ "$home" != "$(pwd -P)" ]; then
    state=elsewhere
  else
    while IFS= read -r path; do
      if [ -n "$path" ] && { [ "$state" != built ] || ! [ "$path" -nt "$manifest" ]; }; then state=untrusted; fi
    done < <(LC_ALL=C comm -23 <(LC_ALL=C sort <<<"$2") <(LC_ALL=C sort <<<"$listed") | cut -c 67-)
  fi
  case $state in
  elsewhere) [ -z "$home" ] || vesk_say "$1 was made in $home: building it anew" ;;
  untrusted) vesk_say "$1 cannot tell every change to the sources: building it anew" ;;
  esac
  [ "$state" = built ] || [ "$state" = started ] || rm -rf "$1"
  mkdir -p "$1"
  printf 'started\n%s\n%s\n' "$(pwd -P)" "$2" >"$manifest"
}

# After the build, the record that it completed, unless the sources have
# changed since it began (the list's folders follow): the next build then
# starts anew.
vesk_end_build() {
  if [ "$(vesk_sources "${@:3}")" != "$2" ]; then
    vesk_say "the sources changed during the build of $1: the next run builds it again"
    return 1
  fi
  printf 'built\n%s\n%s\n' "$(pwd -P)" "$2" >"$1/vesk-sources"
}
