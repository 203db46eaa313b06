#!/usr/bin/env python3
"""Judges the sanitizer stage's reports by their own stacks.

  judge_reports.py --source-dir S --binary-dir B -- TEST [ARGS...]
      Runs TEST with every sanitizer report written to a folder of its own (its children inherit
      that, so a program a test starts is judged too), then reads the reports. A leak made by Qt
      WebEngine itself is dropped; any other leak, and any other sanitizer report, is printed and
      fails the test. Otherwise the test's own exit code stands.
  judge_reports.py --source-dir S --binary-dir B --kept FOLDER
      Prints the leaks of the reports in FOLDER that are not the engine's (the leak canary's check).

A leak is the engine's when, reading its stack from the allocation down, the first frame that is
neither the allocator nor a pass-through library (Qt, the C and C++ runtimes, the system libraries
the engine calls into) is a frame of libQt6WebEngineCore.so. The engine exports only the Qt API, so
its own allocations cannot be named by a suppression; a module-wide suppression would also hide
every leak our slots, script callbacks and bridge methods make while the engine calls them.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile

ENGINE = re.compile(r"^libQt6WebEngineCore\.so")
# Libraries that allocate for whoever calls them: the first frame below them decides.
PASS_THROUGH = re.compile(
    r"^(libQt6(?!WebEngineCore)\w*|libstdc\+\+|libc|libm|libgcc_s|ld-linux[\w-]*|libpthread|libdl"
    r"|librt|libglib-2\.0|libgobject-2\.0|libgio-2\.0|libgmodule-2\.0|libgthread-2\.0|libnss3"
    r"|libnspr4|libnssutil3|libsmime3|libplc4|libplds4|libfontconfig|libfreetype|libexpat|libz"
    r"|libxml2|libxslt|libharfbuzz[\w-]*|libicu\w+|libpng16|libjpeg|libwebp\w*|libevent[\w.-]*"
    r"|libre2|libsnappy|libminizip|libopus|libvpx|libdbus-1|libX\w+|libxcb[\w-]*|libxkbcommon[\w-]*"
    r"|libxshmfence|libdrm|libgbm|libEGL\w*|libGL\w*|libcrypto|libssl|libsystemd|libudev"
    r"|libasound|libpulse[\w-]*)\.so"
)
RUNTIME_MODULE = re.compile(r"^lib(asan|ubsan|lsan)\.so")
ALLOCATORS = re.compile(
    r"^(_{0,3}interceptor_\w+|malloc|calloc|realloc|reallocarray|free|valloc|pvalloc|memalign"
    r"|aligned_alloc|posix_memalign|strdup|strndup|operator new.*|operator delete.*)$"
)
FRAME = re.compile(r"^\s*#\d+\s+0x[0-9a-fA-F]+\s*(.*)$")
MODULE = re.compile(r"\(([^()]+?)\+0x[0-9a-fA-F]+\)\s*$")
LEAK_START = re.compile(r"^(Direct|Indirect) leak of ")
# What stops a process or marks a fault; anything else in a report file (warnings) is only shown.
ERROR = re.compile(
    r"ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|runtime error:"
    r"|Sanitizer CHECK failed|LeakSanitizer has encountered a fatal error"
)
LEAK_HEADER = re.compile(r"ERROR: LeakSanitizer: detected memory leaks")
LEAK_SUMMARY = re.compile(r"^SUMMARY: \w+Sanitizer: \d+ byte\(s\) leaked")


class Judge:
    def __init__(self, source_dir, binary_dir, program=None):
        self.roots = [os.path.realpath(d) for d in (source_dir, binary_dir)]
        self.binary_dir = os.path.realpath(binary_dir)
        self.program = os.path.realpath(program) if program else None

    def _ours_path(self, path):
        if not os.path.isabs(path):
            # Our objects record paths relative to the build folder (the compiler cache's base).
            path = os.path.join(self.binary_dir, path)
        path = os.path.realpath(path)
        return os.path.exists(path) and any(
            path == root or path.startswith(root + os.sep) for root in self.roots
        )

    def frame_kind(self, text):
        """'runtime', 'pass', 'engine', 'ours' or 'other' for one frame's text after its address."""
        function = text[3:] if text.startswith("in ") else ""
        module = MODULE.search(text)
        if module:
            path = module.group(1)
            name = os.path.basename(path)
            if RUNTIME_MODULE.match(name):
                return "runtime"
            if ENGINE.match(name):
                return "engine"
            if os.path.realpath(path) == self.program or self._ours_path(path):
                return "ours"
            function = MODULE.sub("", function).strip()
            if ALLOCATORS.match(function):
                return "runtime"
            if PASS_THROUGH.match(name) or "/qt6/plugins/" in path:
                return "pass"
            return "other"
        if text.endswith("(<unknown module>)"):
            # Generated code (the engine's script compiler) or a frame the fast unwinder misread.
            return "pass"
        # Symbolized with a source file: "in function file:line[:column]".
        parts = text.rsplit(" ", 1)
        location = re.sub(r"(:\d+)+$", "", parts[-1]) if len(parts) == 2 else ""
        name = parts[0][3:] if parts[0].startswith("in ") else ""
        if "libsanitizer" in location or ALLOCATORS.match(name.strip()):
            return "runtime"
        if location and self._ours_path(location):
            return "ours"
        if "qtwebengine" in location or "/3rdparty/chromium/" in location:
            return "engine"
        # Inlined library headers (/usr/include) and system libraries with line tables.
        return "pass"

    def owner(self, block):
        """'engine' when the first deciding frame of the leak's stack is the engine's."""
        for line in block.splitlines()[1:]:
            frame = FRAME.match(line)
            if not frame:
                continue
            kind = self.frame_kind(frame.group(1).strip())
            if kind in ("runtime", "pass"):
                continue
            return kind
        return "other"


def split_report(text):
    """The report file's paragraphs, each a block of lines."""
    return [p for p in re.split(r"\n\s*\n", text) if p.strip()]


def judge_folder(judge, folder):
    """(kept text, faults, dropped engine leaks) for every report file in folder."""
    kept = []
    faults = 0
    dropped = 0
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        with open(path, encoding="utf-8", errors="replace") as report:
            text = report.read()
        if not text.strip():
            continue
        errors = [
            line for line in text.splitlines() if ERROR.search(line) and not LEAK_HEADER.search(line)
        ]
        if errors:
            # A fault other than a leak: the whole report, as the sanitizer wrote it.
            faults += 1
            kept.append(f"--- {name}: sanitizer report\n{text.rstrip()}\n")
            continue
        ours = []
        unowned = []
        others = []
        for paragraph in split_report(text):
            lines = paragraph.strip("\n").splitlines()
            if LEAK_START.match(lines[0].lstrip()):
                owner = judge.owner(paragraph)
                if owner == "engine":
                    dropped += 1
                elif lines[0].lstrip().startswith("Indirect"):
                    # Reachable only from leaked blocks: it goes with the direct leaks of the
                    # same report. When all of those are the engine's, it hangs off the engine's
                    # blocks (as a suppressed leak's blocks do), even if our code made it.
                    unowned.append(paragraph.strip("\n"))
                else:
                    ours.append(paragraph.strip("\n"))
                continue
            rest = [
                line
                for line in lines
                if not LEAK_HEADER.search(line)
                and not LEAK_SUMMARY.match(line)
                and not re.fullmatch(r"=+", line.strip())
            ]
            if rest:
                others.append("\n".join(rest))
        if ours:
            faults += len(ours)
            title = f"--- {name}: {len(ours)} leak(s) not made by Qt WebEngine"
            if unowned:
                title += f", then {len(unowned)} block(s) they may hold"
            kept.append(title + "\n" + "\n\n".join(ours + unowned) + "\n")
        else:
            dropped += len(unowned)
        if others:
            kept.append(f"--- {name}: sanitizer messages\n" + "\n".join(others) + "\n")
    return "\n".join(kept), faults, dropped


def append_option(name, option):
    current = os.environ.get(name, "")
    os.environ[name] = f"{current}:{option}" if current else option


def run(args):
    folder = tempfile.mkdtemp(prefix="sanitizer-reports-")
    log_path = os.path.join(folder, "report")
    # Appended, so the stage's own options (the suppressions among them) stay. The leak report
    # no longer ends a process with an error code: a program test would take the engine's leaks
    # for a failed exit. Every report is judged here instead.
    for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
        append_option(name, f"log_path={log_path}")
    append_option("ASAN_OPTIONS", "exitcode=0")
    append_option("LSAN_OPTIONS", "exitcode=0")
    child = subprocess.Popen(args.command)

    def forward(signum, _frame):
        child.send_signal(signum)

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, forward)
    status = child.wait()
    sys.stdout.flush()
    judge = Judge(args.source_dir, args.binary_dir, args.command[0])
    kept, faults, dropped = judge_folder(judge, folder)
    if kept:
        print(kept, flush=True)
    if dropped:
        print(f"sanitizer: {dropped} leak(s) made by Qt WebEngine itself left out", flush=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    os.rmdir(folder)
    if faults:
        print(f"sanitizer: {faults} report(s) above fail the test", flush=True)
        return status if status > 0 else 1
    if status < 0:
        signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
        return 128 - status
    return status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--binary-dir", required=True)
    parser.add_argument("--kept", metavar="FOLDER")
    parser.add_argument("command", nargs="*")
    args = parser.parse_args()
    if args.kept:
        kept, _faults, dropped = judge_folder(Judge(args.source_dir, args.binary_dir), args.kept)
        print(kept)
        print(f"sanitizer: {dropped} leak(s) made by Qt WebEngine itself left out")
        return 0
    if not args.command:
        parser.error("no test to run")
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
