"""An FTP(S) server for the tests: pyftpdlib with one account, optional explicit TLS and
scripted faults. Every command line it receives is appended to --commands (PASS included: the
tests check what a client sent, not what it logged).

Faults:
  drop-stor   the first upload of each name loses its control connection after 64 KiB
  drop-retr   the first download of each name loses its control connection after 64 KiB
  552-stor    every upload is answered with 552 after its data
  hang-stor   STOR and RETR get no reply at all
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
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


class Handler(base_ftp):
    dtp_handler = Dtp

    def pre_process_command(self, line, cmd, arg):
        if args.commands:
            with open(args.commands, "a", encoding="utf-8", errors="replace") as f:
                f.write(line + "\n")
        if args.fault == "hang-stor" and cmd in ("STOR", "RETR"):
            return
        return super().pre_process_command(line, cmd, arg)


if args.no_mlsd:
    Handler.proto_cmds = {k: v for k, v in Handler.proto_cmds.items() if k not in ("MLSD", "MLST")}

if args.cert:
    Handler.certfile = args.cert
    Handler.keyfile = args.key
    Handler.tls_control_required = args.tls_required
    Handler.tls_data_required = args.tls_required

authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.use_sendfile = False
logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
server = FTPServer((args.host, args.port), Handler)
server.max_cons_per_ip = args.max_cons_per_ip
server.serve_forever()
