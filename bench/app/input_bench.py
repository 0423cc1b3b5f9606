#!/usr/bin/python3
"""The input injector's costs beside their goals, from a control event written to the injector
(inject_events) to the event seen by the window (inputlog, textsink); medians of many. Anchors from
the same run: a fresh xdotool from its start to the event. Run on a display of its own:

    taskset -c 0,1 tests/app/support/xenv --wm -- bench/app/input_bench.py build/tests

Goals: a key ≤ 1 ms (p50) and ≤ 0.2 × `xdotool key ctrl+c`; 100 characters, 10 of them off the
keymap, into textsink ≤ 60 ms and ≤ 1 × `xdotool type` of the same text.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/app/input"))
folder = sys.argv[1]
os.environ.setdefault("QUORVI_INJECT_EVENTS", os.path.join(folder, "inject_events"))
os.environ.setdefault("QUORVI_INPUTLOG", os.path.join(folder, "inputlog"))
os.environ.setdefault("QUORVI_TEXTSINK", os.path.join(folder, "textsink"))
import test_input_injection as rig  # noqa: E402

KEYS = 200
TEXTS = 15
ANCHORS = 15
# 90 characters on the US keymap and 10 off it.
TEXT = ("the quick brown fox jumps over the lazy dog 0123456789 " * 2)[:90] + "äöüßéñ€ŁŻ你"


def report(name, samples_s, goal_ms):
    p50 = statistics.median(samples_s) * 1000
    print("%-40s p50 %8.3f ms  (goal %s ms, n=%d)" % (name, p50, goal_ms, len(samples_s)))
    return p50


def key_latency(window, injector):
    samples = []
    for i in range(KEYS):
        start = time.perf_counter()
        injector.send(rig.key(36, True, 0, window.id))
        window.log.expect(lambda l: l.startswith("key press") and int(l.split()[3], 16) == 0xff0d, "Return")
        samples.append(time.perf_counter() - start)
        injector.send(rig.key(36, False, 0, window.id))
        window.log.expect(lambda l: l.startswith("key release"), "release")
    return samples


def anchor(argv, window, pred):
    samples = []
    for _ in range(ANCHORS):
        start = time.perf_counter()
        proc = subprocess.Popen(argv)
        window.log.expect(pred, "the anchor's event")
        samples.append(time.perf_counter() - start)
        proc.wait()
        window.log.expect(lambda l: l.startswith("key release") and int(l.split()[3], 16) == 0xffe3, "its end")
    return samples


def text_latency(sink, sink_id, injector):
    samples = []
    typed = ""
    for _ in range(TEXTS):
        typed += TEXT
        start = time.perf_counter()
        injector.send(json.dumps({"type": "text_commit", "window_id": sink_id, "text": TEXT}))
        sink.expect(lambda l: l == "text " + json.dumps(typed, ensure_ascii=False), "the text")
        samples.append(time.perf_counter() - start)
        # The spare keys of one text are free again after a second.
        time.sleep(1.1)
    return samples


def type_anchor(sink, already):
    samples = []
    typed = already
    ascii_text = TEXT[:90] + "abcdefghij"
    for _ in range(5):
        typed += ascii_text
        start = time.perf_counter()
        proc = subprocess.Popen(["xdotool", "type", "--delay", "0", ascii_text])
        sink.expect(lambda l: l == "text " + json.dumps(typed, ensure_ascii=False), "xdotool's text", 60)
        samples.append(time.perf_counter() - start)
        proc.wait()
    return samples, typed


def main():
    window = rig.InputWindow()
    window.focus()
    injector = rig.Injector([window.id])
    ours = report("key: event -> inputlog", key_latency(window, injector), "1")
    theirs = report("anchor: xdotool key ctrl+c spawn -> event",
                    anchor(["xdotool", "key", "ctrl+c"], window,
                           lambda l: l.startswith("key press") and int(l.split()[3], 16) == ord("c")), "-")
    print("%-40s %8.3f       (goal <= 0.2)" % ("key ratio", ours / theirs))
    injector.close()
    window.log.close(end=True)

    sink = rig.Lines([os.environ["QUORVI_TEXTSINK"]], env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
    sink_id = int(sink.expect(lambda l: l.startswith("ready "), "textsink").split()[1], 16)
    rig.focus_window(sink_id)
    injector = rig.Injector([sink_id])
    ours = report("100 characters (10 off the keymap)", text_latency(sink, sink_id, injector), "60")
    typed = TEXT * TEXTS
    samples, _ = type_anchor(sink, typed)
    theirs = report("anchor: xdotool type (100, on the keymap)", samples, "-")
    print("%-40s %8.3f       (goal <= 1)" % ("text ratio", ours / theirs))
    injector.close()
    sink.close(end=True)


if __name__ == "__main__":
    main()
