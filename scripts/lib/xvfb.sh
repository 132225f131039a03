# Sourced: start_xvfb starts a private Xvfb on a display it picks itself
# (-displayfd: no race with other servers starting at the same time), exports
# DISPLAY and sets XVFB_PID.
start_xvfb() {
  local fifo num
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # Only the fifo goes to the server: it may outlive every inherited descriptor.
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" 8>&- 9>&- </dev/null >/dev/null 2>&1 &
  XVFB_PID=$!
  read -r num <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$num"
}
