# Sourced by the test and run scripts: a private Wine prefix and an Xvfb display for this
# build directory, started once and stopped on exit.
# Usage: source scripts/wine-env.sh; brelmo_wine_start <build dir> [WxH, default 1920x1080]; ...
# (stopped by trap)

brelmo_wine_start() {
  local build_dir=$1 screen=${2:-1920x1080}
  export BRELMO_WINE_DIR="$build_dir/wine"
  mkdir -p "$BRELMO_WINE_DIR/xdg/data" "$BRELMO_WINE_DIR/xdg/config" "$BRELMO_WINE_DIR/xdg/cache"
  export WINEPREFIX="$BRELMO_WINE_DIR/prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export XDG_DATA_HOME="$BRELMO_WINE_DIR/xdg/data" XDG_CONFIG_HOME="$BRELMO_WINE_DIR/xdg/config"
  export XDG_CACHE_HOME="$BRELMO_WINE_DIR/xdg/cache"

  # A display of our own: the first free number from 90 on.
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 "${screen}x24" -nolisten tcp </dev/null >/dev/null 2>&1 &
  BRELMO_XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done

  # Creating a prefix takes several seconds: once per build directory. Wine's helpers inherit
  # the standard streams, so every start is fully redirected or the caller waits forever.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating the prefix in $WINEPREFIX"
    wine wineboot --init </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
  wineserver -p </dev/null >/dev/null 2>&1 || true
  # Start the prefix's background programs (services, the desktop process with the tray)
  # now, with quiet streams: started later by a test program they would inherit its pipes
  # and keep whoever reads them waiting after the program has ended.
  wine wineboot </dev/null >/dev/null 2>&1 || true
  trap brelmo_wine_stop EXIT
}

brelmo_wine_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "${BRELMO_XVFB_PID:-}" ]; then kill "$BRELMO_XVFB_PID" 2>/dev/null || true; fi
}
