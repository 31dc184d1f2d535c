#!/usr/bin/env python3
"""Handles on a lab's namespaces, for the self-test's "nothing left behind" checks.

    lab_handles.py send SOCKET
        Run inside a lab: hands this process's pid, network and mount namespaces, and the
        gateway's network namespace when there is one, as open files to SOCKET.
    lab_handles.py run SOCKET REPORT [--terminate] -- command [args...]
        Listens on SOCKET, runs the command (a "lab.sh run ...") and waits for it; with
        --terminate it sends the command SIGTERM as soon as the handles have arrived and
        writes how long the command then took to REPORT.teardown (milliseconds). Then it
        writes to REPORT one line for each thing of the lab that is left, and exits with
        the command's status.

Why handles: the kernel hands a namespace's inode number to a new namespace as soon as the
old one is freed, so a number noted during the run may name a namespace of another program
by the time it is looked up. A namespace whose file is held open is not freed, and keeps
its number, so each check below looks only at what the lab made:
  * processes: everything the lab starts (its servers, the gateway's holder, wine and its
    server, whatever the command leaves running) lives in the lab's pid namespace, which no
    process can leave. Once the namespace's first process has ended, the kernel has ended
    all the others and refuses to fork into it (ENOMEM); a fork that succeeds means the lab
    still has a process. (The one process outside it, unshare, is lab.sh's own child,
    which lab.sh waits for.)
  * namespaces: a bind mount of one of the held namespaces in this mount table would keep
    it alive after the lab; its number cannot belong to another namespace here.
"""

import ctypes
import errno
import os
import signal
import socket
import subprocess
import sys
import time

CLONE_NEWPID = 0x20000000
# Generous: a loaded two-core machine may take long to start a lab; this only bounds a hang.
ARRIVAL_LIMIT = 120.0


def send(path):
    names = ["pid", "net", "mnt"]
    fds = [os.open("/proc/self/ns/" + name, os.O_RDONLY) for name in names]
    gateway = os.environ.get("LAB_GATEWAY_NS", "")
    if gateway:
        names.append("gateway-net")
        fds.append(os.open(gateway, os.O_RDONLY))
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        socket.send_fds(s, [" ".join(names).encode()], fds)
    return 0


def receive(listener):
    """The handles of one connection as {name: fd}."""
    conn, _ = listener.accept()
    with conn:
        data, fds, _, _ = socket.recv_fds(conn, 256, 8)
    return dict(zip(data.decode().split(), fds))


def pid_namespace_has_processes(fd):
    """Whether a process can still be forked into the pid namespace held by fd."""
    child = os.fork()
    if child == 0:
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            if libc.setns(fd, CLONE_NEWPID) != 0:
                os._exit(3)
            try:
                inner = os.fork()
            except OSError as e:
                os._exit(0 if e.errno == errno.ENOMEM else 3)
            if inner == 0:
                os._exit(0)
            os.waitpid(inner, 0)
            os._exit(1)
        except BaseException:
            os._exit(3)
    _, status = os.waitpid(child, 0)
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):
        raise RuntimeError("cannot enter the lab's pid namespace (status %d)" % code)
    return code == 1


def namespace_mounts(handles):
    """Lines for the held namespaces that are bind-mounted in this mount namespace."""
    wanted = {}
    for name, fd in handles.items():
        kind = name.split("-")[-1]
        wanted["%s:[%d]" % (kind, os.fstat(fd).st_ino)] = name
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            if fields[3] in wanted:
                found.append("a mount of the lab's %s namespace at %s" %
                             (wanted[fields[3]], fields[4]))
    return found


def leftovers(handles):
    if not {"pid", "net", "mnt"} <= handles.keys():
        return ["the lab handed over no namespaces"]
    found = []
    if pid_namespace_has_processes(handles["pid"]):
        found.append("a process of the lab still runs")
    return found + namespace_mounts(handles)


def run(path, report, terminate, command):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    child = subprocess.Popen(command)
    # SIGTERM to this process ends the lab as SIGTERM to lab.sh would.
    signal.signal(signal.SIGTERM, lambda *_: child.send_signal(signal.SIGTERM))
    handles = {}
    if terminate:
        listener.settimeout(0.1)
        deadline = time.monotonic() + ARRIVAL_LIMIT
        while not handles and child.poll() is None and time.monotonic() < deadline:
            try:
                handles = receive(listener)
            except socket.timeout:
                pass
        start = time.monotonic()
        child.send_signal(signal.SIGTERM)
        status = child.wait()
        with open(report + ".teardown", "w") as f:
            f.write("%d\n" % ((time.monotonic() - start) * 1000))
    else:
        status = child.wait()
    if not handles:
        # The handles were sent while the lab ran; they wait in the socket until accepted.
        listener.setblocking(False)
        try:
            handles = receive(listener)
        except BlockingIOError:
            pass
    listener.close()
    with open(report, "w") as f:
        for line in leftovers(handles):
            f.write(line + "\n")
    for fd in handles.values():
        os.close(fd)
    return status


def main(argv):
    if len(argv) == 3 and argv[1] == "send":
        return send(argv[2])
    if len(argv) >= 6 and argv[1] == "run":
        rest = argv[4:]
        terminate = rest[0] == "--terminate"
        if terminate:
            rest = rest[1:]
        if rest[:1] == ["--"] and len(rest) > 1:
            return run(argv[2], argv[3], terminate, rest[1:])
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
