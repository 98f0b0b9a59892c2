#!/usr/bin/python3
"""Captures the print server's answers to an N-GET of the printer and an N-CREATE of a film
session, as the raw P-DATA-TF bytes that arrive, into data/. Starts dcmprscp (the DCMTK
print server, a test peer) on 127.0.0.1 with a free port and a temporary configuration,
speaks the association by hand and stops the server by its process id.

    /usr/bin/python3 tests/netprint/capture_print_responses.py
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PRINT_META = b"1.2.840.10008.5.1.1.9"    # Basic Grayscale Print Management Meta SOP Class
IMPLICIT_LE = b"1.2.840.10008.1.2"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def config(folder, port):
    return f"""[[GENERAL]]
[DATABASE]
Directory = {folder}
[[COMMUNICATION]]
[TESTPRN]
Type = LOCALPRINTER
Aetitle = TESTPRN
Hostname = localhost
Port = {port}
MaxPDU = 16384
DisplayFormat = 1,1\\1,2\\2,2
FilmSizeID = A4\\8INX10IN
MediumType = BLUE FILM\\PAPER
FilmDestination = PROCESSOR\\MAGAZINE
MagnificationType = NONE\\REPLICATE
BorderDensity = BLACK\\WHITE
EmptyImageDensity = BLACK\\WHITE
ResolutionID = STANDARD\\HIGH
MaxDensity = 320
SupportsTrim = true
Configuration_1 = ABCDEFGH
"""


def even(uid):
    return uid + b"\0" if len(uid) % 2 else uid


def item(kind, body):
    return struct.pack(">BBH", kind, 0, len(body)) + body


def associate_rq():
    context = bytes([1, 0, 0, 0]) + item(0x30, PRINT_META) + item(0x40, IMPLICIT_LE)
    user = item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.826.0.1.3680043.9.7433.1")
    body = (struct.pack(">HH", 1, 0) + b"TESTPRN".ljust(16) + b"CAPTURE".ljust(16) + bytes(32)
            + item(0x10, b"1.2.840.10008.3.1.1.1") + item(0x20, context) + item(0x50, user))
    return struct.pack(">BBI", 1, 0, len(body)) + body


def element(group, elem, value):
    return struct.pack("<HHI", group, elem, len(value)) + value


def us(v):
    return struct.pack("<H", v)


def command(elements):
    body = b"".join(elements)
    return element(0, 0, struct.pack("<I", len(body))) + body


def pdata(control, fragment):
    return struct.pack(">BBII", 4, 0, len(fragment) + 6, len(fragment) + 2) + bytes([1, control]) + fragment


def read_pdu(sock):
    head = b""
    while len(head) < 6:
        chunk = sock.recv(6 - len(head))
        if not chunk:
            raise EOFError("connection closed")
        head += chunk
    length = struct.unpack(">I", head[2:6])[0]
    body = b""
    while len(body) < length:
        chunk = sock.recv(length - len(body))
        if not chunk:
            raise EOFError("connection closed")
        body += chunk
    return head + body


def read_response(sock):
    """P-DATA-TF PDUs up to the last fragment of the data set, or of the command when the
    command announces no data set."""
    data = b""
    has_data_set = None
    while True:
        pdu = read_pdu(sock)
        assert pdu[0] == 4, f"unexpected PDU type {pdu[0]}"
        data += pdu
        control = pdu[11]
        if control & 1 and control & 2:
            fragment = pdu[12:]
            pos = 0
            while pos < len(fragment):
                g, e, n = struct.unpack("<HHI", fragment[pos:pos + 8])
                if (g, e) == (0, 0x800):
                    has_data_set = struct.unpack("<H", fragment[pos + 8:pos + 10])[0] != 0x0101
                pos += 8 + n
            if not has_data_set:
                return data
        elif not control & 1 and control & 2:
            return data


def main():
    out = os.path.join(HERE, "data")
    with tempfile.TemporaryDirectory() as tmp:
        db = os.path.join(tmp, "db")
        os.mkdir(db)
        port = free_port()
        cfg = os.path.join(tmp, "print.cfg")
        with open(cfg, "w") as f:
            f.write(config(db, port))
        server = subprocess.Popen(["dcmprscp", "-c", cfg, "-p", "TESTPRN"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                try:
                    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                    break
                except OSError:
                    time.sleep(0.05)
            else:
                sys.exit("the print server did not start")
            with sock:
                sock.sendall(associate_rq())
                ac = read_pdu(sock)
                assert ac[0] == 2, "association not accepted"
                nget = command([element(0, 0x0003, even(b"1.2.840.10008.5.1.1.16")), element(0, 0x0100, us(0x0110)),
                                element(0, 0x0110, us(1)), element(0, 0x0800, us(0x0101)),
                                element(0, 0x1001, even(b"1.2.840.10008.5.1.1.17"))])
                sock.sendall(pdata(3, nget))
                with open(os.path.join(out, "dcmprscp_nget_rsp.bin"), "wb") as f:
                    f.write(read_response(sock))
                ncreate = command([element(0, 0x0002, even(b"1.2.840.10008.5.1.1.1")), element(0, 0x0100, us(0x0140)),
                                   element(0, 0x0110, us(2)), element(0, 0x0800, us(0x0102))])
                session = (element(0x2000, 0x0010, b"1 ") + element(0x2000, 0x0020, b"HIGH")
                           + element(0x2000, 0x0030, b"BLUE FILM ") + element(0x2000, 0x0040, b"PROCESSOR "))
                sock.sendall(pdata(3, ncreate) + pdata(2, session))
                with open(os.path.join(out, "dcmprscp_ncreate_rsp.bin"), "wb") as f:
                    f.write(read_response(sock))
                sock.sendall(struct.pack(">BBI", 5, 0, 4) + bytes(4))  # A-RELEASE-RQ
                read_pdu(sock)
        finally:
            server.terminate()
            server.wait(timeout=10)


if __name__ == "__main__":
    main()
