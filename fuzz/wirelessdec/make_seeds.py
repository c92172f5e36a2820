#!/usr/bin/env python3
"""Writes the seeds of wirelessdec_fuzz (seeds/) from the cases of the plug-in's tests: HCI events
over one and three transactions, L2CAP frames in one and two fragments, a request with an
unrelated frame and its response, and command requests answered by complete or status events.

Input layout: opcode (2 bytes, little-endian), flags byte, then per transaction a control byte
(endpoint 0 interrupt IN, 1 bulk OUT, 2 bulk IN, 3 control), a length byte and the payload."""
import os
import struct

EVENTS, ACL_OUT, ACL_IN, CONTROL = 0, 1, 2, 3


def tx(endpoint, payload):
    return bytes([endpoint, len(payload)]) + bytes(payload)


def acl(boundary, data):
    return struct.pack('<HH', 0x0001 | boundary << 12, len(data)) + bytes(data)


def l2cap(channel, payload):
    return struct.pack('<HH', len(payload), channel) + bytes(payload)


def signal(code, identifier, data):
    return l2cap(1, bytes([code, identifier]) + struct.pack('<H', len(data)) + bytes(data))


def seed(opcode, transactions, flags=0):
    return struct.pack('<HB', opcode, flags) + b''.join(transactions)


RESET = 0x0C03
complete = [0x0E, 4, 1, 0x03, 0x0C, 0x00]
pending = [0x0F, 4, 0x00, 1, 0x03, 0x0C]
request = signal(0x02, 7, [0x01, 0x00, 0x40, 0x00])
response = signal(0x03, 7, [0x40, 0x00, 0x40, 0x00, 0, 0, 0, 0])
frame = l2cap(0x40, range(0x10, 0x20))

seeds = {
    'event-one': seed(RESET, [tx(EVENTS, complete)]),
    'event-three': seed(RESET, [tx(EVENTS, [0x2F, 34] + list(range(14))), tx(ACL_IN, range(8)),
                                tx(EVENTS, range(14, 30)), tx(EVENTS, range(30, 34))]),
    'event-overlong': seed(RESET, [tx(EVENTS, [0x0E, 2, 1, 2, 3])]),
    'acl-two-fragments': seed(RESET, [tx(ACL_OUT, acl(2, frame[:12])), tx(ACL_IN, acl(2, response)),
                                      tx(ACL_OUT, acl(1, frame[12:]))]),
    'acl-request-response': seed(RESET, [tx(ACL_OUT, acl(2, request)), tx(ACL_IN, acl(2, l2cap(0x40, [0, 7]))),
                                         tx(ACL_IN, acl(2, response))]),
    'acl-continuation-first': seed(RESET, [tx(ACL_OUT, acl(1, frame))]),
    'reader-complete': seed(RESET, [tx(CONTROL, [0x20, 0, 0, 0, 0, 0, 3, 0]), tx(CONTROL, [0x03, 0x0C, 0]),
                                    tx(EVENTS, complete)]),
    'reader-status-complete': seed(RESET, [tx(CONTROL, [0x03, 0x0C, 0]), tx(EVENTS, pending),
                                           tx(EVENTS, [0x0F, 6, 0, 1, 0x03, 0x0C]), tx(EVENTS, complete)]),
    'reader-no-interrupt': seed(RESET, [tx(EVENTS, complete)], flags=1),
}

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'seeds')
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)
