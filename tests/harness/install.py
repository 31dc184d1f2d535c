"""One scratch installation of the program: a directory of its own holding a copy of the
program (so that its lock file and backups land there) and the hosts file it edits, with a
run of the program on both platforms and the check that a run left nothing behind.

Where the hosts file is:
  Linux, sandbox=None: <root>/etc/hosts, and each run happens in a private mount namespace
    (and, unless own_network=False, a network namespace with only a loopback that is down)
    in which <root>/etc is bind-mounted over /etc;
  Linux, sandbox=<root of harness.sandbox>: that sandbox's /etc, already in place;
  Windows (under tests/wine/run-sealed.sh --exec or the lab's wine): the prefix's own
    drive_c/windows/system32/drivers/etc/hosts.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time

LOCK_NAME = ".tavik.lock"
# The lock's break guard; it exists only while a run breaks a stale lock.
GUARD_NAME = ".tavik.lock.break"
TEMP_RE = re.compile(r"\.tavik-tmp-[0-9]+$")
BACKUP_RE = re.compile(r"hosts\.bak\.[0-9]{8}-[0-9a-f]{4}$")
# What a run may leave behind when it is killed, by kind: beside the hosts file ("etc") its
# temporary files; beside the program ("bin") its backups, its lock and the lock's guard.
KINDS = [("temp", "etc", TEMP_RE), ("backup", "bin", BACKUP_RE),
         ("lock", "bin", re.compile(re.escape(LOCK_NAME) + "$")),
         ("guard", "bin", re.compile(re.escape(GUARD_NAME) + "$"))]
# A name that begins like the program's own files is the program's, even in no form it
# should have.
OURS_RE = re.compile(r"\.tavik|hosts\.bak\.")

HOSTS_SEEN = {"linux": "/etc/hosts", "windows": "C:\\windows\\System32\\drivers\\etc\\hosts"}


def windows_path(path):
    """A Linux path as a program under wine names it, through drive Z:."""
    return "Z:" + path.replace("/", "\\")


def wine_hosts_dir():
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32", "drivers",
                        "etc")


class Outcome:
    def __init__(self, status, stdout, stderr, seconds=0.0):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.seconds = seconds


def sort_leftovers(etc_names, bin_names, etc_before=(), etc="", bin=""):
    """The names of the hosts file's directory and the program's, by kind, joined to `etc`
    and `bin`: a name of no kind is "other", unless the hosts file's directory held it
    before any run (`etc_before`)."""
    found = {kind: [] for kind in [k for k, _, _ in KINDS] + ["other"]}
    for where, base, names in (("etc", etc, etc_names), ("bin", bin, bin_names)):
        for name in sorted(names):
            kind = next((k for k, d, pattern in KINDS if d == where and pattern.match(name)),
                        "other")
            if kind != "other" or where == "bin" or name not in etc_before:
                found[kind].append(os.path.join(base, name))
    return found


def names_of(found, others):
    """The sorted names of every kind; of "other" only those that look like the program's
    files, unless `others`."""
    names = [os.path.basename(p) for kind, ps in found.items() for p in ps
             if kind != "other" or others or OURS_RE.match(os.path.basename(p))]
    return sorted(names)


class Install:
    """A scratch installation; close() removes it (or use it as a context manager)."""

    def __init__(self, program, hosts=None, *, platform="linux", sandbox=None, dir=None,
                 own_network=True, packaged=False, wine=None):
        """hosts: the bytes of the hosts file, None for no hosts file. dir: where the
        installation's directory goes (default: the sandbox's root, else the system's).
        packaged: laid out as the Debian package installs it, the program in usr/lib/tavik
        and usr/bin/tavik a relative link to it; runs go through the link. wine: the
        command that runs a Windows program (default: $WINE)."""
        self.platform = platform
        self.windows = platform == "windows"
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="tavik-install-",
                                                      dir=dir or sandbox))
        self.bin = os.path.join(self.root, *(["usr", "lib", "tavik"] if packaged else ["bin"]))
        os.makedirs(self.bin)
        self.program = os.path.abspath(program)
        name = os.path.basename(program)
        self.exe = os.path.join(self.bin, name)
        shutil.copy2(program, self.exe)
        if packaged:
            self.link_dir = os.path.join(self.root, "usr", "bin")
            os.mkdir(self.link_dir)
            self.exe = os.path.join(self.link_dir, name)
            os.symlink(os.path.join("..", "lib", "tavik", name), self.exe)
        self.namespace = None
        if self.windows:
            self.etc = wine_hosts_dir()
            os.makedirs(self.etc, exist_ok=True)
            self.wine = list(wine) if wine else [os.environ["WINE"]]
        elif sandbox:
            self.etc = os.path.join(sandbox, "etc")
        else:
            self.etc = os.path.join(self.root, "etc")
            os.mkdir(self.etc)
            self.namespace = ["--mount", "--net"] if own_network else ["--mount"]
        self.hosts = os.path.join(self.etc, "hosts")
        self.hosts_seen = HOSTS_SEEN[platform]
        self.mounts = []
        if hosts is None:
            if os.path.lexists(self.hosts):
                os.remove(self.hosts)
        else:
            self.write_hosts(hosts)
        # What the hosts file's directory held before any run (a wine prefix's files, say):
        # not the program's doing.
        self.etc_before = set(os.listdir(self.etc)) - {"hosts"}

    def close(self):
        for directory in reversed(self.mounts):
            subprocess.run(["umount", directory], check=True)
        self.mounts = []
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def lock(self):
        return os.path.join(self.bin, LOCK_NAME)

    def seen(self, path):
        """A path below the installation as the program names it."""
        return windows_path(path) if self.windows else path

    def lock_message(self):
        return ("Error: could not acquire lock file " + self.seen(self.lock) +
                ": another instance may be running\n").encode()

    def write_hosts(self, data):
        # Written beside and renamed, so that a reader never sees a half-written fixture.
        tmp = self.hosts + ".fixture"
        with open(tmp, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o644)
        os.rename(tmp, self.hosts)

    def read_hosts(self):
        with open(self.hosts, "rb") as f:
            return f.read()

    def make_read_only(self, directory):
        """A read-only bind mount over `directory` until close(): the runs are root, whom
        permission bits do not stop."""
        subprocess.run(["mount", "--bind", directory, directory], check=True)
        self.mounts.append(directory)
        subprocess.run(["mount", "-o", "remount,bind,ro", directory], check=True)

    def leftovers_by_kind(self):
        """Every file of the two directories beyond the program, the hosts file and what the
        hosts file's directory held at the start, by kind, as paths."""
        return sort_leftovers(set(os.listdir(self.etc)) - {"hosts"},
                              set(os.listdir(self.bin)) - {os.path.basename(self.exe)},
                              self.etc_before, self.etc, self.bin)

    def leftovers(self, others=False):
        """The names of the files a finished run must not leave: its temporary files,
        backups, lock and break guard; with `others`, every file it did not start with."""
        return names_of(self.leftovers_by_kind(), others)

    def command(self, args, wrap=(), setup="", exe=None):
        """The command line of one run. `wrap` (such as strace) goes before the program (on
        Windows before wine); `setup` (Linux shell commands) runs first in the run's own
        namespace."""
        program = [exe or self.exe] + list(args)
        if self.windows:
            return list(wrap) + self.wine + program
        if self.namespace is None:
            return list(wrap) + program
        # The bind mount exists only inside the new mount namespace.
        script = ('mount --bind "$1" /etc && shift && ' + (setup + " && " if setup else "") +
                  'exec "$@"')
        return (["unshare"] + self.namespace + ["--fork", "--", "sh", "-c", script, "sh",
                                                self.etc] + list(wrap) + program)

    def start(self, args, stdout, stderr, wrap=(), env=None):
        return subprocess.Popen(self.command(args, wrap), stdin=subprocess.DEVNULL,
                                stdout=stdout, stderr=stderr,
                                env=None if env is None else dict(os.environ, **env))

    def run(self, args, setup="", wrap=(), env=None, timeout=120, exe=None, preexec_fn=None):
        """One run to its end. env: variables added to the driver's own."""
        # Files rather than pipes: wine takes about two seconds longer to end a program
        # whose standard output and standard error are both pipes.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            start = time.monotonic()
            try:
                p = subprocess.run(self.command(args, wrap, setup, exe),
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                   timeout=timeout, preexec_fn=preexec_fn,
                                   env=None if env is None else dict(os.environ, **env))
            except subprocess.TimeoutExpired:
                # What the run wrote so far shows where it waited.
                err.seek(0)
                raise AssertionError("no end after %s s; its standard error so far:\n%s" %
                                     (timeout, err.read().decode("utf-8", "replace"))) from None
            seconds = time.monotonic() - start
            out.seek(0)
            err.seek(0)
            return Outcome(p.returncode, out.read(), err.read(), seconds)

    def run_faulted(self, args, setup="", user=None):
        """Linux: a run like run's, with the shell commands `setup` done first inside the
        namespace (a mount made there ends with it) and the program started as `user` (a uid
        and gid) when given. Returns the outcome and what leftovers() would have found,
        looked at inside the namespace before it ends."""
        listing = os.path.join(self.root, "listing")
        wrapper = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups",
                   "--"] if user is not None else []
        script = ('mount --bind "$1" /etc && shift && %s"$@"; s=$?; ls -A /etc >"$TAVIK_LIST.etc";'
                  ' ls -A "$TAVIK_BIN" >"$TAVIK_LIST.bin"; exit $s'
                  % (setup + " && " if setup else ""))
        cmd = ["unshare"] + self.namespace + ["--fork", "--", "sh", "-c", script, "sh", self.etc]
        env = dict(os.environ, TAVIK_BIN=self.bin, TAVIK_LIST=listing, TAVIK_EXE=self.program)
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.run(cmd + wrapper + [self.exe] + list(args), stdin=subprocess.DEVNULL,
                               stdout=out, stderr=err, timeout=120, env=env)
            out.seek(0)
            err.seek(0)
            outcome = Outcome(p.returncode, out.read(), err.read())
        with open(listing + ".etc") as etc, open(listing + ".bin") as program_dir:
            found = sort_leftovers(set(etc.read().split()) - {"hosts"},
                                   set(program_dir.read().split()) -
                                   {os.path.basename(self.exe)}, self.etc_before)
        return outcome, names_of(found, False)
