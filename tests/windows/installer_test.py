#!/usr/bin/python3
"""The Windows installer as a station owner meets it, under wine.

In a wine prefix of its own: installs silently, checks the Start-menu entry
and the entry among installed programs, starts the installed program on a
station whose profile publishes to pyftpdlib on the Linux side, sees a
picture published and the status picture go OnAir, ends it as Windows
does (the window's close, then in a second run the session's end), sees
OffAir each time and, after the close, an exit status of 0, then
uninstalls and checks that everything installed is gone and the station
folder is not.

    installer_test.py SETUP.exe DEMO_CONFIG.exe
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
FTP_SERVER = HERE.parent / "support" / "ftp_server.py"
USER, PASSWORD = "station", "s3cret"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def eventually(condition, limit, what):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.25)
    fail(f"{what}: not within {limit} s")


def windows_path(path):
    """The Linux path as wine's Z: drive shows it."""
    return "Z:" + str(path).replace("/", "\\")


class Wine:
    def __init__(self, prefix, display):
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all", DISPLAY=display,
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.prefix = prefix

    def run(self, *arguments, limit=180, check=True):
        done = subprocess.run(["wine", *arguments], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors="replace", timeout=limit)
        if check and done.returncode != 0:
            fail(f"wine {' '.join(arguments)}: status {done.returncode}\n{done.stdout}{done.stderr}")
        return done

    def start(self, *arguments, output):
        return subprocess.Popen(["wine", *arguments], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=output, stderr=subprocess.STDOUT)

    def user_folder(self):
        users = self.prefix / "drive_c" / "users"
        return users / os.environ.get("USER", Path.home().name)

    def registry_has(self, key):
        return self.run("reg", "query", key, check=False).returncode == 0

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)


def start_x_server():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x900x24", "-nolisten", "tcp"],
                              pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number:
        fail("Xvfb did not start")
    return server, ":" + number


def start_ftp_server(root, log):
    server = subprocess.Popen(["/usr/bin/python3", str(FTP_SERVER), "--root", str(root), "--user", USER,
                               "--password", PASSWORD, "--commands-log", str(log)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = server.stdout.readline().strip()
    if not port.isdigit():
        fail("the FTP server did not start")
    return server, int(port)


def picture(path, colour):
    subprocess.run(["/usr/bin/convert", "-size", "320x256", "xc:" + colour, str(path)], check=True)


def main():
    setup, demo_config = Path(sys.argv[1]), Path(sys.argv[2])
    work = Path(tempfile.mkdtemp(prefix="vistamat-installer-"))
    started = []
    wine = None
    try:
        x_server, display = start_x_server()
        started.append(x_server)
        server_root = work / "server"
        server_root.mkdir()
        ftp, port = start_ftp_server(server_root, work / "commands.log")
        started.append(ftp)
        wine = Wine(work / "wine", display)

        # Installed for the user alone, without a question.
        wine.run("wineboot", "-i", limit=300)
        wine.run(str(setup), "/S", limit=300)
        home = wine.user_folder()
        installed = home / "AppData" / "Local" / "Programs" / "Vistamat"
        for name in ("vistamat.exe", "DejaVuSans.ttf", "uninstall.exe", "licences/Vistamat.txt",
                     "licences/OpenSSL.txt"):
            if not (installed / name).is_file():
                fail(f"{name} is not installed in {installed}")
        shortcut = home / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Vistamat.lnk"
        if not shortcut.is_file():
            fail("no Start-menu entry")
        uninstall_key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vistamat"
        if not wine.registry_has(uninstall_key):
            fail("not among the installed programs")

        # A station as the Windows user would set it up, the password kept
        # with the system's data protection.
        station = work / "station"
        (station / "Status").mkdir(parents=True)
        (station / "incoming").mkdir()
        picture(station / "Status" / "OnAir.gif", "green")
        picture(station / "Status" / "OffAir.gif", "red")
        on_air = (station / "Status" / "OnAir.gif").read_bytes()
        off_air = (station / "Status" / "OffAir.gif").read_bytes()
        wine.run(str(demo_config), windows_path(station), f"127.0.0.1:{port}", USER, PASSWORD,
                 windows_path(station / "incoming"))

        status = server_root / "Status.gif"
        # Both ways Windows ends a program with a window: its close (what
        # taskkill sends, WM_CLOSE), and the end of the session
        # (WM_QUERYENDSESSION then WM_ENDSESSION, after which the process
        # may not live on).
        # The session's end terminates the process once it has answered:
        # its exit status is the system's, not the program's.
        ways = [("the window's close", ["taskkill", "/im", "vistamat.exe"], True),
                ("the end of the session", ["wineboot", "--end-session"], False)]
        for number, (way, command, exits_by_itself) in enumerate(ways, start=1):
            name = f"image n°{number}.jpg"
            with open(work / f"program{number}.txt", "wb") as output:
                program = wine.start(str(installed / "vistamat.exe"), "--station", windows_path(station), output=output)
                eventually(lambda: status.is_file() and status.read_bytes() == on_air, 120, f"{way}: OnAir")
                picture(station / "incoming" / name, "blue" if number == 1 else "yellow")
                sent = (station / "incoming" / name).read_bytes()
                published = server_root / "image1.jpg"
                eventually(lambda: published.is_file() and published.read_bytes() == sent, 60,
                           f"{way}: the picture published")
                wine.run(*command, limit=60)
                try:
                    code = program.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    fail(f"{way}: the program did not end")
            if exits_by_itself and code != 0:
                fail(f"{way}: the program ended with status {code}: "
                     f"{(work / f'program{number}.txt').read_text(errors='replace')}")
            if status.read_bytes() != off_air:
                fail(f"{way}: the server's status picture is not OffAir")
            log = (station / "vistamat.log").read_text(encoding="utf-8")
            if f"[OK] Image envoyée : {name}" not in log:
                fail(f"{way}: vistamat.log lacks the picture:\n{log}")
            if log.count("[STATUS] OffAir.gif") != number:
                fail(f"{way}: vistamat.log does not say OffAir:\n{log}")

        # The uninstaller copies itself away and returns at once: its work
        # is waited for.
        wine.run(str(installed / "uninstall.exe"), "/S", limit=120)
        eventually(lambda: not installed.exists(), 120, "the program folder removed")
        eventually(lambda: not shortcut.exists(), 30, "the Start-menu entry removed")
        if wine.registry_has(uninstall_key):
            fail("still among the installed programs")
        if not (station / "Config.xml").is_file() or not (station / "vistamat.log").is_file():
            fail("the uninstaller touched the station folder")
        print("installed, published, on air then off air, uninstalled")
    finally:
        if wine is not None:
            wine.stop()
        for process in started:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
