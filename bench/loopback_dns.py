"""A tiny loopback DNS responder for the whole-process benchmarks: every A query gets one
A record whose address alternates between replies, so that every add really changes the
hosts file."""

import struct


def answer(query, flip):
    """A reply to `query`: its ID and question, RD copied, one A record."""
    qid, flags = struct.unpack(">HH", query[:4])
    end = 12
    while query[end] != 0:
        end += query[end] + 1
    question = query[12:end + 5]
    header = struct.pack(">HHHHHH", qid, 0x8080 | (flags & 0x0100), 1, 1, 0, 0)
    record = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + bytes([192, 0, 2, 1 + flip])
    return header + question + record


def serve(sock):
    """Answers on `sock` until the process ends."""
    flip = 0
    while True:
        data, peer = sock.recvfrom(2048)
        sock.sendto(answer(data, flip), peer)
        flip ^= 1
