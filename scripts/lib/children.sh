# Signals for the test scripts' own background programs.
#
#   stopchildren [-SIG] PID...   send SIG (default TERM) to each PID that is
#                                still a child of this shell
#
# A test suite starts far more processes than the kernel has pids, so pid
# numbers come round again during a run.  A pid remembered from earlier may
# by now belong to another test's program; signalling it blindly can kill
# that program.  A pid is signalled only while /proc names this shell as
# its parent: a child that has ended and been reaped is no longer ours.

stopchildren() {
  local sig=TERM p stat rest ppid
  case "${1:-}" in -*) sig=${1#-}; shift ;; esac
  for p in "$@"; do
    [ -n "$p" ] || continue
    stat=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    rest=${stat##*) }          # after the command name, which may hold blanks
    read -r _ ppid _ <<< "$rest"   # state ppid ...
    [ "$ppid" = "$$" ] || [ "$ppid" = "${BASHPID:-$$}" ] || continue
    kill -s "$sig" "$p" 2>/dev/null || true
  done
  return 0
}
