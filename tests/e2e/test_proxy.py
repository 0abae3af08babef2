"""A network where only a proxy reaches the exchange: the program follows the system's proxy
settings everywhere, as the web engine does.

In the namespace the exchange's hosts resolve, for the program, to 127.0.0.3, where nothing
listens, so every direct connection is refused at once. A real HTTP CONNECT proxy (Debian's
tinyproxy) listens on 127.0.0.1:8888 and runs with a hosts file of its own (a private mount
over /etc/hosts) in which the hosts resolve to where the stand-in exchange listens. The user
names the proxy as they would: the http_proxy / https_proxy variables, or GNOME's proxy
settings (org.gnome.system.proxy, written with gsettings), which GLib's resolver reads on a
GNOME desktop.

Shown each way: the terminal page loads and stays (the start-up probe reached the proxy, no
offline page), the update check reaches the exchange through the proxy, and the proxy's log has
a line for each; with the proxy stopped, a new start shows the offline page as before."""

import re
import subprocess
import time
import unittest

import harness
from e2e_case import SessionCase

PROXY = "127.0.0.1:8888"
PROXY_URL = "http://" + PROXY
UNREACHABLE = "127.0.0.3"   # nothing listens there
PROBE_LIMIT = 5.0
UPDATE_DELAY = 8.0
MANIFEST = "/downloads/desktop/latest.json"

TINYPROXY_CONF = """\
Port 8888
Listen 127.0.0.1
Timeout 60
LogFile "{log}"
LogLevel Connect
MaxClients 20
Allow 127.0.0.1
ConnectPort 443
DisableViaHeader Yes
"""


class BehindAProxy(SessionCase):
    wayland = True

    def setUp(self):
        b = self.build
        # The program's view: every exchange host on an address that refuses.
        self.s = self.session(hosts_map={h: [UNREACHABLE] for h in b.hosts})
        s = self.s
        # The proxy's view: the harness's usual map.
        self.proxy_hosts = s.dir / "proxy-hosts"
        self.proxy_hosts.write_text("127.0.0.1 localhost\n" + "".join(
            "%s %s\n" % (a, h) for h, addrs in self.hosts_map().items() for a in addrs))
        self.proxy_log = s.dir / "tinyproxy.log"
        self.proxy_conf = s.dir / "tinyproxy.conf"
        self.proxy_conf.write_text(TINYPROXY_CONF.format(log=self.proxy_log))
        self.proxy = None
        s.start_exchange()

    # -- the proxy ---------------------------------------------------------------------------

    def start_proxy(self):
        # `ip netns exec` gives the process a mount namespace of its own with the namespace's
        # hosts file; unshare gives the proxy one more, where its own hosts file lies on top
        # (as root: the proxy is the network's, not the session user's).
        self.proxy = self.s.spawn("tinyproxy", [
            "unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" /etc/hosts && exec tinyproxy -d -c "$1"',
            str(self.proxy_hosts), str(self.proxy_conf)], root=True)
        harness.wait_for(lambda: self.proxy_listening() or not self.proxy.alive(), 10,
                         what="the proxy to listen")
        self.assertTrue(self.proxy.alive(), "tinyproxy did not start (see tinyproxy.log)")

    def stop_proxy(self):
        self.proxy.stop()
        self.s.processes.remove(self.proxy)
        self.proxy = None

    def proxy_listening(self):
        out = self.s.x(["ss", "-Htln", "src", PROXY], check=False)
        return PROXY in out

    def proxy_lines(self):
        return self.proxy_log.read_text(errors="replace").splitlines() if self.proxy_log.exists() else []

    def connects(self, host):
        """The proxy's CONNECT requests for host:443."""
        return [l for l in self.proxy_lines() if re.search(r"Request \(file descriptor \d+\): CONNECT %s:443 "
                                                            % re.escape(host), l)]

    def probes(self):
        """Connections that ended before a request: the probe's, which sends nothing."""
        return [l for l in self.proxy_lines() if "closed socket before read" in l]

    @staticmethod
    def stamp(line):
        """A log line's time ("Dec 18 23:11:14.081", local time) in seconds since the epoch."""
        m = re.search(r"([A-Z][a-z]{2} +\d+ \d\d:\d\d:\d\d)\.(\d{3})", line)
        t = time.strptime("%d %s" % (time.localtime().tm_year, m.group(1)), "%Y %b %d %H:%M:%S")
        return time.mktime(t) + int(m.group(2)) / 1000

    def report_lines(self, what):
        """The proxy's log lines, kept in the artifacts and printed for the record."""
        lines = self.proxy_lines()
        (self.s.artifacts / ("tinyproxy-%s.log" % what)).write_text("\n".join(lines) + "\n")
        print("\n--- tinyproxy log (%s) ---\n%s" % (what, "\n".join(lines)))

    # -- the program -----------------------------------------------------------------------

    def stop_program(self):
        self.s.program.stop()
        self.s.processes.remove(self.s.program)
        self.s.program = None

    def check_the_network(self):
        """The fixture itself: directly the exchange refuses, through the proxy it answers."""
        b = self.build
        url = "https://%s/terminal" % b.app_host
        direct = subprocess.run(self.s.in_ns(["curl", "-sS", "-o", "/dev/null", "--noproxy", "*",
                                              "--cacert", str(b.cert), url]),
                                capture_output=True, text=True, env=self.s.base_env())
        self.assertEqual(direct.returncode, 7, direct.stderr)   # could not connect
        via = subprocess.run(self.s.in_ns(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                           "--proxy", PROXY_URL, "--cacert", str(b.cert), url]),
                             capture_output=True, text=True, env=self.s.base_env())
        self.assertEqual(via.stdout, "200", via.stderr)
        self.assertEqual(len(self.connects(b.app_host)), 1)
        self.proxy_log.write_text("")   # the program's lines from here on

    def run_behind_the_proxy(self, program_env, what):
        b, s = self.build, self.s
        self.start_proxy()
        self.check_the_network()
        s.start_program(extra_env=program_env)
        window = s.wait_windows(1)[0]
        s.wait_report("load", timeout=30, href=b.app_url, framed=False)
        self.wait_shows(s, window, "terminal")
        # The probe had its answer within its limit: the terminal stays.
        self.assert_stays(s, window, "terminal", PROBE_LIMIT + 1)
        s.screenshot("terminal-behind-proxy-" + what, window)
        # The update check reached the exchange, which only the proxy can: the proxy tunnelled
        # to the API host just before the manifest request came in (the page's own frame from
        # that host came seconds earlier).
        manifest = harness.wait_for(lambda: s.requests(b.api_host, MANIFEST), UPDATE_DELAY + 20,
                                    what="the update check")[0]
        self.report_lines(what)
        tunnels = [self.stamp(l) for l in self.connects(b.api_host)]
        self.assertTrue(any(manifest["t"] - 2 < t <= manifest["t"] + 0.1 for t in tunnels),
                        "no CONNECT to the API host before the manifest request at %.3f: %s"
                        % (manifest["t"], tunnels))
        # The page through the proxy, and the probe's connection to it.
        self.assertGreaterEqual(len(self.connects(b.app_host)), 1)
        self.assertEqual(len(self.probes()), 1)
        self.assertEqual(self.s.recorded(), [])

        # The proxy stops: a new start is offline, as without one.
        self.stop_program()
        self.stop_proxy()
        s.start_program(extra_env=program_env)
        window = s.wait_windows(1)[0]
        self.wait_shows(s, window, "offline")
        s.screenshot("offline-proxy-stopped-" + what, window)

    # -- the cases --------------------------------------------------------------------------

    def test_the_proxy_variables(self):
        self.run_behind_the_proxy({"http_proxy": PROXY_URL, "https_proxy": PROXY_URL,
                                   "no_proxy": "localhost,127.0.0.1"}, "environment")

    def test_gnome_proxy_settings(self):
        env = dict(self.s.base_env(), XDG_CURRENT_DESKTOP="GNOME")
        for argv in (["gsettings", "set", "org.gnome.system.proxy", "mode", "manual"],
                     ["gsettings", "set", "org.gnome.system.proxy.https", "host", "127.0.0.1"],
                     ["gsettings", "set", "org.gnome.system.proxy.https", "port", "8888"]):
            subprocess.run(self.s.in_ns(argv), env=env, check=True, timeout=30)
        got = subprocess.run(self.s.in_ns(["gsettings", "get", "org.gnome.system.proxy.https", "port"]),
                             env=env, capture_output=True, text=True, check=True, timeout=30)
        self.assertEqual(got.stdout.strip(), "8888")
        self.run_behind_the_proxy({"XDG_CURRENT_DESKTOP": "GNOME"}, "gnome")


if __name__ == "__main__":
    unittest.main()
