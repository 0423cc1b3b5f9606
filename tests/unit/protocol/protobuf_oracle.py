#!/usr/bin/python3
"""Independent oracle for the control codec: Google's protobuf runtime with the module that
protoc generates from core/protocol/quorvi.proto.

Cases are JSON lines {"hex": <envelope bytes>, "value": <canonical form>}. The canonical form
holds every field: numbers as numbers, floats as the 8 hex digits of their bits, bytes as hex,
repeated messages as lists; an envelope is {"seq", "member" (field number, 0 for none),
"message" (the payload's fields, or null)}.

  protobuf_oracle.py --pb-dir DIR check FILE            decode each case, compare, re-encode
  protobuf_oracle.py --pb-dir DIR generate N SEED FILE  write N random cases
"""

import argparse
import json
import random
import struct
import sys

from google.protobuf import descriptor as pbd


def float_bits(value):
    return "%08x" % struct.unpack("<I", struct.pack("<f", value))[0]


def canonical_message(msg):
    out = {}
    for field in msg.DESCRIPTOR.fields:
        value = getattr(msg, field.name)
        if field.label == pbd.FieldDescriptor.LABEL_REPEATED:
            out[field.name] = [canonical_message(m) for m in value]
        elif field.type == pbd.FieldDescriptor.TYPE_FLOAT:
            out[field.name] = float_bits(value)
        elif field.type == pbd.FieldDescriptor.TYPE_BYTES:
            out[field.name] = value.hex()
        else:
            out[field.name] = value
    return out


def canonical_envelope(env):
    which = env.WhichOneof("payload")
    if which is None:
        return {"seq": env.seq, "member": 0, "message": None}
    field = env.DESCRIPTOR.fields_by_name[which]
    return {"seq": env.seq, "member": field.number, "message": canonical_message(getattr(env, which))}


def check(pb, path):
    failures = 0
    count = 0
    with open(path) as cases:
        for line_no, line in enumerate(cases, 1):
            case = json.loads(line)
            data = bytes.fromhex(case["hex"])
            count += 1
            try:
                env = pb.ControlEnvelope.FromString(data)
            except Exception as error:  # the oracle refused bytes we produced
                failures += 1
                print(f"case {line_no}: protobuf refused our bytes: {error}: {case['hex']}")
                continue
            got = canonical_envelope(env)
            if got != case["value"]:
                failures += 1
                print(f"case {line_no}: decoded value differs\n ours:     {case['value']}\n protobuf: {got}")
                continue
            again = env.SerializeToString(deterministic=True)
            if again != data:
                failures += 1
                print(f"case {line_no}: protobuf encodes differently\n ours:     {data.hex()}\n protobuf: {again.hex()}")
    print(f"{count - failures} of {count} cases agree")
    return 1 if failures else 0


def random_uint(rng, bits):
    return rng.choice([1, 127, 128, 300, (1 << bits) - 1, rng.getrandbits(rng.randint(1, bits))])


def random_float(rng):
    while True:
        bits = rng.getrandbits(32)
        value = struct.unpack("<f", struct.pack("<I", bits))[0]
        # Negative zero is left out on our side by design, and a NaN has no equality here.
        if bits != 0x80000000 and value == value:
            return value


def random_text(rng):
    ranges = [(0x20, 0x7E), (0x00, 0x1F), (0xA0, 0x7FF), (0x800, 0xD7FF), (0xE000, 0xFFFF), (0x10000, 0x10FFFF)]
    chars = []
    for _ in range(rng.randint(0, 12)):
        low, high = rng.choice(ranges)
        chars.append(chr(rng.randint(low, high)))
    return "".join(chars)


def fill(rng, msg, depth=0):
    for field in msg.DESCRIPTOR.fields:
        if rng.random() < 0.3:
            continue
        name = field.name
        t = field.type
        if field.label == pbd.FieldDescriptor.LABEL_REPEATED:
            for _ in range(rng.randint(0, 3 if depth < 2 else 1)):
                fill(rng, getattr(msg, name).add(), depth + 1)
        elif t == pbd.FieldDescriptor.TYPE_UINT32:
            setattr(msg, name, random_uint(rng, 32))
        elif t == pbd.FieldDescriptor.TYPE_UINT64:
            setattr(msg, name, random_uint(rng, 64))
        elif t in (pbd.FieldDescriptor.TYPE_INT32, pbd.FieldDescriptor.TYPE_ENUM):
            if t == pbd.FieldDescriptor.TYPE_ENUM and rng.random() < 0.7:
                setattr(msg, name, rng.randint(-1, 7))
            else:
                setattr(msg, name, rng.choice([-1, -2, 1, -(1 << 31), (1 << 31) - 1, rng.randint(-(1 << 31), (1 << 31) - 1)]))
        elif t == pbd.FieldDescriptor.TYPE_BOOL:
            setattr(msg, name, rng.random() < 0.5)
        elif t == pbd.FieldDescriptor.TYPE_FLOAT:
            setattr(msg, name, random_float(rng))
        elif t == pbd.FieldDescriptor.TYPE_STRING:
            setattr(msg, name, random_text(rng))
        elif t == pbd.FieldDescriptor.TYPE_BYTES:
            setattr(msg, name, bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 20))))
        else:
            raise ValueError(f"unexpected field type {t} of {name}")


def generate(pb, count, seed, path):
    rng = random.Random(seed)
    members = [f for f in pb.ControlEnvelope.DESCRIPTOR.oneofs_by_name["payload"].fields]
    with open(path, "w") as out:
        for _ in range(count):
            env = pb.ControlEnvelope()
            if rng.random() < 0.8:
                env.seq = random_uint(rng, 64)
            if rng.random() < 0.97:
                member = rng.choice(members)
                getattr(env, member.name).SetInParent()
                fill(rng, getattr(env, member.name))
            data = env.SerializeToString(deterministic=True)
            out.write(json.dumps({"hex": data.hex(), "value": canonical_envelope(env)}) + "\n")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pb-dir", required=True)
    sub = parser.add_subparsers(dest="command", required=True)
    check_cmd = sub.add_parser("check")
    check_cmd.add_argument("file")
    gen_cmd = sub.add_parser("generate")
    gen_cmd.add_argument("count", type=int)
    gen_cmd.add_argument("seed", type=int)
    gen_cmd.add_argument("file")
    args = parser.parse_args()
    sys.path.insert(0, args.pb_dir)
    import quorvi_pb2 as pb

    if args.command == "check":
        return check(pb, args.file)
    return generate(pb, args.count, args.seed, args.file)


if __name__ == "__main__":
    sys.exit(main())
