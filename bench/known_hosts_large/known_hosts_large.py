#!/usr/bin/env python3
"""What a known_hosts file near the size limit costs a run: karsode against the sshd fixture on
loopback, once with a file that lists only the host's key, and once with a 16 MiB file of the kind
that costs most, 62,000 lines that take in every host, each with a sound ECDSA P-521 key of its own
that is not the host's, and the host's key last. Prints the median wall and CPU time of each, its
peak RSS and peak PSS (measured as bench/bench.py measures them: each run forked by bench/measure.c
and reaped with wait4, PSS sampled from /proc while it runs), and what the large file adds to the
peak RSS and PSS of a run with the small one, as a multiple of the large file's size.

A benchmark, not a test: it asserts no time. Run it as root (the sshd fixture makes a throwaway
account; the runs see an empty directory over /etc/ssh in a mount namespace of their own).
"""

import argparse
import base64
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

# The sshd fixture's env file is read as the main benchmark reads it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench  # noqa: E402
from bench import read_env_file  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURE = os.path.join(REPO, "tests", "sshd", "sshd-fixture")
MAX_FILE_BYTES = 16 * 1024 * 1024  # karsode's limit for a file it reads
LINES = 62000


def curve_p521():
    """The prime, the coefficient a and the generator of NIST P-521, as OpenSSL gives them."""
    text = subprocess.run(["openssl", "ecparam", "-name", "secp521r1", "-param_enc", "explicit",
                           "-text", "-noout"], check=True, capture_output=True, text=True).stdout

    def field(label):
        match = re.search(r"^%s\s*\n((?:\s+[0-9a-f:]+\n)+)" % re.escape(label), text, re.M)
        if match is None:
            raise SystemExit("openssl ecparam printed no %r" % label)
        return bytes.fromhex(re.sub(r"[\s:]", "", match.group(1)))

    prime = int.from_bytes(field("Prime:"), "big")
    a = int.from_bytes(field("A:"), "big")
    generator = field("Generator (uncompressed):")
    half = (len(generator) - 1) // 2
    gx = int.from_bytes(generator[1:1 + half], "big")
    gy = int.from_bytes(generator[1 + half:], "big")
    return prime, a, (gx, gy)


def distinct_points(count):
    """2G, 3G, 4G, ...: points on the curve, each one different, found by additions alone."""
    p, a, g = curve_p521()
    x, y = g
    slope = (3 * x * x + a) * pow(2 * y, -1, p) % p
    qx = (slope * slope - 2 * x) % p
    qy = (slope * (x - qx) - y) % p
    for _ in range(count):
        yield qx, qy
        slope = (qy - g[1]) * pow(qx - g[0], -1, p) % p
        nx = (slope * slope - qx - g[0]) % p
        qy = (slope * (qx - nx) - qy) % p
        qx = nx


def wire(data):
    return struct.pack(">I", len(data)) + data


def large_file(listing):
    """The file of the kind that costs most, with `listing` (the host's key line) last."""
    lines = []
    size = len(listing)
    for x, y in distinct_points(LINES):
        point = b"\x04" + x.to_bytes(66, "big") + y.to_bytes(66, "big")
        blob = wire(b"ecdsa-sha2-nistp521") + wire(b"nistp521") + wire(point)
        line = "* ecdsa-sha2-nistp521 " + base64.b64encode(blob).decode() + "\n"
        if size + len(line) > MAX_FILE_BYTES:
            break
        lines.append(line)
        size += len(line)
    return "".join(lines) + listing


def run_once(karsode, home, empty_etc, host, port, user, password, work):
    """One run: wall seconds, CPU seconds of karsode, its peak RSS and PSS in KiB, and what it
    printed."""
    stdout_path = os.path.join(work, "run.out")
    stderr_path = os.path.join(work, "run.err")
    run = bench.run_one(
        "karsode",
        [shutil.which("unshare"), "--mount", "--propagation", "private", "/bin/sh", "-c",
         'mount --bind "$0" /etc/ssh && exec "$@"', empty_etc, os.path.abspath(karsode), "true",
         "%s:%d" % (host, port), user, password],
        {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin")},
        stdout_path, stderr_path)
    return run.wall, run.cpu, run.maxrss_kib, run.pss_kib, \
        run.stdout.decode(errors="replace").strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--karsode", required=True, help="the karsode binary to measure")
    parser.add_argument("--runs", type=int, default=5, help="runs of each file (default 5)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("run it as root: the sshd fixture makes a throwaway account")

    work = tempfile.mkdtemp(prefix="karsode-bench-known-hosts-")
    sshd_dir = os.path.join(work, "sshd")
    try:
        started = subprocess.run([FIXTURE, "start", sshd_dir, "--listen", "127.0.0.1"],
                                 capture_output=True, text=True)
        if started.returncode != 0:
            raise SystemExit("the sshd fixture did not start: " + started.stderr.strip())
        env = read_env_file(os.path.join(sshd_dir, "env"))
        port = int(env["SSHD_PORT"])
        listing = "[127.0.0.1]:%d %s\n" % (port, env["SSHD_HOSTKEY_PUB"])
        empty_etc = os.path.join(work, "etc")
        os.mkdir(empty_etc)

        files = [("the host's key only", listing)]
        made = time.monotonic()
        text = large_file(listing)
        made = time.monotonic() - made
        files.append(("%d ECDSA P-521 lines, then the host's key (%.1f MiB)" %
                      (text.count("\n") - 1, len(text) / 1048576), text))
        print("generated the large file in %.1f s" % made)

        bench.build_measure(work)
        print("| known_hosts | runs | wall, median | CPU, median | peak RSS | peak PSS "
              "| added RSS / file size | added PSS / file size | result |")
        print("|---|---|---|---|---|---|---|---|---|")
        small_rss = small_pss = None
        for label, content in files:
            home = os.path.join(work, "home-%d" % len(content))
            os.makedirs(os.path.join(home, ".ssh"), mode=0o700)
            with open(os.path.join(home, ".ssh", "known_hosts"), "w") as f:
                f.write(content)
            walls, cpus, rss, pss, results = [], [], [], [], set()
            for _ in range(args.runs):
                wall, cpu, maxrss, peak_pss, out = run_once(
                    args.karsode, home, empty_etc, "127.0.0.1", port, env["SSHD_USER"],
                    env["SSHD_PASSWORD"], work)
                walls.append(wall)
                cpus.append(cpu)
                rss.append(maxrss)
                pss.append(peak_pss)
                results.add(out)
            # The largest over the runs, as the main benchmark gives them.
            peak_rss, peak_pss = max(rss), max(pss)
            if small_rss is None:
                small_rss, small_pss = peak_rss, peak_pss
                added = ("", "")
            else:
                added = tuple("%.2f" % ((peak - small) * 1024 / len(content))
                              for peak, small in ((peak_rss, small_rss), (peak_pss, small_pss)))
            print("| %s | %d | %.3f s | %.3f s | %.1f MiB | %.1f MiB | %s | %s | %s |" % (
                label, args.runs, statistics.median(walls), statistics.median(cpus),
                peak_rss / 1024, peak_pss / 1024, added[0], added[1],
                "; ".join(sorted(results))))
    finally:
        subprocess.run([FIXTURE, "stop", sshd_dir], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
