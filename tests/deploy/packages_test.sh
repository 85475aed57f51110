#!/usr/bin/env bash
# The Debian packages of a build: made by scripts/package, their contents and
# declared dependencies, installed with dpkg (root), the unit checked by
# systemd-analyze, and the installed station started as its service user in
# a working directory made from the example settings, in a network namespace
# of its own (its default ports): its HTTP service answers with the page and
# the shared page assets, and SIGTERM ends it through the exit sequence.
# Usage: packages_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
SRC=$1 BUILD=$2
work=$(mktemp -d)
chmod 755 "$work"  # the service user works below it
failures=0
check() {  # description command...
  local what=$1
  shift
  if "$@" >"$work/check.out" 2>&1; then
    echo "ok: $what"
  else
    echo "FAIL: $what"
    sed 's/^/  /' "$work/check.out" | tail -20
    failures=$((failures + 1))
  fi
}
station_pid=
cleanup() {
  [ -n "$station_pid" ] && kill -9 "$station_pid" 2>/dev/null
  dpkg --purge qiv-station qiv-station-tools >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

QIV_BUILD_DIR=$BUILD QIV_PACKAGE_DIR=$work/debs bash "$SRC/scripts/package" --no-setup --no-build
station_deb=$(ls "$work"/debs/qiv-station_*.deb)
tools_deb=$(ls "$work"/debs/qiv-station-tools_*.deb)

# --- contents and control fields
dpkg-deb -c "$station_deb" | awk '{print $NF}' >"$work/station.list"
dpkg-deb -c "$tools_deb" | awk '{print $NF}' >"$work/tools.list"
for f in ./usr/bin/qiv-station ./usr/bin/qiv-chromium ./usr/lib/qiv-station/qiv-station-workdir \
         ./usr/lib/qiv-station/qiv-station-windows.so \
         ./usr/lib/systemd/system/qiv-station@.service ./usr/share/applications/qiv-station.desktop \
         ./usr/share/qiv-station/Config.ini.example ./usr/share/qiv-station/schema.sql \
         ./usr/share/qiv-station/public/resourse/fabric_3_6_2.js ./usr/share/qiv-station/public/resourse/heiti.ttf; do
  check "station package holds $f" grep -qxF "$f" "$work/station.list"
done
for f in ./usr/bin/qiv-conference-server ./usr/bin/qiv-door-sim \
         ./usr/share/qiv-station-tools/demo/conference/attendees.json; do
  check "tools package holds $f" grep -qxF "$f" "$work/tools.list"
done
check "station package depends on Qt, MariaDB Connector/C and a Chromium" \
  sh -c "dpkg-deb -f '$station_deb' Depends | grep -q 'libqt6widgets6' &&
         dpkg-deb -f '$station_deb' Depends | grep -q 'libmariadb3' &&
         dpkg-deb -f '$station_deb' Depends | grep -q 'chromium'"
check "tools package depends on the C++ runtime" sh -c "dpkg-deb -f '$tools_deb' Depends | grep -q 'libstdc++6'"

# --- install
check "dpkg installs both packages" dpkg -i "$station_deb" "$tools_deb"
check "service user qiv-station is in dialout" sh -c "id -nG qiv-station | grep -qw dialout"
verify_unit() {  # systemd-analyze prints nothing for a sound unit
  local out
  out=$(systemd-analyze verify "$1" 2>&1) || { echo "$out"; return 1; }
  echo "$out"
  [ -z "$out" ]
}
check "systemd-analyze verifies the unit" verify_unit /usr/lib/systemd/system/qiv-station@.service
check "the desktop entry is valid" desktop-file-validate /usr/share/applications/qiv-station.desktop

# --- the installed station in a working directory made as the unit makes it
dir=$work/var/gate1
mkdir -p "$dir"
chown qiv-station:qiv-station "$dir"
as_service() { runuser -u qiv-station -- "$@"; }
refused_with_hint() {
  ! as_service /usr/lib/qiv-station/qiv-station-workdir "$dir" 2>"$work/hint" && cat "$work/hint" &&
    grep -q /usr/share/qiv-station/Config.ini.example "$work/hint"
}
check "a working directory without Config.ini is refused with a hint" refused_with_hint
sed -e 's|^ChromePath = .*|ChromePath = /bin/true|' /usr/share/qiv-station/Config.ini.example >"$dir/Config.ini"
chown qiv-station:qiv-station "$dir/Config.ini"
check "the working directory is prepared" as_service /usr/lib/qiv-station/qiv-station-workdir "$dir"
# The installed conference server with the installed demo meeting, and the
# installed station as its gate (the example settings name 127.0.0.1).
cat >"$work/run-station.sh" <<RUN
ip link set lo up
/usr/bin/qiv-conference-server --data /usr/share/qiv-station-tools/demo/conference --bind 127.0.0.1 \
  </dev/null >'$work/conference.out' 2>&1 &
conf=\$!
cd '$dir'
setpriv --reuid=qiv-station --regid=qiv-station --init-groups /usr/bin/qiv-station --headless >'$work/station.out' 2>&1 &
pid=\$!
ok=1
for _ in \$(seq 100); do
  curl -sf --max-time 2 -o '$work/page.html' http://127.0.0.1:9999/screen/web/meetingview.html && ok=0 && break
  sleep 0.2
done
curl -sf --max-time 5 -o '$work/fabric.js' http://127.0.0.1:9999/webs/resourse/fabric_3_6_2.js || ok=1
for _ in \$(seq 100); do
  curl -s --max-time 2 http://127.0.0.1:9800/admin/status >'$work/gates.json'
  grep -q '"address"' '$work/gates.json' && break
  sleep 0.2
done
kill -TERM \$pid
wait \$pid
echo "exit status \$?" >>'$work/station.out'
kill \$conf
wait \$conf
exit \$ok
RUN
check "the installed station serves the page and the page assets" unshare -n bash "$work/run-station.sh"
check "the installed station is a gate of the installed conference server" grep -q '"address"' "$work/gates.json"
check "the page is the meeting view" grep -q '会议大屏' "$work/page.html"
check "the assets are the package's" cmp "$work/fabric.js" /usr/share/qiv-station/public/resourse/fabric_3_6_2.js
check "SIGTERM runs the exit sequence, which ends with SIGKILL" \
  sh -c "grep -q '正在执行自定义操作' '$work/station.out' && grep -q 'exit status 137' '$work/station.out'"
check "the station wrote its log in the working directory" sh -c "ls '$dir'/log/*/*.log"
# The unit's own start command, with a notification socket of this test as
# the service manager's: the station reports READY once it serves, then keeps
# sending watchdog pings.
exec_start=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/qiv-station@.service)
cat >"$work/notify.py" <<'PY'
import os, socket, sys, time
path, seconds = sys.argv[1], float(sys.argv[2])
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(path)
os.chmod(path, 0o777)
start, got = time.monotonic(), []
while time.monotonic() - start < seconds:
    s.settimeout(max(0.01, seconds - (time.monotonic() - start)))
    try:
        msg = s.recv(4096).decode()
    except socket.timeout:
        break
    got.append("%.2f %s" % (time.monotonic() - start, msg.replace("\n", " ")))
print("\n".join(got))
PY
cat >"$work/run-notify.sh" <<RUN
ip link set lo up
python3 '$work/notify.py' '$work/notify.sock' 8 >'$work/notify.out' &
listener=\$!
for _ in \$(seq 50); do [ -S '$work/notify.sock' ] && break; sleep 0.1; done
cd '$dir'
NOTIFY_SOCKET='$work/notify.sock' WATCHDOG_USEC=2000000 \
  setpriv --reuid=qiv-station --regid=qiv-station --init-groups $exec_start >'$work/notify-station.out' 2>&1 &
pid=\$!
wait \$listener
kill -TERM \$pid
wait \$pid
true
RUN
ready_within_5s() {
  unshare -n bash "$work/run-notify.sh" && cat "$work/notify.out" &&
    awk '/READY=1/ && $1 <= 5 {ready=1} /WATCHDOG=1/ {pings++} END {exit !(ready && pings >= 3)}' "$work/notify.out"
}
check "the unit's start command reports READY within 5 s and keeps pinging the watchdog" ready_within_5s
check "the unit asks for readiness, a watchdog and a descriptor limit" \
  sh -c "grep -qx 'Type=notify' /usr/lib/systemd/system/qiv-station@.service &&
         grep -q '^WatchdogSec=' /usr/lib/systemd/system/qiv-station@.service &&
         grep -qx 'LimitNOFILE=65536' /usr/lib/systemd/system/qiv-station@.service"
# The installed program with its windows (offscreen): it finds its windows
# module in /usr/lib/qiv-station and keeps running until SIGTERM.
cat >"$work/run-windows.sh" <<RUN
ip link set lo up
cd '$dir'
QT_QPA_PLATFORM=offscreen /usr/bin/qiv-station >'$work/windows.out' 2>&1 &
pid=\$!
sleep 3
kill -0 \$pid || exit 1
kill -TERM \$pid
wait \$pid
! grep -q 'cannot load the windows' '$work/windows.out'
RUN
check "the installed station opens its windows" unshare -n bash "$work/run-windows.sh"
[ $failures -eq 0 ] || { echo "--- station output"; tail -30 "$work/station.out" 2>/dev/null; }
echo "$failures failed"
[ $failures -eq 0 ]
