#!/usr/bin/env python3
"""Resident memory of the headless station: after loading a meeting of
10,000 attendees (photo paths set, a 60-item check-in form) and over 10,000
check-ins at its virtual door.

Run it in a network namespace of its own (the conference server's ports are
fixed, 9800 and 9667):

    unshare --net bench/memory/memory_bench.py [--build build] [--attendees 10000] [--reads 10000]

Starts the reference conference server, the virtual door and
`qiv-station --headless --http-port 0` in a temporary working folder holding
only Config.ini; starts the congress and the check-in, reads VmRSS and VmHWM
from /proc/<pid>/status after the load, then sends the card reads (distinct
cards; from the 5,000th read on every tenth is a card read before) and samples the resident size
every 1,000 reads. Prints a table; exits 1 when the size after the load is
above the limit or the growth over the reads above the allowance.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
AGENDA = "ag-demo-1"
LOAD_LIMIT_MB = 40.0
# Growth allowed over the reads: one LastCardTime entry per distinct card
# (about 100 bytes each), the journal before compaction, the bounded queues
# and the allocator's slack.
GROWTH_ALLOWANCE_MB = 4.0
CARD_LINE = re.compile(rb"^[0-9a-f]{8}7e$", re.M)


def form_item(n, field, extra=""):
    return ("<DesignerItem><Left>%d</Left><Top>20</Top><Width>300</Width><Height>60</Height><ID>item%d</ID>"
            "<BindingFieldID>%s</BindingFieldID><Component_type>1</Component_type><FontSize>18</FontSize>"
            "<SystemParContent>应到Ψ人</SystemParContent>%s</DesignerItem>" % (n * 10, n, field, extra))


def sixty_item_form():
    """Four attendee walls, the group table, the picture wall, 30 value fields and 24 unbound items."""
    items = [("0x1061", "<ShowStyle>0</ShowStyle>"),
             ("0x1061", "<ShowStyle>1</ShowStyle><TrendsStyle>0</TrendsStyle>"),
             ("0x1061", "<ShowStyle>1</ShowStyle><TrendsStyle>1</TrendsStyle>"),
             ("0x1061", "<ShowStyle>0</ShowStyle><BindingFieldPeopleType>1,3</BindingFieldPeopleType>"),
             ("0x1096", ""), ("0x1271", "<RowCount>2</RowCount><ColCount>5</ColCount>")]
    items += [(f, "") for f in ("0x01 0x03 0x04 0x1000 0x1001 0x1002 0x100A 0x100G 0x1003 0x1004 0x1005 0x1006 "
                                "0x1007 0x100B 0x100C 0x1069 0x1099 0x1100 0x1101 0x1102 0x1103 0x110A 0x110B "
                                "0x110C 0x1008 0x1009 0x1010 0x1013 0x1029 0x1068").split()]
    items += [("-1", "<Stroke>#e70808</Stroke>")] * (60 - len(items))
    return "<DesignerItems>" + "".join(form_item(n + 1, f, e) for n, (f, e) in enumerate(items)) + "</DesignerItems>"


def make_meeting(data, attendees):
    subprocess.run([sys.executable, os.path.join(ROOT, "tools/conference-server/make_demo_data.py"), "--out", data,
                    "--sql", os.path.join(data, "seed.sql"), "--no-photos", "--attendees", str(attendees)],
                   check=True, stdout=subprocess.DEVNULL)
    for name in ("screens.json", "screenforms.json", "screenformevents.json"):  # the demo meeting's screens
        shutil.copy(os.path.join(ROOT, "demo/conference", name), data)
    path = os.path.join(data, "screenforms.json")
    forms = json.load(open(path, encoding="utf-8"))
    events = json.load(open(os.path.join(data, "screenformevents.json"), encoding="utf-8"))
    checkin = next(e["sfe_sf_id"] for e in events if e["sfe_typename"] == "1")
    for f in forms:
        if f["id"] == checkin:
            f["sf_content"] = sixty_item_form()
    json.dump(forms, open(path, "w", encoding="utf-8"), ensure_ascii=False)
    people = json.load(open(os.path.join(data, "attendees.json"), encoding="utf-8"))
    return [p["AP_StaffInfo"]["St_ViceCardNum"][:8].upper() for p in people]


def wait_for(what, check, limit=120, poll=0.2):
    end = time.time() + limit
    while time.time() < end:
        if check():
            return
        time.sleep(poll)
    sys.exit("memory bench: no %s within %d s" % (what, limit))


def http(path, body=None):
    req = urllib.request.Request("http://127.0.0.1:9800" + path, data=body.encode() if body is not None else None)
    with urllib.request.urlopen(req, timeout=30) as r:
        return r.read().decode()


def status_mb(pid, *keys):
    """The named sizes of /proc/<pid>/status in MB: VmRSS, VmHWM (peak), RssAnon (heap, stacks),
    RssFile (resident pages of the program and its libraries)."""
    fields = {}
    for line in open("/proc/%d/status" % pid):
        key, _, value = line.partition(":")
        fields[key] = value
    return tuple(int(fields[k].split()[0]) / 1024.0 for k in keys)


def memory_mb(pid):
    return status_mb(pid, "VmRSS", "VmHWM")


def split_mb(pid):
    return status_mb(pid, "RssAnon", "RssFile")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--attendees", type=int, default=10000)
    ap.add_argument("--reads", type=int, default=10000)
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

    tmp = tempfile.mkdtemp(prefix="qiv-memory-bench-")
    procs = []
    try:
        data, station_dir = os.path.join(tmp, "data"), os.path.join(tmp, "station")
        os.makedirs(station_dir)
        cards = make_meeting(data, args.attendees)

        def start(argv, out, **kw):
            p = subprocess.Popen(argv, stdout=open(out, "wb"), stderr=subprocess.STDOUT, **kw)
            procs.append(p)
            return p

        start([os.path.join(args.build, "tools/conference-server/qiv-conference-server"), "--data", data,
               "--bind", "127.0.0.1"], os.path.join(tmp, "server.out"), stdin=subprocess.DEVNULL)
        wait_for("conference server", lambda: b"HTTP on" in open(os.path.join(tmp, "server.out"), "rb").read())
        door_out = os.path.join(tmp, "door.out")
        door = start([os.path.join(args.build, "tools/door-sim/qiv-door-sim")], door_out, stdin=subprocess.PIPE)
        wait_for("door", lambda: open(door_out, "rb").read().startswith(b"/"))
        pty = open(door_out).readline().strip()
        with open(os.path.join(station_dir, "Config.ini"), "w") as f:
            f.write("[CheckInDoor]\nPortName = %s\nDoorName = door-bench\nBaudRate = 9600\n"
                    "[SeverData]\nServerIP = 127.0.0.1\nHttpFileUrl = http://127.0.0.1:9800/\n" % pty)
        station_out = os.path.join(tmp, "station.out")
        station = start([os.path.join(args.build, "src/app/qiv-station"), "--headless", "--http-port", "0"],
                        station_out, cwd=station_dir, stdin=subprocess.DEVNULL)
        wait_for("gate connection", lambda: json.loads(http("/admin/status")).get("gates"))
        rss_start, _ = memory_mb(station.pid)
        split_start = split_mb(station.pid)

        t = time.time()
        http("/admin/command", "start " + AGENDA)
        wait_for("agenda load", lambda: b"rawSlice" in open(station_out, "rb").read(), poll=0.005)
        loaded = time.time()
        http("/admin/command", "checkin")
        wait_for("door opening", lambda: b"recv init" in open(door_out, "rb").read(), poll=0.005)
        opened = time.time()
        time.sleep(2)  # the first screen run after the load
        rss_load, hwm_load = memory_mb(station.pid)
        split_load = split_mb(station.pid)
        # Polled every 5 ms: each figure is up to 5 ms late.
        print("congress start (113) to the roster printed: %.0f ms; check-in start (48) to the door's init: %.0f ms"
              % ((loaded - t) * 1000, (opened - loaded) * 1000))

        # From the 5,000th read on, every tenth is a card read 5,000 reads before
        # (long past the 5-second repeat window, so each read is handled).
        reads = [cards[(i - 5000 if i >= 5000 and i % 10 == 0 else i) % len(cards)] for i in range(args.reads)]
        distinct = len(set(reads))
        rows = [("started", 0, rss_start, None), ("after load", 0, rss_load, hwm_load)]
        offset = len(open(station_out, "rb").read())
        seen = 0

        def handled():
            nonlocal offset, seen
            with open(station_out, "rb") as f:
                f.seek(offset)
                chunk = f.read()
            end = chunk.rfind(b"\n") + 1
            seen += len(CARD_LINE.findall(chunk[:end]))
            offset += end
            return seen

        t = time.time()
        for n, card in enumerate(reads, 1):
            door.stdin.write(("in %s\n" % card).encode())
            if n % 50 == 0:
                door.stdin.flush()
                wait_for("card reads handled", lambda: handled() >= n - 300)  # the door queue holds 600
            if n % 1000 == 0:
                rss, hwm = memory_mb(station.pid)
                rows.append(("%d reads" % n, n, rss, hwm))
        door.stdin.flush()
        # A re-read the station took for a repeat (within 5 s of the first) is
        # not printed; wait until the count stops moving.
        last = [-1]

        def settled():
            now, before = handled(), last[0]
            last[0] = now
            return now == before

        wait_for("last card reads handled", lambda: time.sleep(2) or settled())

        took = time.time() - t
        rss, hwm = memory_mb(station.pid)
        rows.append(("end", len(reads), rss, hwm))

        print("%d attendees, %d reads (%d distinct cards, %d handled) in %.1f s"
              % (args.attendees, len(reads), distinct, seen, took))
        print("%-14s %8s %10s %10s" % ("when", "reads", "VmRSS MB", "VmHWM MB"))
        for when, n, rss_mb, hwm_mb in rows:
            print("%-14s %8d %10.1f %10s" % (when, n, rss_mb, "" if hwm_mb is None else "%.1f" % hwm_mb))
        for when, (anon, file) in (("started", split_start), ("after load", split_load)):
            print("%s: %.1f MB anonymous (heap, stacks), %.1f MB of program and library files" % (when, anon, file))
        growth = rss - rss_load
        print("growth over the reads: %.1f MB (allowance %.1f MB); after load %.1f MB (limit %.1f MB)"
              % (growth, GROWTH_ALLOWANCE_MB, rss_load, LOAD_LIMIT_MB))
        ok = rss_load <= LOAD_LIMIT_MB and growth <= GROWTH_ALLOWANCE_MB
        print("PASS" if ok else "FAIL")
        return 0 if ok else 1
    finally:
        for p in reversed(procs):
            p.terminate()
        for p in procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
