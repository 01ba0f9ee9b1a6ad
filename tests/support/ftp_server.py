#!/usr/bin/python3
"""A throw-away FTP or explicit-FTPS server on loopback for the tests.

It prints the port it was given as a single line on stdout, then serves until
it is killed or, with --exit-on-stdin-eof, until the test process that holds
the other end of its stdin is gone.
"""

import argparse
import logging
import os
import secrets
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer

FULL_PERMISSIONS = "elradfmwMT"


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--user-without-password")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--commands-log")
    parser.add_argument("--passive-ports", help="FIRST-LAST")
    parser.add_argument("--listen-address", default="127.0.0.1",
                        help="127.0.0.1 or ::1; passive ports open on the same address")
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    parser.add_argument("--permissions", default=FULL_PERMISSIONS,
                        help="pyftpdlib's letters for the main user's rights")
    parser.add_argument("--idle-timeout", type=float,
                        help="seconds before an idle control connection is closed (421)")
    parser.add_argument("--command-delay", type=float, default=0.0,
                        help="seconds each command waits, logged, before it runs")
    arguments = parser.parse_args()
    if arguments.tls and not arguments.cert:
        parser.error("--tls needs --cert")
    return arguments


def make_handler_class(arguments):
    if arguments.tls:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class DataHandler(TLS_DTPHandler):
            # pyftpdlib 1.5.7 closes a data connection that is readable
            # before the transfer command arrives, which is the case while
            # its TLS handshake runs when the client connects right after
            # PASV/EPSV (curl does, and so may ours). Fixed upstream later.
            def readable(self):
                return self._ssl_accepting or super().readable()

        base = TLS_FTPHandler
    else:
        base = FTPHandler

    commands_log = None
    if arguments.commands_log:
        commands_log = open(arguments.commands_log, "a", encoding="utf-8", errors="replace")

    class Handler(base):
        # Logged before the command runs, so a test that has read the reply
        # always finds the command in the log.
        def pre_process_command(self, line, cmd, arg):
            if commands_log is not None:
                shown = "PASS ****" if cmd == "PASS" else line
                commands_log.write(shown + "\n")
                commands_log.flush()
            if arguments.command_delay > 0:
                # The whole server waits: a test then sees each command
                # logged well before it runs and before the next arrives.
                time.sleep(arguments.command_delay)
            return super().pre_process_command(line, cmd, arg)

        # Some servers accept a user at USER with 230 and never ask for a
        # password; the client must cope with that.
        def ftp_USER(self, line):
            if (arguments.user_without_password and line == arguments.user_without_password
                    and not self.authenticated):
                self.username = line
                home = self.authorizer.get_home_dir(line)
                message = self.authorizer.get_msg_login(line)
                self.handle_auth_success(home, "", message)
                return
            super().ftp_USER(line)

    if arguments.tls:
        Handler.dtp_handler = DataHandler
        Handler.certfile = arguments.cert
        Handler.keyfile = arguments.key or arguments.cert
        Handler.tls_control_required = False
        Handler.tls_data_required = False

    authorizer = DummyAuthorizer()
    root = os.path.abspath(arguments.root)
    authorizer.add_user(arguments.user, arguments.password, root, perm=arguments.permissions)
    if arguments.user_without_password:
        # Never used: that user does not get to send PASS.
        authorizer.add_user(arguments.user_without_password, secrets.token_hex(16), root,
                            perm=FULL_PERMISSIONS)
    Handler.authorizer = authorizer
    # pyftpdlib waits 3 s before refusing a wrong password; the tests that
    # check refusals do not need to be slow.
    Handler.auth_failed_timeout = 0.1
    if arguments.idle_timeout:
        make_idle_limited(Handler, arguments.idle_timeout)
    if arguments.passive_ports:
        first, last = (int(port) for port in arguments.passive_ports.split("-"))
        Handler.passive_ports = list(range(first, last + 1))
    return Handler


def make_idle_limited(handler, limit):
    # pyftpdlib's own idle timer is not armed again after a data transfer
    # (1.5.7), so a connection that uploaded is never closed: hosts do close
    # it, whatever was sent before.
    handler.timeout = 0
    base_handle = handler.handle
    base_pre_process = handler.pre_process_command
    base_dtp_close = handler._on_dtp_close

    def handle(self):
        self._last_activity = time.monotonic()
        base_handle(self)
        self._idle_check = self.ioloop.call_every(0.05, lambda: check(self))

    def check(self):
        if self.data_channel is None and time.monotonic() - self._last_activity > limit:
            self._idle_check.cancel()
            self.respond("421 Control connection timed out.")
            self.close_when_done()

    def pre_process_command(self, line, cmd, arg):
        self._last_activity = time.monotonic()
        return base_pre_process(self, line, cmd, arg)

    def on_dtp_close(self):
        self._last_activity = time.monotonic()
        return base_dtp_close(self)

    def close(self):
        if getattr(self, "_idle_check", None) is not None and not self._idle_check.cancelled:
            self._idle_check.cancel()
        return base_close(self)

    base_close = handler.close
    handler.handle = handle
    handler.pre_process_command = pre_process_command
    handler._on_dtp_close = on_dtp_close
    handler.close = close


def exit_when_stdin_closes():
    # The test process holds the write end; when it dies, even by SIGKILL,
    # the read returns end-of-file and the server must not outlive it.
    def watch():
        while sys.stdin.buffer.read(4096):
            pass
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def main():
    arguments = parse_arguments()
    config_logging(level=logging.ERROR)
    server = FTPServer((arguments.listen_address, 0), make_handler_class(arguments))
    if arguments.exit_on_stdin_eof:
        exit_when_stdin_closes()
    sys.stdout.write("%d\n" % server.address[1])
    sys.stdout.flush()
    # The test stops reading stdout after the port; anything printed later
    # would hit a closed pipe.
    sys.stdout = sys.stderr
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
