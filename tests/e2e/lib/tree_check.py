"""What a directory download that failed part of the way through left on disk.

usage: tree_check.py order REMOTE
       tree_check.py check REMOTE LOCAL FAILING partial|absent

`order` prints the entries of the tree REMOTE in the order in which the program visits them
("d PATH" when it enters a directory, "f PATH" for a file), PATH relative to REMOTE: depth first,
each directory in the order in which the file system lists it, which sftp-server passes on.

`check` compares the copy LOCAL with REMOTE for a download that failed at the entry FAILING
(a relative path): every entry visited before it is there, files complete; FAILING itself is a
strict prefix of its source ("partial") or not there at all ("absent"); nothing visited after it
is there, and LOCAL holds nothing that REMOTE does not. It prints one summary line, and every
difference on standard error with exit status 1.
"""
import os
import sys


def walk(root, relative=""):
    try:
        names = os.listdir(os.path.join(root, relative) if relative else root)
    except PermissionError:  # a directory the test made unreadable: nothing under it is copied
        return
    for name in names:
        path = os.path.join(relative, name) if relative else name
        full = os.path.join(root, path)
        if os.path.isdir(full) and not os.path.islink(full):
            yield "d", path
            yield from walk(root, path)
        else:
            yield "f", path


def same_prefix(source, copy, length):
    with open(source, "rb") as a, open(copy, "rb") as b:
        while length > 0:
            step = min(length, 1 << 20)
            if a.read(step) != b.read(step):
                return False
            length -= step
    return True


def same_content(source, copy):
    size = os.path.getsize(source)
    return os.path.getsize(copy) == size and same_prefix(source, copy, size)


def check(remote, local, failing, mode):
    problems = []
    seen = set()
    state = "before"
    copied = not_reached = 0
    partial = ""
    for kind, path in walk(remote):
        seen.add(path)
        source, copy = os.path.join(remote, path), os.path.join(local, path)
        if path == failing:
            state = "after"
            if mode == "absent":
                if os.path.lexists(copy):
                    problems.append(f"{path}: the failing entry was written")
            elif not os.path.isfile(copy):
                problems.append(f"{path}: the file being copied is not there")
            else:
                size, whole = os.path.getsize(copy), os.path.getsize(source)
                partial = f", {path} partial ({size} of {whole} bytes)"
                if size >= whole:
                    problems.append(f"{path}: complete ({size} bytes), not partial")
                elif not same_prefix(source, copy, size):
                    problems.append(f"{path}: its {size} bytes are not the start of the source")
            continue
        if state == "before":
            if kind == "d" and not os.path.isdir(copy):
                problems.append(f"{path}/: not copied")
            elif kind == "f":
                if not os.path.isfile(copy):
                    problems.append(f"{path}: not copied")
                elif not same_content(source, copy):
                    problems.append(f"{path}: differs from its source")
                else:
                    copied += 1
        else:
            not_reached += kind == "f"
            if os.path.lexists(copy):
                problems.append(f"{path}: written although the download stopped before it")
    if state == "before":
        problems.append(f"{failing}: not in the remote tree")
    if os.path.isdir(local):
        for kind, path in walk(local):
            if path not in seen:
                problems.append(f"{path}: in the copy but not on the server")
    print(f"{copied} files complete{partial}, {not_reached} not reached")
    for problem in problems:
        print("tree_check: " + problem, file=sys.stderr)
    return 1 if problems else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "order":
        for kind, path in walk(sys.argv[2]):
            print(kind, path)
        return 0
    if len(sys.argv) == 6 and sys.argv[1] == "check" and sys.argv[5] in ("partial", "absent"):
        return check(*sys.argv[2:])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
