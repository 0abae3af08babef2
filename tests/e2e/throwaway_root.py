"""A throwaway root for end-to-end tests that install packages for real: an overlay mount over
this system's / in a private mount, PID and network namespace, so that dpkg, apt and PackageKit
work on a copy whose every write lands in a tmpfs that vanishes with the namespace.

    with ThrowawayRoot(binds=[folder, ...]) as root:
        root.run(["dpkg", "-i", deb])                  # as root inside
        root.start_system_bus(); root.start_polkit(rule=True); root.start_packagekit()
        root.popen(argv, user=True)                    # as the test user inside

How it is made: `unshare --mount --pid --net --fork` starts this file's init (pid 1 of the new
PID namespace). The init mounts a tmpfs for the overlay's upper and work folders, the overlay
with lowerdir=/, a fresh proc, sysfs, /run, /tmp and /dev/shm in it, binds the folders the
caller names at their own paths (a test's session folder, the source tree), brings up lo with
the caller's loopback addresses, adds the test user (to the root's /etc/passwd only), chroots
and then only reaps orphans. Everything else enters it with `nsenter --target <init>` (mount,
PID and network namespace, root and working folder), as root or, through setpriv, as the test
user. The host's files are reached from outside through /proc/<init>/root.

Tear-down: SIGKILL to the init ends every process of the PID namespace (the kernel's rule for a
namespace whose init dies); the mounts existed only in the private mount namespace and go with
its last process. close() waits (bounded) until no process of the namespace is left and checks
that no mount of the host names the root's folder.

The host's / is the overlay's lower layer and is never written: apt, dpkg, PackageKit and the
test user's home write to the upper layer. Needs root and overlayfs; `requirements()` says what
is missing, `missing_tools()` what is not installed.
"""

import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import harness

TEST_USER = "corvanetest"
POLKIT_RULE = "/etc/polkit-1/rules.d/10-corvane-e2e-install.rules"
# The only grant the test user gets: installing a local (so untrusted) package.
POLKIT_RULE_TEXT = """// Test-only rule of the end-to-end suite's throwaway root.
polkit.addRule(function(action, subject) {
    if (action.id == "org.freedesktop.packagekit.package-install-untrusted" &&
        subject.user == "%s") {
        return polkit.Result.YES;
    }
});
""" % TEST_USER
PACKAGEKIT_SERVICE = "/usr/share/dbus-1/system-services/org.freedesktop.PackageKit.service"
POLKITD = "/usr/lib/polkit-1/polkitd"
PACKAGEKITD = "/usr/libexec/packagekitd"
TOOLS = ["unshare", "nsenter", "setpriv", "mount", "ip", "dbus-daemon", "gdbus", "useradd", "dpkg",
         "dpkg-deb", "dpkg-query", "minisign"]
READY_SECONDS = 20
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def requirements():
    """What this machine lacks to make a throwaway root at all (empty when nothing): root and
    overlayfs. Callers skip, saying so."""
    if os.geteuid() != 0:
        return ["root (the namespaces and the overlay mount need it)"]
    if "overlay" not in Path("/proc/filesystems").read_text() and shutil.which("modprobe"):
        # The module may be loadable.
        subprocess.run(["modprobe", "overlay"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    if "overlay" not in Path("/proc/filesystems").read_text():
        return ["overlayfs (the kernel offers no overlay file system)"]
    return []


def missing_tools():
    """The programs a root needs that are not installed (scripts/install-deps.sh installs
    them): a machine that could make the root but lacks one fails, naming it."""
    missing = ["the tool " + t for t in TOOLS if shutil.which(t) is None]
    return missing + [f for f in (POLKITD, PACKAGEKITD) if not os.access(f, os.X_OK)]


class ThrowawayRoot(harness.Scoped):
    def __init__(self, binds=(), addresses=(), log_dir=None):
        self.binds = [str(Path(b).resolve()) for b in binds]
        self.addresses = list(addresses)
        self.dir = Path(tempfile.mkdtemp(prefix="corvane-root-"))
        self.log_dir = Path(log_dir) if log_dir else self.dir
        self.holder = None     # the unshare process (host PID namespace)
        self.pid = None        # the init's pid as the host sees it
        self.pidns = None      # the PID namespace's identity, e.g. "pid:[4026532]"
        self.uid = self.gid = None
        self.daemons = {}

    # -- making it ------------------------------------------------------------------------

    def start(self):
        r, w = os.pipe()
        config = {"dir": str(self.dir), "binds": self.binds, "addresses": self.addresses,
                  "user": TEST_USER, "fd": w}
        with open(self.log_dir / "root-init.log", "ab") as log:
            self.holder = subprocess.Popen(
                ["unshare", "--mount", "--pid", "--net", "--fork", "--propagation", "private",
                 PYTHON, str(Path(__file__).resolve()), "--init", json.dumps(config)],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(w,),
                start_new_session=True)
        os.close(w)
        with os.fdopen(r) as f:
            ready, _, _ = select.select([f], [], [], READY_SECONDS)
            line = f.readline().strip() if ready else ""
        if not line:
            raise RuntimeError("the throwaway root did not come up (see %s)"
                               % (self.log_dir / "root-init.log"))
        facts = json.loads(line)
        if "error" in facts:
            raise RuntimeError("the throwaway root failed: " + facts["error"])
        self.pid, self.uid, self.gid = facts["pid"], facts["uid"], facts["gid"]
        self.pidns = os.readlink("/proc/%d/ns/pid" % self.pid)

    def path(self, inside):
        """A path inside the root as the host reaches it (through the init's root)."""
        return Path("/proc/%d/root" % self.pid) / str(inside).lstrip("/")

    # -- running in it --------------------------------------------------------------------

    def prefix(self, user=False):
        """The argv prefix that runs a command inside the root (as the test user if `user`)."""
        argv = ["nsenter", "--target", str(self.pid), "--mount", "--pid", "--net", "--root",
                "--wd"]
        if user:
            argv += ["--", "/usr/bin/setpriv", "--reuid", str(self.uid), "--regid",
                     str(self.gid), "--init-groups", "--"]
        else:
            argv += ["--"]
        return argv

    def env(self, **extra):
        env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
               "LANG": "C.UTF-8"}
        env.update(extra)
        return env

    def run(self, argv, user=False, timeout=120, check=True, env=None):
        """Runs a command inside the root and returns its CompletedProcess (text output)."""
        r = subprocess.run(self.prefix(user) + list(argv), env=env or self.env(),
                           capture_output=True, text=True, timeout=timeout,
                           stdin=subprocess.DEVNULL)
        if check and r.returncode != 0:
            raise RuntimeError("%s in the root failed (%d): %s%s"
                               % (" ".join(argv), r.returncode, r.stdout, r.stderr))
        return r

    def popen(self, name, argv, user=False, env=None):
        """Starts a daemon inside the root, in a process group of its own, logging to
        <log_dir>/<name>.log."""
        with open(self.log_dir / (name + ".log"), "ab") as log:
            p = subprocess.Popen(self.prefix(user) + list(argv), env=env or self.env(),
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                 start_new_session=True)
        self.daemons[name] = p
        return p

    def stop(self, name, sig=signal.SIGTERM, timeout=5):
        """Ends a daemon started with popen (its whole process group)."""
        p = self.daemons.pop(name, None)
        if p is None:
            return None
        for s in (sig, signal.SIGKILL):
            try:
                os.killpg(p.pid, s)
            except ProcessLookupError:
                pass
            try:
                return p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                continue
        return p.wait(timeout=timeout)

    def inner_pids(self, command):
        """Host pids of the root's live processes (not zombies) named `command`."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink("/proc/%s/ns/pid" % entry) != self.pidns:
                    continue
                stat = Path("/proc/%s/stat" % entry).read_text()
                name, state = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2]
                if name == command[:15] and state != "Z":
                    found.append(int(entry))
            except OSError:
                continue
        return found

    def executable(self, pid):
        """The executable of the root's process `pid` (a host pid) as a path inside the root."""
        path = os.readlink("/proc/%d/exe" % pid)
        # The kernel names it from this process's root: the merged folder's path, or, where the
        # harness itself runs in a chroot (a fresh-machine check), a path that also carries the
        # outer root's folder before it. Either way what follows the merged folder is the path
        # inside the root.
        merged = "/%s/merged/" % self.dir.name
        at = path.find(merged)
        return path[at + len(merged) - 1:] if at >= 0 else path

    def write(self, inside, text, mode=0o644):
        p = self.path(inside)
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
        os.chmod(p, mode)

    # -- its system services -------------------------------------------------------------

    def system_bus_call(self, *args, timeout=10):
        return self.run(["gdbus", "call", "--system", "--timeout", str(timeout)] + list(args),
                        check=False)

    def _bus_has(self, name):
        r = self.system_bus_call("--dest", "org.freedesktop.DBus", "--object-path", "/",
                                 "--method", "org.freedesktop.DBus.NameHasOwner", name)
        return "true" in r.stdout

    def start_system_bus(self):
        """The root's own system bus (the stock configuration; the socket in the root's /run)."""
        self.run(["mkdir", "-p", "/run/dbus"])
        self.popen("system-bus", ["dbus-daemon", "--system", "--nofork", "--nopidfile"])
        harness.wait_for(lambda: self.path("/run/dbus/system_bus_socket").exists(), 10,
                         interval=0.05, what="the system bus")

    def start_polkit(self, rule=True):
        """polkitd, with the test-only rule that lets the test user install a local package, or
        (rule=False) with the stock rules only, which ask an administrator: with no
        authentication agent in the root that is a refusal. A number for `rule` grants after
        that many seconds (the rule runs sleep first), which holds a transaction waiting for
        authorisation."""
        if rule is not False:
            text = POLKIT_RULE_TEXT
            if rule is not True:
                text = text.replace("return polkit.Result.YES;", 'polkit.spawn(["/bin/sleep", '
                                    '"%d"]);\n        return polkit.Result.YES;' % rule)
            self.write(POLKIT_RULE, text)
        else:
            self.path(POLKIT_RULE).unlink(missing_ok=True)
        self.popen("polkitd", [POLKITD, "--no-debug"])
        harness.wait_for(lambda: self._bus_has("org.freedesktop.PolicyKit1"), 15,
                         interval=0.05, what="polkitd on the bus")

    def start_packagekit(self):
        """packagekitd with the system's own configuration (Debian's apt back end); its log
        (packagekitd.log) tells each method called and each transaction state."""
        self.popen("packagekitd", [PACKAGEKITD, "--keep-environment", "--verbose"])
        harness.wait_for(lambda: self._bus_has("org.freedesktop.PackageKit"), 30,
                         interval=0.05, what="packagekitd on the bus")

    def remove_packagekit(self):
        """Makes PackageKit neither running nor activatable on the root's bus."""
        self.stop("packagekitd")
        self.path(PACKAGEKIT_SERVICE).unlink(missing_ok=True)

    def dpkg_status(self, package):
        """(status, version) of `package` in the root's dpkg database, or None."""
        r = self.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}\t${Version}", package],
                     check=False)
        if r.returncode != 0 or not r.stdout.strip():
            return None
        status, version = r.stdout.split("\t")
        return status.strip(), version.strip()

    # -- tear-down -------------------------------------------------------------------------

    def close(self):
        for name in list(self.daemons):
            try:
                self.stop(name, timeout=3)
            except Exception:
                pass
        if self.pid is not None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.holder is not None:
            try:
                self.holder.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.holder.pid, signal.SIGKILL)
                self.holder.wait(timeout=10)
            self.holder = None
        errors = []
        if self.pidns is not None:
            try:
                # The kernel ends them all with the init; on a loaded machine that has taken
                # over ten seconds for a root with a whole session in it.
                harness.wait_for(lambda: not self._namespace_processes(), 60, interval=0.05,
                                 what="the root's processes to end")
            except TimeoutError:
                errors.append("processes left: %s" % self._namespace_processes())
        mounts = [l for l in Path("/proc/self/mountinfo").read_text().splitlines()
                  if str(self.dir) in l]
        if mounts:
            errors.append("mounts left: %s" % mounts)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
        self.pid = None
        if errors:
            raise RuntimeError("the throwaway root left " + "; ".join(errors))

    def _namespace_processes(self):
        left = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink("/proc/%s/ns/pid" % entry) == self.pidns and \
                            _state(entry) != "Z":   # a zombie has ended, its parent to reap it
                        left.append(int(entry))
                except OSError:
                    pass
        return left


def _state(pid):
    """The process's state letter (R, S, D, Z, ...), from /proc/PID/stat."""
    stat = Path("/proc/%s/stat" % pid).read_text()
    return stat[stat.rindex(")") + 2:].split()[0]


# ---------------------------------------------------------------------------------------------
# The init (pid 1 of the root's PID namespace)

def _init(config):
    fd = config["fd"]

    def sh(*argv):
        subprocess.run(argv, check=True, stdin=subprocess.DEVNULL)

    try:
        host_pid = int(os.readlink("/proc/self"))   # the host's proc, before the new one
        base = Path(config["dir"])
        sh("mount", "-t", "tmpfs", "-o", "mode=0700", "corvane-root", str(base))
        for sub in ("upper", "work", "merged"):
            (base / sub).mkdir()
        merged = base / "merged"
        sh("mount", "-t", "overlay", "corvane-root", "-o",
           "lowerdir=/,upperdir=%s,workdir=%s" % (base / "upper", base / "work"), str(merged))
        sh("mount", "-t", "proc", "proc", str(merged / "proc"))
        sh("mount", "-t", "sysfs", "sysfs", str(merged / "sys"))
        sh("mount", "--rbind", "/dev", str(merged / "dev"))
        sh("mount", "-t", "tmpfs", "-o", "mode=1777", "shm", str(merged / "dev/shm"))
        sh("mount", "-t", "tmpfs", "-o", "mode=0755", "run", str(merged / "run"))
        sh("mount", "-t", "tmpfs", "-o", "mode=1777", "tmp", str(merged / "tmp"))
        for b in config["binds"]:
            target = merged / b.lstrip("/")
            target.mkdir(parents=True, exist_ok=True)
            sh("mount", "--bind", b, str(target))
        sh("ip", "link", "set", "lo", "up")
        for a in config["addresses"]:
            sh("ip", "addr", "add", a + "/8", "dev", "lo")
        os.chroot(str(merged))
        os.chdir("/")
        os.mkdir("/tmp/.X11-unix")
        os.chmod("/tmp/.X11-unix", 0o1777)
        sh("useradd", "--create-home", "--shell", "/bin/sh", config["user"])
        import pwd
        user = pwd.getpwnam(config["user"])
        os.write(fd, (json.dumps({"pid": host_pid, "uid": user.pw_uid, "gid": user.pw_gid})
                      + "\n").encode())
    except Exception as e:   # told to the caller, which raises it
        os.write(fd, (json.dumps({"error": "%s: %s" % (type(e).__name__, e)}) + "\n").encode())
        return 1
    os.close(fd)
    # Only orphans are left to take care of; SIGTERM or SIGKILL from outside ends it all.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    while True:
        try:
            os.wait()
        except ChildProcessError:
            time.sleep(0.5)


if __name__ == "__main__" and len(sys.argv) == 3 and sys.argv[1] == "--init":
    sys.exit(_init(json.loads(sys.argv[2])))
