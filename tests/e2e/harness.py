"""End-to-end harness: the real `corvane` binary, built for the stand-in exchange, on a private
X server, window manager and session bus, inside a network namespace the harness creates.

One `Session` is one such world:
  - a network namespace with lo up and extra loopback addresses (the engine's resolver needs
    more than 127.0.0.1 there), /etc/netns/<name>/hosts mapping the exchange's hosts to them and
    a resolv.conf whose name server refuses at once, so a host left out does not resolve;
  - Xvfb, openbox, a private D-Bus session bus and dunst on it, all inside the namespace;
  - a test HOME, XDG_CONFIG_HOME, XDG_DATA_HOME (with mimeapps.list and a .desktop file that
    make a recorder script the default handler of http, https, mailto and tel), so what the
    program's opener hands to the desktop is observed on its real path;
  - the stand-in exchange (tests/exchange/server.py), started and stopped at will;
  - the program, with NO_AT_BRIDGE=1.
Observations come from the exchange's request log (pages report there through the test agent),
the recorder's file, and the X server (window titles, roles, geometry, screenshots, pixels).
Everything the session started is ended by its pid (each in a process group of its own) and the
namespace and its /etc/netns folder are removed on close.

A `WaylandSession` is the same world on a Wayland compositor instead (headless sway): see its
class. `session_kind()` tells which one a run uses (CORVANE_E2E_SESSION=x11 or wayland).

Every session fails its case when the program or its web process printed a GLib or GTK critical
or warning (see `criticals`).

Needs root for `ip netns`; `requirements()` says what is missing so callers can skip.
"""

import atexit
import collections
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
EXCHANGE = ROOT / "tests" / "exchange" / "server.py"
sys.path.insert(0, str(ROOT / "tests" / "exchange"))
import server as exchange_server  # noqa: E402

PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
TOOLS = ["ip", "Xvfb", "openbox", "dbus-daemon", "dunst", "xdotool", "xwininfo", "xprop",
         "import", "convert", "openssl", "wmctrl", "cmake", "curl", "trayer",
         "status-notifier-watcher", "strace", "gdbus", "mount", "tinyproxy", "unshare", "ss",
         "gsettings"]
WAYLAND_TOOLS = ["sway", "swaymsg", "grim", "wtype", "useradd", "userdel", "setpriv"]
THIRDPARTY_HOST = "thirdparty.example"


def session_kind():
    """The kind of session this run uses: "x11" (the default) or "wayland"."""
    kind = os.environ.get("CORVANE_E2E_SESSION", "x11")
    if kind not in ("x11", "wayland"):
        raise ValueError("CORVANE_E2E_SESSION must be x11 or wayland, not %r" % kind)
    return kind


NETNS_ETC = Path(__file__).resolve().parent / "netns-etc.sh"
_etc_acquired = False


def _etc_bind_targets():
    """`ip netns exec` binds the namespace's hosts and resolv.conf onto the system's files, and
    onto existing ones only (a root made by debootstrap has neither). netns-etc.sh makes a
    missing one empty and shares it with every other run that uses it at the same time (another
    harness process, the run command): it goes when the last of them ends, not when this
    process does."""
    global _etc_acquired
    if _etc_acquired:
        return
    pid = str(os.getpid())
    subprocess.run([str(NETNS_ETC), "acquire", pid], check=True)
    _etc_acquired = True
    atexit.register(lambda: subprocess.run([str(NETNS_ETC), "release", pid]))


def requirements():
    """What keeps the suite from running here (empty when nothing does)."""
    missing = []
    if os.geteuid() != 0:
        missing.append("root (ip netns needs it)")
    missing += missing_tools()
    return missing


def missing_tools():
    """The programs the suite calls that are not installed (scripts/install-deps.sh names them
    all): a machine that can run the suite but lacks one fails, naming it."""
    tools = TOOLS + (WAYLAND_TOOLS if session_kind() == "wayland" else [])
    return ["the tool " + t for t in tools if shutil.which(t) is None]


def wait_for(predicate, timeout, interval=0.1, what="condition"):
    """Polls until `predicate()` gives a true value and returns it; raises on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


# ---------------------------------------------------------------------------------------------
# The stand-in build

class Build:
    """The stand-in build of `corvane`: the program, its exchange hosts and the certificate its
    web views trust (fixed at configure time)."""

    def __init__(self, build_dir, program, cache):
        self.dir = Path(build_dir)
        self.program = Path(program)
        self.app_host = cache["CORVANE_APP_HOST"]
        self.api_host = cache["CORVANE_API_HOST"]
        self.site_domain = cache["CORVANE_SITE_DOMAIN"]
        self.cert = Path(cache["CORVANE_TEST_CERT"])
        self.key = self.cert.with_name(self.cert.stem + "-key.pem")

    @property
    def site_hosts(self):
        return [self.site_domain, "www." + self.site_domain]

    @property
    def hosts(self):
        return [self.app_host] + self.site_hosts + [self.api_host, THIRDPARTY_HOST]

    @property
    def app_url(self):
        return "https://%s/terminal" % self.app_host

    def ensure_certificate(self):
        exchange_server.ensure_certificate(self.cert, self.key, self.hosts)


def read_cache(build_dir):
    cache = {}
    path = Path(build_dir) / "CMakeCache.txt"
    if not path.is_file():
        return cache
    for line in path.read_text(errors="replace").splitlines():
        m = re.match(r"^([A-Za-z0-9_]+):[A-Z]+=(.*)$", line)
        if m:
            cache[m.group(1)] = m.group(2)
    return cache


def find_program(build_dir):
    for candidate in sorted(Path(build_dir).rglob("corvane")):
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    return None


def standin_build(build_dir=None, program=None, build=True, log=sys.stderr):
    """Configures (when needed) and builds the stand-in build, and returns it.

    A build directory whose cache already names a test certificate is used as it is; any other
    request gets build-standin/ in the source tree, configured with one."""
    build_dir = Path(build_dir) if build_dir else ROOT / "build-standin"
    if not read_cache(build_dir).get("CORVANE_TEST_CERT"):
        build_dir = ROOT / "build-standin"
    if build and not read_cache(build_dir).get("CORVANE_TEST_CERT"):
        cert = build_dir / "standin-cert" / "cert.pem"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir),
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCORVANE_TEST_CERT=" + str(cert)],
                       check=True, stdout=log, stderr=log)
    cache = read_cache(build_dir)
    if not cache.get("CORVANE_TEST_CERT"):
        raise FileNotFoundError("no stand-in build in " + str(build_dir))
    if build and program is None:
        jobs = str(min(8, os.cpu_count() or 2))
        subprocess.run(["cmake", "--build", str(build_dir), "-j", jobs, "--target", "corvane"],
                       check=True, stdout=log, stderr=log)
    program = Path(program) if program else find_program(build_dir)
    if program is None:
        raise FileNotFoundError("no corvane executable in " + str(build_dir))
    b = Build(build_dir, program, cache)
    b.ensure_certificate()
    return b


# ---------------------------------------------------------------------------------------------
# Processes

class Process:
    """A process the harness started, in a process group of its own so that what it starts
    (the engine's web and network processes) ends with it."""

    def __init__(self, name, argv, env=None, stdout=None, stderr=None, pass_fds=()):
        self.name = name
        self.argv = argv
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                      stdout=stdout or subprocess.DEVNULL,
                                      stderr=stderr or subprocess.DEVNULL,
                                      start_new_session=True, pass_fds=pass_fds)
        self.pid = self.popen.pid

    def alive(self):
        return self.popen.poll() is None

    def wait(self, timeout):
        return self.popen.wait(timeout=timeout)

    def stop(self, timeout=5.0):
        """SIGTERM to the process's own group, then SIGKILL; returns the exit status."""
        if self.popen.poll() is None:
            try:
                os.killpg(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.popen.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                pass
        try:   # whatever is left of the group (the engine's helpers)
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        if self.popen.poll() is None:
            self.popen.wait(timeout=timeout)
        return self.popen.returncode


class Scoped:
    """A world that `start()` makes and `close()` ends, used as a `with` block. A start that
    fails part-way is closed before its error goes on, so nothing a failed start made outlives
    it: `close()` therefore takes a world made only in part."""

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()


# ---------------------------------------------------------------------------------------------
# The session

RECORDER = """#!{python}
# Test default handler for http, https, mailto and tel: records what it was asked to open.
import json, sys, time
with open({path!r}, "a") as f:
    f.write(json.dumps({{"argv": sys.argv[1:], "t": time.time()}}) + "\\n")
"""

HANDLED_SCHEMES = ("http", "https", "mailto", "tel")


class Session(Scoped):
    """One network namespace with its X server, window manager, bus, exchange and program."""

    def __init__(self, build, name, artifacts, addresses=None, hosts_map=None):
        self.build = build
        # Unique per session: a case may make a second session after its first failed.
        Session.count += 1
        self.name = "corvane-e2e-%s-%d-%d" % (re.sub(r"[^a-z0-9]+", "-", name.lower())[:24],
                                                os.getpid(), Session.count)
        self.artifacts = Path(artifacts)
        self.artifacts.mkdir(parents=True, exist_ok=True)
        self.dir = Path(tempfile.mkdtemp(prefix="corvane-e2e-"))
        # Default map: the application and site hosts on 127.0.0.2, the API host (which also
        # serves the terminal page's cross-origin frame) on 127.0.0.4, a third-party host on
        # 127.0.0.5; 127.0.0.3 is left for an address where nothing listens.
        self.addresses = addresses or ["127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"]
        if hosts_map is None:
            hosts_map = {h: ["127.0.0.2"] for h in build.hosts}
            hosts_map[build.api_host] = ["127.0.0.4"]
            hosts_map[THIRDPARTY_HOST] = ["127.0.0.5"]
        self.hosts_map = hosts_map
        self.processes = []
        self.exchange = None
        self.program = None
        self.netns_created = False
        self.etc = Path("/etc/netns") / self.name
        self.log_path = self.dir / "exchange.jsonl"
        self.recorder_path = self.dir / "recorder.jsonl"
        self.control_path = self.dir / "exchange.sock"
        self.seq = 0
        self.display = None
        self.bus = None
        self.criticals = []   # the criticals and warnings the program printed (see close)

    kind = "x11"
    count = 0

    # -- set-up --------------------------------------------------------------------------

    def in_ns(self, argv, root=False):
        """The command run inside the namespace (as the session's user: root here; the Wayland
        session runs what `root` does not ask for as its test user)."""
        return ["ip", "netns", "exec", self.name] + list(argv)

    def give(self, path):
        """Hands a file or folder the test made to the session's user (nothing to do here)."""

    def start(self):
        self._netns()
        self._desktop_files()
        self._x_server()
        self._bus()
        self.spawn("openbox", ["openbox", "--sm-disable"])
        self.spawn("dunst", ["dunst"])
        wait_for(self._wm_running, 10, what="openbox")

    def _netns(self):
        _etc_bind_targets()
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        self.netns_created = True
        run = lambda *a: subprocess.run(self.in_ns(a, root=True), check=True)
        run("ip", "link", "set", "lo", "up")
        for a in self.addresses:
            run("ip", "addr", "add", a + "/8", "dev", "lo")
        self.etc.mkdir(parents=True, exist_ok=True)
        lines = ["127.0.0.1 localhost"]
        for host, addrs in self.hosts_map.items():
            lines += ["%s %s" % (a, host) for a in addrs]
        (self.etc / "hosts").write_text("\n".join(lines) + "\n")
        # A name server on loopback with nothing listening: a host not in the hosts file fails
        # to resolve at once instead of waiting for a time-out.
        (self.etc / "resolv.conf").write_text("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")

    def _desktop_files(self):
        d = self.dir
        for sub in ("home", "config", "data/applications", "cache", "run"):
            (d / sub).mkdir(parents=True, exist_ok=True)
        os.chmod(d / "run", 0o700)
        recorder = d / "recorder.py"
        recorder.write_text(RECORDER.format(python=PYTHON, path=str(self.recorder_path)))
        recorder.chmod(0o755)
        mimes = ["x-scheme-handler/" + s for s in HANDLED_SCHEMES]
        (d / "data/applications/corvane-test-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\n"
            "MimeType=%s;\nNoDisplay=true\n" % (recorder, ";".join(mimes)))
        defaults = "[Default Applications]\n" + "".join(
            "%s=corvane-test-recorder.desktop\n" % m for m in mimes)
        (d / "config/mimeapps.list").write_text(defaults)
        (d / "data/applications/mimeapps.list").write_text(defaults)

    def base_env(self):
        d = self.dir
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
            "HOME": str(d / "home"),
            "XDG_CONFIG_HOME": str(d / "config"),
            "XDG_DATA_HOME": str(d / "data"),
            "XDG_CACHE_HOME": str(d / "cache"),
            "XDG_RUNTIME_DIR": str(d / "run"),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
        }
        if self.display:
            env["DISPLAY"] = self.display
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return env

    def spawn(self, name, argv, env=None, log=True, root=False):
        """Starts `argv` in the namespace as `name` (its output in <name>.log), as the session's
        user or, with `root`, as root (a network service of the test's own, not the user's)."""
        out = open(self.dir / (name + ".log"), "ab") if log else None
        p = Process(name, self.in_ns(argv, root=root), env=env or self.base_env(), stdout=out,
                    stderr=out)
        self.processes.append(p)
        return p

    def _x_server(self):
        r, w = os.pipe()
        p = Process("Xvfb", self.in_ns(["Xvfb", "-displayfd", str(w), "-screen", "0",
                                        "1920x1200x24", "-nolisten", "tcp", "-noreset"]),
                    env=self.base_env(), stdout=open(self.dir / "Xvfb.log", "ab"),
                    stderr=subprocess.STDOUT, pass_fds=(w,))
        self.processes.append(p)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start (see %s)" % (self.dir / "Xvfb.log"))
        self.display = ":" + number

    def _bus(self):
        address = "unix:path=%s" % (self.dir / "run" / "bus")
        self.spawn("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                       "--address=" + address])
        wait_for(lambda: (self.dir / "run" / "bus").exists(), 10, what="the session bus")
        self.bus = address

    def _wm_running(self):
        out = self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
        return "window id" in out

    # -- tear-down ----------------------------------------------------------------------

    def stop_processes(self):
        """Stops what the session started, last first."""
        for p in reversed(self.processes):
            try:
                p.stop(timeout=3)
            except Exception:
                pass
        self.processes = []

    def close(self):
        self.stop_processes()
        if self.netns_created:
            subprocess.run(["ip", "netns", "del", self.name], stderr=subprocess.DEVNULL)
            self.netns_created = False
        shutil.rmtree(self.etc, ignore_errors=True)
        for f in sorted(self.dir.glob("corvane*.log")):
            self.criticals += criticals(f.read_text(errors="replace"))
        # Keep what tells a failure's story beside the screenshots.
        keep = self.artifacts / "logs"
        keep.mkdir(parents=True, exist_ok=True)
        for f in self.dir.glob("*.log"):
            shutil.copy(f, keep / f.name)
        for f in (self.log_path, self.recorder_path):
            if f.exists():
                shutil.copy(f, keep / f.name)
        shutil.rmtree(self.dir, ignore_errors=True)

    # -- the exchange -------------------------------------------------------------------

    # Where the exchange listens: its hosts on 443, and, so that an address the guard should
    # have refused would show up in the log, the application host's address on 8443 and plain
    # 80 and the third-party host's on 443.
    LISTEN = ("127.0.0.2:443", "127.0.0.4:443", "127.0.0.5:443", "127.0.0.2:8443")
    LISTEN_HTTP = ("127.0.0.2:80",)

    def start_exchange(self, listen=LISTEN, listen_http=LISTEN_HTTP, env=None, args=()):
        """Starts the stand-in exchange (again, after stop_exchange: the log goes on). `env`
        adds variables, e.g. the update routes' CORVANE_UPDATE_* context; `args` options such
        as ["--terminal-page", "trade"]."""
        assert self.exchange is None or not self.exchange.alive()
        ready = self.dir / "exchange.ready"
        ready.unlink(missing_ok=True)
        argv = [PYTHON, str(EXCHANGE), "--cert", str(self.build.cert), "--key",
                str(self.build.key), "--log", str(self.log_path), "--control",
                str(self.control_path), "--ready", str(ready),
                "--app-host", self.build.app_host, "--api-host", self.build.api_host,
                "--site-domain", self.build.site_domain, "--thirdparty-host", THIRDPARTY_HOST]
        for a in listen:
            argv += ["--listen", a]
        for a in listen_http:
            argv += ["--listen-http", a]
        argv += list(args)
        exchange_env = self.base_env()
        exchange_env.update(env or {})
        self.exchange = self.spawn("exchange", argv, env=exchange_env)
        wait_for(lambda: ready.exists() or not self.exchange.alive(), 10, what="the exchange")
        if not self.exchange.alive():
            raise RuntimeError("the stand-in exchange did not start (see exchange.log)")
        return self.exchange

    def stop_exchange(self):
        if self.exchange is not None:
            self.exchange.stop()
            self.processes.remove(self.exchange)
            self.exchange = None

    def control(self, request):
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(str(self.control_path))
            s.sendall((json.dumps(request) + "\n").encode())
            answer = s.makefile().readline()
        return json.loads(answer)

    def log(self):
        if not self.log_path.exists():
            return []
        return [json.loads(l) for l in self.log_path.read_text().splitlines() if l.strip()]

    def connections(self, local):
        """Connections the exchange accepted on `local` ("addr:port")."""
        return [e for e in self.log() if e["kind"] == "connection" and e["local"] == local]

    def requests_on(self, local):
        """Requests the exchange received on `local` ("addr:port"), its own paths included."""
        return [e for e in self.log() if e["kind"] == "request" and e["local"] == local]

    def requests(self, host=None, path=None):
        return [e for e in self.log() if e["kind"] == "request"
                and (host is None or e["host"] == host) and (path is None or e["path"] == path)
                and not e["path"].startswith("/__")]

    def reports(self, event=None, **match):
        out = []
        for e in self.log():
            if e["kind"] != "report":
                continue
            r = e["report"]
            if event is not None and r.get("event") != event:
                continue
            if all(r.get(k) == v for k, v in match.items()):
                out.append(dict(r, host=e["host"]))
        return out

    def wait_report(self, event, timeout=20, after=0, **match):
        """The first report of `event` matching `match`, among those after the first `after`."""
        def find():
            found = self.reports(event, **match)
            return found[after] if len(found) > after else None
        return wait_for(find, timeout, what="report %s %s" % (event, match))

    def command(self, instance, op, timeout=15, **args):
        """Queues a command for one page instance and waits for its answer."""
        self.seq += 1
        seq = self.seq
        self.control({"op": "command", "target": instance, "command": dict(args, op=op, seq=seq)})
        return self.wait_report("done", timeout=timeout, id=instance, seq=seq)["result"]

    def send(self, instance, op, **args):
        """Queues a command and does not wait (for commands that take the page away)."""
        self.seq += 1
        self.control({"op": "command", "target": instance,
                      "command": dict(args, op=op, seq=self.seq)})
        return self.seq

    # -- the recorder -------------------------------------------------------------------

    def recorded(self):
        if not self.recorder_path.exists():
            return []
        return [json.loads(l)["argv"] for l in self.recorder_path.read_text().splitlines() if l]

    # -- the program --------------------------------------------------------------------

    def start_program(self, extra_env=None, args=()):
        env = self.base_env()
        env.update(extra_env or {})
        self.program_started = time.monotonic()
        self.program = self.spawn("corvane", [str(self.build.program)] + list(args), env=env)
        return self.program

    def program_exit(self, timeout=10):
        code = self.program.wait(timeout)
        self.processes.remove(self.program)
        self.program.stop()   # the rest of its group, if any
        return code

    # -- the X server ---------------------------------------------------------------------

    def x(self, argv, check=True):
        r = subprocess.run(self.in_ns(argv), env=self.base_env(), capture_output=True, text=True)
        if check and r.returncode != 0:
            raise RuntimeError("%s failed: %s" % (argv[0], r.stderr.strip()))
        return r.stdout

    def windows(self, title="Corvane"):
        """The program's mapped top-level windows: id, title, role, pid and client geometry."""
        out = self.x(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                     check=False)
        found = []
        for wid in out.split():
            info = self.window_info(int(wid))
            if info and (self.program is None or info["pid"] in (None, self.program.pid)):
                found.append(info)
        return sorted(found, key=lambda w: w["id"])

    def window_info(self, wid):
        props = self.x(["xprop", "-id", str(wid), "WM_NAME", "WM_WINDOW_ROLE", "_NET_WM_PID",
                        "WM_CLASS"], check=False)
        if "WM_NAME" not in props:
            return None
        def prop(name):
            m = re.search(r"^%s\([A-Z_0-9]+\) = (.*)$" % name, props, re.M)
            return m.group(1) if m else None
        geo = self.x(["xwininfo", "-id", str(wid)], check=False)
        num = lambda key: int(re.search(r"%s:\s+(-?\d+)" % key, geo).group(1))
        title = prop("WM_NAME")
        role = prop("WM_WINDOW_ROLE")
        pid = prop("_NET_WM_PID")
        return {
            "id": wid,
            "title": json.loads(title) if title and title.startswith('"') else title,
            "role": json.loads(role) if role and role.startswith('"') else None,
            "pid": int(pid) if pid and pid.isdigit() else None,
            "x": num("Absolute upper-left X"), "y": num("Absolute upper-left Y"),
            "width": num("Width"), "height": num("Height"),
            "map_state": re.search(r"Map State: (\w+)", geo).group(1),
        }

    def wait_windows(self, count, timeout=30):
        return wait_for(lambda: (lambda w: w if len(w) >= count else None)(self.windows()),
                        timeout, interval=0.2, what="%d program window(s)" % count)

    def screenshot(self, name, window=None):
        """A PNG of the whole screen, or of one window's client area; kept as an artifact."""
        path = self.artifacts / (name + ".png")
        target = "root" if window is None else str(window["id"])
        self.x(["import", "-window", target, str(path)])
        return path

    def rgb(self, window, crop=None):
        """The window's client area (or the `crop` (x, y, w, h) of it) as 8-bit RGB bytes."""
        argv = ["import", "-window", str(window["id"])]
        if crop:
            argv += ["-crop", "%dx%d+%d+%d" % (crop[2], crop[3], crop[0], crop[1])]
        return subprocess.run(self.in_ns(argv + ["-depth", "8", "rgb:-"]), env=self.base_env(),
                              capture_output=True, check=True).stdout

    def colours(self, window):
        """How often each colour occurs in a window's client area, as a Counter of '#rrggbb'."""
        return count_colours(self.rgb(window))

    def region_colours(self, window, x, y, w, h):
        return count_colours(self.rgb(window, (x, y, w, h)))

    def click(self, window, x, y):
        """A real pointer click at (x, y) in the window's client area; the pointer then moves
        off the page so no hover state lingers."""
        self.x(["xdotool", "mousemove", "--sync", str(window["x"] + int(x)),
                str(window["y"] + int(y)), "click", "1"])
        time.sleep(0.05)
        self.x(["xdotool", "mousemove", "--sync", "1900", "1190"])

    def click_element(self, window, instance, element_id):
        r = self.command(instance, "rect", id=element_id)
        self.click(window, r["x"] + r["w"] / 2, r["y"] + r["h"] / 2)

    def key(self, window, keys):
        self.x(["xdotool", "windowactivate", "--sync", str(window["id"])], check=False)
        self.x(["xdotool", "key", "--clearmodifiers", keys])

    def close_window(self, window):
        """Asks the window manager to close the window, as its close button would."""
        self.x(["wmctrl", "-i", "-c", hex(window["id"])])


    def activate(self, window):
        """Gives the window the keyboard focus, as a click on its frame would."""
        self.x(["xdotool", "windowactivate", "--sync", str(window["id"])], check=False)

    def type_text(self, window, text):
        """Types `text` into the window, as a user at the keyboard would."""
        self.activate(window)
        self.x(["xdotool", "type", "--delay", "20", text])

    def is_fullscreen(self, window):
        return "_NET_WM_STATE_FULLSCREEN" in self.x(["xprop", "-id", str(window["id"]),
                                                      "_NET_WM_STATE"], check=False)


# ---------------------------------------------------------------------------------------------
# Criticals and warnings

# A GLib log line at CRITICAL or WARNING level as g_log's default handler prints it:
# "(prog:pid): Domain-CRITICAL **: 12:00:00.000: text", "** (prog:pid): WARNING **: ..." for
# a message without a domain.
CRITICAL_LINE = re.compile(r"^(?:\*\* )?\((?P<prog>[^():]+):\d+\): (?:(?P<domain>[\w.-]+)-)?"
                           r"(?P<level>CRITICAL|WARNING) \*\*: (?:[\d:.]+: )?(?P<text>.*)$")

# What a test session prints that no code of ours causes, by exact text (after the time stamp).
IGNORED_CRITICALS = {
    # GDK's own frame bookkeeping: when a window is hidden (or its surface replaced) while the
    # window manager or compositor still owes it a frame, GDK thaws updates it never froze. A
    # backtrace of it (X11, openbox, the tray's Hide) has only GDK's event translation under
    # gdk_display_get_event on the stack, no code of ours; it comes now and then, with timing.
    "gdk_window_thaw_toplevel_updates: assertion "
    "'window->update_and_descendants_freeze_count > 0' failed",
}


def criticals(text):
    """The GLib/GTK critical and warning lines in a program's output, less the known noise."""
    found = []
    for line in text.splitlines():
        m = CRITICAL_LINE.match(line.strip())
        if m and m.group("text") not in IGNORED_CRITICALS:
            found.append(line.strip())
    return found


# ---------------------------------------------------------------------------------------------
# The Wayland session

SWAY_CONFIG = """# The test compositor: one headless output, windows floating at the size they ask for (as on a
# desktop with a floating window manager), no borders (a window's rectangle is its client area),
# activation requests with a valid token focus the window (as GNOME and KDE do; sway's own
# default only marks it urgent), no Xwayland (the program must not fall back to X11).
xwayland disable
output HEADLESS-1 resolution 1920x1200 position 0 0
default_border none
default_floating_border none
focus_on_window_activation focus
for_window [shell="xdg_shell"] floating enable
"""

_user_lock = None


class TestUser:
    """A system user made for one session and removed at its end (sway refuses to run as root).
    Its name carries the harness's pid, so a user left behind by a killed run is recognised and
    removed by the next run."""

    PREFIX = "cvwl-"
    count = 0

    def __init__(self):
        TestUser.count += 1
        self.name = "%s%d-%d" % (self.PREFIX, os.getpid(), TestUser.count)
        self.remove_stale()
        self._run(["useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                   "/nonexistent", "--shell", "/usr/sbin/nologin", self.name])
        import pwd
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid

    @staticmethod
    def _run(argv, check=True):
        # useradd and userdel take /etc/passwd's lock and give up at once when another
        # program holds it (exit 10): tried again for a few seconds.
        for _ in range(30):
            r = subprocess.run(argv, capture_output=True, text=True)
            if r.returncode != 10:
                break
            time.sleep(0.2)
        if check and r.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(argv), r.stderr.strip()))
        return r.returncode

    @classmethod
    def remove_stale(cls):
        import pwd
        for entry in pwd.getpwall():
            m = re.match(r"^%s(\d+)-\d+$" % re.escape(cls.PREFIX), entry.pw_name)
            if m and not Path("/proc/%s" % m.group(1)).exists():
                cls._run(["userdel", entry.pw_name], check=False)

    def remove(self):
        self._run(["userdel", self.name], check=False)


class WaylandSession(Session):
    """One network namespace with headless sway, a session bus, the exchange and the program.

    The compositor, the bus, the notification daemon and the program run as a test user made for
    the session (sway refuses root; the session bus takes only its own user's peers); the
    namespace, the exchange and the harness itself stay root. The session's folder is the user's
    (its XDG_RUNTIME_DIR, mode 0700, holds the compositor's and the bus's sockets); commands a
    test runs through `x()` run as the user too, with the session's environment.

    Observations: windows and focus from `swaymsg -t get_tree` (a window's id is sway's
    container id, its role is told by creation order: the program's first window is "main",
    each later one "chart-N" in turn, as the program numbers them), screenshots and pixels from
    grim, typed text from wtype, keys and clicks from the test support's virtual-keyboard and
    virtual-pointer client (wl_input), with a pointer of its own held on the seat for the whole
    session.
    A window hidden and shown again is a new container; one that appears while no "main" is
    live is taken for the main window back.
    """

    kind = "wayland"
    WIDTH, HEIGHT = 1920, 1200

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.user = None
        self.wayland_display = None
        self.swaysock = None
        self.roles = {}   # con id -> role, for the program that runs now
        self.input_tool = Path(self.build.dir) / "corvane_wl_input"

    def in_ns(self, argv, root=False):
        prefix = ["ip", "netns", "exec", self.name]
        if root or self.user is None:
            return prefix + list(argv)
        user = ["setpriv", "--reuid", str(self.user.uid), "--regid", str(self.user.gid),
                "--clear-groups", "--"] + list(argv)
        unveil = self._unveil_build()
        if not unveil:
            return prefix + user
        # As root in the mount namespace `ip netns exec` made for this command alone, then the
        # user's command.
        return prefix + ["sh", "-c", unveil + ' && exec "$@"', "sh"] + user

    def _unveil_build(self):
        """Shell steps that let the test user reach the build folder (the program, its
        web-process extension, the certificate its build trusts) when a folder above it is
        closed to others, as root's home is where a checkout lives under /root. Each such
        folder is covered, in the command's own mount namespace only, by an empty tmpfs that
        others may enter, holding just the one entry on the way down, bound from the real one;
        the machine's folders and their modes stay as they are. Empty when nothing is closed."""
        steps = []
        target = Path(self.build.dir).resolve()
        stage = self.dir / "unveil"
        for n, folder in enumerate(reversed(target.parents)):
            if folder == Path("/") or folder.stat().st_mode & 0o001:
                continue
            child = target.relative_to(folder).parts[0]
            keep = stage / str(n)
            keep.mkdir(parents=True, exist_ok=True)
            q = lambda p: shlex.quote(str(p))
            steps += ["mount --bind %s %s" % (q(folder / child), q(keep)),
                      "mount -t tmpfs -o mode=0755 corvane-unveil %s" % q(folder),
                      "mkdir %s" % q(folder / child),
                      "mount --bind %s %s" % (q(keep), q(folder / child))]
        return " && ".join(steps)

    def give(self, path):
        # What is the user's already is left as it is (a case may have mounted a read-only
        # folder of the user's in the session's folder).
        path = Path(path)
        for p in [path] + (list(path.rglob("*")) if path.is_dir() else []):
            st = os.lstat(p)
            if (st.st_uid, st.st_gid) != (self.user.uid, self.user.gid):
                os.lchown(p, self.user.uid, self.user.gid)

    def spawn(self, name, argv, env=None, log=True, root=False):
        # The stand-in exchange stays root (it listens on port 443). What a test made in the
        # session's folder as root (a package folder, a fifo, a state file) is the user's
        # before anything of the user's starts; root's own processes read and write the
        # folder whoever owns it.
        if root or name == "exchange" or self.user is None:
            out = open(self.dir / (name + ".log"), "ab") if log else None
            p = Process(name, self.in_ns(argv, root=True), env=env or self.base_env(),
                        stdout=out, stderr=out)
            self.processes.append(p)
            return p
        self.give(self.dir)
        return super().spawn(name, argv, env=env, log=log)

    def start(self):
        if not self.input_tool.exists():
            raise FileNotFoundError("the Wayland lane's input tool is not built: %s"
                                    % self.input_tool)
        self._netns()
        self.user = TestUser()
        self._desktop_files()
        os.chmod(self.dir, 0o755)
        self.give(self.dir)
        self._bus()
        self._compositor()
        self._hold_pointer()
        self.spawn("dunst", ["dunst"])

    def base_env(self):
        env = super().base_env()
        env.pop("DISPLAY", None)
        env.update({"GDK_BACKEND": "wayland", "XDG_SESSION_TYPE": "wayland"})
        if self.wayland_display:
            env["WAYLAND_DISPLAY"] = self.wayland_display
        if self.swaysock:
            env["SWAYSOCK"] = self.swaysock
        return env

    def _compositor(self):
        config = self.dir / "sway.config"
        config.write_text(SWAY_CONFIG)
        self.give(config)
        env = self.base_env()
        env.update({"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                    "WLR_RENDERER": "pixman"})
        self.spawn("sway", ["sway", "--config", str(config)], env=env)
        run = self.dir / "run"

        def sockets():
            displays = [f.name for f in run.glob("wayland-*") if not f.name.endswith(".lock")]
            ipc = list(run.glob("sway-ipc.*.sock"))
            return (displays[0], str(ipc[0])) if displays and ipc else None
        self.wayland_display, self.swaysock = wait_for(sockets, 15, what="sway's sockets")
        wait_for(lambda: self.sway(["-t", "get_outputs"], check=False), 10, what="sway's IPC")

    def _hold_pointer(self):
        """A pointer on the seat for the whole session, parked in the screen's bottom-right
        corner, so that the program binds its pointer as it starts and no click waits for that
        (see wl_input.cpp's hold)."""
        log = self.dir / "pointer.log"
        corner = [self.WIDTH - 1, self.HEIGHT - 1, self.WIDTH, self.HEIGHT]
        holder = self.spawn("pointer", [str(self.input_tool), "hold"] + [str(n) for n in corner])
        wait_for(lambda: "ready" in log.read_text() or not holder.alive(), 10,
                 what="the held pointer")
        if not holder.alive():
            raise RuntimeError("the held pointer did not start: " + log.read_text().strip())

    def close(self):
        try:
            super().close()
        finally:
            if self.user is not None:
                self.user.remove()
                self.user = None

    # -- the compositor ---------------------------------------------------------------------

    def sway(self, args, check=True):
        """swaymsg's answer (parsed JSON) to `args`, e.g. ["-t", "get_tree"]."""
        r = subprocess.run(self.in_ns(["swaymsg", "-r"] + list(args)), env=self.base_env(),
                           capture_output=True, text=True)
        if r.returncode != 0:
            if check:
                raise RuntimeError("swaymsg %s failed: %s %s" % (" ".join(args), r.stdout.strip(),
                                                                 r.stderr.strip()))
            return None
        return json.loads(r.stdout) if r.stdout.strip() else None

    def tree(self):
        return self.sway(["-t", "get_tree"])

    def views(self):
        """Every client window in the tree (tiled and floating), in creation order."""
        out = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                out.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.tree())
        return sorted(out, key=lambda n: n["id"])

    def start_program(self, extra_env=None, args=()):
        self.roles = {}
        return super().start_program(extra_env, args)

    def _role(self, con, live):
        # A window shown again after it was hidden is a new one to the compositor: a new
        # window while no live one is "main" is the main window back.
        if con not in self.roles:
            main_live = any(r == "main" and c in live for c, r in self.roles.items())
            charts = sum(1 for r in self.roles.values() if r != "main")
            self.roles[con] = "chart-%d" % (charts + 1) if main_live else "main"
        return self.roles[con]

    def windows(self, title="Corvane"):
        found = []
        views = self.views()
        for node in views:
            if self.program is not None and node["pid"] != self.program.pid:
                continue
            info = self._info(node, views)
            if info["title"] == title and info["map_state"] == "IsViewable":
                found.append(info)
        return found

    def _info(self, node, views):
        r = node["rect"]
        live = {n["id"] for n in views if self.program is not None and n["pid"] == self.program.pid}
        return {
            "id": node["id"], "title": node.get("name"),
            "role": self._role(node["id"], live) if self.program is not None
            and node["pid"] == self.program.pid else None,
            "pid": node["pid"], "x": r["x"], "y": r["y"], "width": r["width"],
            "height": r["height"],
            "map_state": "IsViewable" if node.get("visible") else "IsUnMapped",
            "focused": node.get("focused", False), "urgent": node.get("urgent", False),
            "fullscreen": node.get("fullscreen_mode", 0) != 0,
        }

    def window_info(self, wid):
        views = self.views()
        node = next((n for n in views if n["id"] == wid), None)
        return self._info(node, views) if node else None

    def focused(self):
        """The window that has the keyboard focus (its info), or None."""
        views = self.views()
        node = next((n for n in views if n.get("focused")), None)
        return self._info(node, views) if node else None

    def con(self, window, command):
        """A sway command for one window, e.g. "move position 100 80" or "fullscreen enable"."""
        answer = self.sway(["[con_id=%d] %s" % (window["id"], command)])
        if not all(a.get("success") for a in answer):
            raise RuntimeError("sway refused %r: %s" % (command, answer))

    # -- pictures ----------------------------------------------------------------------------

    def _grim(self, window, crop=None, kind="png"):
        x, y, w, h = window["x"], window["y"], window["width"], window["height"]
        if crop:
            x, y, w, h = x + crop[0], y + crop[1], crop[2], crop[3]
        return subprocess.run(self.in_ns(["grim", "-t", kind, "-g", "%d,%d %dx%d" % (x, y, w, h),
                                          "-"]), env=self.base_env(), capture_output=True,
                              check=True).stdout

    def screenshot(self, name, window=None):
        path = self.artifacts / (name + ".png")
        screen = {"x": 0, "y": 0, "width": self.WIDTH, "height": self.HEIGHT}
        path.write_bytes(self._grim(window or screen))
        return path

    def rgb(self, window, crop=None):
        ppm = self._grim(window, crop, "ppm")
        # P6 <width> <height> <max>, one whitespace byte, then the pixels.
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
        if not m:
            raise RuntimeError("grim gave no picture")
        return ppm[m.end():]

    # -- input -------------------------------------------------------------------------------

    def wl_input(self, *args):
        """Runs the test client (tests/e2e/wayland/wl_input.cpp) with `args`; its output."""
        r = subprocess.run(self.in_ns([str(self.input_tool)] + [str(a) for a in args]),
                           env=self.base_env(), capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("wl_input %s failed: %s" % (args[0], r.stderr.strip()))
        return r.stdout

    def click(self, window, x, y, button=272):
        self.wl_input("click", window["x"] + int(x), window["y"] + int(y), self.WIDTH,
                      self.HEIGHT, button)
        time.sleep(0.05)
        # Off the page's controls: to the window's top-left corner (a pointer moved to where no
        # window is leaves the page's hover state as it was under sway).
        self.wl_input("move", window["x"] + 1, window["y"] + 1, self.WIDTH, self.HEIGHT)

    def activation_token(self):
        """A token from the compositor, as a launcher gets one for the program it starts."""
        return self.wl_input("token").strip()

    def activate(self, window):
        self.con(window, "focus")

    def key(self, window, keys):
        """Presses xdotool-style chords ("Return", "ctrl+a", "shift+n") in the window, on the
        test client's virtual keyboard, whose keymap GTK's key bindings read as a real
        keyboard's (see wl_input.cpp; wtype's keymaps make GTK's dialogs deaf to Enter and Esc).
        A real keyboard gives shift+n as the keysym N: a shifted letter is pressed as its capital
        with shift held (the keymap has one level per key)."""
        self.activate(window)
        time.sleep(0.1)
        chords = []
        for chord in keys.split():
            *mods, name = chord.split("+")
            if len(name) == 1 and "shift" in [m.lower() for m in mods]:
                name = name.upper()
            chords.append("+".join([m.lower() for m in mods] + [name]))
        self.wl_input("key", *chords)

    def type_text(self, window, text):
        self.activate(window)
        time.sleep(0.1)
        self.x(["wtype", "-s", "150", "-d", "20", text])

    def is_fullscreen(self, window):
        info = self.window_info(window["id"])
        return bool(info and info["fullscreen"])

    def close_window(self, window):
        self.con(window, "kill")


# ---------------------------------------------------------------------------------------------
# What a window shows, told by colour

# Background colours of the pages (the stand-in's pages set theirs; the offline page's are its
# design tokens: --bg, --surface and the button's --accent).
TERMINAL_BG = "#e8f1ff"
SITE_BG = "#fff0c8"
OFFLINE_BG = "#09090c"
OFFLINE_SURFACE = "#13141a"
OFFLINE_ACCENT = "#8f7cff"
BLANK_BG = "#ffffff"


def count_colours(raw):
    """How often each colour occurs in 8-bit RGB bytes, as a Counter of '#rrggbb'."""
    # Each pixel widened to a machine word (a fourth byte of 0), so that the Counter counts
    # integers, not three-byte slices: the same counts in under half the time (a window is a
    # million pixels, and what a window shows is looked at again and again while waiting).
    n = len(raw) // 3
    words = bytearray(4 * n)
    for i in range(3):
        words[i::4] = raw[i:3 * n:3]
    counts = collections.Counter(memoryview(words).cast("I"))
    return collections.Counter({"#" + w.to_bytes(4, sys.byteorder)[:3].hex(): c
                                for w, c in counts.items()})


def dominant(colours):
    return colours.most_common(1)[0][0] if colours else None


def shows(session, window):
    """Which page the window shows: 'terminal', 'site', 'offline', 'blank' or the colour."""
    c = session.colours(window)
    d = dominant(c)
    if d == OFFLINE_BG and c[OFFLINE_ACCENT] > 500:
        return "offline"
    return {TERMINAL_BG: "terminal", SITE_BG: "site", BLANK_BG: "blank"}.get(d, d)


def bounding_box(session, window, colour):
    """The box (x, y, w, h) of every pixel of `colour` in the window, or None."""
    raw = session.rgb(window)
    want = bytes.fromhex(colour[1:])
    width = window["width"]
    xs, ys = [], []
    for i in range(0, len(raw) - 2, 3):
        if raw[i:i + 3] == want:
            p = i // 3
            xs.append(p % width)
            ys.append(p // width)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
