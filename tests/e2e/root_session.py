"""An end-to-end session inside a throwaway root (throwaway_root.py): the same world as
harness.Session (Xvfb, openbox, a session bus with dunst and a tray watcher, the stand-in
exchange on loopback addresses of a network namespace with the exchange's hosts in /etc/hosts)
but every process runs in the root, where the root has its own system bus, polkitd and
packagekitd (Debian's apt back end), and the program is the one a package installed there
(/usr/bin/corvane) run by an unprivileged test user, like the X server, the window manager and
the session bus; the exchange (the other side of the network, holding the certificate's key)
runs as root.

The network namespace is the root's own (unshare --net): the init brings up lo with the
session's addresses, and the hosts file and resolv.conf are the root's /etc files. Only the
session folder is bound into the root (its /tmp is a tmpfs of
its own); the source tree and the build are reached through the overlay, or bound when they
are on another file system.
"""

import os
import re
import shutil
import subprocess
from pathlib import Path

import harness
import throwaway_root

INSTALLED = "/usr/bin/corvane"
WATCHER = "org.kde.StatusNotifierWatcher"


class RootSession(harness.Session):
    def __init__(self, build, name, artifacts, polkit_rule=True, packagekit=True,
                 program=INSTALLED):
        super().__init__(build, name, artifacts)
        self.polkit_rule = polkit_rule
        self.packagekit = packagekit
        self.installed_program = program
        self.root = None

    # -- set-up ----------------------------------------------------------------------------

    def _binds(self):
        binds = [self.dir]
        root_dev = os.stat("/").st_dev
        for p in (harness.ROOT, self.build.dir, self.build.cert.parent):
            p = Path(p).resolve()
            if os.stat(p).st_dev != root_dev and not any(
                    str(p).startswith(str(b) + "/") or str(p) == str(b) for b in binds):
                binds.append(p)
        return binds

    def in_ns(self, argv, root=False):
        return self.root.prefix(user=not root) + list(argv)

    def _netns(self):
        self.root = throwaway_root.ThrowawayRoot(binds=self._binds(), addresses=self.addresses,
                                                 log_dir=self.dir)
        self.root.start()
        r = self.root
        lines = ["127.0.0.1 localhost"]
        for host, addrs in self.hosts_map.items():
            lines += ["%s %s" % (a, host) for a in addrs]
        r.write("/etc/hosts", "\n".join(lines) + "\n")
        r.path("/etc/resolv.conf").unlink(missing_ok=True)   # may be a link to the host's
        r.write("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        # What the test user reads: the source tree (the exchange), the build (its certificate,
        # the program of the build folder). Folders the overlay shows are opened up in the root
        # only; a bound folder keeps the host's modes.
        for p in (harness.ROOT, self.build.dir, self.build.cert.parent):
            for parent in [Path(p).resolve()] + list(Path(p).resolve().parents):
                if not any(str(parent) == str(b) or str(parent).startswith(str(b) + "/")
                           for b in self._binds()):
                    mode = os.stat(r.path(parent)).st_mode
                    if mode & 0o005 != 0o005:
                        os.chmod(r.path(parent), mode | 0o005)
        self.give(self.dir)
        r.start_system_bus()
        r.start_polkit(rule=self.polkit_rule)
        if self.packagekit:
            r.start_packagekit()
        else:
            r.remove_packagekit()

    def start(self):
        self._netns()
        self._desktop_files()
        self.give(self.dir)
        self._x_server()
        self._bus()
        self.spawn("openbox", ["openbox", "--sm-disable"])
        self.spawn("dunst", ["dunst"])
        self.spawn("status-notifier-watcher", ["status-notifier-watcher"])
        harness.wait_for(self._wm_running, 10, what="openbox")

    def spawn(self, name, argv, env=None, log=True, root=False):
        if name != "exchange" and not root:
            return super().spawn(name, argv, env=env, log=log)
        out = open(self.dir / (name + ".log"), "ab") if log else None
        p = harness.Process(name, self.root.prefix(user=False) + list(argv),
                            env=env or self.base_env(), stdout=out, stderr=out)
        self.processes.append(p)
        return p

    def give(self, path):
        """Hands a file or folder the harness made to the test user."""
        path = Path(path)
        for f in [path] + (list(path.rglob("*")) if path.is_dir() else []):
            os.chown(f, self.root.uid, self.root.gid, follow_symlinks=False)

    # -- tear-down ---------------------------------------------------------------------------

    def close(self):
        root, self.root = self.root, None
        if root is not None:
            # The processes of the root end with it; their log files are kept by the base.
            self.stop_processes()
            try:
                root.close()
            finally:
                super().close()
        else:
            super().close()

    # -- the program -------------------------------------------------------------------------

    def start_program(self, extra_env=None, args=()):
        env = self.base_env()
        env.update(extra_env or {})
        self.program = self.spawn("corvane", [self.installed_program] + list(args), env=env)
        return self.program

    def windows(self, title="Corvane"):
        """The program's mapped windows. The pids the windows name are the root's own, so no
        window is told apart by pid: every X client here is the program's or the harness's."""
        out = self.x(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                     check=False)
        found = [self.window_info(int(w)) for w in out.split()]
        return sorted((w for w in found if w), key=lambda w: w["id"])

    def screenshot(self, name, window=None):
        """As the base's, taken inside the root into the session folder and kept as an
        artifact (the artifacts' folder is the host's)."""
        inside = self.dir / (name + ".png")
        target = "root" if window is None else str(window["id"])
        self.x(["import", "-window", target, str(inside)])
        path = self.artifacts / (name + ".png")
        shutil.move(inside, path)
        return path

    def tray_items(self):
        """The items registered with the session's tray watcher."""
        r = subprocess.run(self.in_ns(["gdbus", "call", "--session", "--dest", WATCHER,
                                       "--object-path", "/StatusNotifierWatcher", "--method",
                                       "org.freedesktop.DBus.Properties.Get", WATCHER,
                                       "RegisteredStatusNotifierItems"]),
                           env=self.base_env(), capture_output=True, text=True, timeout=10)
        return re.findall(r"org\.kde\.StatusNotifierItem-\d+-\d+", r.stdout)
