"""The stand-in's certificate, shared by runs that start at the same moment (end-to-end modules
side by side, the run command): one of them makes it, the others take that one, and the key on
disk is the certificate's."""

import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
HOSTS = ["terminal.corvane.example", "corvane.example", "www.corvane.example",
         "api.corvane.example", "thirdparty.example"]

# One run: waits for the start signal, then asks for the pair; prints whether it made it and the
# certificate it ended with.
RUN = r"""
import os, sys, time
sys.path.insert(0, sys.argv[1])
import server
folder = sys.argv[2]
while not os.path.exists(os.path.join(folder, "go")):
    time.sleep(0.001)
cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "cert-key.pem")
made = server.ensure_certificate(cert, key, sys.argv[3:])
print("made" if made else "took", open(cert).read().replace("\n", ""), flush=True)
"""


def public_key(argv):
    return subprocess.run(["openssl"] + argv, capture_output=True, text=True, check=True).stdout


class SharedCertificate(unittest.TestCase):
    def runs_at_once(self, folder, count):
        runs = [subprocess.Popen([sys.executable, "-c", RUN, str(HERE), str(folder)] + HOSTS,
                                 stdout=subprocess.PIPE, text=True) for _ in range(count)]
        time.sleep(0.5)   # every run is waiting for the signal
        (folder / "go").touch()
        answers = [r.communicate(timeout=60)[0].split(" ", 1) for r in runs]
        self.assertEqual([r.returncode for r in runs], [0] * count)
        return answers

    def assert_pair(self, folder):
        cert, key = folder / "cert.pem", folder / "cert-key.pem"
        self.assertIn("BEGIN PUBLIC KEY", public_key(["pkey", "-in", str(key), "-pubout"]))
        self.assertEqual(public_key(["x509", "-pubkey", "-noout", "-in", str(cert)]),
                         public_key(["pkey", "-in", str(key), "-pubout"]))

    def test_runs_starting_together_share_one_made_pair(self):
        with tempfile.TemporaryDirectory() as d:
            folder = Path(d)
            answers = self.runs_at_once(folder, 6)
            self.assertEqual(sorted(a[0] for a in answers), ["made"] + ["took"] * 5)
            self.assertEqual(len({a[1] for a in answers}), 1)   # all ended with the same one
            self.assertEqual((folder / "cert.pem").read_text().replace("\n", ""),
                             answers[0][1].strip())
            self.assertEqual(sorted(p.name for p in folder.iterdir()),
                             ["cert-key.pem", "cert.pem", "cert.pem.lock", "go"])
            self.assert_pair(folder)

    def test_a_pair_that_no_longer_fits_is_made_again_once(self):
        # A certificate for other hosts (an older build's).
        with tempfile.TemporaryDirectory() as d:
            folder = Path(d)
            sys.path.insert(0, str(HERE))
            import server
            server.make_certificate(folder / "cert.pem", folder / "cert-key.pem", ["old.example"])
            old = (folder / "cert.pem").read_text()
            answers = self.runs_at_once(folder, 4)
            self.assertEqual(sorted(a[0] for a in answers), ["made"] + ["took"] * 3)
            self.assertNotEqual((folder / "cert.pem").read_text(), old)
            self.assert_pair(folder)


if __name__ == "__main__":
    unittest.main()
