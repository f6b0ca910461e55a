#!/usr/bin/env python3
"""karsode.exe under Wine, against the recording stand-ins for the vendor's client libraries.

Run by CTest, one case a test: `wine_tests.py CASE --karsode EXE --libraries DIR --without-416 DLL
--prefix-file FILE`. The `setup` case creates a Wine prefix in a temporary folder and starts its
wineserver; every other Wine case uses that prefix; `cleanup` stops the server and removes the
folder. Each run of karsode gets a folder of its own for its log, script and working directory, so
the cases can run in parallel.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

RUN_TIMEOUT_SECONDS = 60

SECURITY_ERROR = "A security error has occurred."
CONFIGURATION_FAILURE = (
    b"Connection attempt failed failed with return code 4001: "
    b"A configuration error has occurred.\r\n")

# The ten calls of a successful run, as the stand-ins log them (handles 11, 22 and 33).
def successful_calls(command="cmd", system="sys", user="user", password="pw"):
    return [
        "MakeErrorList\t&",
        f"MakeSystem\t{system}\t&",
        f"SetSystemUser\t22\t{user}",
        f"SetSystemPassword\t22\t{password}",
        "SetSystemPromptMode\t22\t2",
        "StartRemoteCommand\t22\t&",
        f"RunRemoteCommand\t33\t{command}\t11",
        "DropErrorList\t11",
        "StopRemoteCommand\t33",
        "DropSystem\t22",
    ]


SET_UP_CALLS = successful_calls()[:6]
LIBRARIES = ["zqlco.dll", "zqlrc.dll", "zqlsv.dll"]
ALL_FREED = sorted(f"unload {name} freed" for name in LIBRARIES)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(actual, expected, why):
    if actual != expected:
        raise Failure(f"{why}:\n  expected {expected!r}\n  actual   {actual!r}")


def windows_path(path):
    """The path as Wine's Z: drive, which maps the whole Unix tree, shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def usage_text():
    """The usage text that the POSIX process test expects too, with line ends as on Windows."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "usage.txt")
    with open(source, "rb") as f:
        usage = f.read()
    return usage.replace(b"\n", b"\r\n")


class Context:
    def __init__(self, options):
        self.karsode = os.path.abspath(options.karsode)
        self.libraries = os.path.abspath(options.libraries)
        self.without_416 = os.path.abspath(options.without_416)
        self.prefix_file = options.prefix_file
        self.scratch = None
        self.prefix = None

    def load_prefix(self):
        with open(self.prefix_file, encoding="utf-8") as f:
            self.scratch = f.read().strip()
        self.prefix = os.path.join(self.scratch, "prefix")
        check(os.path.isdir(self.prefix), f"no Wine prefix at {self.prefix}")

    def environment(self, extra=None):
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "WINEPATH")}
        env.update({
            "HOME": self.scratch,
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            # No Mono or Gecko installer, no desktop menu entries: nothing that needs a display.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        })
        env.update(extra or {})
        return env

    def library_folder(self, parent, name, libraries, variant=None):
        """A folder holding copies of the named stand-ins; `variant` replaces zqlco.dll."""
        folder = os.path.join(parent, name)
        os.makedirs(folder, exist_ok=True)
        for library in libraries:
            source = os.path.join(self.libraries, library)
            if library == "zqlco.dll" and variant is not None:
                source = variant
            shutil.copy(source, os.path.join(folder, library))
        return folder


class Outcome:
    def __init__(self, status, out, err, log_lines):
        self.status = status
        self.out = out
        self.err = err
        self.calls = [line for line in log_lines if not line.startswith("unload ")]
        self.unloads = sorted(line for line in log_lines if line.startswith("unload "))

    def check_report(self, out, status, why):
        check_equal(self.out, out, f"{why}: standard output")
        check_equal(self.status, status, f"{why}: exit status")
        check_equal(self.err, b"", f"{why}: standard error")


def run_karsode(ctx, arguments, script="", path=None, working=None, executable=None, setup=None):
    """Runs karsode.exe once in a folder of its own.

    `path` lists the folders that Wine puts first on PATH (default: the stand-ins' build folder).
    `working` is the working directory (default: an empty folder). `setup(folder)` may prepare
    folders before the run and answer a dict of overrides for path, working and executable.
    """
    folder = tempfile.mkdtemp(prefix="run-", dir=ctx.scratch)
    try:
        if setup is not None:
            overrides = setup(folder) or {}
            path = overrides.get("path", path)
            working = overrides.get("working", working)
            executable = overrides.get("executable", executable)
        if path is None:
            path = [ctx.libraries]
        if working is None:
            working = os.path.join(folder, "working")
            os.makedirs(working)
        log = os.path.join(folder, "calls.log")
        script_file = os.path.join(folder, "script")
        with open(script_file, "w", encoding="utf-8") as f:
            f.write(script)
        env = ctx.environment({
            "KARSODE_TEST_LOG": windows_path(log),
            "KARSODE_TEST_SCRIPT": windows_path(script_file),
            "WINEPATH": ";".join(p if p == "." else windows_path(p) for p in path),
        })
        result = subprocess.run(["wine", executable or ctx.karsode] + arguments, cwd=working,
                                env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=RUN_TIMEOUT_SECONDS)
        lines = []
        if os.path.exists(log):
            with open(log, encoding="utf-8") as f:
                lines = f.read().splitlines()
        return Outcome(result.returncode, result.stdout, result.stderr, lines)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---- the cases -------------------------------------------------------------------------------


def case_success(ctx):
    outcome = run_karsode(ctx, ["echo hi", "sys", "user", "pw"])
    outcome.check_report(b"Command ran successfully", 0, "a successful run")
    check_equal(outcome.calls, successful_calls(command="echo hi"), "the ten calls in order")
    check_equal(outcome.unloads, ALL_FREED, "the libraries are released before the process ends")


def case_setup_failures(ctx):
    releases_with_system = ["DropErrorList\t11", "DropSystem\t22"]
    rows = [
        # failing step, its code and text, the releases that follow
        ("MakeErrorList", 8, "Insufficient memory.", []),
        ("MakeSystem", 8014, "The system name is not valid.", ["DropErrorList\t11"]),
        # A negative code comes back with its sign: the 32-bit result is passed on unchanged.
        ("SetSystemUser", -1, "Unknown return code.", releases_with_system),
        ("SetSystemPassword", 4004, SECURITY_ERROR, releases_with_system),
        ("SetSystemPromptMode", 4016, "General API failure.", releases_with_system),
        ("StartRemoteCommand", 4019, "A communications error occurred.", releases_with_system),
    ]
    for step, (operation, code, text, releases) in enumerate(rows):
        outcome = run_karsode(ctx, ["cmd", "sys", "user", "pw"], script=f"code {operation} {code}\n")
        why = f"{operation} failing with {code}"
        outcome.check_report(
            f"Connection attempt failed failed with return code {code}: {text}\r\n".encode(), 4,
            why)
        check_equal(outcome.calls, SET_UP_CALLS[:step + 1] + releases, f"{why}: the calls")
        used = ["zqlsv.dll"] + (["zqlco.dll"] if step >= 1 else []) + (
            ["zqlrc.dll"] if operation == "StartRemoteCommand" else [])
        check_equal(outcome.unloads, sorted(f"unload {name} freed" for name in used),
                    f"{why}: the libraries used are released")


def case_run_failures(ctx):
    rows = [
        ("messages come out from the highest number down, each line ending in CR LF",
         "code RunRemoteCommand 6013\nmessage Command exited with status 2.\nmessage no such file\n",
         b"Run Command failed with return code 6013\r\nno such file\r\n"
         b"Command exited with status 2.\r\n",
         ["CountErrorList\t11\t&", "ReadErrorListText\t11\t2\t&\t256\t&",
          "ReadErrorListText\t11\t1\t&\t256\t&"]),
        ("no messages: the return-code line",
         "code RunRemoteCommand 6013\n",
         b"Run Command failed with return code 6013: Command failed.\r\n",
         ["CountErrorList\t11\t&"]),
    ]
    for why, script, out, reads in rows:
        outcome = run_karsode(ctx, ["false", "sys", "user", "pw"], script=script)
        outcome.check_report(out, 4, why)
        calls = successful_calls(command="false")
        check_equal(outcome.calls, calls[:7] + reads + calls[7:], f"{why}: the calls")


def case_usage(ctx):
    usage = usage_text()
    for arguments in ([], ["a", "b", "c"], ["a", "b", "c", "d", "e"]):
        outcome = run_karsode(ctx, arguments)
        why = f"{len(arguments)} arguments"
        outcome.check_report(usage, 4, why)
        check_equal(outcome.calls, [], f"{why}: no client operation")
        check_equal(outcome.unloads, [], f"{why}: no library loaded")


def case_arguments(ctx):
    def working_with_files(folder):
        working = os.path.join(folder, "working")
        os.makedirs(working)
        for name in ("one.txt", "two.txt", "pw1"):
            open(os.path.join(working, name), "w").close()
        return {"working": working}

    # Wildcards that would match files in the working directory reach the client as typed.
    arguments = ['ls -l "my dir" *', "a b", "*.txt", "pw?"]
    outcome = run_karsode(ctx, arguments, setup=working_with_files)
    outcome.check_report(b"Command ran successfully", 0, "quoted and wildcard arguments")
    check_equal(outcome.calls, successful_calls(*arguments), "each argument arrives whole")


def case_missing_parts(ctx):
    rows = [
        # why, the libraries on PATH, a replacement zqlco, the calls
        ("no library at all", [], None, []),
        ("no zqlsv", ["zqlco.dll", "zqlrc.dll"], None, []),
        ("no zqlrc", ["zqlco.dll", "zqlsv.dll"], None,
         SET_UP_CALLS[:5] + ["DropErrorList\t11", "DropSystem\t22"]),
        ("zqlco without ordinal 416", LIBRARIES, ctx.without_416,
         SET_UP_CALLS[:4] + ["DropErrorList\t11", "DropSystem\t22"]),
    ]
    for why, libraries, variant, calls in rows:
        def libraries_on_path(folder):
            return {"path": [ctx.library_folder(folder, "path", libraries, variant)]}

        outcome = run_karsode(ctx, ["cmd", "sys", "user", "pw"], setup=libraries_on_path)
        outcome.check_report(CONFIGURATION_FAILURE, 4, why)
        check_equal(outcome.calls, calls, f"{why}: the calls")


def case_library_search(ctx):
    def only_in_working(folder):
        return {"path": [], "working": ctx.library_folder(folder, "working", LIBRARIES)}

    def working_and_dot_on_path(folder):
        return {"path": ["."], "working": ctx.library_folder(folder, "working", LIBRARIES)}

    def on_path(folder):
        os.makedirs(os.path.join(folder, "working"))
        return {"path": [os.path.join(folder, "nothing"), ctx.library_folder(folder, "path", LIBRARIES)],
                "working": os.path.join(folder, "working")}

    def beside_karsode(folder):
        application = ctx.library_folder(folder, "application", LIBRARIES)
        executable = os.path.join(application, "karsode.exe")
        shutil.copy(ctx.karsode, executable)
        os.makedirs(os.path.join(folder, "working"))
        return {"path": [], "working": os.path.join(folder, "working"), "executable": executable}

    def damaged_copy_first(folder):
        damaged = os.path.join(folder, "damaged")
        os.makedirs(damaged)
        with open(os.path.join(damaged, "zqlco.dll"), "wb") as f:
            f.write(b"MZ this is not a library")
        return {"path": [damaged, ctx.library_folder(folder, "path", LIBRARIES)]}

    def only_damaged(folder):
        damaged = ctx.library_folder(folder, "damaged", LIBRARIES)
        with open(os.path.join(damaged, "zqlco.dll"), "wb") as f:
            f.write(b"MZ this is not a library")
        return {"path": [damaged]}

    success = (b"Command ran successfully", 0)
    failure = (CONFIGURATION_FAILURE, 4)
    rows = [
        ("planted in the working directory only: never loaded", only_in_working, failure, 0),
        ("a relative PATH entry does not bring the working directory back",
         working_and_dot_on_path, failure, 0),
        ("in a PATH folder after one without them", on_path, success, 10),
        ("in the application directory", beside_karsode, success, 10),
        ("a damaged copy is passed over for a good one further down", damaged_copy_first, success,
         10),
        ("a damaged library alone: a report, no dialog and no crash", only_damaged, failure, 2),
    ]
    for why, setup, (out, status), call_count in rows:
        outcome = run_karsode(ctx, ["cmd", "sys", "user", "pw"], setup=setup)
        outcome.check_report(out, status, why)
        check_equal(len(outcome.calls), call_count, f"{why}: calls reaching the stand-ins")


def case_password_wipe(ctx):
    rows = [
        # why, the password, the script
        ("a plain password", "s3cret-Word", "cmdline\n"),
        ("a password with blanks, quoted on the command line", "s3cret Word two", "cmdline\n"),
        ("quotes and backslashes in it", 's3cret\\"Wo"rd\\', "cmdline\n"),
        ("refused by the client: wiped all the same", "s3cret-Word",
         "cmdline\ncode SetSystemPassword 4004\n"),
    ]
    for why, password, script in rows:
        outcome = run_karsode(ctx, ["cmd", "sys", "user", password], script=script)
        check(len(outcome.calls) >= 6, f"{why}: too few calls: {outcome.calls}")
        lines = {}
        for call in outcome.calls:
            fields = call.split("\t")
            lines[fields[0]] = (fields[-2], fields[-1])
            check(fields[-2].startswith("A=") and fields[-1].startswith("W="),
                  f"{why}: no command lines in {call!r}")
        # Until the client has the password, both command lines show it: the check can see it.
        for operation in ("MakeErrorList", "MakeSystem", "SetSystemUser", "SetSystemPassword"):
            for line in lines[operation]:
                check("s3cret" in line, f"{why}: {operation} should still see it: {line!r}")
        check(outcome.calls[3].startswith(f"SetSystemPassword\t22\t{password}\t"),
              f"{why}: the client gets the password as given: {outcome.calls[3]!r}")
        for call in outcome.calls[4:]:
            for line in call.split("\t")[-2:]:
                check("s3cret" not in line and "Word" not in line,
                      f"{why}: the password is still in the command line: {call!r}")
                check(" cmd sys user " in line, f"{why}: the other arguments stay: {line!r}")


def case_executable_file(ctx):
    import pefile

    pe = pefile.PE(ctx.karsode)
    fixed = pe.VS_FIXEDFILEINFO[0]
    check_equal((fixed.FileVersionMS, fixed.FileVersionLS), (0x00010000, 0x00000001),
                "file version 1.0.0.1")
    check_equal((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00010000, 0x00000001),
                "product version 1.0.0.1")
    strings = {}
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            for key, value in table.entries.items():
                strings[key.decode()] = value.decode()
    expected = {
        "FileDescription": "karsode",
        "InternalName": "karsode",
        "ProductName": "karsode",
        "OriginalFilename": "karsode.exe",
        "FileVersion": "1.0.0.1",
        "ProductVersion": "1.0.0.1",
    }
    check_equal({key: strings.get(key) for key in expected}, expected, "the version strings")

    # Self-contained: nothing from the toolchain (libstdc++, libgcc, winpthread) is needed beside it.
    imports = sorted(entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT)
    check_equal(imports, ["kernel32.dll", "msvcrt.dll"], "the libraries karsode.exe imports")
    # The vendor libraries are bound at run time, never by the loader at start.
    check(not any(name.startswith("zql") for name in imports), "no load-time vendor import")

    # Loaded at a random address (ASLR), anywhere in the 64-bit range on x64, and never running code
    # from data pages (DEP). ASLR can only move an image that keeps its base relocations.
    characteristics = pe.OPTIONAL_HEADER.DllCharacteristics
    wanted = {
        "DYNAMIC_BASE": pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"],
        "NX_COMPAT": pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"],
    }
    if pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        wanted["HIGH_ENTROPY_VA"] = pefile.DLL_CHARACTERISTICS[
            "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"]
    missing = [name for name, bit in wanted.items() if not characteristics & bit]
    check(not missing, f"DllCharacteristics {characteristics:#06x} lacks {', '.join(missing)}")
    stripped = pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS[
        "IMAGE_FILE_RELOCS_STRIPPED"]
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    check(not stripped and relocations.Size > 0, "the base relocations are stripped")


# ---- the shared Wine prefix --------------------------------------------------------------------


def setup_prefix(ctx):
    ctx.scratch = tempfile.mkdtemp(prefix="karsode-wine-")
    # Written first, so that the cleanup finds the folder whatever happens below.
    with open(ctx.prefix_file, "w", encoding="utf-8") as f:
        f.write(ctx.scratch + "\n")
    ctx.prefix = os.path.join(ctx.scratch, "prefix")
    os.makedirs(ctx.prefix)
    env = ctx.environment()
    # Output into a file, not the pipe that CTest reads: the server and the services that wineboot
    # leaves running would hold it open, and CTest would wait for them.
    with open(os.path.join(ctx.scratch, "wineboot.log"), "wb") as log:
        # A server that stays up between the tests rather than one started and stopped for each;
        # should the cleanup never run, it still ends 30 seconds after the last Wine process.
        subprocess.run(["wineserver", "-p30"], env=env, check=True, timeout=60,
                       stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=240,
                       stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        # A crash must end the process, not wait in a debugger dialog.
        subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v",
                        "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"], env=env,
                       check=True, timeout=60, stdin=subprocess.DEVNULL, stdout=log, stderr=log)


def cleanup_prefix(ctx):
    if not os.path.exists(ctx.prefix_file):
        return
    with open(ctx.prefix_file, encoding="utf-8") as f:
        ctx.scratch = f.read().strip()
    ctx.prefix = os.path.join(ctx.scratch, "prefix")
    if os.path.isdir(ctx.prefix):
        server = server_folder_name(ctx.prefix)
        subprocess.run(["wineserver", "-k"], env=ctx.environment(), timeout=60)
        subprocess.run(["wineserver", "-w"], env=ctx.environment(), timeout=60)
        remove_server_folders(server)
    shutil.rmtree(ctx.scratch, ignore_errors=True)
    os.remove(ctx.prefix_file)


def server_folder_name(prefix):
    """The name of the folder where the wineserver of `prefix` keeps its socket and lock."""
    st = os.stat(prefix)
    return f"server-{st.st_dev:x}-{st.st_ino:x}"


def remove_server_folders(name):
    """Removes the server's folder, which Wine leaves in the temporary folder after the server has
    gone, and the folder Wine made to hold it once that is empty; other prefixes' are left alone."""
    folders = [os.path.join(tempfile.gettempdir(), pattern, name) for pattern in ("wine-*", ".wine-*")]
    for server in [found for folder in folders for found in glob.glob(folder)]:
        shutil.rmtree(server, ignore_errors=True)
        try:
            os.rmdir(os.path.dirname(server))
        except OSError:
            pass


CASES = {
    "success": case_success,
    "setup_failures": case_setup_failures,
    "run_failures": case_run_failures,
    "usage": case_usage,
    "arguments": case_arguments,
    "missing_parts": case_missing_parts,
    "library_search": case_library_search,
    "password_wipe": case_password_wipe,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("case", choices=["setup", "cleanup", "executable_file"] + sorted(CASES))
    parser.add_argument("--karsode", required=True)
    parser.add_argument("--libraries", required=True)
    parser.add_argument("--without-416", required=True)
    parser.add_argument("--prefix-file", required=True)
    options = parser.parse_args()
    ctx = Context(options)
    try:
        if options.case == "setup":
            setup_prefix(ctx)
        elif options.case == "cleanup":
            cleanup_prefix(ctx)
        elif options.case == "executable_file":
            case_executable_file(ctx)
        else:
            ctx.load_prefix()
            CASES[options.case](ctx)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
