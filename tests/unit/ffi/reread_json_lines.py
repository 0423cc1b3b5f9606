"""Reads a file of compact JSON objects, one per line, with Python's own JSON parser, and checks
that each is an object without a repeated key whose first key is "type" and that writing it again
compactly gives back the very same line (same keys in the same order, same escapes, same numbers).
Prints one line per failure and exits with 1 when there is any."""

import json
import sys


def no_repeated_keys(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"repeated key in {keys}")
    return dict(pairs)


def main(path):
    failures = 0
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\n")
            try:
                value = json.loads(line, object_pairs_hook=no_repeated_keys)
                if not isinstance(value, dict) or next(iter(value), None) != "type":
                    raise ValueError("not an object with \"type\" first")
                again = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
                if again != line:
                    raise ValueError(f"written again as {again}")
            except ValueError as error:
                failures += 1
                print(f"line {number}: {error}: {line}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
