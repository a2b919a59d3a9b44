# Processes that a run folder's scripts started, known by their pid files. Sourced by
# scripts/services.sh and web/servers/run-server.sh. A pid file's process counts only while it
# runs and its command line names the run folder, so that a recycled pid is left alone.
# The caller sets STOP_TRIES: how many tries of 0.1 s a stop waits before it kills.

# Tells whether process $1 runs: it exists and has not exited. A process that has exited but not
# been reaped yet still takes signal 0, and its parent may be a PID 1 that takes a while to reap.
running() {
    local stat
    kill -0 "$1" 2>/dev/null || return 1
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 0
    # "pid (comm) state ...": comm may hold blanks and parentheses, so look after the last ')'.
    stat="${stat##*) }"
    case "${stat:0:1}" in Z | X) return 1 ;; esac
}

# Prints the pid in pid file $1 when that process runs and was started for run folder $2.
live_pid() {
    local pid
    [ -f "$1" ] || return 1
    pid="$(head -n 1 "$1" 2>/dev/null)" || return 1
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    running "$pid" || return 1
    tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$2" || return 1
    echo "$pid"
}

# Stops the process of pid file $1 started for run folder $2 (named $3 in messages): SIGTERM (to
# its whole process group when $4 is "group"), a bounded wait, then SIGKILL; then removes the pid
# file. Returns 0 when it stopped a process, 1 when none ran.
stop_pidfile() {
    local pid i target stopped=1
    if pid="$(live_pid "$1" "$2")"; then
        target="$pid"
        [ "${4:-}" = group ] && target="-$pid"
        kill -TERM -- "$target" 2>/dev/null || true
        for ((i = 0; i < STOP_TRIES; i++)); do
            running "$pid" || break
            sleep 0.1
        done
        if running "$pid"; then
            echo "$3 (pid $pid) did not stop in time; killing it" >&2
            kill -KILL -- "$target" 2>/dev/null || true
        fi
        echo "Stopped $3 (pid $pid)."
        stopped=0
    fi
    rm -f "$1"
    return $stopped
}
