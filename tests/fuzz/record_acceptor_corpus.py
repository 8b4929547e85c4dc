#!/usr/bin/env python3
"""Records seed inputs for fuzz_acceptor: what DCMTK's echoscu and storescu send
to an SCP, captured by a relay in front of storescp, plus crafted inputs.

Usage: tests/fuzz/record_acceptor_corpus.py [corpus-dir]
Needs dcmtk (storescp, echoscu, storescu, dump2dcm). Ports are picked free on
127.0.0.1; every process started here is stopped by its PID."""
import os
import random
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus", "acceptor")
ENV = dict(os.environ, TCP_NODELAY="1")


def free_port():
    """A port for storescp below the ephemeral range: no outgoing connection
    takes it before storescp binds it."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    for port in random.sample(range(max(1024, low - 12768), low), 200):
        with socket.socket() as s:
            try:
                s.bind(("0.0.0.0", port))
                return port
            except OSError:
                pass
    raise RuntimeError("no free port")


def wait_accepting(port, process, limit=60):
    """Until 127.0.0.1:port accepts a connection, `process` ends or `limit` s pass."""
    end = time.monotonic() + limit
    while time.monotonic() < end and process.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def relay_once(target_port, record):
    """Accepts one client, forwards both ways, keeps what the client sent.
    Returns the thread and the port it listens on."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)

    def run():
        client, _ = server.accept()
        upstream = socket.create_connection(("127.0.0.1", target_port))

        def pump(src, dst, keep):
            while True:
                try:
                    chunk = src.recv(65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    try:
                        dst.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    return
                if keep:
                    record.append(chunk)
                dst.sendall(chunk)

        a = threading.Thread(target=pump, args=(client, upstream, True))
        b = threading.Thread(target=pump, args=(upstream, client, False))
        a.start(); b.start(); a.join(); b.join()
        client.close(); upstream.close(); server.close()

    t = threading.Thread(target=run)
    t.start()
    return t, server.getsockname()[1]


def record(tool_args, scp_port):
    chunks = []
    t, port = relay_once(scp_port, chunks)
    subprocess.run(tool_args[:1] + ["127.0.0.1", str(port)] + tool_args[1:], env=ENV,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t.join(timeout=10)
    return b"".join(chunks)


def pdata(pdvs):
    body = b"".join(struct.pack(">IBB", len(d) + 2, i, h) + d for i, h, d in pdvs)
    return struct.pack(">BBI", 4, 0, len(body)) + body


def main():
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp()
    for _ in range(5):  # another port when one was taken before storescp bound it
        scp_port = free_port()
        scp = subprocess.Popen(["storescp", "-od", work, str(scp_port)], env=ENV,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if wait_accepting(scp_port, scp):
            break
        scp.terminate()
        scp.wait()
    else:
        raise RuntimeError("storescp did not start")
    try:
        echo = record(["echoscu", "-aec", "LUMAXO"], scp_port)
        dump = os.path.join(work, "ct.txt")
        with open(dump, "w") as f:
            f.write("(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.3.4.5.6]\n"
                    "(0010,0010) PN [FUZZ^SEED]\n(0028,0010) US 8\n(0028,0011) US 8\n"
                    "(0028,0100) US 16\n(7fe0,0010) OW " + "\\".join(["0100"] * 64) + "\n")
        ct = os.path.join(work, "ct.dcm")
        subprocess.run(["dump2dcm", "+te", dump, ct], check=True)
        store = record(["storescu", "-aec", "LUMAXO", "--max-pdu", "4096", ct], scp_port)
    finally:
        scp.terminate()
        scp.wait()

    seeds = {"echoscu.bin": echo, "storescu.bin": store}
    # Crafted: the echo association cut short, with broken PDUs after the request,
    # and lengths that announce far more than is sent.
    rq_len = 6 + struct.unpack(">I", echo[2:6])[0]
    rq = echo[:rq_len]
    seeds["request_only.bin"] = rq
    seeds["truncated_request.bin"] = rq[:rq_len - 7]
    seeds["pdv_length_1.bin"] = rq + b"\x04\x00\x00\x00\x00\x07\x00\x00\x00\x01\x01\x03\x00"
    seeds["unknown_pdu.bin"] = rq + b"\x09\x00\x00\x00\x00\x00"
    seeds["huge_pdata.bin"] = rq + b"\x04\x00\xff\xff\xff\xff\xff\xff\xff\xf0\x01\x03"
    seeds["huge_request.bin"] = b"\x01\x00\xff\xff\xff\xff" + rq[6:20]
    seeds["abort.bin"] = rq + b"\x07\x00\x00\x00\x00\x04\x00\x00\x00\x00"
    seeds["two_pdvs.bin"] = rq + pdata([(1, 3, echo[rq_len + 12:rq_len + 12 + 10])]) + \
        echo[rq_len:]
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print("wrote", len(seeds), "seeds to", OUT)


if __name__ == "__main__":
    main()
