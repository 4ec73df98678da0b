"""An FTP(S) server for the tests: pyftpdlib with one account, optional explicit TLS and
scripted faults. Every command line it receives is appended to --commands (PASS included: the
tests check what a client sent, not what it logged).

Faults:
  drop-stor   the first upload of each name loses its control connection after 64 KiB
  drop-retr   the first download of each name loses its control connection after 64 KiB
  552-stor    every upload is answered with 552 after its data
  hang-stor   STOR and RETR get no reply at all
  read-only   the account may list and read but not write: STOR, MKD, DELE... get 550
  hostile-list  every listing (MLSD and LIST) also holds the entries "../x", "sub/../../x",
              "/abs/x" (files), "../dir", "../updir" (folders) and a folder "self" that lists
              the same again, however deep it is entered (an empty folder "selfloop" of the
              root stands for each); DELE, RMD, RNFR, CWD and MKD are also written to
              --commands as "RESOLVED <command> <path>", the path they act on
  long-name   every listing also holds a file whose name has 100,000 characters (dated 2015);
              a command that long gets pyftpdlib's own answer, an error for each piece of it,
              and "TOO-LONG" in --commands; commands are resolved as with hostile-list
  double-dele every DELE is answered twice, both replies in one write; commands are resolved
              as with hostile-list
"""
import argparse
import logging
import sys

import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--host", default="127.0.0.1")
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--root", required=True)
parser.add_argument("--user", default="alice")
parser.add_argument("--password", default="secret")
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--tls-required", action="store_true")
parser.add_argument("--fault", default="")
parser.add_argument("--commands")
parser.add_argument("--no-mlsd", action="store_true")
parser.add_argument("--max-cons-per-ip", type=int, default=0)
args = parser.parse_args()

dropped = set()

base_dtp = TLS_DTPHandler if args.cert else DTPHandler
base_ftp = TLS_FTPHandler if args.cert else FTPHandler


class Dtp(base_dtp):
    def handle_read(self):
        super().handle_read()
        if args.fault == "drop-stor" and self.receive and self.tot_bytes_received > 65536:
            name = self.file_obj.name if self.file_obj is not None else ""
            if name not in dropped:
                dropped.add(name)
                self.cmd_channel.close()

    handle_read_event = handle_read  # the base class binds its own handle_read here

    def send(self, data):
        result = super().send(data)
        if args.fault == "drop-retr" and not self.receive and self.tot_bytes_sent > 65536:
            name = self.file_obj.name if self.file_obj is not None else ""
            if name not in dropped:
                dropped.add(name)
                self.cmd_channel.close()
        return result

    def handle_close(self):
        if args.fault == "552-stor" and self.receive and not self._closed:
            self.transfer_finished = True
            self._resp = ("552 Requested file action aborted: exceeded storage allocation.", logging.debug)
            self.close()
            return
        super().handle_close()


HOSTILE = [("file", "../x"), ("file", "sub/../../x"), ("file", "/abs/x"), ("dir", "../dir"),
           ("dir", "../updir"), ("dir", "self")]
LONG_NAME = "long-" + "n" * 99995
RESOLVING = ("hostile-list", "long-name", "double-dele")


class LongNameFS(AbstractedFS):
    """Listings that also name a file of 100,000 characters."""

    def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
        yield from super().format_mlsx(basedir, listing, perms, facts, ignore_err)
        yield ("type=file;size=1;modify=20150101000000; %s\r\n" % LONG_NAME).encode("utf-8")

    def format_list(self, basedir, listing, ignore_err=True):
        yield from super().format_list(basedir, listing, ignore_err)
        yield ("-rw-r--r--   1 owner group 1 Jan 01  2015 %s\r\n" % LONG_NAME).encode("utf-8")


class HostileFS(AbstractedFS):
    """Listings with hostile names; "self" at any depth is the empty folder "selfloop"."""

    def ftp2fs(self, ftppath):
        virtual = self.ftpnorm(ftppath)
        self.last_virtual = virtual
        if "self" in virtual.split("/"):
            return os.path.join(self.root, "selfloop")
        return super().ftp2fs(ftppath)

    def chdir(self, path):
        super().chdir(path)
        # The folder keeps the name it was entered by, so "self" goes deeper each time.
        self.cwd = self.last_virtual

    def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
        yield from super().format_mlsx(basedir, listing, perms, facts, ignore_err)
        for kind, name in HOSTILE:
            yield ("type=%s;size=1;modify=20150101000000; %s\r\n" % (kind, name)).encode("utf-8")

    def format_list(self, basedir, listing, ignore_err=True):
        yield from super().format_list(basedir, listing, ignore_err)
        for kind, name in HOSTILE:
            mode = "drwxr-xr-x" if kind == "dir" else "-rw-r--r--"
            yield ("%s   1 owner group 1 Jan 01  2015 %s\r\n" % (mode, name)).encode("utf-8")


class Handler(base_ftp):
    dtp_handler = Dtp

    def pre_process_command(self, line, cmd, arg):
        if args.commands:
            with open(args.commands, "a", encoding="utf-8", errors="replace") as f:
                f.write(line + "\n")
                if args.fault in RESOLVING and cmd in ("DELE", "RMD", "RNFR", "RNTO", "CWD", "MKD", "CDUP"):
                    target = ".." if cmd == "CDUP" else (arg or "/")
                    f.write("RESOLVED %s %s\n" % (cmd, self.fs.ftpnorm(target)))
        if args.fault == "hang-stor" and cmd in ("STOR", "RETR"):
            return
        return super().pre_process_command(line, cmd, arg)

    def respond_w_warning(self, resp):
        # pyftpdlib's answer to each piece of a line longer than it takes: the line itself is
        # never parsed, so it is noted here.
        if args.commands and resp.startswith("500 Command too long"):
            with open(args.commands, "a", encoding="utf-8") as f:
                f.write("TOO-LONG\n")
        super().respond_w_warning(resp)

    def ftp_DELE(self, path):
        self._twice = args.fault == "double-dele"
        try:
            return super().ftp_DELE(path)
        finally:
            self._twice = False

    def respond(self, resp, logfun=logging.debug):
        if getattr(self, "_twice", False):
            self._twice = False
            self._last_response = resp
            self.push((resp + "\r\n") * 2)
            return
        super().respond(resp, logfun)


if args.no_mlsd:
    Handler.proto_cmds = {k: v for k, v in Handler.proto_cmds.items() if k not in ("MLSD", "MLST")}

if args.fault == "long-name":
    Handler.abstracted_fs = LongNameFS

if args.fault == "hostile-list":
    Handler.abstracted_fs = HostileFS
    os.makedirs(os.path.join(args.root, "selfloop"), exist_ok=True)

if args.cert:
    Handler.certfile = args.cert
    Handler.keyfile = args.key
    Handler.tls_control_required = args.tls_required
    Handler.tls_data_required = args.tls_required

authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.root, perm="elr" if args.fault == "read-only" else "elradfmwMT")
Handler.authorizer = authorizer
Handler.use_sendfile = False
logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
server = FTPServer((args.host, args.port), Handler)
server.max_cons_per_ip = args.max_cons_per_ip
server.serve_forever()
