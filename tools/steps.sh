# How the commands' long steps run, sourced by tools/setup_env.sh: each as a
# job that a signal ends with everything it started, and runs on one
# checkout taking turns through locks. What they say goes to standard error.

vesk_say() { printf 'vesk set-up: %s\n' "$*" >&2; }

# Ctrl-C, SIGTERM and SIGHUP end the command as the signal ends a process
# (130, 143 and 129 in a shell), with everything it started. Each long step
# runs as a job in a session of its own while the shell waits: a Ctrl-C at
# the terminal reaches the shell alone (so pip neither prints a traceback
# nor makes it status 1), and the trap ends the job's session before the
# shell ends itself by the same signal. A signal ignored from the start
# (SIGINT in a background job, SIGHUP under nohup) stays ignored: bash sets
# no trap for it.
VESK_JOB=""
vesk_stop() {
  local job=$VESK_JOB signal=TERM deadline pids
  # A closing terminal sends SIGHUP more than once: another signal must not
  # cut the ending short.
  trap '' INT TERM HUP
  [ "$job" != starting ] || job=$! # the signal came between fork and assignment
  if [ -n "$job" ]; then
    # Ninja runs each compiler in a process group of its own, and what it
    # sends them on its way out (SIGINT) a background job ignores: each
    # process left in the job's session is ended on its own. What has not
    # ended 5 s after the first TERM, by the clock, is killed.
    deadline=$(($(vesk_clock) + 5000000))
    while pids=$(vesk_session "$job") && [ -n "$pids" ]; do
      [ "$(vesk_clock)" -lt "$deadline" ] || signal=KILL
      kill -"$signal" $pids 2>/dev/null || true
      sleep 0.05
    done
    wait "$job" 2>/dev/null || true
  fi
  trap - "$1"
  kill -s "$1" "$$"
}

# Microseconds since the epoch: bash's own clock where it has one (5.0 and
# later; its decimal point follows the locale), else date's.
vesk_clock() {
  if [ -n "${EPOCHREALTIME:-}" ]; then
    printf '%s\n' "${EPOCHREALTIME//[!0-9]/}"
  else
    date +%s%6N
  fi
}

# The processes of the session led by $1, and $1 itself before it has made
# that session, but for those that have ended.
vesk_session() {
  local stat line state session pid
  for stat in /proc/[0-9]*/stat; do
    { IFS= read -r line <"$stat"; } 2>/dev/null || continue
    read -r state _ _ session _ <<<"${line##*) }"
    pid=${stat//[^0-9]/}
    { [ "$session" = "$1" ] || [ "$pid" = "$1" ]; } && [ "$state" != Z ] && printf '%s ' "$pid"
  done
  return 0
}
for vesk_signal in INT TERM HUP; do trap "vesk_stop $vesk_signal" "$vesk_signal"; done

# Runs one step as that job and returns its status.
vesk_run() {
  local status=0
  VESK_JOB=starting
  setsid --wait "$@" &
  VESK_JOB=$!
  wait "$VESK_JOB" || status=$?
  VESK_JOB=""
  return "$status"
}

# Runs on one checkout take turns where they would break each other, through
# flock on two of the checkout's own folders: its root for "env", held shared
# by every run that uses the environment, to its end, and alone by one that
# changes it (creating it, pip, the module's build); tests/ for "tests",
# which lets one test run at a time use the build directories. A folder is
# opened for reading only, so a read-only clone still runs, and it stays
# while build/ is removed. Arguments: the lock, -s or -x, and what the run
# says while it waits.
vesk_lock() {
  local variable="VESK_LOCK_$1" fd folder=.
  [ "$1" = env ] || folder=$1
  if [ -z "${!variable:-}" ]; then
    exec {fd}<"$folder"
    printf -v "$variable" %s "$fd"
  fi
  flock -n "$2" "${!variable}" && return
  vesk_say "$3"
  vesk_run flock "$2" "${!variable}"
}
