# Shared by scripts/demo and scripts/demo-hall (sourced, not run).
# Expects ROOT (the checkout) to be set.

say() { printf '\n== %s\n' "$*"; }
fail() {
  printf '\ndemo FAILED: %s\n' "$*" >&2
  exit 1
}

# wait_for SECONDS DESCRIPTION COMMAND...: polls the command until it succeeds.
wait_for() {
  local limit=$1 what=$2
  shift 2
  for _ in $(seq $((limit * 5))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  fail "gave up waiting for $what"
}

# Packages and the programs. --no-build skips both and uses the binaries of
# QIV_BUILD_DIR as they are (the test command's own build tree).
prepare_programs() {  # no_build
  BUILD=${QIV_BUILD_DIR:-build}
  case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
  if [ "$1" != true ]; then
    say "Packages"
    bash "$ROOT/scripts/setup"
    say "Build ($BUILD, RelWithDebInfo)"
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD" --target qiv-station qiv-conference-server qiv-door-sim
  fi
  STATION=$BUILD/src/app/qiv-station
  CONFSERVER=$BUILD/tools/conference-server/qiv-conference-server
  DOORSIM=$BUILD/tools/door-sim/qiv-door-sim
  local p
  for p in "$STATION" "$CONFSERVER" "$DOORSIM"; do [ -x "$p" ] || fail "$p is missing: build first"; done
}

# Processes started by the demo, stopped last first by stop_all.
PIDS=()
stop_all() {
  local pid i
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    pid=${PIDS[i]}
    # The station ends itself with SIGKILL: no "Killed" notice of the shell for that.
    {
      kill "$pid" || true
      for _ in $(seq 50); do kill -0 "$pid" || break; sleep 0.1; done
      kill -9 "$pid" || true
      wait "$pid" || true
    } 2>/dev/null
  done
  PIDS=()
}

# The demo meeting's counts as the conference server has them, over the
# attendees with vote power 1: "expected arrived absent". Reads the answer of
# getpersonforcheckdoor on standard input.
roster_counts() {
  jq -r '[.datarecord.agendaperson[] | select(.AP_VotePower == 1)] as $v
    | ($v | map(select(.Ap_checkstate == 1)) | length) as $a
    | "\($v | length) \($a) \(($v | length) - $a)"'
}

# The first N attendees with vote power 1 not checked in yet, one per line:
# "<card bytes> <id> <name>" (the door sends the card number without its
# closing 7E). Reads the same answer on standard input.
unread_cards() {  # N
  jq -r --argjson n "$1" \
    '[.datarecord.agendaperson[] | select(.AP_VotePower == 1 and .Ap_checkstate != 1)][:$n][]
     | "\(.St_ViceCardNum | sub("7e$"; "")) \(.Id) \(.Ap_name)"'
}

# A station's working folder for the demo meeting, Config.ini apart: the
# page's assets and demo media (public/, made by scripts/setup), the photos
# flat in PersonImage/ (what the photo synchronisation would have copied
# there from the FTP server) and the emblem of IconType 2.
demo_workdir() {  # dir
  mkdir -p "$1/PersonImage" "$1/images"
  ln -s "$ROOT/public" "$1/public"
  local f
  for f in "$ROOT"/demo/conference/upload/staff/*/*; do ln -sf "$f" "$1/PersonImage/"; done
  cp "$ROOT/public/upload/screenfile/huibiao.png" "$1/images/huibiao.png"
}

# Starts Xvfb (1920 x 1080) on a free display number and exports DISPLAY.
# -noreset: by default Xvfb resets when its last client leaves and drops the
# connections being set up at that moment (a window poll ending just as a
# station opens the display made that station fail to start).
start_virtual_display() {  # folder for its output
  exec 5>"$1/xvfb.display"
  Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$1/xvfb.out" 2>&1 &
  PIDS+=($!)
  exec 5>&-
  wait_for 20 "the virtual display" test -s "$1/xvfb.display"
  export DISPLAY=:$(head -n 1 "$1/xvfb.display")
}

# A gate's counts as its big screen gets them: "expected arrived absent local"
# (应到 实到 未到 本机报到), read from the screen the station pushes to a
# WebSocket client under its DoorName.
gate_counts() {  # address door-name [command prefix...]
  local addr=$1 door=$2
  shift 2
  "$@" node --experimental-websocket --no-warnings "$ROOT/scripts/lib/gate-counts.mjs" "$addr" "$door"
}

# A top-level window of $DISPLAY by its exact title (xwininfo reads the UTF-8
# titles that xdotool's search misses).
window() { xwininfo -root -tree 2>/dev/null | grep -F "\"$1\": (" | awk '{print $1}' | tail -n 1; }
has_window() { [ -n "$(window "$1")" ]; }
