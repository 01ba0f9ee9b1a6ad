"""Headless Chromium driven over its DevTools pipe, with the standard library.

Started with --remote-debugging-pipe, Chromium reads commands on its fd 3
and writes answers and events on its fd 4, one JSON message per
NUL-terminated chunk: no websocket, no port, nothing another process on
the machine could reach.
"""

import base64
import fcntl
import json
import os
import shutil
import subprocess
import threading
import time

KEYS = {
    "Enter": ("Enter", 13, "\r"),
    "Escape": ("Escape", 27, None),
    "ArrowRight": ("ArrowRight", 39, None),
    "ArrowLeft": ("ArrowLeft", 37, None),
    "Home": ("Home", 36, None),
    "End": ("End", 35, None),
    "Tab": ("Tab", 9, None),
}


class DevToolsError(RuntimeError):
    pass


def _above_ten(fd):
    """Moves `fd` out of the way of the 3 and 4 Chromium is given."""
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return moved


class Chromium:
    """One headless Chromium with one page, closed on exit."""

    def __init__(self, profile_dir, log_path, window=(1000, 700)):
        binary = shutil.which("chromium")
        if binary is None:
            raise DevToolsError("chromium is not installed: run scripts/install-deps.sh scripts/debian-packages-test.txt")
        flags = [
            "--headless=new",
            "--remote-debugging-pipe",
            "--user-data-dir=" + str(profile_dir),
            "--window-size=%d,%d" % window,
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-extensions",
            "--disable-gpu",
            "--disable-dev-shm-usage",
            "--hide-scrollbars",
            "--mute-audio",
            "--password-store=basic",
            "--force-color-profile=srgb",
            "about:blank",
        ]
        if os.geteuid() == 0:
            # Chromium refuses to start its sandbox as root.
            flags.insert(0, "--no-sandbox")
        commands_read, commands_write = map(_above_ten, os.pipe())
        answers_read, answers_write = map(_above_ten, os.pipe())
        self._log = open(log_path, "wb")
        # bash puts the two pipe ends where Chromium looks for them.
        launcher = 'exec "$@" 3<&%d 4>&%d %d<&- %d>&-' % (commands_read, answers_write, commands_read, answers_write)
        self._process = subprocess.Popen(
            ["/bin/bash", "-c", launcher, "chromium", binary] + flags,
            pass_fds=(commands_read, answers_write),
            stdin=subprocess.DEVNULL,
            stdout=self._log,
            stderr=subprocess.STDOUT,
        )
        os.close(commands_read)
        os.close(answers_write)
        self._commands = os.fdopen(commands_write, "wb", buffering=0)
        self._answers = os.fdopen(answers_read, "rb", buffering=0)
        self._next_id = 0
        self._replies = {}
        self.events = []
        self._lock = threading.Condition()
        self._closed = False
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.session = None
        try:
            self._attach()
        except BaseException:
            self.close()
            raise

    def _read(self):
        pending = b""
        while True:
            chunk = self._answers.read(65536)
            if not chunk:
                break
            pending += chunk
            *messages, pending = pending.split(b"\0")
            with self._lock:
                for raw in messages:
                    message = json.loads(raw)
                    if "id" in message:
                        self._replies[message["id"]] = message
                    else:
                        self.events.append(message)
                self._lock.notify_all()
        with self._lock:
            self._closed = True
            self._lock.notify_all()

    def send(self, method, params=None, session=True, timeout=20):
        with self._lock:
            self._next_id += 1
            number = self._next_id
        message = {"id": number, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        self._commands.write(json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        with self._lock:
            while number not in self._replies:
                left = deadline - time.monotonic()
                if self._closed or left <= 0:
                    raise DevToolsError("no answer from Chromium to %s" % method)
                self._lock.wait(left)
            reply = self._replies.pop(number)
        if "error" in reply:
            raise DevToolsError("%s: %s" % (method, reply["error"]))
        return reply.get("result", {})

    def _attach(self):
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True}, session=False)[
            "sessionId"
        ]
        self.send("Runtime.enable")
        self.send("Page.enable")

    def exceptions(self):
        """The page's uncaught exceptions and rejected promises so far."""
        with self._lock:
            return [
                event["params"]["exceptionDetails"]
                for event in self.events
                if event.get("method") == "Runtime.exceptionThrown"
            ]

    def navigate(self, url, timeout=20):
        """Opens `url` and returns once its load event has fired, so that
        nothing asked afterwards is answered by the page before."""
        with self._lock:
            seen = len(self.events)
        reply = self.send("Page.navigate", {"url": url})
        if reply.get("errorText"):
            raise DevToolsError("cannot open %s: %s" % (url, reply["errorText"]))
        deadline = time.monotonic() + timeout
        with self._lock:
            while not any(event.get("method") == "Page.loadEventFired" for event in self.events[seen:]):
                left = deadline - time.monotonic()
                if self._closed or left <= 0:
                    raise DevToolsError("%s never finished loading" % url)
                self._lock.wait(left)

    def evaluate(self, expression):
        reply = self.send(
            "Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True}
        )
        if "exceptionDetails" in reply:
            raise DevToolsError("%s\n-> %s" % (expression, json.dumps(reply["exceptionDetails"])[:800]))
        return reply["result"].get("value")

    def wait_for(self, expression, what, timeout=20):
        """Polls `expression` until it is truthy; the deadline only guards
        against a page that never gets there."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("the page never got there: " + what)
            time.sleep(0.05)

    def press(self, name):
        key, code, text = KEYS[name]
        down = {"type": "keyDown" if text else "rawKeyDown", "key": key, "code": key, "windowsVirtualKeyCode": code}
        if text:
            down["text"] = text
        self.send("Input.dispatchKeyEvent", down)
        self.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": key, "code": key, "windowsVirtualKeyCode": code})

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})

    def screen(self, width, height, mobile=False, scale=1, dark=False):
        self.send(
            "Emulation.setDeviceMetricsOverride",
            {"width": width, "height": height, "deviceScaleFactor": scale, "mobile": mobile},
        )
        self.send(
            "Emulation.setEmulatedMedia",
            {"features": [{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]},
        )

    def screenshot(self):
        return base64.b64decode(self.send("Page.captureScreenshot", {"format": "png"})["data"])

    def close(self):
        if self._process.poll() is None:
            try:
                self.send("Browser.close", session=False, timeout=5)
            except (DevToolsError, OSError):
                pass
            try:
                self._process.wait(10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        for stream in (self._commands, self._answers, self._log):
            try:
                stream.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
