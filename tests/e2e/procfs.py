"""What /proc tells of the processes a test or a benchmark started: the tree below a process,
each process's name and kind (the UI process, the engine's web and network processes), and its
memory. The end-to-end tests import it beside harness.py; the benchmarks in bench/ put this
folder on their import path, as they do for the harness.

The tree is read one file at a time while the engine may end a helper meanwhile: a process gone
before its file was read has no children, no memory and the name "?".
"""

from pathlib import Path

# /proc/<pid>/comm keeps 15 characters of the engine's helpers' names.
WEB_PROCESS = "WebKitWebProces"
NETWORK_PROCESS = "WebKitNetworkPr"
KINDS = ("ui", "web", "network", "other")


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command's name (the state first, then the
    parent's pid, …), or None when the process is gone. The name is skipped by its closing
    parenthesis, the last one in the line: a name may hold spaces and parentheses itself."""
    try:
        stat = Path("/proc/%d/stat" % pid).read_text()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2:].split()


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        fields = stat_fields(int(entry.name))
        if fields is not None:
            children.setdefault(int(fields[1]), []).append(int(entry.name))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children.get(p, [])
    return out


def process_name(pid):
    try:
        return Path("/proc/%d/comm" % pid).read_text().strip()
    except OSError:
        return "?"


def processes(ui_pid):
    """{pid: kind} of the process `ui_pid` ("ui") and every process below it: "web" and
    "network" for the engine's helpers, "other" for anything else (a bus launched for it)."""
    engine = {WEB_PROCESS: "web", NETWORK_PROCESS: "network"}
    return {pid: "ui" if pid == ui_pid else engine.get(process_name(pid), "other")
            for pid in descendants(ui_pid)}


def rollup(pid):
    """/proc/<pid>/smaps_rollup as {field: KiB} ("Rss", "Pss", "Private_Dirty", …); empty when
    the process is gone."""
    out = {}
    try:
        text = Path("/proc/%d/smaps_rollup" % pid).read_text()
    except OSError:
        return out
    for line in text.splitlines():
        name, _, rest = line.partition(":")
        value = rest.split()
        if len(value) == 2 and value[1] == "kB":
            out[name] = int(value[0])
    return out


def memory_kib(pid):
    """(PSS, USS) of one process in KiB. PSS shares each library page among every process that
    maps it, so it moves with whatever else runs on the machine (another WebKit program, say);
    USS (the private pages) does not."""
    r = rollup(pid)
    return r.get("Pss", 0), r.get("Private_Clean", 0) + r.get("Private_Dirty", 0)


def memory_by_kind(ui_pid):
    """{kind: (PSS KiB, USS KiB, processes)} of the process `ui_pid` and every process below it,
    for each of KINDS (zeros for a kind with no process)."""
    out = {k: (0, 0, 0) for k in KINDS}
    for pid, kind in processes(ui_pid).items():
        pss, uss = memory_kib(pid)
        total_pss, total_uss, count = out[kind]
        out[kind] = (total_pss + pss, total_uss + uss, count + 1)
    return out
