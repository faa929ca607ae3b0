"""Runs CTest with the arguments given and reports what it prints as a screen
reads it: every test that passes only counts towards a progress line (one
line updated in place on a terminal, a line at each tenth elsewhere), while
a test that fails gets its result and its output in full, and CTest's
summary stands as it is. CTest pads each test's line with dots to the
longest test name: hundreds of lines of 200 characters that say "Passed".
Ends with CTest's status."""
import re
import subprocess
import sys

# "12/548 Test  #12: Suite.Name ......   Passed    0.01 sec", the name padded
# with dots, and "***Failed" (or another status of CTest's) in place of
# "Passed". A name may hold dots, spaces and quotes of its own.
RESULT = re.compile(
    r"\s*(\d+)/(\d+) Test\s+#\d+: (.*?)[ .]*(Passed|\*\*\*.*?|Not Run|Skipped|Disabled)\s+([\d.]+ sec)$"
)
START = re.compile(r"\s*Start\s+\d+: ")


def main(command):
    terminal = sys.stdout.isatty()
    shown = 0  # the tenths of the tests reported so far, off a terminal
    on_progress_line = False

    def write(text):
        nonlocal on_progress_line
        if on_progress_line:
            sys.stdout.write("\n")
            on_progress_line = False
        print(text, flush=True)

    ctest = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    for line in ctest.stdout:
        line = line.rstrip("\n")
        result = RESULT.match(line)
        if START.match(line):
            continue
        if result is None:
            write(line)
            continue
        done, total, name, status, seconds = result.groups()
        if status != "Passed":
            write(f"{done}/{total} {name}: {status} ({seconds})")
        elif terminal:
            sys.stdout.write(f"\r{done} of {total} core tests run")
            sys.stdout.flush()
            on_progress_line = True
        elif int(done) * 10 // int(total) > shown:
            shown = int(done) * 10 // int(total)
            write(f"{done} of {total} core tests run")
    if on_progress_line:
        sys.stdout.write("\n")
    return ctest.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
