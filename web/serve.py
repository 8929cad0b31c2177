#!/usr/bin/env python3
"""Serves the page's folder on this machine with the headers that make it
cross-origin isolated, so that the engine may run on Web Workers: any static
host that sends the same two headers serves it the same way."""
import argparse
import functools
import http.server
import sys

ISOLATION = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm",
                      ".js": "text/javascript"}
    isolated = True

    def end_headers(self):
        if self.isolated:
            for name, value in ISOLATION.items():
                self.send_header(name, value)
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, format, *args):
        if self.server.verbose:
            super().log_message(format, *args)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("folder")
    parser.add_argument("--port", type=int, default=8080, help="0: any free port")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--not-isolated", action="store_true", help="leave the two headers out (one thread)")
    parser.add_argument("--quiet", action="store_true", help="no line for each request")
    args = parser.parse_args()
    handler = functools.partial(type("H", (Handler,), {"isolated": not args.not_isolated}), directory=args.folder)
    server = http.server.ThreadingHTTPServer((args.bind, args.port), handler)
    server.verbose = not args.quiet
    host, port = server.server_address[:2]
    print(f"http://{host}:{port}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
