"""A DNS server of the test's own on loopback, for the add command."""

import socket
import struct
import threading


class LoopbackDNS:
    """A UDP server on 127.0.0.1 answering A queries from a table (name -> addresses,
    names in lower case); other names get NXDOMAIN. Runs on its own thread."""

    def __init__(self, table):
        self.table = {k.lower(): v for k, v in table.items()}
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.queries = 0
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def server(self):
        return "127.0.0.1:%d" % self.port

    def _serve(self):
        while True:
            try:
                query, peer = self.sock.recvfrom(4096)
                self._received()
                reply = self._answer(query)
                if reply is not None:
                    self.queries += 1
                    self.sock.sendto(reply, peer)
            except OSError:
                return  # closed

    def _received(self):
        """Called for each query before it is answered; a subclass may hold the answer back."""

    def _answer(self, query):
        if len(query) < 12:
            return None
        qid, _flags, qdcount = struct.unpack("!HHH", query[:6])
        if qdcount != 1:
            return None
        labels, pos = [], 12
        while pos < len(query) and query[pos] != 0:
            n = query[pos]
            labels.append(query[pos + 1:pos + 1 + n].decode("ascii", "replace"))
            pos += 1 + n
        question = query[12:pos + 5]
        qtype = struct.unpack("!H", query[pos + 1:pos + 3])[0] if pos + 3 <= len(query) else 0
        ips = self.table.get(".".join(labels).lower(), []) if qtype == 1 else []
        rcode = 0 if ips else 3
        header = struct.pack("!HHHHHH", qid, 0x8180 | rcode, 1, len(ips), 0, 0)
        answers = b"".join(struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton(ip)
                           for ip in ips)
        return header + question + answers

    def close(self):
        self.sock.close()
