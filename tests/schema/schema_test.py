#!/usr/bin/python3
"""The integrator's reference cannot rot: real answers against docs/schema/.

Starts the real brivelsvc on a scratch copy of the demo canteen, sends the
requests below the way tools/brivel-term does, and validates every request's
biz_content and every answer against the method's JSON Schemas in
docs/schema/ (Debian's python3-jsonschema). Every schema file must be
exercised and every method with a schema must be described in docs/api.md,
so a change of the wire shape fails here unless the reference changes too.

usage: schema_test.py BRIVELSVC REPO_ROOT
"""

import importlib.machinery
import json
import os
import pathlib
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import jsonschema


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main(binary, root):
    root = pathlib.Path(root)
    schema_dir = root / "docs" / "schema"
    term = importlib.machinery.SourceFileLoader("brivel_term", str(root / "tools" / "brivel-term")).load_module()
    api_md = (root / "docs" / "api.md").read_text(encoding="utf-8")
    failures = []
    used = set()

    with tempfile.TemporaryDirectory(prefix="brivel-schema-") as home:
        http_port, sock_port = free_port(), free_port()
        ini = (root / "scripts" / "demo" / "SYSTEM.INI").read_text(encoding="utf-8")
        ini = ini.replace("iHttpPort=42000", "iHttpPort=%d" % http_port).replace("iSockPort=41589",
                                                                                 "iSockPort=%d" % sock_port)
        pathlib.Path(home, "SYSTEM.INI").write_text(ini, encoding="utf-8")
        env = dict(os.environ, BRIVEL_SCHEMA_DIR=str(root / "db" / "schema"))
        subprocess.run([binary, "initdb", "--home", home, "--demo"], check=True, env=env, stdout=subprocess.DEVNULL)
        service = subprocess.Popen([binary, "run", "--home", home], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        url = "http://127.0.0.1:%d" % http_port
        try:
            deadline = time.monotonic() + 60
            while True:  # until the service answers (start-up done), at most a minute
                try:
                    with socket.create_connection(("127.0.0.1", http_port), timeout=1):
                        break
                except OSError:
                    if time.monotonic() > deadline or service.poll() is not None:
                        print("FAIL: the service did not start")
                        return 1
                    time.sleep(0.1)

            def call(method, biz, route, token=""):
                key = term.DEFAULT_DEVICE_KEY if route == "device" else ""
                stamp = time.strftime("%Y-%m-%d %H:%M:%S")
                text = json.dumps(biz, ensure_ascii=False, separators=(",", ":"))
                if route == "device":
                    form = term.device_form(method, text, key, stamp, "1.0")
                else:
                    form = term.gateway_form(method, text, token, key, stamp, "1.0", "schema-test")
                rq = urllib.request.Request(url + ("/device.do" if route == "device" else "/gateway.do"),
                                            data=urllib.parse.urlencode(form).encode("ascii"), method="POST")
                with urllib.request.urlopen(rq, timeout=30) as reply:
                    body = reply.read().decode("utf-8")
                answer = json.loads(body)
                for kind, value in (("request", biz), ("answer", answer)):
                    path = schema_dir / ("%s.%s.json" % (method, kind))
                    used.add(path.name)
                    try:
                        jsonschema.validate(value, json.loads(path.read_text(encoding="utf-8")))
                    except (OSError, jsonschema.ValidationError, jsonschema.SchemaError) as e:
                        failures.append("%s %s: %s" % (method, kind, str(e).splitlines()[0]))
                if "`%s`" % method not in api_md:
                    failures.append("%s: not described in docs/api.md" % method)
                return answer

            first = call("brivel.auth.token", {"app_auth_code": "DEMO-BACKOFFICE-0001"}, "gateway")
            token = first.get("private_response", {}).get("app_auth_token", "")
            call("brivel.auth.token", {"app_auth_code": "DEMO-BACKOFFICE-0001"}, "gateway")  # 9002
            call("brivel.auth.getservertime", {}, "gateway", token)
            call("brivel.auth.refreshtoken", {}, "gateway", token)
            shake = call("brivel.device.handshake", {"sn": "0C1A2B3C0001", "type": 129}, "device")
            call("brivel.device.handshake", {"sn": "0C1A2B3C0999", "type": 129}, "device")  # refused
            call("brivel.device.heartbeat", {"token": shake.get("token", "")}, "device")
        finally:
            service.send_signal(signal.SIGTERM)
            try:
                service.wait(timeout=30)
            except subprocess.TimeoutExpired:
                service.kill()

    for path in sorted(schema_dir.glob("*.json")):
        if path.name not in used:
            failures.append("%s: no request of the test exercises it" % path.name)
    for f in failures:
        print("FAIL: " + f)
    print("schema test: %d schemas, %d failures" % (len(used), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
