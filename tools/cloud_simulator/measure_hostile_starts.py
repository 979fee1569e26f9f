#!/usr/bin/env python3
"""Starts the real Corvina against each hostile scenario of the cloud
simulator and prints, per scenario, the time from the start to the main
window, the peak memory (VmHWM), the largest size of the banner folder, the
lines of the program's log and the exit status after a close request (a
negative status is the signal that ended it).

Runs on an X display (e.g. under xvfb-run -a -s "-screen 0 1920x1080x24").
One line per scenario and figure, the median of --runs starts with min and
max; the demo's normal answer ("normal") is measured in the same run as the
reference.

  xvfb-run -a -s "-screen 0 1920x1080x24" python3 tools/cloud_simulator/measure_hostile_starts.py \\
      --build build [--program OTHER/Corvina] [--runs 3] [--cases stalls,bigpngs]
"""

import argparse
import os
import pwd
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from cloud_simulator import decimal_number, whole_number  # noqa: E402  (the simulator's strict option types)
MAIN_TITLE = "期货行情软件"

# name: (simulator arguments, what an earlier run left in ./banner: None,
# "bomb" (an SVGZ bomb) or "readonly" (the pngtext scenario's PNG in a folder
# the program cannot empty; as root the program then runs as nobody))
CASES = {
    "normal": ([], None),
    "stalls": (["--scenario", "stalls", "--stall-seconds", "400"], None),
    "trickles": (["--scenario", "trickles", "--stall-seconds", "400"], None),
    "hugefiles": (["--scenario", "hugefiles"], None),
    "bigpngs": (["--scenario", "bigpngs"], None),
    "lyingicon": (["--scenario", "lyingicon"], None),
    "svgzbomb": (["--scenario", "svgzbomb"], None),
    "leftoverbomb": (["--channel", "on"], "bomb"),
    "500json": (["--channel", "500json"], None),
    "httplink": (["--scenario", "httplink"], None),
    "emptyrecords": (["--scenario", "emptyrecords"], None),
    "pngtext100": (["--scenario", "pngtext", "--text-chunks", "100"], None),
    "pngtext": (["--scenario", "pngtext"], None),
    "jpegscans": (["--scenario", "jpegscans"], None),
    "samename": (["--scenario", "samename"], None),
    "topdownbmp": (["--scenario", "topdownbmp"], None),
    "forgedlines": (["--channel", "forgedlines"], None),
    "crlfname": (["--scenario", "crlfname"], None),
    "heavypngs": (["--scenario", "heavypngs"], None),
    "jpegstray": (["--scenario", "jpegstray"], None),
    "jpegemptyapp": (["--scenario", "jpegemptyapp"], None),
    "giflzw1": (["--scenario", "giflzw", "--gif-megabytes", "1"], None),
    "giflzw": (["--scenario", "giflzw"], None),
    "giflzw16": (["--scenario", "giflzw", "--gif-megabytes", "15.8"], None),
    "pngidat": (["--scenario", "pngidat"], None),
    "jpegcomments": (["--scenario", "jpegcomments"], None),
    # Both queries answered after 9.5 s, the 4.2 MB GIF, nine stalled
    # downloads: the slowest start-up there is.
    "slowest": (["--scenario", "gifandstalls", "--answer-delay", "9.5", "--stall-seconds", "400"], None),
    "readonly": ([], "readonly"),
}


def first_line(process, prefix, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        line = process.stdout.readline().decode("utf-8", "replace")
        if line.startswith(prefix):
            return line.strip()
        if not line and process.poll() is not None:
            break
    raise RuntimeError("no line starting with %r" % prefix)


def peak_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def folder_bytes(folder):
    total = 0
    for base, _, names in os.walk(folder):
        for name in names:
            try:
                total += os.lstat(os.path.join(base, name)).st_size
            except OSError:
                pass
    return total


def window_shown(tool):
    listed = subprocess.run([tool, "list"], stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")
    return ("\t" + MAIN_TITLE + "\n") in listed


def readable_copy(path, folder):
    """A copy of `path` in `folder` that every user can read."""
    copy = os.path.join(folder, os.path.basename(path))
    shutil.copy(path, copy)
    os.chmod(copy, 0o644)
    return copy


def one_start(options, quote_port, case):
    arguments, left_over = CASES[case]
    work = tempfile.mkdtemp(prefix="corvina_measure_")
    log = os.path.join(work, "cloud-requests.log")
    cloud = subprocess.Popen([sys.executable, os.path.join(HERE, "cloud_simulator.py"), "--port", "0",
                              "--log", log] + arguments, stdout=subprocess.PIPE)
    try:
        line = first_line(cloud, "cloud_simulator listening on ")
        base = line.split(" listening on ")[1].split(" ca=")[0]
        ca = line.split(" ca=")[1]
        os.makedirs(os.path.join(work, "rc"))
        for icon in ("up.png", "down.png"):
            shutil.copy(os.path.join(ROOT, "corvina", "rc", icon), os.path.join(work, "rc"))
        with open(os.path.join(work, "cfg.xml"), "w", encoding="utf-8") as cfg:
            cfg.write('<?xml version="1.0" encoding="UTF-8"?>\n<root>\n'
                      '  <quote ip="127.0.0.1" port="%d" username="demo" password="demo"/>\n'
                      '  <banner id="demo-app" key="demo-key" productID="1" channel_name="demo" '
                      'reg_class="demo"/>\n</root>\n' % quote_port)
        sys.path.insert(0, HERE)
        import cloud_simulator
        if left_over == "bomb":
            os.makedirs(os.path.join(work, "banner"))
            with open(os.path.join(work, "banner", "left-over.svgz"), "wb") as bomb:
                bomb.write(cloud_simulator.svgz_bomb(1024))
        shutil.copy(options.program, os.path.join(work, "Corvina"))
        environment = dict(os.environ, CORVINA_CLOUD_URL=base, CORVINA_CLOUD_CA_BUNDLE=ca, QT_QPA_PLATFORM="xcb")
        user = None
        if left_over == "readonly":
            # A folder the program cannot empty, holding what a run aborted by
            # the pngtext scenario's PNG left: as root, the program runs as
            # nobody; as anyone else the folder is read-only.
            banner = os.path.join(work, "banner")
            os.makedirs(banner)
            good = cloud_simulator.png_bytes(600, 300, (1, 2, 3), (4, 5, 6))
            with open(os.path.join(banner, "a-text.png"), "wb") as old:
                old.write(cloud_simulator.png_with_text_chunks(good, 900))
            if os.geteuid() == 0:
                user = pwd.getpwnam("nobody")
                os.chmod(work, 0o777)
                environment["CORVINA_CLOUD_CA_BUNDLE"] = readable_copy(ca, work)
                if os.environ.get("XAUTHORITY"):
                    environment["XAUTHORITY"] = readable_copy(os.environ["XAUTHORITY"], work)
                # The build's own libraries, where the checkout may be private.
                libraries = os.path.join(work, "lib")
                os.makedirs(libraries)
                listed = subprocess.run(["ldd", os.path.join(work, "Corvina")],
                                        stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")
                for path in re.findall(r"=> (/\S+)", listed):
                    if not path.startswith(("/lib", "/usr/")):
                        readable_copy(path, libraries)
                environment["LD_LIBRARY_PATH"] = libraries
            else:
                os.chmod(banner, 0o555)

        def as_user():
            if user is not None:
                os.setgroups([])
                os.setgid(user.pw_gid)
                os.setuid(user.pw_uid)

        start = time.monotonic()
        program = subprocess.Popen(["./Corvina"], cwd=work, env=environment, preexec_fn=as_user,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shown_after = None
        peak = 0
        disk = 0
        banner = os.path.join(work, "banner")
        settle_until = None
        while True:
            now = time.monotonic()
            peak = max(peak, peak_kib(program.pid))
            disk = max(disk, folder_bytes(banner))
            if program.poll() is not None:
                break
            if shown_after is None and window_shown(options.window_tool):
                shown_after = now - start
                settle_until = now + options.settle
            if settle_until is not None and now >= settle_until:
                break
            if shown_after is None and now - start > options.window_limit:
                break
            time.sleep(0.1)
        if program.poll() is None:
            if shown_after is not None:
                subprocess.run([options.window_tool, "close", MAIN_TITLE])
            else:
                program.send_signal(signal.SIGTERM)
            try:
                program.wait(60)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        status = program.returncode
        lines = 0
        logs = os.path.join(work, "Logs")
        for name in os.listdir(logs) if os.path.isdir(logs) else []:
            with open(os.path.join(logs, name), "rb") as log_file:
                lines += sum(1 for _ in log_file)
        return shown_after, peak, disk, status, lines
    finally:
        cloud.send_signal(signal.SIGTERM)
        cloud.wait()
        if os.path.isdir(os.path.join(work, "banner")):
            os.chmod(os.path.join(work, "banner"), 0o755)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--program", help="the Corvina to measure (default: the build's)")
    parser.add_argument("--runs", type=whole_number(1, 1000), default=3, help="runs of each case, 1 to 1000 (3)")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--window-limit", type=decimal_number(1, 86400), default=200.0,
                        help="give up waiting for the main window after this many seconds, 1 to 86400 (200)")
    parser.add_argument("--settle", type=decimal_number(0, 3600), default=3.0,
                        help="seconds the program runs after its window shows, before the close request, "
                             "0 to 3600 (3)")
    options = parser.parse_args()
    options.program = options.program or os.path.join(options.build, "corvina", "Corvina")
    options.window_tool = os.path.join(options.build, "tools", "x11_window_tool", "x11_window_tool")
    quotes = subprocess.Popen([os.path.join(options.build, "tools", "quote_simulator", "quote_simulator"),
                               "--port", "0", "--rate", "2", "--user", "demo", "--password", "demo"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        line = first_line(quotes, "quote_simulator listening on ")
        quote_port = int(re.search(r"127\.0\.0\.1:(\d+)", line).group(1))
        for case in options.cases.split(","):
            results = [one_start(options, quote_port, case) for _ in range(options.runs)]
            shown = [r[0] for r in results if r[0] is not None]
            missing = len(results) - len(shown)

            def summary(values, unit, scale=1.0):
                values = [v / scale for v in values]
                return "%.1f %s (min %.1f, max %.1f)" % (statistics.median(values), unit, min(values), max(values))

            print("%-13s time to main window: %s%s" % (
                case, summary(shown, "s") if shown else "none",
                "; %d of %d starts showed none within %.0f s" % (missing, len(results), options.window_limit)
                if missing else ""))
            print("%-13s peak memory (VmHWM): %s" % (case, summary([r[1] for r in results], "MiB", 1024)))
            print("%-13s banner folder at most: %s" % (case, summary([r[2] for r in results], "MiB", 1 << 20)))
            print("%-13s log lines: %s" % (case, summary([r[4] for r in results], "lines")))
            print("%-13s exit status: %s" % (case, ", ".join(str(r[3]) for r in results)), flush=True)
    finally:
        quotes.send_signal(signal.SIGTERM)
        quotes.wait()


if __name__ == "__main__":
    main()
