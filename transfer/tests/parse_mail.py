"""Prints what Python's email package reads from a stored message, as JSON (mailer tests)."""
import email
import email.policy
import hashlib
import json
import sys

raw = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(raw, policy=email.policy.default)
out = {
    'subject': str(m['subject']),
    'from': str(m['from']),
    'to': str(m['to']),
    'cc': str(m['cc']) if m['cc'] else '',
    'bcc': m['bcc'] is not None,
    'x-priority': m['x-priority'] or '',
    'user-agent': str(m['user-agent'] or ''),
    'reply-to': str(m['reply-to'] or ''),
    'sender': str(m['sender'] or ''),
    'type': m.get_content_type(),
    'defects': [type(d).__name__ for d in m.defects],
    'parts': [],
    'maxline': max(len(line) for line in raw.split(b'\r\n')),
    'eightbit': any(b > 127 for b in raw),
    'barelf': b'\n' in raw.replace(b'\r\n', b''),
    'rawsubject': '',
}
for line in raw.split(b'\r\n\r\n', 1)[0].split(b'\r\n'):
    if line.lower().startswith(b'subject:'):
        out['rawsubject'] = line.decode('ascii', 'replace')
for part in m.walk():
    out['defects'] += [type(d).__name__ for d in part.defects]
    if part.is_multipart():
        continue
    payload = part.get_payload(decode=True)
    text = None
    if part.get_content_maintype() == 'text' and not part.get_filename():
        text = payload.decode(part.get_content_charset() or 'latin-1')
    out['parts'].append({
        'type': part.get_content_type(),
        'charset': part.get_content_charset() or '',
        'cte': str(part['content-transfer-encoding'] or ''),
        'filename': part.get_filename() or '',
        'sha256': hashlib.sha256(payload).hexdigest(),
        'text': text,
    })
print(json.dumps(out))
