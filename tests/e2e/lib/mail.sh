# The checks the mail transfer agent tests share: waiting for a queued job
# or a delivered message, and the test message as delivered.  Sourced
# after check.sh.

# Whether a directory holds a file (a job in a queue).
hasfile() {  # dir
  [ -n "$(find "$1" -type f 2>/dev/null)" ]
}

# Waits up to 60 s for a directory to hold a file.
waitfile() {  # dir
  for _ in $(seq 1 600); do hasfile "$1" && return 0; sleep 0.1; done
  return 1
}

# Waits up to 60 s for a line matching a pattern in a file.
waitline() {  # pattern file
  for _ in $(seq 1 600); do grep -q -- "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# The test message in a mailbox: its return path line, its subject, its
# Message-ID and its body line (a pattern of the whole line: an MTA may
# quote the body's "From " as ">From ").
checkmessage() {  # mailbox return-path-line subject message-id body-line-pattern
  check "return path" grep -qx -- "$2" "$1"
  check "headers intact" grep -qxF -- "Subject: $3" "$1"
  check "message id intact" grep -qxF -- "Message-ID: $4" "$1"
  check "body intact" grep -qx -- "$5" "$1"
}
