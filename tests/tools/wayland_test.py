#!/usr/bin/env python3
"""The window on a Wayland desktop: under weston's headless compositor, with Qt's wayland
platform, the program opens its window, paints it and ends with exit 0 on SIGTERM.
Skipped (exit 77) when weston or Qt's wayland plugin is not installed."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PROGRAM = sys.argv[1]
SKIP = 77


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def main():
    if not shutil.which("weston"):
        print("weston is not installed: the Wayland check is skipped")
        return SKIP
    runtime = os.environ.get("XDG_RUNTIME_DIR") or tempfile.mkdtemp()
    work = tempfile.mkdtemp()
    socket = "talvoris-wayland-test"
    weston = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", f"--socket={socket}", "--width=1024", "--height=768",
         "--idle-time=0"],
        stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "weston.log"), "w"),
        env={**os.environ, "XDG_RUNTIME_DIR": runtime})
    try:
        if not wait_for(lambda: os.path.exists(os.path.join(runtime, socket)), 20):
            print("weston did not start:", open(os.path.join(work, "weston.log")).read()[-2000:])
            return 1
        log_path = os.path.join(work, "client.log")
        env = {**os.environ, "XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": socket, "QT_QPA_PLATFORM": "wayland",
               "WAYLAND_DEBUG": "client", "HOME": work, "TALVORIS_MESSAGE_BOX": "stderr"}
        env.pop("DISPLAY", None)
        with open(log_path, "w") as log:
            program = subprocess.Popen([PROGRAM], stdout=subprocess.DEVNULL, stderr=log, env=env)

        def log_text():
            with open(log_path, errors="replace") as f:
                return f.read()

        def painted():
            text = log_text()
            return "set_title(" in text and "attach(wl_buffer@" in text and "commit()" in text

        wait_for(lambda: painted() or program.poll() is not None, 60)
        if program.poll() is not None and 'platform plugin "wayland"' in log_text():
            print("Qt's wayland plugin is not installed: the Wayland check is skipped")
            return SKIP
        if not painted():
            program.kill()
            print("the window was not painted on the Wayland display:\n", log_text()[-4000:])
            return 1
        program.send_signal(signal.SIGTERM)
        try:
            code = program.wait(20)
        except subprocess.TimeoutExpired:
            program.kill()
            print("SIGTERM did not end the program")
            return 1
        if code != 0:
            print(f"the program ended with {code}, not 0:\n", log_text()[-4000:])
            return 1
        print("opened, painted and closed on a Wayland display")
        return 0
    finally:
        weston.terminate()
        try:
            weston.wait(10)
        except subprocess.TimeoutExpired:
            weston.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
