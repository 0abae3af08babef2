#!/usr/bin/python3
"""The command line's answers, run without a display or a session bus.

Usage: check_options.py <corvane binary> <desktop entry>

--help/-h print the usage, the options and what the program is on stdout and exit 0;
--version/-V print "Corvane 0.1.0" and exit 0; an unknown option prints the usage on stderr and
exits 2. None of them looks for a running
instance or a display (no bus, no DISPLAY here: a launch that went further would say so, and a
plain launch does: once that it runs unguarded without a bus, then that there is no display). The
desktop entry, which registers the corvane: scheme, is checked with desktop-file-validate when
that is installed."""
import os
import shutil
import subprocess
import sys

binary, entry = sys.argv[1], sys.argv[2]
env = {k: v for k, v in os.environ.items()
       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/corvane-cli-test"
env["LANG"] = "C.UTF-8"
failures = []


def run(*args):
    return subprocess.run([binary, *args], env=env, capture_output=True, text=True, timeout=20)


def check(name, condition, detail):
    if not condition:
        failures.append(f"{name}: {detail}")


for flag in ("--help", "-h"):
    r = run(flag)
    check(flag, r.returncode == 0, f"exit {r.returncode}")
    check(flag, r.stdout.startswith("Usage:\n") and "[corvane://LINK]" in r.stdout, r.stdout)
    for text in ("-h, --help", "-V, --version", "trading terminal", "corvane://",
                 "CORVANE_ACCELERATION=auto|on|off", "CORVANE_WEB_PROCESSES"):
        check(flag, text in r.stdout, f"no {text!r} in {r.stdout!r}")
    check(flag, r.stderr == "", f"stderr {r.stderr!r}")

for flag in ("--version", "-V"):
    r = run(flag)
    check(flag, (r.returncode, r.stdout, r.stderr) == (0, "Corvane 0.1.0\n", ""),
          f"{r.returncode} {r.stdout!r} {r.stderr!r}")

# A link beside --version: still only the version (the link is not handed anywhere).
r = run("--version", "corvane://auth?code=x&state=y")
check("--version with a link", (r.returncode, r.stdout) == (0, "Corvane 0.1.0\n"), r.stdout)

for args, message in ((["--bogus"], "Unknown option --bogus"), (["-x"], "Unknown option -x"),
                      (["corvane://auth?code=x", "--bogus"], "Unknown option --bogus")):
    r = run(*args)
    name = " ".join(args)
    check(name, r.returncode == 2, f"exit {r.returncode}")
    check(name, r.stdout == "", f"stdout {r.stdout!r}")
    check(name, r.stderr.startswith("corvane: ") and message in r.stderr.splitlines()[0], r.stderr)
    check(name, "Usage:" in r.stderr and "-V, --version" in r.stderr, r.stderr)

# A plain launch here has no bus: it says once that it runs unguarded, then fails for want of a
# display (status 1).
r = run()
check("no bus", r.returncode == 1, f"exit {r.returncode}")
check("no bus", r.stderr.count("no session bus") == 1 and
      r.stderr.endswith("error while running the Corvane app: cannot open the display\n"), r.stderr)

validate = shutil.which("desktop-file-validate")
if validate:
    r = subprocess.run([validate, entry], capture_output=True, text=True)
    check("desktop-file-validate", r.returncode == 0 and r.stdout.strip() == "",
          r.stdout + r.stderr)
    with open(entry, encoding="utf-8") as f:
        lines = f.read().splitlines()
    check("desktop entry", "MimeType=x-scheme-handler/corvane;" in lines, lines)
    check("desktop entry", "Exec=corvane %U" in lines, lines)
else:
    print("desktop-file-validate not installed: the entry was not validated")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("command line: all answers as expected")
