"""What a build of this checkout is made from, and whether a build directory
or the installed module still stands for it; run by tools/build_dir.sh with
the environment's interpreter, from the checkout's root.

    sources.py ready RECORD ROOT...
    sources.py begin DIR ROOT...
    sources.py end DIR [--record RECORD --module MODULE] ROOT...

The sources are the files under the ROOTs: in a git work tree those that git
lists (tracked, or untracked and not ignored), elsewhere every file; in both
cases but hidden files and editor files, and never through a symbolic link
that leads back into a folder it stands in.

CMake and Ninja see a change by a file's modification time alone, which
`cp -p`, `touch -r` and unpacking an archive set back; and a source written
while a build runs may be compiled in one version and left in another, its
contents even back as they were at the start. The change time (ctime) no
program can set back: like git's index, a build directory keeps each
source's identity (inode, size, modification and change time) as its build
found it, with a digest of the contents, and so does the installed module's
record once a build has completed with no source written while it ran. What
was built from a source changed since is removed, so that the build tool
makes it again.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

MANIFEST = "vesk-sources"


def say(text):
    print(f"vesk set-up: {text}", file=sys.stderr)


def named(paths, limit=3):
    shown = ", ".join(paths[:limit])
    return shown if len(paths) <= limit else f"{shown} and {len(paths) - limit} more"


def them(paths):
    return "it" if len(paths) == 1 else "them"


# The sources.


def is_source_name(name):
    """Hidden files and folders, editor backups and autosaves (file~,
    #file#) and Python's caches are no sources."""
    return not (name.startswith(".") or name.endswith("~") or (name.startswith("#") and name.endswith("#"))
                or name == "__pycache__" or name.endswith(".pyc"))


def folder_key(path):
    status = os.stat(path)
    return status.st_dev, status.st_ino


def walk(folder, around):
    """The files under a folder, through symbolic links but for one to a
    folder it stands in (`around` holds those on the way down)."""
    found = []
    pending = [(folder, around | {folder_key(folder)})]
    while pending:
        folder, around = pending.pop()
        with os.scandir(folder) as entries:
            names = sorted(entry.name for entry in entries if is_source_name(entry.name))
        for name in names:
            path = os.path.join(folder, name)
            try:
                key = folder_key(path)
            except OSError:
                continue  # a link that leads nowhere, or round in a circle
            if os.path.isdir(path):
                if key not in around:
                    pending.append((path, around | {key}))
            elif os.path.isfile(path):
                found.append(path)
    return found


def folders_around(path):
    """The folders a path stands in, from its own to the file system's
    root: a link to any of them is a loop."""
    keys = set()
    folder = os.path.dirname(os.path.abspath(path))
    while True:
        keys.add(folder_key(folder))
        parent = os.path.dirname(folder)
        if parent == folder:
            return keys
        folder = parent


def git_listing(roots):
    """The files git lists under the roots, or None where this checkout's
    root is not a git work tree's (or git cannot tell)."""
    git = shutil.which("git")
    if git is None:
        return None
    # A clone owned by another user is still read: git refuses to look into
    # it otherwise ("dubious ownership").
    command = [git, "-c", "safe.directory=*"]
    try:
        top = subprocess.run([*command, "rev-parse", "--show-toplevel"], capture_output=True, text=True)
        if top.returncode != 0 or os.path.realpath(top.stdout.rstrip("\n")) != os.path.realpath("."):
            return None
        listed = subprocess.run([*command, "ls-files", "-z", "--cached", "--others", "--exclude-standard", "--", *roots],
                                capture_output=True)
    except OSError:
        return None
    if listed.returncode != 0:
        return None
    return sorted({os.fsdecode(path) for path in listed.stdout.split(b"\0") if path})


def list_sources(roots):
    listed = git_listing(roots)
    candidates = listed if listed is not None else roots
    sources = set()
    for path in candidates:
        if not all(map(is_source_name, path.split(os.sep))):
            continue
        try:
            os.stat(path)
        except OSError:
            continue  # gone, a link that leads nowhere, or a loop
        if os.path.isdir(path):
            try:
                around = folders_around(path)
            except OSError:
                continue
            if folder_key(path) not in around:
                sources.update(walk(path, around))
        elif os.path.isfile(path):
            sources.add(path)
    return sorted(sources)


# What a source is now.


def identity(status):
    return [status.st_ino, status.st_size, status.st_mtime_ns, status.st_ctime_ns]


def identities(paths):
    found = {}
    for path in paths:
        try:
            found[path] = identity(os.stat(path))
        except OSError:
            pass
    return found


def digest(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def snapshot(paths, stamp_folder):
    """Each source's identity and digest, taken so that any later write
    changes the identity. A file system stamps a write with the time of a
    clock that moves in ticks (a few milliseconds, or a second), so a write
    in the tick that the snapshot was taken in could leave the change time
    as it was: a file changed in or after the tick of a stamp made just
    before is taken again a little later. One written all the while is
    taken as changed."""
    files, pending = {}, list(paths)
    for _ in range(100):
        with tempfile.TemporaryFile(dir=stamp_folder) as stamp:
            stamp_time = os.fstat(stamp.fileno()).st_ctime_ns
        racy = []
        for path in pending:
            try:
                before = os.stat(path)
                contents = digest(path)
                after = os.stat(path)
            except OSError:
                files.pop(path, None)  # gone: the build will not see it either
                continue
            files[path] = {"identity": identity(after), "digest": contents}
            if identity(before) != identity(after) or after.st_ctime_ns >= stamp_time:
                racy.append(path)
        if not racy:
            return files
        pending = racy
        time.sleep(0.01)
    for path in pending:
        if path in files:
            files[path]["digest"] = None
    return files


def unchanged(path, now, recorded, built):
    """Whether a source is as it was recorded: the same identity, or, after
    a build that completed, the same contents (a copy, `touch -r`)."""
    if recorded is None or recorded["digest"] is None or now is None:
        return False
    if now == recorded["identity"]:
        return True
    return built and digest(path) == recorded["digest"]


# Reading and writing the records.


def load(path):
    try:
        with open(path) as file:
            record = json.load(file)
        return record if isinstance(record, dict) and isinstance(record.get("sources"), dict) else None
    except (OSError, ValueError):
        return None


def store(path, record):
    temporary = f"{path}.new"
    with open(temporary, "w") as file:
        json.dump(record, file)
    os.replace(temporary, path)


# What the build tool built from the sources.


class BuildToolUnknown(Exception):
    pass


def cache_entries(folder, *names):
    entries = {}
    try:
        with open(os.path.join(folder, "CMakeCache.txt")) as cache:
            for line in cache:
                key, _, value = line.rstrip("\n").partition("=")
                name = key.partition(":")[0]
                if name in names:
                    entries[name] = value
    except OSError:
        pass
    return entries


def ask_ninja(folder, *arguments):
    """Runs a Ninja tool in the build directory with the Ninja that built
    it, or the first on PATH."""
    built_with = cache_entries(folder, "CMAKE_MAKE_PROGRAM").get("CMAKE_MAKE_PROGRAM")
    for ninja in filter(None, [built_with, shutil.which("ninja")]):
        try:
            run = subprocess.run([ninja, "-C", folder, *arguments], capture_output=True, text=True)
        except OSError:
            continue
        if run.returncode == 0 or "unknown target" in run.stderr:
            return run
    raise BuildToolUnknown


def outputs_from(folder, changed):
    """What the build directory's Ninja build made from each changed source:
    the targets whose header dependencies (Ninja's deps log) name it, and
    those of the edges that take it as an input."""
    if not os.path.isfile(os.path.join(folder, "build.ninja")):
        raise BuildToolUnknown
    real = {}

    def real_path(path):
        if path not in real:
            real[path] = os.path.realpath(os.path.join(folder, path))
        return real[path]

    wanted = {real_path(os.path.abspath(path)): path for path in changed}
    outputs = {}
    target = None
    for line in ask_ninja(folder, "-t", "deps").stdout.splitlines():
        if not line.startswith(" "):
            target = line.split(": #deps", 1)[0] if line.strip() else None
        elif target is not None and real_path(line.strip()) in wanted:
            outputs.setdefault(target, set()).add(wanted[real_path(line.strip())])
    # The build names the sources under the folder CMake was given.
    home = cache_entries(folder, "CMAKE_HOME_DIRECTORY").get("CMAKE_HOME_DIRECTORY") or os.getcwd()
    for path in changed:
        query = ask_ninja(folder, "-t", "query", os.path.join(home, path))
        if query.returncode != 0:
            continue  # an input of no edge
        lines = query.stdout.splitlines()
        if "  outputs:" in lines:
            for line in lines[lines.index("  outputs:") + 1 :]:
                if line.startswith("    "):
                    outputs.setdefault(line.strip(), set()).add(path)
    return outputs


def remove_outputs(folder, outputs):
    """Removes what was built from changed sources, and returns those of the
    sources that the build tool, going by modification times, would not have
    seen: each is not newer than something built from it."""
    unseen = set()
    for output, sources in outputs.items():
        path = os.path.join(folder, output)
        if not os.path.isfile(path):
            continue  # not built yet, or a phony target named like a folder
        built = os.stat(path).st_mtime_ns
        unseen.update(source for source in sources if os.stat(source).st_mtime_ns <= built)
        os.remove(path)
    return sorted(unseen)


# The commands.


def begin(folder, roots):
    """Readies a build directory for a build of the sources as they are: as
    it stands, with what was built from changed sources removed, or anew.
    Then it records the sources, their build begun."""
    os.makedirs(os.path.dirname(folder) or ".", exist_ok=True)
    paths = list_sources(roots)
    files = snapshot(paths, os.path.dirname(folder) or ".")
    manifest = load(os.path.join(folder, MANIFEST))
    home = os.getcwd()
    anew = None
    if manifest is None:
        if os.path.exists(folder):
            anew = f"{folder} does not say what it was built from"
    elif manifest.get("home") != home:
        anew = f"{folder} was made in {manifest.get('home')}"
    elif set(files) != set(manifest["sources"]):
        added = sorted(set(files) - set(manifest["sources"]))
        removed = sorted(set(manifest["sources"]) - set(files))
        anew = "; ".join(
            f"{named(paths)} {'is' if len(paths) == 1 else 'are'} {what} the sources of {folder}"
            for paths, what in [(added, "new among"), (removed, "no longer among")]
            if paths
        )
    else:
        built = manifest.get("state") == "built"
        changed = [
            path for path in files if not unchanged(path, files[path]["identity"], manifest["sources"][path], built)
        ]
        try:
            unseen = remove_outputs(folder, outputs_from(folder, changed)) if changed else []
        except BuildToolUnknown:
            anew = f"the build tool of {folder} cannot say what it built from {named(changed)}"
        else:
            if unseen:
                say(
                    f"{named(unseen)} changed where the build tool of {folder} cannot see {them(unseen)}: "
                    f"compiling what uses {them(unseen)} again"
                )
    if anew:
        say(f"{anew}: building it anew")
    if manifest is None or anew:
        shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder, exist_ok=True)
    store(os.path.join(folder, MANIFEST), {"state": "started", "home": home, "sources": files})
    return 0


def end(folder, roots, record=None, module=None):
    """Records that the build completed, and with --record the module it
    installed, unless a source was written while it ran: those the next
    build compiles again."""
    manifest = load(os.path.join(folder, MANIFEST))
    if manifest is None:
        say(f"{folder} lost the list of its sources during the build: the next run builds it anew")
        return 1
    files = manifest["sources"]
    now = identities(list_sources(roots))
    written = sorted(
        path for path in set(files) | set(now) if path not in files or path not in now or now[path] != files[path]["identity"]
    )
    for path in written:
        if path in files:
            files[path]["digest"] = None
    manifest["state"] = "built"
    store(os.path.join(folder, MANIFEST), manifest)
    unknown = sorted(set(written) | {path for path, file in files.items() if file["digest"] is None})
    if unknown:
        say(f"{named(unknown)} changed during the build of {folder}: the next run compiles what uses {them(unknown)} again")
        return 1
    if record:
        status = os.stat(module)
        store(record, {
            "module": os.path.relpath(module, os.path.dirname(record)),
            "module_file": {"identity": identity(status), "digest": digest(module)},
            "sources": files,
        })
    return 0


def ready(record, roots):
    """Whether the module the record names is installed as it was, built
    from exactly the sources as they are."""
    recorded = load(record)
    if recorded is None or not isinstance(recorded.get("module"), str):
        return 1
    module = os.path.join(os.path.dirname(record), recorded["module"])
    paths = list_sources(roots)
    if set(paths) != set(recorded["sources"]):
        return 1
    now = identities([*paths, module])
    for path in paths:
        if not unchanged(path, now.get(path), recorded["sources"][path], built=True):
            return 1
    # A module file written since, even with the same contents, is not
    # vouched for; a copy that keeps its time is.
    installed = recorded.get("module_file")
    if module not in now or not isinstance(installed, dict) or now[module][2] > installed["identity"][2]:
        return 1
    return 0 if unchanged(module, now[module], installed, built=True) else 1


def main(arguments):
    command, target, *rest = arguments
    options = {}
    while rest and rest[0].startswith("--"):
        options[rest[0][2:]] = rest[1]
        rest = rest[2:]
    if command == "ready":
        return ready(target, rest)
    if command == "begin":
        return begin(target, rest)
    if command == "end":
        return end(target, rest, options.get("record"), options.get("module"))
    raise SystemExit(f"sources.py: no command {command!r}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
