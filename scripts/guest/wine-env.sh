# Sourced in the guest: one 32-bit Wine prefix baked into the image, no
# Mono/Gecko prompts, and an X server for the windows and message boxes.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root
# The same locale as the host lanes, so names and texts convert alike.
export LANG=C.UTF-8
export WINEPREFIX=/opt/qelwine
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=:0
if [ ! -S /tmp/.X11-unix/X0 ]; then
  Xvfb :0 -screen 0 1024x768x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
  for _ in $(seq 100); do
    [ -S /tmp/.X11-unix/X0 ] && break
    sleep 0.1
  done
fi
