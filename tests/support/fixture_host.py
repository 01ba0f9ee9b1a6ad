#!/usr/bin/python3
"""Starts Linux programs for a test process that cannot: a Windows test run
under wine, whose CreateProcess does not run Linux programs.

It listens on 127.0.0.1, prints its port as a single line on stdout and
serves one program per connection; child_process_windows.cpp describes what
goes over it. A program ends with its connection, whether the test stopped
it or the test process is gone, however it ended. The host ends everything
it started when it is told to stop (SIGTERM, SIGINT, SIGHUP) or once the
process that started it is gone.
"""

import json
import os
import selectors
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

# As the POSIX ChildProcess: the descendants get this long to go, then the
# program itself as long again.
STOP_LIMIT = 5.0
# How often a running program is checked for having ended.
POLL_INTERVAL = 0.05
REQUEST_LIMIT = 30.0
REQUEST_SIZE_LIMIT = 1 << 20

running = set()  # Popen objects not reaped yet
running_lock = threading.Lock()
closing = False


def signal_quietly(pid, number, group=False):
    try:
        if group:
            os.killpg(pid, number)
        else:
            os.kill(pid, number)
        return True
    except OSError:
        return False


def processes():
    """(pid, parent) of every process, zombies included."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "rb") as stat_file:
                stat = stat_file.read()
        except OSError:
            continue
        # "pid (command) state ppid ...": the command may hold spaces.
        fields = stat[stat.rfind(b")") + 1:].split()
        if len(fields) >= 2:
            found.append((int(name), int(fields[1])))
    return found


def descendants_of(ancestor):
    # Servers may leave their process group (vsftpd's sessions call
    # setsid), not their parent.
    everything = processes()
    found = []
    frontier = [ancestor]
    while frontier:
        current = frontier.pop()
        for pid, parent in everything:
            if parent == current:
                found.append((pid, parent))
                frontier.append(pid)
    return found


def end_descendants(leader, deadline):
    # From the leaves up, so that each process is reaped by its own parent:
    # an orphan would linger as a zombie until init collects it.
    below = descendants_of(leader)
    while below and time.monotonic() < deadline:
        parents = {parent for _, parent in below}
        for pid, _ in below:
            if pid not in parents:
                signal_quietly(pid, signal.SIGTERM)
        time.sleep(0.005)
        below = descendants_of(leader)
    for pid, _ in below:
        signal_quietly(pid, signal.SIGKILL)


def exit_status(pid):
    """b"status N" or b"signal N" once the program has ended, else None.

    The program is left a zombie, so that its process id and group stay
    ours until stop() reaps it."""
    try:
        info = os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
    except ChildProcessError:
        return b"status -1"
    if info is None:
        return None
    if info.si_code == os.CLD_EXITED:
        return b"status %d" % info.si_status
    return b"signal %d" % info.si_status


def stop(child):
    """Ends the program's whole tree and reaps it; returns once it is gone."""
    for pipe in (child.stdin, child.stdout):
        if pipe is not None:
            try:
                pipe.close()
            except OSError:
                pass
    if child.returncode is not None:
        return
    pid = child.pid
    if exit_status(pid) is None:
        # Sessions first, while the server is there to reap them.
        end_descendants(pid, time.monotonic() + STOP_LIMIT)
        if not signal_quietly(pid, signal.SIGTERM, group=True):
            signal_quietly(pid, signal.SIGTERM)
        deadline = time.monotonic() + STOP_LIMIT
        while exit_status(pid) is None and time.monotonic() < deadline:
            time.sleep(0.01)
    # The leader is a zombie or still running, so the group id is still
    # ours: safe to end every straggler the program forked.
    signal_quietly(pid, signal.SIGKILL, group=True)
    signal_quietly(pid, signal.SIGKILL)
    child.wait()


def start(request):
    wait = bool(request.get("wait"))
    environment = dict(os.environ)
    for item in request.get("environment", []):
        name, _, value = item.partition("=")
        environment[name] = value
    output = None
    if request.get("output_file"):
        output = os.open(request["output_file"], os.O_RDWR | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o644)
    try:
        if wait:
            # A command run to its end: its output, errors included, is
            # the answer.
            streams = (subprocess.DEVNULL, subprocess.PIPE, subprocess.STDOUT)
        else:
            # None keeps the host's own: nothing to read, and the errors go
            # where the test's go.
            streams = (subprocess.PIPE if request.get("stdin_lifeline") else output,
                       subprocess.PIPE if request.get("capture_stdout") else output,
                       output)
        with running_lock:
            if closing:
                raise RuntimeError("the fixture host is closing")
            child = subprocess.Popen(request["argv"], stdin=streams[0], stdout=streams[1], stderr=streams[2],
                                     env=environment, start_new_session=True)
            running.add(child)
        return child
    finally:
        if output is not None:
            os.close(output)


def relay(connection, child, wait, pending):
    """Passes the program's stdout and its end to the test until the test
    ends the connection, or, for a command, until it has ended."""
    selector = selectors.DefaultSelector()
    selector.register(connection, selectors.EVENT_READ, "test")
    stdout = child.stdout
    if stdout is not None:
        os.set_blocking(stdout.fileno(), False)
        selector.register(stdout, selectors.EVENT_READ, "stdout")

    def close_stdout():
        nonlocal stdout
        selector.unregister(stdout)
        stdout.close()
        stdout = None

    exit_sent = False
    try:
        while True:
            for key, _ in selector.select(POLL_INTERVAL):
                if key.data == "stdout" and stdout is not None:
                    try:
                        chunk = os.read(stdout.fileno(), 65536)
                    except BlockingIOError:
                        continue
                    if chunk:
                        connection.sendall(b"out %d\n" % len(chunk) + chunk)
                    else:
                        close_stdout()
                        connection.sendall(b"eof\n")
                elif key.data == "test":
                    data = connection.recv(4096)
                    if not data:
                        return  # asked to stop, or the test process is gone
                    pending += data
            while b"\n" in pending:
                line, _, pending = pending.partition(b"\n")
                if line.strip() == b"close-stdout" and stdout is not None:
                    close_stdout()
            if not exit_sent:
                ended = exit_status(child.pid)
                # A command's output is whole once its stdout has ended.
                if ended is not None and not (wait and stdout is not None):
                    if wait:
                        child.wait()
                    connection.sendall(b"exit " + ended + b"\n")
                    exit_sent = True
                    if wait:
                        return
    except OSError:
        return  # the connection broke: the test process is gone
    finally:
        selector.close()


def listens(pid, address, port):
    """True once process `pid` itself holds a socket listening on
    address:port, as /proc/net/tcp (or tcp6) and /proc/PID/fd show it."""
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    raw = socket.inet_pton(family, address)
    # The raw address words in hexadecimal, each as the machine stores it.
    local = "".join("%08X" % struct.unpack("=I", raw[at:at + 4]) for at in range(0, len(raw), 4))
    local += ":%04X" % port
    inodes = set()
    with open("/proc/net/tcp6" if family == socket.AF_INET6 else "/proc/net/tcp") as table:
        next(table)  # column titles
        for line in table:
            fields = line.split()
            if len(fields) > 9 and fields[1] == local and fields[3] == "0A":
                inodes.add("socket:[%s]" % fields[9])
    if not inodes:
        return False
    folder = "/proc/%d/fd" % pid
    try:
        names = os.listdir(folder)
    except OSError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(folder, name)) in inodes:
                return True
        except OSError:
            continue
    return False


def read_request(connection):
    """The request line, decoded, and whatever came after it."""
    connection.settimeout(REQUEST_LIMIT)
    received = b""
    while b"\n" not in received:
        data = connection.recv(65536)
        if not data or len(received) > REQUEST_SIZE_LIMIT:
            return None, b""
        received += data
    connection.settimeout(None)
    line, _, rest = received.partition(b"\n")
    # Arguments are UTF-8 from Windows, and go to the program as the same bytes.
    return json.loads(line.decode("utf-8", "surrogateescape")), rest


def one_line(error):
    return " ".join(str(error).split()) or type(error).__name__


def serve(connection):
    child = None
    try:
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        request, rest = read_request(connection)
        if request is None:
            return
        if "listening" in request:
            asked = request["listening"]
            answer = listens(int(asked["pid"]), asked["address"], int(asked["port"]))
            connection.sendall(b"listening yes\n" if answer else b"listening no\n")
            return
        try:
            child = start(request)
        except (OSError, RuntimeError, KeyError, TypeError, ValueError) as error:
            name = request.get("argv", ["?"])[0] if isinstance(request, dict) else "?"
            message = "cannot start %s: %s" % (name, one_line(error))
            connection.sendall(b"error " + message.encode("utf-8", "surrogateescape") + b"\n")
            return
        connection.sendall(b"pid %d\n" % child.pid)
        relay(connection, child, bool(request.get("wait")), rest)
    except Exception as error:  # one broken connection must not end the others
        print("fixture host: %s" % one_line(error), file=sys.stderr)
    finally:
        if child is not None:
            stop(child)
            with running_lock:
                running.discard(child)
            try:
                connection.sendall(b"stopped\n")
            except OSError:
                pass
        connection.close()


def stop_everything():
    global closing
    with running_lock:
        closing = True
        children = list(running)
    stoppers = [threading.Thread(target=stop, args=(child,)) for child in children]
    for stopper in stoppers:
        stopper.start()
    for stopper in stoppers:
        stopper.join()


def leave(number, frame):
    # Once is enough; a second signal must not cut the cleanup short. A
    # handler rather than SIG_IGN, which programs started meanwhile would
    # inherit.
    for other in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(other, lambda *_: None)
    raise SystemExit(128 + number)


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, leave)
    starter = os.getppid()
    sys.stdout.write("%d\n" % listener.getsockname()[1])
    sys.stdout.flush()
    # Whoever started the host reads nothing but the port: what is printed
    # later, the programs' own output included, goes with the errors.
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    listener.settimeout(0.5)
    try:
        while os.getppid() == starter:
            try:
                connection, _ = listener.accept()
            except socket.timeout:
                continue
            connection.settimeout(None)
            threading.Thread(target=serve, args=(connection,), daemon=True).start()
    finally:
        listener.close()
        stop_everything()


if __name__ == "__main__":
    main()
