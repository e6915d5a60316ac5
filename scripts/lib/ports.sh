# Whether a TCP port listens, read from the kernel's table (a program's own
# "listening" log line may sit in its log buffer below the flushing level);
# sourced by the node helpers and the end-to-end checks.

portlistens() {  # PORT: some socket listens on it (IPv4 or IPv6)
  local hex
  hex=$(printf '%04X' "$1")
  grep -qE "^ *[0-9]+: [0-9A-F]+:$hex [0-9A-F]+:0000 0A " /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

waitlisten() {  # PORT [SECONDS]: waits (up to 30 s) until the port listens
  local tries=$(( ${2:-30} * 20 ))
  while [ "$tries" -gt 0 ]; do
    portlistens "$1" && return 0
    sleep 0.05
    tries=$((tries - 1))
  done
  return 1
}
