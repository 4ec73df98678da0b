"""SMTP sink for the mailer's tests (aiosmtpd), listening on 127.0.0.1; prints its port.

Usage: smtp_sink.py DIR [--tls CERT KEY] [--implicit] [--require-starttls] [--auth]
                        [--auth-clear] [--exclude MECH,...] [--refuse ADDR,...]
Each message goes to DIR/<n>.eml as received (dot-stuffing undone, CR LF kept) with its
envelope in DIR/<n>.json. DIR/record.txt gets one line per AUTH attempt:
"auth <mechanism> <user> <ok|failed> <tls|clear>".
Accounts: alice / secret. CRAM-MD5 is offered besides aiosmtpd's LOGIN and PLAIN.
"""
import hashlib
import hmac
import json
import os
import random
import socket
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

USERS = {'alice': 'secret'}
args = sys.argv[1:]
folder = args[0]
lock = threading.Lock()


def opt(name):
    return name in args


def value(name):
    return args[args.index(name) + 1] if name in args else None


def is_tls(session):
    return session.ssl is not None or opt('--implicit')


def record(line):
    with lock, open(os.path.join(folder, 'record.txt'), 'a') as f:
        f.write(line + '\n')


class Sink:
    count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        refused = (value('--refuse') or '').split(',')
        if address in refused:
            return '550 5.1.1 <%s>: Recipient address rejected' % address
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        with lock:
            Sink.count += 1
            n = Sink.count
        base = os.path.join(folder, str(n))
        with open(base + '.eml', 'wb') as f:
            f.write(envelope.original_content)
        with open(base + '.json', 'w') as f:
            json.dump({'from': envelope.mail_from, 'to': envelope.rcpt_tos,
                       'tls': is_tls(session), 'helo': session.host_name}, f)
        return '250 Message accepted for delivery'

    async def auth_CRAM__MD5(self, server, args_):
        challenge = ('<%d.%d@sink>' % (os.getpid(), time.time_ns())).encode()
        response = await server.challenge_auth(challenge)
        try:
            user, digest = response.decode().split(' ', 1)
        except Exception:  # noqa: BLE001 - a malformed answer fails
            return AuthResult(success=False, handled=False)
        expected = hmac.new(USERS.get(user, '').encode(), challenge, hashlib.md5).hexdigest()
        ok = user in USERS and hmac.compare_digest(expected, digest)
        record('auth CRAM-MD5 %s %s %s' % (user, 'ok' if ok else 'failed',
                                           'tls' if is_tls(server.session) else 'clear'))
        return AuthResult(success=ok, handled=False)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = False
    user = '-'
    if isinstance(auth_data, LoginPassword):
        user = auth_data.login.decode()
        ok = USERS.get(user) == auth_data.password.decode()
    record('auth %s %s %s %s' % (mechanism, user, 'ok' if ok else 'failed',
                                 'tls' if is_tls(session) else 'clear'))
    return AuthResult(success=ok, handled=False)


kwargs = {}
context = None
if opt('--tls'):
    i = args.index('--tls')
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args[i + 1], args[i + 2])
if opt('--auth'):
    kwargs['authenticator'] = authenticator
    # aiosmtpd counts only STARTTLS as TLS; implicit TLS is TLS from the first byte.
    kwargs['auth_require_tls'] = not opt('--auth-clear') and not opt('--implicit')
if value('--exclude'):
    kwargs['auth_exclude_mechanism'] = value('--exclude').split(',')
if context and opt('--implicit'):
    kwargs['ssl_context'] = context
elif context:
    kwargs['tls_context'] = context
    kwargs['require_starttls'] = opt('--require-starttls')

# A port below the range the system hands out to outgoing connections (32768 and up), so that no
# socket of a test running beside this one takes it first; another sink's port is tried again.
rng = random.Random()
for attempt in range(50):
    port = rng.randint(20000, 32000)
    controller = Controller(Sink(), hostname='127.0.0.1', port=port, ready_timeout=20, **kwargs)
    try:
        controller.start()
        break
    except OSError:
        continue
else:
    sys.exit('no free port')
print(port, flush=True)
threading.Event().wait()
