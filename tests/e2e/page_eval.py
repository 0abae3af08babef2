"""Script run in a stand-in page through its test agent, for the end-to-end tests and the
benchmarks: the agent's navigate command with a javascript: address runs the script in that
page (a same-document script, no navigation), and the script reports its result to the stand-in
as a report of its own, told from others by a token.

    value = page_eval.evaluate(session, page["id"], "return 1 + 1;")      # 2
    token = page_eval.start(session, page["id"], body)   # runs on while the test does more
    value = page_eval.result(session, token, timeout=40)

A body is that of an async function (it may await); what it returns must be JSON (undefined
comes back as None). One that throws or rejects raises PageError with the error's text.
"""

import itertools
import json
import os
import urllib.parse

EVENT = "page-eval"
_tokens = itertools.count(1)


class PageError(Exception):
    """The page's script threw or rejected; the text is the error's."""


def javascript_url(script):
    """The javascript: address that runs `script` in the page the agent navigates."""
    return "javascript:void(" + urllib.parse.quote(script, safe="") + ")"


def start(session, instance, body):
    """Starts `body` in the stand-in page `instance` and returns the token of its result."""
    token = "eval-%d-%d" % (os.getpid(), next(_tokens))
    script = ("(async () => { %s })().then("
              "(r) => __standinReport(%s, {token: %s, result: r === undefined ? null : r}),"
              "(e) => __standinReport(%s, {token: %s, error: String(e)}))"
              % (body, json.dumps(EVENT), json.dumps(token), json.dumps(EVENT), json.dumps(token)))
    session.send(instance, "navigate", url=javascript_url(script))
    return token


def result(session, token, timeout=20):
    """The value the script of `token` returned, waiting at most `timeout` seconds for it."""
    report = session.wait_report(EVENT, timeout=timeout, token=token)
    if "error" in report:
        raise PageError(report["error"])
    return report["result"]


def evaluate(session, instance, body, timeout=20):
    """Runs `body` in the stand-in page `instance` and returns its value."""
    return result(session, start(session, instance, body), timeout)
