#!/usr/bin/env python3
"""Signed device-API request bodies (application/x-www-form-urlencoded).

  sign_form.py one METHOD BIZ_JSON            one body on stdout
  sign_form.py onmeter TOKEN FIRST COUNT      COUNT onmeter bodies, one a line,
                                              for the bench tags FIRST .. FIRST+COUNT-1
  sign_form.py gateway METHOD BIZ_JSON TOKEN  one gateway body (TOKEN may be ''),
                                              signed with BRIVEL_GATEWAY_KEY

The signature is SHA-1 (lower-case hex) over
"method=<m>timestamp=<t>version=<v>biz_content=<b>" followed by the device key;
every text here is ASCII, so its ANSI bytes are its UTF-8 bytes. A gateway
request signs "app_id=..method=..format=..charset=..sign_type=..timestamp=..
version=..app_auth_token=..biz_content=.." followed by the gateway key.
"""
import hashlib
import os
import sys
import urllib.parse

KEY = os.environ.get("BRIVEL_DEVICE_KEY", "Qm4TrX7wPz2LkV9c")
TIMESTAMP = "2026-12-09 11:30:00"
VERSION = "1.0"


def bench_tag(i: int) -> str:
    """The UID of bench tag i, as the fixture registers it."""
    return "B%015d" % i


def form(method: str, biz: str) -> str:
    signed = "method=%stimestamp=%sversion=%sbiz_content=%s" % (method, TIMESTAMP, VERSION, biz)
    sign = hashlib.sha1((signed + KEY).encode("utf-8")).hexdigest()
    q = lambda s: urllib.parse.quote(s, safe="")
    return "method=%s&timestamp=%s&version=%s&biz_content=%s&sign=%s" % (
        q(method), q(TIMESTAMP), q(VERSION), q(biz), sign)


def gateway_form(method: str, biz: str, token: str) -> str:
    key = os.environ.get("BRIVEL_GATEWAY_KEY", "")
    fields = [("app_id", "bench"), ("method", method), ("format", "json"), ("charset", "utf-8"),
              ("sign_type", "SHA1"), ("timestamp", TIMESTAMP), ("version", VERSION),
              ("app_auth_token", token), ("biz_content", biz)]
    signed = "".join("%s=%s" % f for f in fields)
    sign = hashlib.sha1((signed + key).encode("utf-8")).hexdigest()
    q = lambda s: urllib.parse.quote(s, safe="")
    return "&".join("%s=%s" % (n, q(v)) for n, v in fields) + "&sign=" + sign


def main() -> int:
    if len(sys.argv) == 4 and sys.argv[1] == "one":
        print(form(sys.argv[2], sys.argv[3]))
        return 0
    if len(sys.argv) == 5 and sys.argv[1] == "gateway":
        print(gateway_form(sys.argv[2], sys.argv[3], sys.argv[4]))
        return 0
    if len(sys.argv) == 5 and sys.argv[1] == "onmeter":
        token, first, count = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        out = sys.stdout
        for i in range(first, first + count):
            biz = '{"token":"%s","tagcode":"%s","amount":350}' % (token, bench_tag(i))
            out.write(form("brivel.device.onmeter", biz))
            out.write("\n")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
