#!/usr/bin/env python3
"""Runs karsode, sshpass+ssh and plink side by side against loopback hosts and reports the figures.

Every run goes through bench/measure.c, which forks the client and reaps it with wait4, so each
figure belongs to one run: wall time from the fork to the reap, CPU time (user + system) of the
process and of every child it reaped (sshpass's ssh is counted with sshpass), and ru_maxrss, which
for a process tree is the peak of its largest process. Beside it, the proportional set size (PSS)
of the client's whole process tree is sampled from /proc while it runs. Clients take turns run by
run, so drift in the machine's load falls on all of them alike.
"""

import argparse
import datetime
import os
import platform
import pwd
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SLOW_LINK = os.path.join(REPO, "tests", "link", "slow-link")
SUCCESS_TEXT = b"Command ran successfully"
RUN_TIMEOUT_S = 120.0

# What the cases run on the host.
TRUE_COMMAND = "true"
STDOUT_COMMAND = "head -c 100000000 /dev/zero"
STDERR_COMMAND = "yes 'a line of error output from the remote command' | head -c 100000000 >&2; exit 1"

MIB = 1024 * 1024
COMPARE_NAME = "karsode-compare"


class BenchError(Exception):
    """The benchmark could not run; the message says why."""


# ---------------------------------------------------------------------------------------------
# Running one process and measuring it


class Run:
    def __init__(self, client, wall, cpu, maxrss_kib, status, stdout, stderr):
        self.client = client
        self.wall = wall  # seconds
        self.cpu = cpu  # seconds, user + system, children included
        self.maxrss_kib = maxrss_kib
        self.pss_kib = 0  # the largest sampled PSS of the client's process tree
        self.status = status  # exit status, or minus the signal number
        self.stdout = stdout  # the first bytes of standard output, when it was kept
        self.stderr = stderr
        self.ok = False


def _exit_status(wait_status):
    if os.WIFEXITED(wait_status):
        return os.WEXITSTATUS(wait_status)
    if os.WIFSIGNALED(wait_status):
        return -os.WTERMSIG(wait_status)
    return -255


def _file_actions(stdout_path, stderr_path, report_path):
    return [
        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
        (os.POSIX_SPAWN_OPEN, 2, stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
        (os.POSIX_SPAWN_OPEN, 3, report_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
    ]


def _read_head(path, limit=4096):
    if path == "/dev/null":
        return b""
    with open(path, "rb") as f:
        return f.read(limit)


MEASURE = None  # the compiled bench/measure.c, which runs a client and reports what it cost


def build_measure(work):
    global MEASURE
    source = os.path.join(REPO, "bench", "measure.c")
    binary = os.path.join(work, "measure")
    for flags in (["-static"], []):
        result = subprocess.run(["cc", "-O2", "-Wall", *flags, "-o", binary, source],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode == 0:
            MEASURE = binary
            return
    raise BenchError("could not compile bench/measure.c: %s" % result.stdout.strip())


def build_window_tools(work):
    """Case 9's reader of /proc/PID/cmdline and its yardstick, a program that needs only the C
    library and blanks its password argument first thing (bench/hide_first.c), built with the
    system compiler's defaults."""
    built = []
    for name in ("cmdline_window", "hide_first"):
        binary = os.path.join(work, name)
        result = subprocess.run(["cc", "-O2", "-Wall", "-o", binary,
                                 os.path.join(REPO, "bench", name + ".c")],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise BenchError("could not compile bench/%s.c: %s" % (name, result.stdout.strip()))
        built.append(binary)
    return built


# ---------------------------------------------------------------------------------------------
# Proportional set size, sampled
#
# ru_maxrss counts every resident page of a process, also the shared libraries' pages that every
# other process using them holds too; PSS divides each page by the number of processes that map
# it, so the PSS of all processes adds up to the memory they take together. The kernel keeps no
# peak of it, so it is sampled: every few milliseconds, the sum of the Pss lines of
# /proc/PID/smaps_rollup over the client's processes (measure's descendants: sshpass and its ssh
# together). The largest sum seen is the run's figure; a peak between two samples can be missed,
# so it is a lower bound, measured the same way for every client.


def _children(pid):
    found = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(x) for x in f.read().split()]
        except OSError:
            pass
    return found


def _pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def tree_pss_kib(measure_pid):
    """The PSS of every descendant of measure (the client and what it started), in KiB."""
    total = 0
    pending = _children(measure_pid)
    while pending:
        pid = pending.pop()
        total += _pss_kib(pid)
        pending += _children(pid)
    return total


class PssSampler(threading.Thread):
    """Samples the PSS of the clients of running measure processes until stopped; keeps each one's
    largest figure and the largest total of all at one moment."""

    def __init__(self, spawned, interval):
        super().__init__(daemon=True)
        self.spawned = spawned
        self.interval = interval
        self.peak_total_kib = 0
        self.halt = threading.Event()

    def run(self):
        while not self.halt.is_set():
            total = 0
            for s in self.spawned:
                if s.reaped:
                    continue
                pss = tree_pss_kib(s.pid)
                s.pss_kib = max(s.pss_kib, pss)
                total += pss
            self.peak_total_kib = max(self.peak_total_kib, total)
            self.halt.wait(self.interval)

    def stop(self):
        self.halt.set()
        self.join()


class Spawned:
    def __init__(self, client, argv, env, stdout_path, stderr_path):
        self.client = client
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path
        self.report_path = stderr_path + ".measure"
        self.start = time.perf_counter()
        # Its own process group, so that a run that hangs can be ended together with its children.
        self.pid = os.posix_spawn(MEASURE, [MEASURE] + argv, env,
                                  file_actions=_file_actions(stdout_path, stderr_path,
                                                             self.report_path),
                                  setpgroup=0)
        self.pidfd = os.pidfd_open(self.pid)
        self.pss_kib = 0
        self.reaped = False

    def reap(self):
        # Set before the reap, so that the sampler stops reading a process number that may be
        # given to another process once it has been reaped.
        self.reaped = True
        _, wait_status, _ = os.wait4(self.pid, 0)
        end = time.perf_counter()
        os.close(self.pidfd)
        with open(self.report_path) as f:
            fields = f.read().split()
        if os.WIFEXITED(wait_status) and os.WEXITSTATUS(wait_status) == 0 and len(fields) == 5:
            wall_ns, user_us, sys_us, maxrss_kib, status = (int(x) for x in fields)
        else:  # killed after a hang, or measure itself failed
            wall_ns, user_us, sys_us, maxrss_kib = int((end - self.start) * 1e9), 0, 0, 0
            status = _exit_status(wait_status) if os.WIFSIGNALED(wait_status) else -255
        run = Run(self.client, wall_ns / 1e9, (user_us + sys_us) / 1e6, maxrss_kib, status,
                  _read_head(self.stdout_path), _read_head(self.stderr_path))
        run.pss_kib = self.pss_kib
        return run, end

    def kill(self):
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


PSS_INTERVAL_S = 0.002  # --pss-interval


def run_many(jobs, timeout=RUN_TIMEOUT_S, totals=None):
    """Starts every job at once and waits for all. Answers the runs and the wall time for all;
    appends the largest PSS of all runs at one moment, in KiB, to totals when it is given."""
    spawned = []
    sampler = PssSampler(spawned, PSS_INTERVAL_S)
    sampler.start()
    try:
        for job in jobs:  # one by one, so that the sampler sees each run from its start
            spawned.append(Spawned(*job))
        return _wait_all(spawned, timeout)
    finally:
        sampler.stop()
        if totals is not None:
            totals.append(sampler.peak_total_kib)


def _wait_all(spawned, timeout):
    first = min(s.start for s in spawned)
    poller = select.poll()
    by_fd = {}
    for s in spawned:
        poller.register(s.pidfd, select.POLLIN)
        by_fd[s.pidfd] = s
    runs = [None] * len(spawned)
    index = {id(s): i for i, s in enumerate(spawned)}
    last = first
    deadline = time.monotonic() + timeout
    killed = False
    while by_fd:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            if killed:
                raise BenchError("runs did not end even after SIGKILL")
            # A run that hangs counts as failed; end it and everything it started.
            for s in by_fd.values():
                s.kill()
            killed = True
            deadline = time.monotonic() + 10
            continue
        for fd, _ in poller.poll(remaining * 1000):
            s = by_fd.pop(fd)
            poller.unregister(fd)
            run, end = s.reap()
            runs[index[id(s)]] = run
            last = max(last, end)
    return runs, last - first


def run_one(client, argv, env, stdout_path, stderr_path):
    runs, _ = run_many([(client, argv, env, stdout_path, stderr_path)])
    return runs[0]


# ---------------------------------------------------------------------------------------------
# The hosts


def read_env_file(path):
    values = {}
    with open(path) as f:
        for line in f:
            match = re.match(r"^([A-Z_][A-Z0-9_]*)='(.*)'$", line.rstrip("\n"))
            if match:
                values[match.group(1)] = match.group(2).replace("'\\''", "'")
    return values


# The benchmark's sshd. OpenSSH's sshd pads every sign-on request to a minimum time of its own for
# each user: 5 ms plus up to about 4 ms drawn from a hash of its host keys, the text of its
# configuration file and the user name, doubled until it exceeds the time the request took. With
# a new host key, a random user name or a configuration naming a random folder or port on each
# run, every run would draw another padding, and runs of the same code would differ by tens of
# milliseconds. So the host key is made once and kept (KEY_DIR), the account always has the same
# name, and the configuration file has the same text every time: what changes from run to run
# (the port, the address, the log) is given on sshd's command line, which the hash leaves out.
# Only the password is new each run; it takes no part in the padding.
KEY_DIR = "/var/lib/karsode-bench"
BENCH_USER = "karsbench"
BENCH_ACCOUNT_COMMENT = "karsode benchmark account"
SSHD_CONFIG = """\
# karsode benchmark sshd: this text takes part in sshd's sign-on padding; keep it fixed.
PidFile none
AllowUsers %s
PasswordAuthentication yes
KbdInteractiveAuthentication yes
UsePAM yes
PubkeyAuthentication no
AuthorizedKeysFile none
PermitRootLogin no
PermitEmptyPasswords no
StrictModes no
PrintMotd no
PrintLastLog no
UseDNS no
LogLevel VERBOSE
MaxStartups 200:30:400
MaxSessions 200
PerSourceMaxStartups none
""" % BENCH_USER
SSHD_BINARY = "/usr/sbin/sshd"


def bench_host_key():
    """The benchmark's sshd host key: made on the first run and kept, readable by root alone.
    Answers the private key's path and the public key (type and base64)."""
    key = os.path.join(KEY_DIR, "ssh_host_ed25519_key")
    os.makedirs(KEY_DIR, mode=0o700, exist_ok=True)
    os.chmod(KEY_DIR, 0o700)
    if not os.path.exists(key):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C",
                        "karsode benchmark host", "-f", key], check=True)
    with open(key + ".pub") as f:
        fields = f.read().split()
    return key, "%s %s" % (fields[0], fields[1])


def _account_tool(argv, stdin=None):
    """Runs useradd, userdel or chpasswd, retrying while another program holds /etc/passwd."""
    for _ in range(50):
        result = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        if result.returncode == 0:
            return
        time.sleep(0.1)
    raise BenchError("%s failed: %s" % (argv[0], result.stdout.strip()))


def end_sessions(user):
    """Ends what still runs as the benchmark's account (sessions sshd has not finished)."""
    listed = subprocess.run(["ps", "-o", "pid=", "-u", user], stdout=subprocess.PIPE, text=True)
    for pid in listed.stdout.split():
        try:
            os.kill(int(pid), signal.SIGKILL)
        except ProcessLookupError:
            pass


class BenchAccount:
    """The account that every client signs on as: always named BENCH_USER, with a new random
    password each run. One left by a benchmark that was killed is replaced."""

    def __init__(self, work):
        self.user = BENCH_USER
        self.remove_stale()
        self.home = os.path.join(work, "account-home")
        os.makedirs(self.home)
        _account_tool(["useradd", "--no-create-home", "--home-dir", self.home, "--shell",
                       "/bin/sh", "--no-user-group", "--gid", "nogroup", "--comment",
                       BENCH_ACCOUNT_COMMENT, self.user])
        os.chown(self.home, pwd.getpwnam(self.user).pw_uid, -1)
        os.chmod(self.home, 0o700)
        self.password = "Pw" + os.urandom(12).hex()
        _account_tool(["chpasswd"], "%s:%s\n" % (self.user, self.password))

    def remove_stale(self):
        try:
            entry = pwd.getpwnam(BENCH_USER)
        except KeyError:
            return
        if entry.pw_gecos != BENCH_ACCOUNT_COMMENT:
            raise BenchError("a user %s exists that the benchmark did not make" % BENCH_USER)
        end_sessions(BENCH_USER)
        _account_tool(["userdel", "--force", BENCH_USER])

    def stop(self):
        end_sessions(self.user)
        _account_tool(["userdel", "--force", self.user])


def free_port(address):
    import socket
    with socket.socket(socket.AF_INET) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


class SshdHost:
    """An OpenSSH sshd on a loopback port, with the benchmark's kept host key and account and a
    configuration whose text never changes; started through wrapper (for example ip netns exec)
    on address."""

    def __init__(self, work, account, name="sshd", wrapper=(), address="127.0.0.1"):
        if not os.access(SSHD_BINARY, os.X_OK):
            raise BenchError("%s is not installed (openssh-server)" % SSHD_BINARY)
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        key, public = bench_host_key()
        config = os.path.join(self.dir, "sshd_config")
        with open(config, "w") as f:
            f.write(SSHD_CONFIG)
        self.address = address
        self.user = account.user
        self.password = account.password
        self.process = None
        log = os.path.join(self.dir, "sshd.log")
        for _ in range(10):  # another program may take the free port first
            self.port = free_port("127.0.0.1" if address == "127.0.0.1" else "0.0.0.0")
            open(log, "w").close()
            self.process = subprocess.Popen(
                [*wrapper, SSHD_BINARY, "-D", "-f", config, "-E", log, "-h", key,
                 "-p", str(self.port), "-o", "ListenAddress=" + address],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Ready when this sshd itself says that it listens: a connection could reach another
            # program that holds the port.
            ready = "Server listening on %s port %d." % (address, self.port)
            deadline = time.monotonic() + 10
            while self.process.poll() is None and time.monotonic() < deadline:
                with open(log) as f:
                    if ready in f.read():
                        break
                time.sleep(0.02)
            else:
                self.stop()
                continue
            break
        else:
            with open(log) as f:
                raise BenchError("sshd did not start: %s" % f.read().strip()[-500:])
        self.known_hosts_line = "[%s]:%d %s" % (address, self.port, public)
        self.name = "OpenSSH sshd"

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class TestHost:
    """Our own SSH test host, which costs the server almost nothing per connection."""

    def __init__(self, work, binary):
        self.dir = os.path.join(work, "testhost")
        self.address = "127.0.0.1"
        os.makedirs(self.dir, mode=0o700)
        self.user = "bench"
        self.password = "bench-" + os.urandom(9).hex()
        self.log = open(os.path.join(work, "testhost.log"), "wb")
        self.process = subprocess.Popen(
            [binary, "--state-dir", self.dir, "--user", self.user, "--password", self.password,
             "--listen", "127.0.0.1", "--auth", "password"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        port_file = os.path.join(self.dir, "port")
        line_file = os.path.join(self.dir, "known_hosts_line")
        deadline = time.monotonic() + 20
        while not (os.path.exists(port_file) and os.path.exists(line_file)):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise BenchError("the test host did not start; see its log")
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read().strip())
        with open(line_file) as f:
            self.known_hosts_line = f.read().strip()
        self.name = "karsode-testhost"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class LinkUnavailable(Exception):
    """The machine cannot make the slow link; the message says why."""


class SlowLink:
    """Two network namespaces joined through VDE's wirefilter (tests/link/slow-link), which delays
    each direction; the benchmark's process id owns them, so a later run removes them if this one
    is killed."""

    def __init__(self):
        self.owner = str(os.getpid())
        result = subprocess.run([SLOW_LINK, "up", self.owner, "--delay", "0"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode == 77:
            raise LinkUnavailable(result.stderr.strip())
        self.up = True
        if result.returncode != 0:
            self.stop()
            raise BenchError("slow-link up failed: %s" % result.stderr.strip())
        values = dict(re.findall(r"^([A-Z_]+)='(.*)'$", result.stdout, re.M))
        ip = shutil.which("ip") or "/usr/sbin/ip"
        self.in_client = [ip, "netns", "exec", values["LINK_CLIENT_NS"]]
        self.in_host = [ip, "netns", "exec", values["LINK_HOST_NS"]]
        self.host_address = values["LINK_HOST_ADDRESS"]

    def set_delay(self, one_way_ms):
        result = subprocess.run([SLOW_LINK, "set", self.owner, "--delay", str(one_way_ms)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise BenchError("slow-link set failed: %s" % result.stderr.strip())

    def round_trip(self, port):
        """The median time of a TCP connect from the client side to the host's port, in seconds."""
        result = subprocess.run([SLOW_LINK, "rtt", self.owner, str(port)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise BenchError("slow-link rtt failed: %s" % result.stderr.strip())
        return float(result.stdout) / 1000

    def stop(self):
        if self.up:
            subprocess.run([SLOW_LINK, "down", self.owner], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            self.up = False


class OverLink:
    """A client started in the link's client namespace."""

    def __init__(self, client, link):
        self.client = client
        self.name = client.name
        self.env = client.env
        self.prefix = link.in_client

    def argv(self, host, command):
        return self.prefix + self.client.argv(host, command)


def sha256_fingerprint(known_hosts_line, work):
    """The host key's fingerprint in the SHA256:... form that plink's -hostkey takes."""
    fields = known_hosts_line.split()
    path = os.path.join(work, "hostkey.pub")
    with open(path, "w") as f:
        f.write("%s %s\n" % (fields[1], fields[2]))
    out = subprocess.run(["ssh-keygen", "-l", "-E", "sha256", "-f", path], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return out.split()[1]


# ---------------------------------------------------------------------------------------------
# The clients, each with the same host-key policy and sign-on: strict checking against a prepared
# key, the password only, no agent, no keys, a throwaway HOME.


def make_home(work, name, known_hosts_lines):
    home = os.path.join(work, "home-" + name)
    ssh_dir = os.path.join(home, ".ssh")
    os.makedirs(ssh_dir, mode=0o700)
    known_hosts = os.path.join(ssh_dir, "known_hosts")
    with open(known_hosts, "w") as f:
        for line in known_hosts_lines:
            f.write(line + "\n")
    os.chmod(known_hosts, 0o600)
    return home, known_hosts


def base_env(home):
    # Nothing of the caller's environment: no SSH_AUTH_SOCK, no DISPLAY, no SSH_ASKPASS.
    return {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": home, "LANG": "C", "LC_ALL": "C"}


class Karsode:
    def __init__(self, binary, home, name="karsode"):
        self.name = name
        self.binary = binary
        self.env = base_env(home)

    def argv(self, host, command):
        return [self.binary, command, "%s:%d" % (host.address, host.port), host.user,
                host.password]


class SshpassSsh:
    name = "sshpass+ssh"

    def __init__(self, home, known_hosts):
        self.sshpass = shutil.which("sshpass")
        self.known_hosts = known_hosts
        self.env = base_env(home)

    def argv(self, host, command):
        self.env["SSHPASS"] = host.password
        return [self.sshpass, "-e", "ssh", "-F", "/dev/null", "-T", "-p", str(host.port),
                "-o", "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + self.known_hosts,
                "-o", "PubkeyAuthentication=no", "-o", "IdentitiesOnly=yes",
                "-o", "IdentityFile=none", "-o", "IdentityAgent=none",
                "-o", "PreferredAuthentications=password,keyboard-interactive",
                "-o", "NumberOfPasswordPrompts=1", "-o", "ConnectTimeout=30",
                "-l", host.user, host.address, command]


class Plink:
    name = "plink"

    def __init__(self, home, work):
        self.plink = shutil.which("plink")
        self.work = work
        self.env = base_env(home)
        self.fingerprints = {}

    def argv(self, host, command):
        key = (host.address, host.port)
        if key not in self.fingerprints:
            self.fingerprints[key] = sha256_fingerprint(host.known_hosts_line, self.work)
        return [self.plink, "-ssh", "-batch", "-noagent", "-T", "-x", "-a", "-P", str(host.port),
                "-hostkey", self.fingerprints[key], "-l", host.user, "-pw", host.password,
                host.address, command]


# ---------------------------------------------------------------------------------------------
# Cases


def summarize(runs):
    ok = [r for r in runs if r.ok]
    use = ok if ok else runs
    walls = sorted(r.wall for r in use)
    q = statistics.quantiles(walls, n=4, method="inclusive") if len(walls) > 1 else walls * 3
    return {
        "runs": len(runs),
        "ok": len(ok),
        "wall": statistics.median(walls),
        "q1": q[0],
        "q3": q[2],
        "min": walls[0],
        "max": walls[-1],
        "cpu": statistics.median(r.cpu for r in use),
        "rss": max(r.maxrss_kib for r in use) * 1024,
        "rss_median": statistics.median(r.maxrss_kib for r in use) * 1024,
        "pss": max(r.pss_kib for r in use) * 1024,
    }


class Bench:
    def __init__(self, args, work, karsode_binary, testhost_binary):
        self.args = args
        self.work = work
        self.out_dir = os.path.join(work, "out")
        os.makedirs(self.out_dir)
        self.account = BenchAccount(work)
        self.sshd = None
        self.testhost = None
        self.link = None  # case 7: the slow link and the sshd behind it
        self.link_sshd = None
        try:
            self._set_up(args, work, karsode_binary, testhost_binary)
        except BaseException:
            self.stop()
            raise

    def _set_up(self, args, work, karsode_binary, testhost_binary):
        self.sshd = SshdHost(work, self.account)
        try:
            if testhost_binary:
                self.testhost = TestHost(work, testhost_binary)
        except BenchError as error:
            print("note: %s; case 2 is skipped" % error, file=sys.stderr)
        lines = [self.sshd.known_hosts_line]
        if self.testhost:
            lines.append(self.testhost.known_hosts_line)
        k_home, k_known = make_home(work, "karsode", lines)
        s_home, s_known = make_home(work, "ssh", lines)
        # Where a host started later (case 7's) is listed.
        self.known_hosts_files = [k_known, s_known]
        p_home, _ = make_home(work, "plink", [])
        self.karsode = Karsode(karsode_binary, k_home)
        self.clients = [self.karsode, SshpassSsh(s_home, s_known), Plink(p_home, work)]
        if args.compare:
            # Another build of karsode, for example with a proposed change, taking its turn with
            # the others; the targets are judged on the first one only.
            c_home, c_known = make_home(work, "karsode-compare", lines)
            self.known_hosts_files.append(c_known)
            self.clients.insert(1, Karsode(os.path.abspath(args.compare), c_home, COMPARE_NAME))
        self.results = []  # (case key, title, {client: summary}, notes)
        self.failures = []  # one sample line per client and case that had failed runs
        self.link_results = None

    def stop(self):
        try:
            if self.testhost:
                self.testhost.stop()
        finally:
            try:
                if self.sshd:
                    self.sshd.stop()
            finally:
                # The sshd behind the link first: removing the link ends whatever runs there.
                try:
                    if self.link_sshd:
                        self.link_sshd.stop()
                finally:
                    try:
                        if self.link:
                            self.link.stop()
                    finally:
                        self.account.stop()

    def paths(self, client, keep_stdout, tag=""):
        base = os.path.join(self.out_dir, client.name + tag)
        return (base + ".out" if keep_stdout else "/dev/null"), base + ".err"

    def judge(self, run, expect):
        """expect: 'success' (exit 0) or 'fail1' (the command's exit status 1 reported)."""
        if run.client in ("karsode", COMPARE_NAME):
            if expect == "success":
                run.ok = run.status == 0 and run.stdout == SUCCESS_TEXT
            else:
                run.ok = run.status == 4 and run.stdout.startswith(
                    b"Run Command failed with return code 6013")
        else:
            run.ok = run.status == (0 if expect == "success" else 1)
        return run.ok

    def note_failure(self, case, run):
        key = (case, run.client)
        if key in [f[0] for f in self.failures]:
            return
        text = (run.stdout or run.stderr).decode("utf-8", "replace").strip().splitlines()
        self.failures.append((key, "status %d: %s" % (run.status, text[-1][:200] if text else "")))

    def interleaved(self, case, title, host, command, count, expect, clients, keep_stdout):
        # One untimed run each first, so that caches are warm for everybody.
        for client in clients:
            out, err = self.paths(client, True)
            run = run_one(client.name, client.argv(host, command), client.env, out, err)
            if not self.judge(run, expect):
                self.note_failure(case, run)
        runs = {c.name: [] for c in clients}
        for _ in range(count):
            for client in clients:
                # The server finishes the previous client's session for a while after that client
                # has gone (sshd's next password check then runs at half speed here); without a
                # pause, whichever client follows another in the rotation would pay for it.
                time.sleep(self.args.settle)
                keep = keep_stdout or isinstance(client, Karsode)
                out, err = self.paths(client, keep)
                run = run_one(client.name, client.argv(host, command), client.env, out, err)
                if not self.judge(run, expect):
                    self.note_failure(case, run)
                runs[client.name].append(run)
        summary = {name: summarize(r) for name, r in runs.items()}
        self.results.append((case, title, summary))
        print_case_table(case, title, summary)
        return summary

    def case_burst(self, count, rounds, clients):
        burst = {c.name: [] for c in clients}
        for _ in range(rounds):
            for client in clients:
                jobs = []
                for i in range(count):
                    out, err = self.paths(client, True, ".%d" % i)
                    jobs.append((client.name, client.argv(self.sshd, TRUE_COMMAND), client.env,
                                 out, err))
                totals = []
                runs, wall = run_many(jobs, totals=totals)
                ok = 0
                for run in runs:
                    if self.judge(run, "success"):
                        ok += 1
                    else:
                        self.note_failure("5", run)
                burst[client.name].append((ok, wall, max(r.maxrss_kib for r in runs) * 1024,
                                           sum(r.cpu for r in runs),
                                           max(r.pss_kib for r in runs) * 1024,
                                           totals[0] * 1024))
                time.sleep(1.0)  # let sshd's children finish before the next client's burst
        self.burst = burst
        print_burst_table(count, burst)
        return burst

    def case_link(self, count, delays):
        """`true` against an sshd behind a link of each one-way delay in turn; the extra wall time
        over no delay, divided by the extra round trip, is how many round trips a run waits for."""
        try:
            self.link = SlowLink()
        except LinkUnavailable as error:
            print("note: %s; case 7 is skipped" % error, file=sys.stderr)
            return None
        self.link_sshd = SshdHost(self.work, self.account, "sshd-link", self.link.in_host,
                                  self.link.host_address)
        for path in self.known_hosts_files:
            with open(path, "a") as f:
                f.write(self.link_sshd.known_hosts_line + "\n")
        clients = [OverLink(c, self.link) for c in self.clients]
        round_trips, summaries = {}, {}
        for one_way in [0] + list(delays):
            self.link.set_delay(one_way)
            round_trips[one_way] = self.link.round_trip(self.link_sshd.port)
            for client in clients:  # one untimed run each
                out, err = self.paths(client, True)
                run_one(client.name, client.argv(self.link_sshd, TRUE_COMMAND), client.env, out,
                        err)
            runs = {c.name: [] for c in clients}
            for _ in range(count):
                for client in clients:
                    time.sleep(self.args.settle)
                    out, err = self.paths(client, True)
                    run = run_one(client.name, client.argv(self.link_sshd, TRUE_COMMAND),
                                  client.env, out, err)
                    if not self.judge(run, "success"):
                        self.note_failure("7", run)
                    runs[client.name].append(run)
            summaries[one_way] = {name: summarize(r) for name, r in runs.items()}
        self.link_results = (round_trips, summaries)
        print("\n### Case 7: round trips per run over a slow link\n")
        print("\n".join(link_rows(self.link_results)))
        sys.stdout.flush()
        return self.link_results

    def case_usage(self, count):
        karsodes = [c for c in self.clients if isinstance(c, Karsode)]
        runs = {c.name: [] for c in karsodes}
        for i in range(count + 1):
            for client in karsodes:
                out, err = self.paths(client, True)
                run = run_one(client.name, [client.binary], client.env, out, err)
                run.ok = run.status == 4 and b"All parameters are required!" in run.stdout
                if not run.ok:
                    self.note_failure("6", run)
                if i > 0:  # the first is a warm-up
                    runs[client.name].append(run)
        summary = {name: summarize(r) for name, r in runs.items()}
        self.results.append(("6", "usage path, no arguments (process start to exit)", summary))
        print_case_table("6", "usage path", summary)
        return summary

    def case_window(self, count):
        """Case 9: how long the password stands in /proc/PID/cmdline after the exec, for each
        karsode and for the yardstick, taking turns run by run."""
        reader, yardstick = build_window_tools(self.work)
        # A system on which nothing listens: the runs are ended as soon as the password is gone
        # from the command line, before or while they connect.
        programs = [(c.name, [c.binary, TRUE_COMMAND, "127.0.0.1:9", "karsbench", "@PASSWORD@"],
                     c.env) for c in self.clients if isinstance(c, Karsode)]
        programs.append((YARDSTICK_NAME, [yardstick, TRUE_COMMAND, "127.0.0.1:9", "karsbench",
                                          "@PASSWORD@"], base_env(self.work)))
        windows = {name: [] for name, _, _ in programs}
        failures = {name: 0 for name, _, _ in programs}
        for i in range(count + 1):
            for name, argv, env in programs:
                done = subprocess.run([reader, *argv], env=env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=RUN_TIMEOUT_S)
                fields = done.stdout.split()
                if done.returncode != 0 or len(fields) != 2:
                    failures[name] += 1
                    key = ("9", name)
                    if key not in [f[0] for f in self.failures]:
                        self.failures.append((key, "status %d: %s" % (
                            done.returncode, done.stderr.decode("utf-8", "replace").strip()[:200])))
                    continue
                if i > 0:  # the first is a warm-up
                    windows[name].append(int(fields[0]))
        summary = {}
        for name, values in windows.items():
            # -1: no read showed the password at all, it was gone within one read's time.
            unseen = sum(1 for v in values if v < 0)
            ns = sorted(max(v, 0) for v in values)
            if not ns:
                summary[name] = {"runs": count, "ok": 0}
                continue
            q = statistics.quantiles(ns, n=4) if len(ns) > 1 else [ns[0]] * 3
            summary[name] = {"runs": count, "ok": len(ns), "unseen": unseen,
                             "median": statistics.median(ns), "q1": q[0], "q3": q[2],
                             "min": ns[0], "max": ns[-1]}
        self.window = summary
        print("\n" + "\n".join(window_lines(summary)))
        sys.stdout.flush()
        return summary


# ---------------------------------------------------------------------------------------------
# Case 8: instructions of one run against the test host, counted by callgrind. Unlike wall time
# they hardly change with the machine's load, so they show what a change to the start costs.

INSTRUCTIONS_TARGET = 17_000_000

# What the objects are, for the breakdown.
OBJECT_NOTES = {
    "ld-linux-x86-64.so.2": "the loader: relocation and symbol lookup",
    "libcrypto.so.3": "OpenSSL: its set-up and the key exchange",
}


def _callgrind_name(names, text):
    """Resolves callgrind's name compression: "(7) name" defines number 7, "(7)" refers to it."""
    match = re.match(r"^\((\d+)\)(?:\s+(.*))?$", text)
    if not match:
        return text
    if match.group(2):
        names[match.group(1)] = match.group(2)
    return names.get(match.group(1), "?")


def callgrind_by_object(path):
    """The run's total and its instructions by the object they ran in (self cost, so the parts
    add up to the total), from a callgrind output file."""
    names = {}
    by_object = {}
    current = "?"
    total = None
    skip_call_cost = False
    with open(path) as f:
        for line in f:
            if skip_call_cost:  # the line after calls= is the call's inclusive cost
                skip_call_cost = False
                continue
            if line.startswith("ob="):
                current = os.path.basename(_callgrind_name(names, line[3:].strip()))
            elif line.startswith("cob="):
                _callgrind_name(names, line[4:].strip())
            elif line.startswith("calls="):
                skip_call_cost = True
            elif line.startswith(("summary:", "totals:")):
                total = int(line.split()[1])
            elif line[:1].isdigit() or line[:1] in "+-*":
                fields = line.split()
                if len(fields) >= 2:
                    by_object[current] = by_object.get(current, 0) + int(fields[-1])
    if total is None:
        total = sum(by_object.values())
    return total, by_object


def elf_linking(binary):
    """How the executable is linked, from its dynamic section: PIE or not, bind-now or lazy."""
    try:
        out = subprocess.run(["readelf", "-d", binary], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout
    except OSError:
        return "?"
    pie = "PIE" if re.search(r"FLAGS_1\).*\bPIE\b", out) else "not PIE"
    now = "bind-now" if re.search(r"\(FLAGS\).*\bBIND_NOW\b|FLAGS_1\).*\bNOW\b", out) else "lazy"
    return "%s, %s" % (pie, now)


def _note_instruction_failure(bench, client, text):
    """The first failed run of a client, as Bench.note_failure keeps it for the other cases."""
    key = ("8", client.name)
    if key not in [f[0] for f in bench.failures]:
        bench.failures.append((key, text))


def count_instructions(bench, count):
    """Runs each karsode `count` times under callgrind against the test host; keeps the median
    run of each."""
    valgrind = shutil.which("valgrind")
    if not valgrind:
        print("note: valgrind is not installed; case 8 is skipped", file=sys.stderr)
        return None
    results = {}
    for client in [c for c in bench.clients if isinstance(c, Karsode)]:
        runs = []
        for i in range(count):
            out_file = os.path.join(bench.out_dir, "%s.%d.callgrind" % (client.name, i))
            argv = [valgrind, "--tool=callgrind", "--callgrind-out-file=" + out_file,
                    *client.argv(bench.testhost, TRUE_COMMAND)]
            try:
                done = subprocess.run(argv, env=client.env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=RUN_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                _note_instruction_failure(bench, client, "did not end under callgrind")
                continue
            if done.returncode != 0 or done.stdout != SUCCESS_TEXT or not os.path.exists(out_file):
                text = done.stdout.decode("utf-8", "replace").strip().splitlines()
                _note_instruction_failure(bench, client, "status %d: %s" % (
                    done.returncode, text[-1][:200] if text else ""))
                continue
            runs.append(callgrind_by_object(out_file))
        if runs:
            runs.sort(key=lambda run: run[0])
            results[client.name] = {"runs": count, "ok": len(runs), "median": runs[len(runs) // 2],
                                    "min": runs[0][0], "max": runs[-1][0],
                                    "linking": elf_linking(client.binary)}
    bench.instructions = results
    print("\n" + "\n".join(instruction_lines(results)))
    sys.stdout.flush()
    return results


def millions(n):
    return "%.2f M" % (n / 1e6)


def instruction_lines(results, heading="###"):
    lines = [heading + " Case 8: instructions of one `true` run against karsode-testhost "
             "(callgrind)", "", "| client | linked | ok | instructions, median run | min–max |",
             "|---|---|---|---|---|"]
    for name, r in results.items():
        lines.append("| %s | %s | %d/%d | %s | %.2f–%.2f M |" % (
            name, r["linking"], r["ok"], r["runs"], millions(r["median"][0]), r["min"] / 1e6,
            r["max"] / 1e6))
    k = results.get("karsode")
    if k:
        total, by_object = k["median"]
        lines += ["", "Where karsode's median run spends them (instructions executed in each "
                  "object's own code):", "", "| object | instructions | share |", "|---|---|---|"]
        for name, n in sorted(by_object.items(), key=lambda kv: -kv[1]):
            if n < total * 0.005:
                continue
            note = OBJECT_NOTES.get(name)
            lines.append("| %s%s | %s | %.0f%% |" % (name, " (%s)" % note if note else "",
                                                    millions(n), 100.0 * n / total))
    return lines


def instruction_targets(results):
    k = (results or {}).get("karsode")
    if not k:
        return [("Case 8: instructions ≤ 17 M", False, "not run (no test host or no valgrind)")]
    median = k["median"][0]
    met = k["ok"] == k["runs"] and median <= INSTRUCTIONS_TARGET
    return [("Case 8: instructions ≤ 17 M", met, "%s (%s)" % (millions(median), k["linking"]))]


# ---------------------------------------------------------------------------------------------
# Case 9: the password's window in the process list

YARDSTICK_NAME = "C library only, hides first thing"
WINDOW_TARGET = 1.3


def window_lines(summary, heading="###"):
    lines = [heading + " Case 9: how long the password stands in /proc/PID/cmdline after the "
             "exec", "", "| program | ok | window median µs | IQR µs | min–max µs | not seen at "
             "all | this/yardstick |", "|---|---|---|---|---|---|---|"]
    base = summary.get(YARDSTICK_NAME, {}).get("median")
    for name, w in summary.items():
        if not w["ok"]:
            lines.append("| %s | 0/%d | | | | | |" % (name, w["runs"]))
            continue
        lines.append("| %s | %d/%d | %.0f | %.0f–%.0f | %.0f–%.0f | %d | %s |" % (
            name, w["ok"], w["runs"], w["median"] / 1e3, w["q1"] / 1e3, w["q3"] / 1e3,
            w["min"] / 1e3, w["max"] / 1e3, w["unseen"],
            ratio(w["median"], base) if base and name != YARDSTICK_NAME else ""))
    return lines


def window_targets(summary):
    text = "Case 9: password window ≤ %.1f × the C-library yardstick's" % WINDOW_TARGET
    k = (summary or {}).get("karsode")
    base = (summary or {}).get(YARDSTICK_NAME)
    if not k or not base or not k["ok"] or not base["ok"]:
        return [(text, False, "not run")]
    r = k["median"] / base["median"] if base["median"] else float("inf")
    return [(text, k["ok"] == k["runs"] and r <= WINDOW_TARGET,
             "%.2f (karsode %.0f µs, yardstick %.0f µs)" % (r, k["median"] / 1e3,
                                                             base["median"] / 1e3))]


# ---------------------------------------------------------------------------------------------
# Tables, targets and the chart


def ms(seconds):
    return "%.1f" % (seconds * 1000) if seconds < 10 else "%.0f" % (seconds * 1000)


def mib(size):
    return "%.1f" % (size / MIB)


def ratio(a, b):
    return "%.2f" % (a / b) if b else "–"


def case_rows(summary):
    rows = []
    k = summary.get("karsode")
    for name, s in summary.items():
        if name == "karsode" or not k:
            rw = rc = rr = rp = ""
        else:
            rw, rc, rr = ratio(k["wall"], s["wall"]), ratio(k["cpu"], s["cpu"]), ratio(
                k["rss"], s["rss"])
            rp = ratio(k["pss"], s["pss"])
        rows.append("| %s | %d/%d | %s | %s–%s | %s–%s | %s | %s | %s | %s | %s | %s | %s |" % (
            name, s["ok"], s["runs"], ms(s["wall"]), ms(s["q1"]), ms(s["q3"]), ms(s["min"]),
            ms(s["max"]), ms(s["cpu"]), mib(s["rss"]), mib(s["pss"]), rw, rc, rr, rp))
    return rows


TABLE_HEAD = [
    "| client | ok | wall median ms | wall IQR ms | wall min–max ms | CPU median ms | peak RSS MiB "
    "| peak PSS MiB | karsode/this wall | karsode/this CPU | karsode/this RSS | karsode/this PSS |",
    "|---|---|---|---|---|---|---|---|---|---|---|---|",
]


def print_case_table(case, title, summary):
    print("\n### Case %s: %s\n" % (case, title))
    print("\n".join(TABLE_HEAD + case_rows(summary)))
    sys.stdout.flush()


def burst_rows(count, burst):
    rows = ["| client | round | succeeded | wall for all ms | CPU, all runs ms "
            "| largest peak RSS MiB | largest peak PSS MiB | PSS of all at once, peak MiB |",
            "|---|---|---|---|---|---|---|---|"]
    for name, rounds in burst.items():
        for i, (ok, wall, rss, cpu, pss, pss_total) in enumerate(rounds, 1):
            rows.append("| %s | %d | %d/%d | %s | %s | %s | %s | %s |" % (
                name, i, ok, count, ms(wall), ms(cpu), mib(rss), mib(pss), mib(pss_total)))
    return rows


def link_per_run(link_results):
    """{client: {one-way delay: round trips per run}} from case 7's medians."""
    round_trips, summaries = link_results
    base = summaries[0]
    per_run = {}
    for one_way, summary in summaries.items():
        if one_way == 0:
            continue
        extra = round_trips[one_way] - round_trips[0]
        for name, s in summary.items():
            if name in base and extra > 0:
                per_run.setdefault(name, {})[one_way] = (s["wall"] - base[name]["wall"]) / extra
    return per_run


def link_rows(link_results):
    round_trips, summaries = link_results
    delays = [d for d in summaries if d != 0]
    per_run = link_per_run(link_results)
    rows = ["Round trip measured as the median TCP connect time from the client's side: " +
            ", ".join("%s ms with %s ms each way" % (ms(round_trips[d]), d) for d in summaries) +
            ".", ""]
    head = "| client | ok | wall median ms, no delay |"
    rule = "|---|---|---|"
    for d in delays:
        head += " wall median ms, %s ms round trip | round trips per run, %s ms |" % (2 * d, 2 * d)
        rule += "---|---|"
    rows += [head, rule]
    for name in summaries[0]:
        ok = sum(summaries[d][name]["ok"] for d in summaries)
        runs = sum(summaries[d][name]["runs"] for d in summaries)
        row = "| %s | %d/%d | %s |" % (name, ok, runs, ms(summaries[0][name]["wall"]))
        for d in delays:
            rt = per_run.get(name, {}).get(d)
            row += " %s | %s |" % (ms(summaries[d][name]["wall"]),
                                    "%.1f" % rt if rt is not None else "–")
        rows.append(row)
    return rows


def print_burst_table(count, burst):
    print("\n### Case 5: %d runs started at once against one sshd\n" % count)
    print("\n".join(burst_rows(count, burst)))
    sys.stdout.flush()


def evaluate_targets(results, burst, burst_count, link_results=None):
    by_case = {case: summary for case, _, summary in results}
    targets = []

    def add(text, met, detail):
        targets.append((text, met, detail))

    c1 = by_case.get("1")
    if c1 and "karsode" in c1:
        k = c1["karsode"]
        others = [c1[n] for n in ("sshpass+ssh", "plink") if n in c1 and c1[n]["ok"]]
        all_ok = k["ok"] == k["runs"]
        if others:
            fastest = min(o["wall"] for o in others)
            cheapest = min(o["cpu"] for o in others)
            r = k["wall"] / fastest
            add("Case 1: wall ≤ 0.65 of the faster other client", all_ok and r <= 0.65,
                "%.2f (karsode %s ms, faster other %s ms)" % (r, ms(k["wall"]), ms(fastest)))
            r = k["cpu"] / cheapest
            add("Case 1: CPU ≤ 0.25 of the cheaper other client", all_ok and r <= 0.25,
                "%.2f (karsode %s ms, cheaper other %s ms)" % (r, ms(k["cpu"]), ms(cheapest)))
        add("Case 1: peak memory ≤ 10 MiB", all_ok and k["rss"] <= 10 * MIB,
            "%s MiB" % mib(k["rss"]))
    c2 = by_case.get("2")
    if c2 and "karsode" in c2:
        k = c2["karsode"]
        add("Case 2: median wall < 15 ms", k["ok"] == k["runs"] and k["wall"] < 0.015,
            "%s ms" % ms(k["wall"]))
    else:
        add("Case 2: median wall < 15 ms", False, "not run (no test host)")
    c3 = by_case.get("3")
    if c3 and "karsode" in c3:
        k = c3["karsode"]
        all_ok = k["ok"] == k["runs"]
        s = c3.get("sshpass+ssh")
        if s and s["ok"]:
            r = k["wall"] / s["wall"]
            add("Case 3: wall ≤ 1.0 of sshpass+ssh", all_ok and r <= 1.0,
                "%.2f (karsode %s ms, sshpass+ssh %s ms)" % (r, ms(k["wall"]), ms(s["wall"])))
        add("Case 3: peak memory ≤ 16 MiB", all_ok and k["rss"] <= 16 * MIB, "%s MiB" % mib(k["rss"]))
    c4 = by_case.get("4")
    if c4 and "karsode" in c4:
        k = c4["karsode"]
        add("Case 4: peak memory ≤ 16 MiB", k["ok"] == k["runs"] and k["rss"] <= 16 * MIB,
            "%s MiB" % mib(k["rss"]))
    if burst and "karsode" in burst:
        rounds = burst["karsode"]
        add("Case 5: all %d succeed" % burst_count, all(r[0] == burst_count for r in rounds),
            ", ".join("%d/%d" % (r[0], burst_count) for r in rounds) + " per round")
    if link_results:
        # Judged at the longest delay, where a round trip stands out most from the noise.
        _, summaries = link_results
        longest = max(summaries)
        per_run = {n: v[longest] for n, v in link_per_run(link_results).items() if longest in v}
        k = per_run.get("karsode")
        others = {n: v for n, v in per_run.items() if n in ("sshpass+ssh", "plink")}
        all_ok = all(summaries[d]["karsode"]["ok"] == summaries[d]["karsode"]["runs"]
                     for d in summaries)
        if k is not None and others:
            add("Case 7: fewest round trips per run (%d ms round trip)" % (2 * longest),
                all_ok and all(k < v for v in others.values()),
                ", ".join("%s %.1f" % (n, v) for n, v in per_run.items()))
    return targets


# Why a target can be missed, from the profiles described in bench/README.md.
MISSED_NOTES = {
    "Case 1: wall": "Case 1 wall: a karsode run that waits for sshd's answer to the channel open "
                    "while that answer sits behind Nagle's algorithm takes about 40 ms longer "
                    "than one that does not; a wide IQR shows both kinds of run (see \"Where the "
                    "time goes\" in bench/README.md).",
    "Case 2": "Case 2: most of karsode's own floor is loading libssh and OpenSSL and setting up "
              "OpenSSL's random numbers; it grows with the machine's load.",
}


def missed_target_notes(targets):
    notes = []
    for text, met, _ in targets:
        for prefix, note in MISSED_NOTES.items():
            if not met and text.startswith(prefix) and "- " + note not in notes:
                notes.append("- " + note)
    return notes


def target_lines(targets):
    lines = ["| target | met | measured |", "|---|---|---|"]
    for text, met, detail in targets:
        lines.append("| %s | %s | %s |" % (text, "yes" if met else "**no**", detail))
    return lines


COLOURS = {"karsode": "#2b6cb0", COMPARE_NAME: "#63b3ed", "sshpass+ssh": "#c05621",
           "plink": "#718096"}


def svg_chart(results):
    """Grouped bars: wall and CPU median per client, for cases 1 and 3, each on its own scale."""
    panels = []
    by_case = {case: (title, summary) for case, title, summary in results}
    for case, label in (("1", "Case 1: true"), ("3", "Case 3: 100 MB of stdout")):
        if case in by_case:
            for metric, name in (("wall", "wall median"), ("cpu", "CPU median")):
                panels.append(("%s, %s (ms)" % (label, name), by_case[case][1], metric))
    bar_h, gap = 26, 8
    width, top = 760, 40
    panel_h = 26 + max((len(p[1]) for p in panels), default=0) * (bar_h + gap) + 18
    height = top + len(panels) * panel_h + 10
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="12">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="10" y="22" font-size="15" font-weight="bold">karsode, sshpass+ssh and plink '
           'against OpenSSH sshd on loopback (lower is better)</text>']
    y = top
    for title, summary, metric in panels:
        out.append('<text x="10" y="%d" font-weight="bold">%s</text>' % (y + 14, title))
        names = list(summary)
        peak = max(summary[n][metric] for n in names) or 1
        for i, n in enumerate(names):
            value = summary[n][metric]
            w = int(500 * value / peak)
            by = y + 26 + i * (bar_h + gap)
            out.append('<text x="10" y="%d">%s</text>' % (by + 17, n))
            out.append('<rect x="110" y="%d" width="%d" height="%d" fill="%s"/>' %
                       (by, max(w, 1), bar_h, COLOURS.get(n, "#444")))
            out.append('<text x="%d" y="%d">%s ms</text>' % (116 + w, by + 17, ms(value)))
        y += panel_h
    out.append("</svg>")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------------------------


def tool_versions(karsode_binary):
    def first_line(argv):
        try:
            r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            return r.stdout.strip().splitlines()[0]
        except (OSError, IndexError):
            return "?"

    commit = first_line(["git", "-C", REPO, "log", "-1", "--format=%h %s"])
    dirty = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--", "app", "connection",
                            "report", "hostclient", "CMakeLists.txt"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    if dirty.strip():
        commit += " (built with uncommitted changes to the program's sources)"
    return [
        "karsode: commit %s" % commit,
        "OpenSSH: %s" % first_line(["ssh", "-V"]),
        "%s" % first_line(["plink", "-V"]),
        "sshpass: %s" % first_line(["sshpass", "-V"]),
    ]


def cpu_counters():
    """The machine's CPU time counters: (total, idle + iowait, stolen by the hypervisor)."""
    try:
        with open("/proc/stat") as f:
            fields = [int(x) for x in f.readline().split()[1:]]
    except (OSError, ValueError):
        return None
    fields += [0] * (8 - len(fields))
    return sum(fields[:8]), fields[3] + fields[4], fields[7]


def machine_share(start, end):
    """How busy the machine was between two cpu_counters(), as text."""
    if not start or not end or end[0] <= start[0]:
        return "unknown"
    total = end[0] - start[0]
    busy = 100.0 * (total - (end[1] - start[1])) / total
    stolen = 100.0 * (end[2] - start[2]) / total
    return "%.0f%% of all cores busy (this benchmark included), %.1f%% stolen by the hypervisor" % (
        busy, stolen)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "?"


def write_results(path, bench, targets, started, elapsed, args):
    lines = [
        "# Benchmark results",
        "",
        "Written by `bench/run` (see bench/README.md for what each case does and how it is measured).",
        "",
        "- Date: %s" % started.strftime("%Y-%m-%d %H:%M UTC"),
        "- Machine: %d cores, %s, %s %s" % (os.cpu_count(), cpu_model(), platform.system(),
                                          platform.release()),
    ]
    lines += ["- Load average (1, 5, 15 min) when the run began: %s; when it ended: %s. During "
              "the run: %s. Other work on the machine slows every client, though not by the "
              "same share" % (args.load, ", ".join("%.2f" % x for x in os.getloadavg()),
                              machine_share(args.counters, cpu_counters()))]
    lines += ["- " + v for v in tool_versions(bench.karsode.binary)]
    lines += [
        "- Runs: %d per client for cases 1, 2 and 6, %d for cases 3 and 4, %d rounds of %d for "
        "case 5, %d per client and delay for case 7, %d per program for case 9; whole benchmark "
        "%.0f s" % (args.runs, args.big_runs, args.burst_rounds, args.burst, args.link_runs,
                    args.window_runs, elapsed),
        "",
        "Wall: from the fork of the client to its reap. CPU: user + system of the client and the children it reaped "
        "(sshpass and its ssh together). Peak RSS: the largest ru_maxrss over the runs; for "
        "sshpass+ssh it is that of the larger process of the pair (ssh), not the sum. Peak PSS: "
        "the largest proportional set size over the runs, each page shared with other processes "
        "counted by its share, sampled every %g ms from /proc/PID/smaps_rollup and summed over "
        "the client's processes (for sshpass+ssh, both); a lower bound of the true peak. Ratios "
        "are karsode's figure divided by the row's client's, from the same interleaved run." % (
            PSS_INTERVAL_S * 1000),
        "",
        "![cases 1 and 3](results.svg)",
        "",
        "## Targets",
        "",
    ]
    lines += target_lines(targets)
    notes = missed_target_notes(targets)
    if notes:
        lines += [""] + notes
    for case, title, summary in bench.results:
        lines += ["", "## Case %s: %s" % (case, title), ""]
        lines += TABLE_HEAD + case_rows(summary)
        if case == "4":
            lines += ["", "The others write standard error to /dev/null; karsode keeps the last "
                      "1,000 lines as messages and prints them in its report."]
    if getattr(bench, "burst", None):
        lines += ["", "## Case 5: %d runs started at once against one sshd" % args.burst, "",
                  "sshd runs with MaxStartups 200:30:400, so none of the connections is refused "
                  "for being too many. PSS of all at once: the largest sum of the PSS of every "
                  "run's processes at one sample, what the runs took together.", ""]
        lines += burst_rows(args.burst, bench.burst)
    if bench.link_results:
        lines += ["", "## Case 7: `true` against OpenSSH sshd over a slow link: round trips per "
                  "run", "", "Round trips per run: (median wall with the delay − median wall "
                  "without) / (round trip with the delay − round trip without).", ""]
        lines += link_rows(bench.link_results)
    if getattr(bench, "instructions", None):
        lines += [""] + instruction_lines(bench.instructions, "##")
    if getattr(bench, "window", None):
        lines += [""] + window_lines(bench.window, "##")
        lines += ["", "Window: from the first read of the process's /proc/PID/cmdline that shows "
                  "the password to the first that no longer does, the reader and the program on "
                  "two processors of their own; the reads take a few microseconds each. Median "
                  "over %d runs of each, taking turns." % args.window_runs]
    if bench.failures:
        lines += ["", "## Failed runs (first of each client and case)", ""]
        for (case, client), text in bench.failures:
            lines.append("- case %s, %s: %s" % (case, client, text.replace("|", "/")))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--karsode", required=True)
    parser.add_argument("--testhost", default="")
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--big-runs", type=int, default=5)
    parser.add_argument("--burst", type=int, default=100)
    parser.add_argument("--burst-rounds", type=int, default=2)
    parser.add_argument("--results", default=os.path.join(REPO, "bench", "results.md"))
    parser.add_argument("--link-runs", type=int, default=8)
    parser.add_argument("--cases", default="1,2,3,4,5,6,7,8,9")
    parser.add_argument("--window-runs", type=int, default=300,
                        help="runs of each program for case 9")
    parser.add_argument("--instruction-runs", type=int, default=3,
                        help="runs under callgrind for case 8")
    parser.add_argument("--settle", type=float, default=0.25,
                        help="seconds of pause before each timed run of cases 1 to 4")
    parser.add_argument("--pss-interval", type=float, default=2.0,
                        help="milliseconds between samples of the clients' PSS")
    parser.add_argument("--compare", default="",
                        help="another karsode binary to run in turn with the others")
    args = parser.parse_args()
    cases = set(args.cases.split(","))
    global PSS_INTERVAL_S
    PSS_INTERVAL_S = args.pss_interval / 1000

    if os.geteuid() != 0:
        raise BenchError("run it as root: the benchmark makes a throwaway account for sshd")
    started = datetime.datetime.now(datetime.timezone.utc)
    args.load = ", ".join("%.2f" % x for x in os.getloadavg())
    args.counters = cpu_counters()
    t0 = time.monotonic()
    work = tempfile.mkdtemp(prefix="karsode-bench-")
    # Readable by others: the benchmark account's home lives below it.
    os.chmod(work, 0o755)
    bench = None
    try:
        build_measure(work)
        bench = Bench(args, work, os.path.abspath(args.karsode),
                      os.path.abspath(args.testhost) if args.testhost else "")
        print("# karsode benchmark, %s, %d cores, load average %s" % (
            started.strftime("%Y-%m-%d %H:%M UTC"), os.cpu_count(), args.load))
        sshd = bench.sshd
        if "1" in cases:
            bench.interleaved("1", "`true` against OpenSSH sshd", sshd, TRUE_COMMAND, args.runs,
                              "success", bench.clients, False)
        if "2" in cases and bench.testhost:
            bench.interleaved("2", "`true` against karsode-testhost (the client's own floor)",
                              bench.testhost, TRUE_COMMAND, args.runs, "success", bench.clients,
                              False)
        if "3" in cases:
            bench.interleaved("3", "100 MB of standard output, exit 0", sshd, STDOUT_COMMAND,
                              args.big_runs, "success", bench.clients, False)
        if "4" in cases:
            bench.interleaved("4", "100 MB of error output, then exit 1", sshd, STDERR_COMMAND,
                              args.big_runs, "fail1", bench.clients, False)
        if "5" in cases:
            bench.case_burst(args.burst, args.burst_rounds,
                             [c for c in bench.clients if c.name != "plink"])
        if "6" in cases:
            bench.case_usage(args.runs)
        if "7" in cases:
            # 25 and 100 ms each way: round trips of 50 and 200 ms.
            bench.case_link(args.link_runs, [25, 100])
        if "8" in cases and bench.testhost:
            count_instructions(bench, args.instruction_runs)
        if "9" in cases:
            bench.case_window(args.window_runs)
        targets = evaluate_targets(bench.results, getattr(bench, "burst", None), args.burst,
                                   bench.link_results)
        if "8" in cases:
            targets += instruction_targets(getattr(bench, "instructions", None))
        if "9" in cases:
            targets += window_targets(getattr(bench, "window", None))
        print("\n### Targets\n")
        print("\n".join(target_lines(targets)))
        met = sum(1 for _, m, _ in targets if m)
        print("\n%d of %d targets met." % (met, len(targets)))
        for note in missed_target_notes(targets):
            print(note)
        for (case, client), text in bench.failures:
            print("failed run: case %s, %s: %s" % (case, client, text))
        elapsed = time.monotonic() - t0
        write_results(args.results, bench, targets, started, elapsed, args)
        svg_path = os.path.join(os.path.dirname(args.results), "results.svg")
        with open(svg_path, "w") as f:
            f.write(svg_chart(bench.results))
        print("\nWritten: %s and %s (%.0f s)" % (args.results, svg_path, elapsed))
    finally:
        if bench:
            bench.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as error:
        print("bench: %s" % error, file=sys.stderr)
        sys.exit(2)
