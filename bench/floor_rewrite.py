#!/usr/bin/env python3
"""The least work any safe rewrite of a hosts file must do, as a plain script: read the file
once, write it twice (a backup and a new file beside the original), flush the new file to
disk, give it the original's mode, rename it over the original and remove the backup.

    floor_rewrite.py HOSTS BACKUP_DIR

Prints the seconds the file work took, measured inside the script, so that the
interpreter's own start-up is not counted against the program it is compared with.
"""

import os
import sys
import time


def main():
    hosts, backup_dir = sys.argv[1], sys.argv[2]
    start = time.perf_counter()
    with open(hosts, "rb") as f:
        data = f.read()
    backup = os.path.join(backup_dir, "floor.bak")
    with open(backup, "wb") as f:
        f.write(data)
    temp = os.path.join(os.path.dirname(hosts), ".floor-tmp")
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.chmod(temp, os.stat(hosts).st_mode & 0o7777)
    os.rename(temp, hosts)
    os.unlink(backup)
    print("%.9f" % (time.perf_counter() - start))


if __name__ == "__main__":
    main()
