"""An FTP proxy for the tests: it takes the login of one proxy kind, then opens the control
connection to the server it was told (or --target) and relays the session line by line. Data
connections go straight to the server: its PASV/EPSV replies pass unchanged, and on 127.0.0.1
the client reaches the server's data ports as it reaches the proxy.

Kinds (the client's side; "host" is "address" or "address:port"; the proxy account is optional
where brackets show it):
  usersite     [USER puser, PASS ppass,] USER user@host, PASS pass
  site         [USER puser, PASS ppass,] SITE host, USER user, PASS pass
  open         [USER puser, PASS ppass,] OPEN host, USER user, PASS pass
  userpass     USER user@puser@host, PASS pass@ppass
  transparent  USER puser, PASS ppass, USER user, PASS pass (to --target)
  userhostfw   USER user@host puser, PASS pass, 332, ACCT ppass

Every line the client sends is appended to --commands (passwords included: the tests check
what a client sent). A login that does not follow the kind is answered with 530 and closed.
"""
import argparse
import socket
import socketserver
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--host", default="127.0.0.1")
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--kind", required=True,
                    choices=["usersite", "site", "open", "userpass", "transparent", "userhostfw"])
parser.add_argument("--proxy-user", default="")
parser.add_argument("--proxy-password", default="")
parser.add_argument("--target", default="", help="host:port of the server behind a transparent proxy")
parser.add_argument("--commands")
args = parser.parse_args()

log_lock = threading.Lock()


class Refused(Exception):
    pass


def split_target(text):
    host, _, port = text.rpartition(":")
    if not host:
        return text, 21
    return host, int(port)


def read_reply(f):
    """One reply of the server (all lines of a multi-line reply), as bytes."""
    first = f.readline()
    if not first:
        raise Refused("the server closed the connection")
    out = first
    if first[3:4] == b"-":
        end = first[:3] + b" "
        while True:
            line = f.readline()
            if not line:
                raise Refused("the server closed the connection")
            out += line
            if line.startswith(end):
                break
    return out


class Session(socketserver.StreamRequestHandler):
    def setup(self):
        super().setup()
        self.server_sock = None
        self.server_in = None

    def send(self, text):
        self.wfile.write(text if isinstance(text, bytes) else (text + "\r\n").encode("utf-8"))
        self.wfile.flush()

    def command(self):
        line = self.rfile.readline()
        if not line:
            raise Refused("the client closed the connection")
        text = line.decode("utf-8", "replace").rstrip("\r\n")
        self.raw = line
        if args.commands:
            with log_lock, open(args.commands, "a", encoding="utf-8") as f:
                f.write(text + "\n")
        verb, _, rest = text.partition(" ")
        return verb.upper(), rest

    def expect(self, verb, value=None):
        got, rest = self.command()
        if got != verb or (value is not None and rest != value):
            raise Refused("expected %s%s, got %s %s" % (verb, "" if value is None else " " + value, got, rest))
        return rest

    def proxy_login(self):
        """The proxy's own account: USER and PASS, when one is configured."""
        if not args.proxy_user:
            return
        self.expect("USER", args.proxy_user)
        self.send("331 Proxy password required")
        self.expect("PASS", args.proxy_password)
        self.send("230 Proxy login accepted")

    def open_server(self, target):
        host, port = split_target(target)
        if host not in ("127.0.0.1", "localhost"):
            raise Refused("not a test server: " + host)
        self.server_sock = socket.create_connection((host, port), timeout=30)
        self.server_in = self.server_sock.makefile("rb")
        greeting = read_reply(self.server_in)
        if not greeting.startswith(b"220"):
            raise Refused("server greeting: " + greeting.decode("utf-8", "replace"))
        return greeting

    def to_server(self, line):
        self.server_sock.sendall((line + "\r\n").encode("utf-8"))
        return read_reply(self.server_in)

    def server_login(self, user, password):
        """USER and PASS on the server; its last reply."""
        reply = self.to_server("USER " + user)
        if reply.startswith(b"331"):
            reply = self.to_server("PASS " + password)
        return reply

    def login(self):
        kind = args.kind
        if kind in ("usersite", "site", "open", "transparent"):
            self.proxy_login()
        if kind == "usersite":
            user, _, target = self.expect("USER").rpartition("@")
            self.open_server(target)
            reply = self.to_server("USER " + user)
            self.send(reply)
        elif kind in ("site", "open"):
            target = self.expect(kind.upper())
            self.open_server(target)
            self.send("220 Connected to " + target)
        elif kind == "transparent":
            self.open_server(args.target)
        elif kind == "userpass":
            user, puser, target = self.expect("USER").split("@")
            if puser != args.proxy_user:
                raise Refused("proxy user " + puser)
            self.send("331 Password required")
            password, _, ppass = self.expect("PASS").rpartition("@")
            if ppass != args.proxy_password:
                raise Refused("proxy password")
            self.open_server(target)
            self.send(self.server_login(user, password))
        elif kind == "userhostfw":
            account, _, puser = self.expect("USER").partition(" ")
            user, _, target = account.rpartition("@")
            if puser != args.proxy_user:
                raise Refused("proxy user " + puser)
            self.send("331 Password required")
            password = self.expect("PASS")
            self.open_server(target)
            reply = self.server_login(user, password)
            if not reply.startswith(b"230"):
                self.send(reply)
                return
            self.send("332 Proxy account required")
            self.expect("ACCT", args.proxy_password)
            self.send("230 Logged in through the proxy")

    def handle(self):
        self.send("220 FTP proxy ready")
        try:
            self.login()
        except (Refused, OSError, ValueError) as e:
            try:
                self.send("530 Proxy login refused: %s" % e)
            except OSError:
                pass
            return
        threading.Thread(target=self.replies, daemon=True).start()
        try:
            while True:
                self.command()
                self.server_sock.sendall(self.raw)
        except (Refused, OSError):
            pass
        finally:
            self.server_sock.close()

    def replies(self):
        try:
            while True:
                data = self.server_in.read1(65536)
                if not data:
                    break
                self.wfile.write(data)
                self.wfile.flush()
        except (OSError, ValueError):
            pass
        try:
            self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


Server((args.host, args.port), Session).serve_forever()
