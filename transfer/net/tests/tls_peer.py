"""TLS test peer of the socket layer: listens on 127.0.0.1 (free port, printed on stdout).

Usage: tls_peer.py CERT KEY REPORT [--client-ca FILE] [--tls12]
Each connection: TLS handshake, then the line "HELLO reused=<0|1> client=<subject CN or ->".
Commands: "ECHO text" answers "text"; "SINK" answers "GO", then counts the bytes up to the
end of the stream and appends "sink <count> <close-notify|eof>" to REPORT.
"""
import socket
import ssl
import sys
import threading

cert, key, report = sys.argv[1:4]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
if '--client-ca' in sys.argv:
    ctx.verify_mode = ssl.CERT_REQUIRED
    ctx.load_verify_locations(sys.argv[sys.argv.index('--client-ca') + 1])
if '--tls12' in sys.argv:
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
lock = threading.Lock()


def log(text):
    with lock, open(report, 'a') as f:
        f.write(text + '\n')


def handle(conn):
    try:
        s = ctx.wrap_socket(conn, server_side=True, suppress_ragged_eofs=False)
    except Exception as e:  # noqa: BLE001 - any failure is reported
        log('handshake-failed %s' % e)
        conn.close()
        return
    peer = s.getpeercert()
    cn = '-'
    if peer:
        for rdn in peer.get('subject', ()):
            for k, v in rdn:
                if k == 'commonName':
                    cn = v
    s.sendall(b'HELLO reused=%d client=%s\r\n' % (int(s.session_reused), cn.encode()))
    f = s.makefile('rb')
    try:
        for line in f:
            line = line.rstrip(b'\r\n')
            if line.startswith(b'ECHO '):
                s.sendall(line[5:] + b'\r\n')
            elif line == b'SINK':
                s.sendall(b'GO\r\n')
                count = 0
                end = 'close-notify'
                try:
                    while True:
                        data = s.recv(65536)
                        if not data:
                            break
                        count += len(data)
                except ssl.SSLEOFError:
                    end = 'eof'
                log('sink %d %s' % (count, end))
                break
            else:
                break
    except (ssl.SSLError, OSError) as e:
        log('error %s' % e)
    try:
        s.close()
    except OSError:
        pass


srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(('127.0.0.1', 0))
srv.listen(16)
print(srv.getsockname()[1], flush=True)
while True:
    c, _ = srv.accept()
    threading.Thread(target=handle, args=(c,), daemon=True).start()
