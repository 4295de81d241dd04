#!/usr/bin/python3
"""A stand-in for a host program: records its arguments and answers as the
scenario of the running test says.

Every call appends one JSON line [program, arg, ...] to $FAKE_DIR/calls.jsonl.
The answer comes from $FAKE_DIR/scenario/<program>.json, if present: either one
answer {"stdout": "...", "stderr": "...", "exit": 0, "sleep": 0,
"until": PATH, "stderr_bytes": N, "signal": S, "ignore_term": true} for every
call, or a list of such answers of which the first that fits is taken: one
with "args" fits only a call with exactly those arguments, one without fits
every call. With "until", the program answers only once PATH
exists. With "stderr_bytes", N bytes of filler go to standard error before
"stderr"; with "signal", the program ends by that signal instead of exiting;
with "ignore_term", it ignores SIGTERM while it runs.
"""
import json
import os
import signal
import sys
import time

prog = os.path.basename(sys.argv[0])
base = os.environ["FAKE_DIR"]
scenario = {}
path = os.path.join(base, "scenario", prog + ".json")
if os.path.exists(path):
    with open(path, encoding="utf-8") as f:
        scenario = json.load(f)
if isinstance(scenario, list):
    scenario = next((rule for rule in scenario
                     if rule.get("args", sys.argv[1:]) == sys.argv[1:]), {})

if scenario.get("ignore_term"):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
# Recorded only now: a test that sees the call may signal the program at once.
with open(os.path.join(base, "calls.jsonl"), "a", encoding="utf-8") as calls:
    calls.write(json.dumps([prog] + sys.argv[1:]) + "\n")
time.sleep(scenario.get("sleep", 0))
if "until" in scenario:
    while not os.path.exists(scenario["until"]):
        time.sleep(0.02)
sys.stdout.write(scenario.get("stdout", ""))
sys.stdout.flush()
filler = scenario.get("stderr_bytes", 0)
chunk = b"x" * 1023 + b"\n"
while filler > 0:
    filler -= os.write(2, chunk[:filler])
sys.stderr.write(scenario.get("stderr", ""))
sys.stderr.flush()
if "signal" in scenario:
    os.kill(os.getpid(), scenario["signal"])
sys.exit(scenario.get("exit", 0))
