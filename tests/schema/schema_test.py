#!/usr/bin/python3
"""The integrator's reference cannot rot: real answers against docs/schema/.

Every method of the method table (api/methods.cpp) must have a JSON Schema for
its biz_content and one for its answer in docs/schema/<route>/, and a section
in docs/api.md. The test then validates real answers against the schemas:

- every answer the end-to-end tests received over HTTP (their capture files,
  written by tests/e2e/service_process.cpp when BRIVEL_API_CAPTURE is set);
  an answer of a method without a schema fails;
- the answers to its own requests, sent the way tools/brivel-term does to the
  real brivelsvc on scratch copies of the demo canteen in work modes 2 and 3
  (these requests are checked against the request schemas too).

Every method must have had at least one answer validated, so a change of the
wire shape fails here unless the reference changes with it. Validation uses
Debian's python3-jsonschema.

usage: schema_test.py BRIVELSVC REPO_ROOT CAPTURE_DIR [CAPTURING_TEST ...]
"""

import importlib.machinery
import json
import os
import pathlib
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import jsonschema

ROUTES = {"TAT_CLIENT": "gateway", "TAT_DEVICE": "device"}
TARGETS = {"/gateway.do": "gateway", "/device.do": "device"}


def method_table(root):
    """(route, registered name) of every row of api/methods.cpp."""
    text = (root / "api" / "methods.cpp").read_text(encoding="utf-8")
    rows = re.findall(r'\{"(brivel\.[^"]+)",\s*(TAT_CLIENT|TAT_DEVICE)\s*,', text)
    return [(ROUTES[kind], name) for name, kind in rows]


class Checker:
    def __init__(self, root):
        self.root = root
        self.schema_dir = root / "docs" / "schema"
        self.failures = []
        self.table = method_table(root)
        # Names are matched as the service does: blanks trimmed, case ignored.
        self.by_key = {(route, name.lower()): name for route, name in self.table}
        self.answered = set()
        self.schemas = {}

    def fail(self, text):
        self.failures.append(text)

    def schema(self, route, name, kind):
        key = (route, name, kind)
        if key not in self.schemas:
            path = self.schema_dir / route / ("%s.%s.json" % (name, kind))
            try:
                s = json.loads(path.read_text(encoding="utf-8"))
                jsonschema.Draft202012Validator.check_schema(s)
                self.schemas[key] = jsonschema.Draft202012Validator(s)
            except (OSError, ValueError, jsonschema.SchemaError) as e:
                self.fail("%s/%s.%s.json: %s" % (route, name, kind, str(e).splitlines()[0]))
                self.schemas[key] = None
        return self.schemas[key]

    def check_reference(self):
        if len(self.table) < 20:
            self.fail("api/methods.cpp: the method table was not found (%d rows read)" % len(self.table))
        api_md = (self.root / "docs" / "api.md").read_text(encoding="utf-8")
        expected = set()
        for route, name in self.table:
            for kind in ("request", "answer"):
                expected.add(pathlib.Path(route, "%s.%s.json" % (name, kind)))
                self.schema(route, name, kind)
            if "### `%s` (%s)" % (name, route) not in api_md:
                self.fail("%s (%s): no section in docs/api.md" % (name, route))
        for path in sorted(self.schema_dir.glob("**/*.json")):
            rel = path.relative_to(self.schema_dir)
            if rel not in expected:
                self.fail("docs/schema/%s: no such method in api/methods.cpp" % rel)

    def check_answer(self, route, method, body, source):
        name = self.by_key.get((route, method.strip().lower()))
        try:
            answer = json.loads(body)
        except ValueError:
            self.fail("%s: %s %s answered no JSON: %.200s" % (source, route, method, body))
            return None
        if name is None:
            # A wrong signature is answered before the method is looked up.
            code = answer.get("public_response", answer).get("code") if isinstance(answer, dict) else None
            if code != "1001":
                self.fail("%s: %s %s answered, but has no schema" % (source, route, method))
            return answer
        validator = self.schema(route, name, "answer")
        if validator is None:
            return answer
        errors = sorted(validator.iter_errors(answer), key=lambda e: list(e.absolute_path))
        if errors:
            self.fail("%s: %s %s answer: %s at %s in %.300s" % (source, route, name, errors[0].message,
                                                               "/".join(map(str, errors[0].absolute_path)), body))
        else:
            self.answered.add((route, name))
        return answer

    def check_request(self, route, method, biz):
        name = self.by_key.get((route, method.lower()))
        validator = self.schema(route, name, "request") if name else None
        if validator is None:
            self.fail("%s %s: the test's request has no schema" % (route, method))
            return
        for e in validator.iter_errors(biz):
            self.fail("%s %s request: %s" % (route, name, e.message))

    def check_captures(self, capture_dir, tests):
        for test in tests:
            path = pathlib.Path(capture_dir, test + ".jsonl")
            if not path.exists():
                self.fail("%s: no capture file %s (did the test run?)" % (test, path))
                continue
            n = 0
            for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
                rec = json.loads(line)
                route = TARGETS.get(rec["target"])
                if route is None or rec["status"] != 200:
                    continue  # another path, or a method the work mode does not have (404)
                form = urllib.parse.parse_qs(rec["form"], keep_blank_values=True)
                method = form.get("method", [""])[0]
                self.check_answer(route, method, rec["body"], test)
                n += 1
            print("%s: %d answers checked" % (test, n))

    def check_coverage(self):
        for route, name in self.table:
            if (route, name) not in self.answered:
                self.fail("%s (%s): no real answer was validated" % (name, route))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    """brivelsvc on a scratch copy of the demo canteen."""

    def __init__(self, binary, root, home, work_mode):
        self.http_port = free_port()
        ini = (root / "scripts" / "demo" / "SYSTEM.INI").read_text(encoding="utf-8")
        ini = ini.replace("iHttpPort=42000", "iHttpPort=%d" % self.http_port)
        ini = ini.replace("iSockPort=41589", "iSockPort=%d" % free_port())
        ini = ini.replace("WorkMode=2", "WorkMode=%d" % work_mode)
        pathlib.Path(home, "SYSTEM.INI").write_text(ini, encoding="utf-8")
        env = dict(os.environ, BRIVEL_SCHEMA_DIR=str(root / "db" / "schema"))
        subprocess.run([binary, "initdb", "--home", home, "--demo"], check=True, env=env, stdout=subprocess.DEVNULL)
        self.proc = subprocess.Popen([binary, "run", "--home", home], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.url = "http://127.0.0.1:%d" % self.http_port

    def wait_started(self):
        deadline = time.monotonic() + 60
        while True:  # until the port answers, at most a minute
            try:
                with socket.create_connection(("127.0.0.1", self.http_port), timeout=1):
                    return True
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    return False
                time.sleep(0.1)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Client:
    def __init__(self, checker, term, url):
        self.checker, self.term, self.url = checker, term, url

    def call(self, route, method, biz, token=""):
        self.checker.check_request(route, method, biz)
        stamp = time.strftime("%Y-%m-%d %H:%M:%S")
        text = json.dumps(biz, ensure_ascii=False, separators=(",", ":"))
        if route == "device":
            form = self.term.device_form(method, text, self.term.DEFAULT_DEVICE_KEY, stamp, "1.0")
        else:
            form = self.term.gateway_form(method, text, token, "", stamp, "1.0", "schema-test")
        rq = urllib.request.Request(self.url + ("/device.do" if route == "device" else "/gateway.do"),
                                    data=urllib.parse.urlencode(form).encode("ascii"), method="POST")
        with urllib.request.urlopen(rq, timeout=30) as reply:
            body = reply.read().decode("utf-8")
        answer = self.checker.check_answer(route, method, body, "schema_test") or {}
        public = answer.get("public_response", answer)
        print("  %s %s: %s %s %s" % (route, method, public.get("code"), public.get("msg"), answer.get("subcode", "")))
        return answer

    def gw(self, method, biz=None, token=""):
        return self.call("gateway", method, {} if biz is None else biz, token)

    def dev(self, method, biz=None):
        return self.call("device", method, {} if biz is None else biz)


CODE = {"app_auth_code": "DEMO-BACKOFFICE-0001"}
QUERY = {"cid": "", "iccode": ""}
CONFIRM = {"paymethod": 2, "paymoney": 0, "platno": 5, "offline": 0}


def mode2(c):
    token = c.gw("brivel.auth.token", CODE).get("private_response", {}).get("app_auth_token", "")
    c.gw("brivel.auth.token", CODE)  # 9002: the code was exchanged already
    c.gw("brivel.auth.refreshtoken", CODE, token)
    c.gw("brivel.auth.getservertime", {}, token)
    c.gw("brivel.Meter.heartBeat", {}, token)
    c.gw("brivel.devices.list", {}, token)
    c.gw("brivel.dishs.list", {}, token)
    c.gw("brivel.dishs.setdevicedish", {"devicedish": [{"devicecode": "101", "dishcode": "100101"},
                                                       {"devicecode": "101", "dishcode": "999999"}]}, token)
    c.gw("brivel.info.reload", {"infocode": "dishs"}, token)
    c.gw("brivel.info.reloadex", {}, token)
    c.gw("brivel.users.query", dict(QUERY, posid="201", tag="E004015000000001"), token)
    c.gw("brivel.users.querynumber", {}, token)
    c.gw("brivel.users.bind", {"posid": "201", "cid": "C1", "tag": "E004015000000001", "name": "", "sex": 1,
                               "employeecode": "", "mobile": "", "iccode": "", "balance": 0}, token)

    table = c.dev("brivel.device.handshake", {"sn": "0C1A2B3C0001", "type": 129}).get("token", "")
    c.dev("brivel.device.handshake", {"sn": "0C1A2B3C0999", "type": 129})  # not paired
    pos = c.dev("brivel.device.handshake", {"sn": "0C1A2B3D0201", "type": 201}).get("token", "")
    c.dev("brivel.device.heartbeat", {"token": table})
    c.dev("brivel.device.heartbeat", {"token": pos})
    for m in ("brivel.device.getbasedish", "brivel.device.getbasedishdefault", "brivel.device.getbasedisharrange"):
        c.dev(m, {"token": pos, "page": 1})
    c.dev("brivel.device.getbasemeal", {"token": pos})
    c.dev("brivel.device.getdish", {"token": table})
    c.dev("brivel.device.getdish", {"token": table, "dishcode": "999999"})
    c.dev("brivel.device.onmeter", {"token": table, "tagcode": "E004015000000001", "amount": 350})
    c.dev("brivel.device.onmeter", {"token": table, "tagcode": "E004015000000002", "metertype": 21,
                                    "dishcode": "000000", "totalprice": 12.5})
    c.dev("brivel.device.querytags", {"token": pos, "tags": ["E004015000000001", "E004015000000190", "NOSUCHTAG"]})
    c.dev("brivel.device.expendtags", {"token": pos, "tags": ["E004015000000001"]})
    c.dev("brivel.users.query", dict(QUERY, token=pos, tag="E004015000000001"))
    c.dev("brivel.users.querynumber", {"token": pos})
    c.dev("brivel.users.bind", {"token": pos, "cid": "C1", "tag": "E004015000000001", "recognizemethod": 1,
                                "name": "", "sex": 1, "employeecode": "", "mobile": "", "iccode": "", "balance": 0})


def mode3(c):
    token = c.gw("brivel.auth.token", CODE).get("private_response", {}).get("app_auth_token", "")
    pos = c.dev("brivel.device.handshake", {"sn": "0C1A2B3D0201", "type": 201}).get("token", "")
    c.gw("brivel.order.querybytag", {"posid": "201", "tag": "E004015000000011"}, token)  # not active
    for tag in ("E004015000000011", "E004015000000012"):
        c.dev("brivel.users.query", dict(QUERY, token=pos, tag=tag))  # opens a walk-in order
    first = c.gw("brivel.order.querybytag", {"posid": "201", "tag": "E004015000000011"}, token)
    second = c.dev("brivel.order.query", {"token": pos, "tag": "E004015000000012"})
    order1 = (first.get("private_response") or {}).get("orderid", "")
    order2 = (second.get("values") or {}).get("orderid", "")
    stamp = time.strftime("%Y-%m-%d %H:%M:%S")
    c.gw("brivel.order.payconfirm", dict(CONFIRM, posid="201", orderid=order1, tradeno="T-" + order1, paytime=stamp),
         token)
    c.dev("brivel.order.confirm", dict(CONFIRM, token=pos, orderid=order2, tradeno="T-" + order2, paytime=stamp))
    c.dev("brivel.order.confirm", dict(CONFIRM, token=pos, orderid="NOSUCHORDER", tradeno="T-0", paytime=stamp))


def main(binary, root, capture_dir, tests):
    root = pathlib.Path(root)
    checker = Checker(root)
    checker.check_reference()
    checker.check_captures(capture_dir, tests)
    term = importlib.machinery.SourceFileLoader("brivel_term", str(root / "tools" / "brivel-term")).load_module()
    for mode, drive in ((2, mode2), (3, mode3)):
        with tempfile.TemporaryDirectory(prefix="brivel-schema-") as home:
            service = Service(binary, root, home, mode)
            try:
                if not service.wait_started():
                    checker.fail("the service (work mode %d) did not start" % mode)
                    continue
                drive(Client(checker, term, service.url))
            finally:
                service.stop()
    checker.check_coverage()
    for f in checker.failures:
        print("FAIL: " + f)
    print("schema test: %d methods, %d answered, %d failures" % (len(checker.table), len(checker.answered),
                                                                  len(checker.failures)))
    return 1 if checker.failures else 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]))
