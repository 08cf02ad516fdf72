#!/usr/bin/env python3
"""The update tests' HTTPS server on 127.0.0.1 (a port of the system's choosing, printed as
"PORT n" once it listens). Serves the folder ROOT and these test routes:
  /redirect/N/PATH   N redirects, then /PATH
  /to-http/PATH      a redirect to the same PATH over plain http
  /status/CODE       that status with a short body
  /longer/PATH       the file with one byte more than the announced size
  /shorter/PATH      the file without its last byte (announced in full, then the connection ends)
  /trickle/PATH      the file, one byte every half second
  /slow/S/PATH       the file in twenty pieces spread over S seconds
  /endless/PATH      the file, then more bytes until the client leaves (no length announced)
  /big/N             N bytes of "a"
  POST /echo         the request's body back
  POST /silent/...   no answer for 30 s
  POST PATH          with a file PATH/resposta in ROOT ("STATUS\nBODY"): the request's body
                     kept as PATH/pedido, then that answer
"""
import http.server
import os
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, fmt, *args):
        sys.stderr.write("%s\n" % (fmt % args))

    def send_body(self, body: bytes, announced=None, status=200, pace=None, pieces=None):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body) if announced is None else announced))
        self.send_header("Connection", "close")
        self.end_headers()
        if pace is None:
            self.wfile.write(body)
            return
        step = max(1, len(body) // pieces) if pieces else 1
        for i in range(0, len(body), step):
            self.wfile.write(body[i:i + step])
            self.wfile.flush()
            time.sleep(pace)

    def send_endless(self, body: bytes):
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        while True:
            self.wfile.write(b"x" * 65536)

    def redirect(self, location: str):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()

    def file(self, path: str):
        full = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not full.startswith(os.path.realpath(self.root)) or not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def do_GET(self):
        parts = self.path.split("/", 3)
        route = parts[1] if len(parts) > 1 else ""
        try:
            if route == "redirect":
                n = int(parts[2])
                rest = parts[3] if len(parts) > 3 else ""
                self.redirect(f"/redirect/{n - 1}/{rest}" if n > 1 else f"/{rest}")
                return
            if route == "to-http":
                self.redirect(f"http://127.0.0.1:{self.server.server_port}/"
                              + self.path.split("/", 2)[2])
                return
            if route == "status":
                self.send_body(b"nada aqui", status=int(parts[2]))
                return
            if route == "big":
                self.send_body(b"a" * int(parts[2]))
                return
            if route == "slow":
                body = self.file(parts[3] if len(parts) > 3 else "")
                if body is None:
                    self.send_body(b"", status=404)
                else:
                    self.send_body(body, pace=float(parts[2]) / 20, pieces=20)
                return
            if route in ("longer", "shorter", "trickle", "endless"):
                body = self.file(self.path.split("/", 2)[2])
                if body is None:
                    self.send_body(b"", status=404)
                elif route == "longer":
                    self.send_body(body + b"x")
                elif route == "shorter":
                    self.send_body(body[:-1], announced=len(body))
                elif route == "endless":
                    self.send_endless(body)
                else:
                    self.send_body(body, pace=0.5)
                return
            body = self.file(self.path)
            if body is None:
                self.send_body(b"", status=404)
            else:
                self.send_body(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path.startswith("/silent/"):
            time.sleep(30)
            return
        answer = self.file(self.path.rstrip("/") + "/resposta")
        if answer is not None:
            folder = os.path.join(self.root, self.path.strip("/"))
            with open(os.path.join(folder, "pedido"), "wb") as f:
                f.write(body)
            status, _, reply = answer.partition(b"\n")
            self.send_body(reply, status=int(status))
            return
        self.send_body(body if self.path == "/echo" else b"", status=200 if self.path == "/echo" else 404)


def main():
    root, cert, key = sys.argv[1:4]
    Handler.root = root
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_port}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
