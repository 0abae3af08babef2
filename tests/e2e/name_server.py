"""A name server for a session's network namespace that tells apart who asks: it answers a name
at once for every process but the ones a test holds, whose lookups wait, unanswered, until the
test lets them go with the answer it chooses. So a test can show, by order rather than by time,
that something happened while a process was still waiting for a name.

    server = name_server.NameServer(session, {build.app_host: ["127.0.0.2"]},
                                    hold=lambda kind: kind == "ui")
    self.addCleanup(server.stop)
    ...                                   # the UI process's lookups wait meanwhile
    self.assertTrue(server.waiting())     # ...and it is still waiting for them
    server.release(None)                  # answered: no such name

It listens on 127.0.0.1:53, the name server the session's resolv.conf names, and makes the
resolver wait for one (`options timeout:30 attempts:2`, the resolver's longest: a held lookup
fails by itself after a minute). Only names missing from the session's hosts file reach it; a
name it was not given has no such name at once. Who asks is told from the querying socket: its
inode in the namespace's UDP table, then the process of the session's program (procfs.processes:
"ui", "web", "network") that holds it open. The server is a thread of the test's own process,
moved into the namespace alone (setns acts on the calling thread)."""

import ctypes
import os
import select
import socket
import struct
import threading
from pathlib import Path

import procfs

CLONE_NEWNET = 0x40000000
TYPE_A, TYPE_AAAA, CLASS_IN = 1, 28, 1
NO_SUCH_NAME = 3
_HOLDING = object()   # release() not called yet
WAITING_RESOLVER = "options timeout:30 attempts:2\n"


def _enter_namespace(name):
    """Moves the calling thread into the named network namespace (`ip netns add`)."""
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    fd = os.open("/run/netns/" + name, os.O_RDONLY)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns into the network namespace " + name)
    finally:
        os.close(fd)


def read_question(packet):
    """(id, flags, name, qtype, the question's bytes) of a query, or None when it is not one
    this server reads (no question, a label beyond the packet, a compressed name)."""
    if len(packet) < 12:
        return None
    ident, flags, questions = struct.unpack("!HHH", packet[:6])
    if questions != 1 or flags & 0x8000:
        return None
    labels, at = [], 12
    while True:
        if at >= len(packet):
            return None
        length = packet[at]
        if length == 0:
            break
        if length & 0xC0 or at + 1 + length > len(packet):
            return None
        labels.append(packet[at + 1:at + 1 + length].decode("ascii", "replace").lower())
        at += 1 + length
    end = at + 5
    if end > len(packet):
        return None
    qtype, _ = struct.unpack("!HH", packet[at + 1:end])
    return ident, flags, ".".join(labels), qtype, packet[12:end]


def answer(query, addresses):
    """The response to `query` (read_question's tuple): the IPv4 `addresses` for an A question,
    none for any other type (the name exists), "no such name" when `addresses` is None."""
    ident, flags, _, qtype, question = query
    rcode = NO_SUCH_NAME if addresses is None else 0
    records = [a for a in (addresses or []) if qtype == TYPE_A]
    head = struct.pack("!HHHHHH", ident, 0x8180 | (flags & 0x0100) | rcode, 1, len(records),
                       0, 0)
    body = b"".join(struct.pack("!HHHIH", 0xC00C, TYPE_A, CLASS_IN, 0, 4)
                    + socket.inet_aton(a) for a in records)
    return head + question + body


class NameServer:
    def __init__(self, session, names, hold):
        """`names`: {name: [IPv4 address, …]}; `hold(kind)`: whether a lookup by a process of
        that kind ("ui", "web", "network", "other", or None when the asker was not found among
        the program's processes) waits."""
        self.session = session
        self.names = {n.lower(): list(a) for n, a in names.items()}
        self.hold = hold
        self.lock = threading.Lock()
        self.asked = []      # (kind, name, qtype, port) of every query, in order
        self.held = {}       # (port, id, qtype) -> (query, client address), unanswered
        self.released = _HOLDING   # from release() on, the answer held lookups get
        self.stopping = False
        (session.etc / "resolv.conf").write_text("nameserver 127.0.0.1\n" + WAITING_RESOLVER)
        ready = threading.Event()
        self.error = None
        self.thread = threading.Thread(target=self._serve, args=(ready,), daemon=True)
        self.thread.start()
        if not ready.wait(10) or self.error is not None:
            raise RuntimeError("the name server did not start: %s" % self.error)

    # -- what the test sees -----------------------------------------------------------------

    def queries(self, kind=None, name=None):
        """The queries asked so far, as (kind, name, qtype, port), of a kind and name if given."""
        with self.lock:
            return [q for q in self.asked
                    if (kind is None or q[0] == kind) and (name is None or q[1] == name.lower())]

    def waiting(self):
        """The held lookups whose asker still waits for them: its socket is still open."""
        with self.lock:
            held = list(self.held)
        open_ports = {port for port, _ in self._sockets()}
        return [key for key in held if key[0] in open_ports]

    def release(self, addresses):
        """Answers every held lookup, and those that come later, with `addresses` (None: no
        such name)."""
        with self.lock:
            self.released = addresses
            held, self.held = list(self.held.values()), {}
        for query, client in held:
            self.sock.sendto(answer(query, addresses), client)

    def stop(self, timeout=3):
        """Ends the server; raises what went wrong while it answered, if anything did."""
        self.stopping = True
        self.thread.join(timeout)
        if self.error is not None:
            raise RuntimeError("the name server failed to answer: %r" % self.error)

    # -- the server's thread ----------------------------------------------------------------

    def _serve(self, ready):
        try:
            _enter_namespace(self.session.name)
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.sock.bind(("127.0.0.1", 53))
        except OSError as e:
            self.error = e
            ready.set()
            return
        ready.set()
        with self.sock:
            while not self.stopping:
                if not select.select([self.sock], [], [], 0.2)[0]:
                    continue
                packet, client = self.sock.recvfrom(4096)
                query = read_question(packet)
                try:
                    if query is not None:
                        self._answer(query, client)
                except Exception as e:   # told by stop(); the server goes on meanwhile
                    self.error = self.error or e

    def _answer(self, query, client):
        ident, _, name, qtype, _ = query
        kind = self._kind_of(client[1])
        with self.lock:
            self.asked.append((kind, name, qtype, client[1]))
            addresses = self.names.get(name)
            if addresses is not None and self.hold(kind):
                if self.released is _HOLDING:
                    self.held[(client[1], ident, qtype)] = (query, client)
                    return
                addresses = self.released
        self.sock.sendto(answer(query, addresses), client)

    def _sockets(self):
        """(port, inode) of the namespace's UDP sockets that may talk to this server. The
        server's thread, being in the namespace, reads its own view; another thread reads the
        namespace's through the program's process."""
        program = self.session.program
        table = (Path("/proc/thread-self/net/udp") if threading.current_thread() is self.thread
                 else Path("/proc/%d/net/udp" % program.pid) if program else None)
        out = []
        try:
            lines = table.read_text().splitlines()[1:] if table else []
        except OSError:
            lines = []
        for line in lines:
            fields = line.split()
            local, remote, inode = fields[1], fields[2], int(fields[9])
            # The resolver connects its socket to the server; one that does not has no peer.
            if remote in ("0100007F:0035", "00000000:0000"):
                out.append((int(local.split(":")[1], 16), inode))
        return out

    def _kind_of(self, port):
        """The kind of the program's process that asks from `port`, or None."""
        inodes = {inode for p, inode in self._sockets() if p == port}
        program = self.session.program
        if not inodes or program is None:
            return None
        wanted = {"socket:[%d]" % i for i in inodes}
        for pid, kind in procfs.processes(program.pid).items():
            try:
                fds = os.listdir("/proc/%d/fd" % pid)
            except OSError:
                continue
            for fd in fds:
                try:
                    if os.readlink("/proc/%d/fd/%s" % (pid, fd)) in wanted:
                        return kind
                except OSError:
                    pass
        return None
