"""The harness itself where runs meet: on a machine without /etc/hosts (a fresh debootstrap
root) the harness makes one for `ip netns exec`, and two harness processes at once share it:
the one that ends first must not take it from the other. The machine's own /etc is never
touched: the case runs in a private mount namespace whose /etc is a copy without hosts."""

import subprocess
import sys
import unittest

import e2e_case
import harness

# Runs in the private mount namespace: /etc becomes a copy on a tmpfs without hosts, then two
# harness processes (A, B) each open a session; A ends; B's namespace must still resolve the
# exchange's host through its hosts file. Prints one line per step for the test to read.
SCENARIO = r"""
import os, subprocess, sys, tempfile
here, build_dir, program = sys.argv[1:4]
copy = tempfile.mkdtemp(prefix="corvane-etc-")
subprocess.run(["mount", "-t", "tmpfs", "tmpfs", copy], check=True)
subprocess.run(["cp", "-a", "/etc/.", copy], check=True)
os.unlink(os.path.join(copy, "hosts"))
# The copy starts with no record of other runs: the machine's own record names the harness
# processes running there now (other suites on a shared machine), whose pids are alive here too
# and would keep the made file after both runs of this case have ended.
subprocess.run(["rm", "-rf", os.path.join(copy, "netns", ".corvane-shared-etc")], check=True)
subprocess.run(["mount", "--bind", copy, "/etc"], check=True)
print("no hosts file:", not os.path.exists("/etc/hosts"), flush=True)

SESSION = '''
import subprocess, sys
sys.path.insert(0, sys.argv[1])
import harness
build = harness.standin_build(build_dir=sys.argv[2], program=sys.argv[3], build=False)
s = harness.Session(build, sys.argv[4], sys.argv[5])
s.__enter__()
print("up", flush=True)
for line in sys.stdin:
    if line.strip() == "resolve":
        r = subprocess.run(s.in_ns(["getent", "hosts", build.app_host]), capture_output=True,
                           text=True)
        print("resolved:" + (r.stdout.split() or ["nothing"])[0], flush=True)
    else:
        break
s.close()
'''

def session(name):
    p = subprocess.Popen([sys.executable, "-c", SESSION, here, build_dir, program, name,
                          os.path.join(build_dir, "e2e-artifacts", "test_harness", name)],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline().strip() == "up", name + " did not start"
    return p

a = session("hosts-a")
b = session("hosts-b")
b.stdin.write("resolve\n"); b.stdin.flush()
print("B with A running", b.stdout.readline().strip(), flush=True)
a.stdin.write("end\n"); a.stdin.flush()
print("A ended with", a.wait(30), flush=True)
b.stdin.write("resolve\n"); b.stdin.flush()
print("B after A ended", b.stdout.readline().strip(), flush=True)
b.stdin.write("end\n"); b.stdin.flush()
print("B ended with", b.wait(30), flush=True)
print("hosts file after both:", os.path.exists("/etc/hosts"), flush=True)
"""


class HostsFile(e2e_case.BuildCase):
    def test_a_made_hosts_file_stays_while_another_run_uses_it(self):
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                            "-c", SCENARIO, str(harness.ROOT / "tests" / "e2e"),
                            str(self.build.dir), str(self.build.program)],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.splitlines(), [
            "no hosts file: True",
            "B with A running resolved:127.0.0.2",
            "A ended with 0",
            "B after A ended resolved:127.0.0.2",
            "B ended with 0",
            "hosts file after both: False",
        ], r.stderr)


if __name__ == "__main__":
    unittest.main()
