#!/usr/bin/env python3
"""A scriptable HTTPS server on 127.0.0.1 for the test programs (standard library only).

It exists so that the real transport, with real TLS, SNI and certificate checks, can be pointed at
responses that misbehave in every way a web server can. Test programs normally drive it through the
C++ fixture in tests/support/https_test_server.hpp, which creates the certificates and the files
named below.

Command line:
    https_test_server.py --cert SERVER.pem --key SERVER.key --routes ROUTES.json --log LOG.jsonl
It listens on a free port of 127.0.0.1 and prints "PORT <number>" on standard output once it
accepts connections. SIGTERM ends it at once, also in the middle of a stalled response.

Control interface
-----------------
ROUTES.json is read again on every request (replace it atomically). It is an object:
    {"generation": <int>, "routes": {"<path>": <step> or [<step>, ...], ...}}
The path is matched exactly, without the query. The n-th request for a path (counted from 0 since
the generation last changed) gets step n; once the steps are used up, the last one repeats. A path
without a route gets 404. Every step is an object; all fields are optional:

    status           status code, default 200
    reason           reason phrase, default "X"
    headers          [[name, value], ...] sent as written, in order, or an object {name: value}
    body             text (sent as UTF-8)        \
    body_hex         bytes as hexadecimal         } the body; default empty
    body_file        path of a file to send       |
    body_size        n bytes of body_byte         /
    body_byte        one character, default "a"
    gzip             true or a member count: gzip the body (split into that many members) and send
                     "Content-Encoding: gzip" unless headers already name a Content-Encoding
    truncate         drop this many bytes from the end of the (encoded) body
    content_length   absent: the exact length; null: no Content-Length, the body ends when the
                     connection closes; a text: sent as the header value verbatim
    chunked          true: Transfer-Encoding chunked (no Content-Length)
    keep_open        true: after the response keep the connection open (until the client closes
                     or 30 s pass), to show that the client does not wait for the close
    action           one of:
        "reset"               read the request, then reset the connection (TCP RST), no response
        "reset_after_headers" send the status line and headers and half the body, then reset
        "stall"               read the request, then send nothing for "seconds" (default 30)
        "stall_after_headers" send headers and half the body, then send nothing for "seconds"
        "short_body"          announce the whole body's length but send half of it, then close
        "trickle"             send the body one byte every "interval" seconds (default 0.25)
        "bomb"                a gzip bomb: "bomb_gib" (default 10) members of 1 GiB of zeros each,
                              with the true compressed length as Content-Length; sent until the
                              client goes away

Every response carries "Connection: close" (unless keep_open) and the connection is closed after it.

Proxy tunnels
-------------
The same port also acts as an HTTP proxy for HTTPS: a connection that starts with "CONNECT
host:port" gets "200 Connection established" and then the TLS server on that very connection. A
built program started with https_proxy=http://127.0.0.1:<port> and SSL_CERT_FILE naming the test
CA thus reaches this server under the real host names of its addresses, without any test hook in
the program. The CONNECT request is not logged; the tunnelled request is.

LOG.jsonl receives one JSON object per request, in arrival order:
    {"method": ..., "target": request target as sent, "path": target without the query,
     "host": Host header, "headers": [[name, value], ...], "time": arrival on the server's monotonic
     clock in seconds (for the spacing of requests)}
"""

import argparse
import json
import os
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import zlib

_lock = threading.Lock()
_counters = {}
_generation = [None]
_bomb_member = [None]


def _load_routes(path):
    with open(path, "r", encoding="utf-8") as handle:
        document = json.load(handle)
    return document.get("generation"), document.get("routes", {})


def _next_step(routes_path, path):
    generation, routes = _load_routes(routes_path)
    with _lock:
        if generation != _generation[0]:
            _generation[0] = generation
            _counters.clear()
        index = _counters.get(path, 0)
        _counters[path] = index + 1
    steps = routes.get(path)
    if steps is None:
        return {"status": 404, "body": "not found"}
    if isinstance(steps, dict):
        return steps
    return steps[min(index, len(steps) - 1)]


def _gzip_members(data, members):
    members = max(1, int(members))
    size = len(data)
    pieces = []
    for index in range(members):
        start = size * index // members
        end = size * (index + 1) // members
        compressor = zlib.compressobj(6, zlib.DEFLATED, 31)
        pieces.append(compressor.compress(data[start:end]) + compressor.flush())
    return b"".join(pieces)


def _bomb_member_bytes():
    # One gzip member of 1 GiB of zeros, built from identical full-flush deflate blocks so that it
    # takes well under a second instead of compressing a gigabyte.
    with _lock:
        if _bomb_member[0] is None:
            zeros = bytes(1 << 20)
            compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
            block = compressor.compress(zeros) + compressor.flush(zlib.Z_FULL_FLUSH)
            crc = 0
            for _ in range(1024):
                crc = zlib.crc32(zeros, crc)
            header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"
            trailer = b"\x03\x00" + struct.pack("<II", crc, (1 << 30) & 0xFFFFFFFF)
            _bomb_member[0] = (header, block, trailer)
        return _bomb_member[0]


def _body_of(step):
    if "body_hex" in step:
        return bytes.fromhex(step["body_hex"])
    if "body_file" in step:
        with open(step["body_file"], "rb") as handle:
            return handle.read()
    if "body_size" in step:
        return step.get("body_byte", "a").encode("latin-1") * int(step["body_size"])
    return step.get("body", "").encode("utf-8")


def _reset(connection):
    # A zero linger time makes close() send RST instead of an orderly shutdown.
    try:
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    connection.close()


def _wait_for_close(connection, seconds):
    # Sleeps in short steps so that a client that gives up is noticed and the thread ends.
    deadline = time.monotonic() + seconds
    connection.settimeout(0.2)
    while time.monotonic() < deadline:
        try:
            if connection.recv(4096) == b"":
                return
        except socket.timeout:
            continue
        except (OSError, ssl.SSLError):
            return


def _accept_tunnel(connection):
    # The client sends nothing more before our answer, so reading whatever arrives is safe.
    connection.settimeout(30)
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = connection.recv(4096)
        if not chunk or len(request) > 65536:
            return False
        request += chunk
    connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    return True


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server
        try:
            if self.request.recv(8, socket.MSG_PEEK) == b"CONNECT ":
                if not _accept_tunnel(self.request):
                    return
        except OSError:
            return
        try:
            connection = server.tls.wrap_socket(self.request, server_side=True)
        except (OSError, ssl.SSLError):
            return  # the client refused our certificate, which some tests want
        try:
            self._serve(connection)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                connection.close()
            except OSError:
                pass

    def _serve(self, connection):
        connection.settimeout(30)
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = connection.recv(65536)
            if not chunk:
                return
            request += chunk
            if len(request) > 1 << 20:
                return
        head = request.split(b"\r\n\r\n", 1)[0].decode("latin-1")
        lines = head.split("\r\n")
        method, target = (lines[0].split(" ") + ["", ""])[:2]
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append([name, value.strip()])
        host = next((value for name, value in headers if name.lower() == "host"), "")
        path = target.split("?", 1)[0]
        with _lock:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps({"method": method, "target": target, "path": path,
                                      "host": host, "headers": headers,
                                      "time": time.monotonic()}) + "\n")
        step = _next_step(self.server.routes_path, path)
        action = step.get("action")

        if action == "reset":
            _reset(connection)
            return
        if action == "stall":
            _wait_for_close(connection, float(step.get("seconds", 30)))
            return

        status = int(step.get("status", 200))
        listed = step.get("headers", [])
        pairs = listed.items() if isinstance(listed, dict) else listed
        extra = [(str(name), str(value)) for name, value in pairs]
        names = {name.lower() for name, _ in extra}

        if action == "bomb":
            header, block, trailer = _bomb_member_bytes()
            members = int(step.get("bomb_gib", 10))
            member_length = len(header) + 1024 * len(block) + len(trailer)
            out = ["HTTP/1.1 200 X", "Content-Encoding: gzip",
                   "Content-Length: %d" % (members * member_length), "Connection: close"]
            connection.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1"))
            run = block * 64
            for _ in range(members):
                connection.sendall(header)
                for _ in range(1024 // 64):
                    connection.sendall(run)
                connection.sendall(trailer)
            return

        body = _body_of(step)
        gzip_members = step.get("gzip")
        if gzip_members:
            body = _gzip_members(body, 1 if gzip_members is True else gzip_members)
            if "content-encoding" not in names:
                extra.append(("Content-Encoding", "gzip"))
        if step.get("truncate"):
            body = body[: max(0, len(body) - int(step["truncate"]))]

        chunked = bool(step.get("chunked"))
        keep_open = bool(step.get("keep_open"))
        out = ["HTTP/1.1 %d %s" % (status, step.get("reason", "X"))]
        out += ["%s: %s" % pair for pair in extra]
        close_delimited = False
        if chunked:
            out.append("Transfer-Encoding: chunked")
        elif "content_length" in step:
            if step["content_length"] is None:
                close_delimited = True
            else:
                out.append("Content-Length: %s" % step["content_length"])
                close_delimited = True
        else:
            out.append("Content-Length: %d" % len(body))
        if not keep_open:
            out.append("Connection: close")
        connection.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1"))

        if action in ("reset_after_headers", "stall_after_headers", "short_body"):
            connection.sendall(body[: len(body) // 2])
            if action == "reset_after_headers":
                _reset(connection)
            elif action == "stall_after_headers":
                _wait_for_close(connection, float(step.get("seconds", 30)))
            return

        if action == "trickle":
            # One byte of the body every "interval" seconds: fast enough for any low-speed limit.
            interval = float(step.get("interval", 0.25))
            try:
                for index in range(len(body)):
                    byte = body[index:index + 1]
                    connection.sendall(b"1\r\n" + byte + b"\r\n" if chunked else byte)
                    time.sleep(interval)
            except (OSError, ssl.SSLError):
                pass
            return

        if chunked:
            for start in range(0, len(body), 4096):
                piece = body[start:start + 4096]
                connection.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
            connection.sendall(b"0\r\n\r\n")
        else:
            connection.sendall(body)
        if keep_open and not close_delimited:
            _wait_for_close(connection, 30)


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that give up mid-response are expected


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    arguments = parser.parse_args()

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(arguments.cert, arguments.key)
    server = Server(("127.0.0.1", 0), Handler)
    server.tls = tls
    server.routes_path = arguments.routes
    server.log_path = arguments.log
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()
