#!/usr/bin/env python3
"""Writes the seed corpora of exchange_fuzz, conversion_fuzz and description_fuzz
(fuzz/corpus/<target>/), byte for byte. exchange_fuzz: the replies a peer of each station of the
target's application sends, in the target's record layout (see exchange_fuzz.cpp);
conversion_fuzz: one item of every code on the element sizes it takes; description_fuzz: the
demo's app.toml and small descriptions. Run it from anywhere; it overwrites the seeds it names."""
import os
import struct

ROOT = os.path.dirname(os.path.abspath(__file__))
HERE = os.path.join(ROOT, "corpus", "exchange_fuzz")
NODE = 7  # the peers' node; the task's own is 1
# Mailbox choices of the target: 4 PLC1_IO, 5 BITS_IO, 6 BYTES_IO (a peer names its station by
# its own mailbox), 0 the task's mailbox, 1..3 the stations' own mailboxes.
PLC1, BITS, BYTES = 4, 5, 6
QUERY, QUERY_REPLY, READ_REPLY, WRITE_REPLY, RECEIVE = 0, 1, 3, 5, 7
READ_ERROR, WRITE_ERROR = 11, 13
# Operator write targets of the target.
W_PLC1_READ, W_PLC1_WRITE, W_RHOLD, W_RSYNC, W_WSYNC, W_BITS_READ, W_LABEL = 0, 1, 2, 3, 4, 5, 6


def flags(size_class, lsb_first=True, swap=False):
    # format 3, swap bit 8, LSB-first bit 9, size class bits 12-15
    return 3 | (0x100 if swap else 0) | (0x200 if lsb_first else 0) | size_class << 12


def header(f, count, start, descriptor=0):
    return struct.pack("<4H", f, count, start, descriptor)


def message(msg_type, mailbox, block, length=None, node=NODE, request_node=0):
    length = len(block) if length is None else length
    return (bytes([0]) + struct.pack("<HH", msg_type | node << 8, request_node)
            + bytes([mailbox, 0]) + struct.pack("<H", length) + block)


def write(target, value):
    return bytes([1, target]) + struct.pack("<h", value)


def words(*values):
    return struct.pack("<%dh" % len(values), *values)


def query_replies():
    return (message(QUERY_REPLY, PLC1, header(flags(2), 32, 0) + b"PLC1")
            + message(QUERY_REPLY, BITS, header(flags(0), 32, 96) + b"BITS")
            + message(QUERY_REPLY, BYTES, header(flags(1), 64, 0) + b"BYTES"))


# PLC1's device memory, 32 words: LEVEL[0..3] at 0..3, TOTAL (long) at 10-11, FLOW (real32)
# at 12-13, ALARM bits 3..6 of word 20.
plc1_memory = bytearray(64)
plc1_memory[0:8] = words(500, -3, 32767, -32768)
plc1_memory[20:24] = struct.pack("<i", 70000)
plc1_memory[24:28] = struct.pack("<f", 21.5)
plc1_memory[40:42] = words(0b1011000)
plc1_reply = header(flags(2), 32, 0) + bytes(plc1_memory)
# BITS: 32 bits from address 96; INPUT[0..7] are bits 100..107.
bits_reply = header(flags(0), 32, 96) + bytes([0xF0, 0x0A, 0x00, 0x00, 0x00])
# BYTES: LABEL text at 0 (12 bytes), STAMP TIM0 (BCD YR MO DY HR MI SC) at 20, CODE_TEXT
# word at 30.
bytes_memory = bytearray(64)
bytes_memory[0:10] = b"METER-0042"
bytes_memory[20:26] = bytes([0x26, 0x12, 0x18, 0x19, 0x47, 0x05])
bytes_memory[30:32] = words(-1234)
bytes_receive = header(flags(1), 64, 0) + bytes(bytes_memory)

seeds = {
    "query_replies": query_replies(),
    "read_plc1": query_replies() + write(W_PLC1_READ, 1) + message(READ_REPLY, PLC1, plc1_reply),
    "read_bits_continuous": query_replies() + write(W_BITS_READ, 1)
    + message(READ_REPLY, BITS, bits_reply) + message(READ_REPLY, BITS, bits_reply),
    "receive_bytes": query_replies() + message(RECEIVE, BYTES, bytes_receive),
    "block_write": query_replies() + write(W_PLC1_WRITE, 1)
    + message(WRITE_REPLY, PLC1, header(flags(2), 0, 0)),
    "item_write": query_replies() + write(W_LABEL, 42)
    + message(WRITE_REPLY, BYTES, header(flags(1), 0, 0)),
    "held_and_released": query_replies() + write(W_PLC1_READ, 1)
    + message(READ_REPLY, PLC1, plc1_reply) + write(W_PLC1_READ, 0) + write(W_PLC1_READ, 1)
    + message(READ_REPLY, PLC1, plc1_reply) + write(W_RSYNC, 0),
    "query_from_peer": message(QUERY, PLC1, header(flags(2), 4, 0) + b"PLC1"),
    "error_replies": query_replies() + write(W_PLC1_READ, 1)
    + message(READ_ERROR, PLC1, header(flags(2), 2, 0) + words(70, 0))
    + write(W_PLC1_WRITE, 1) + message(WRITE_ERROR, PLC1, header(flags(2), 2, 0) + words(70, 0)),
    "past_the_buffer": query_replies() + write(W_PLC1_READ, 1)
    + message(READ_REPLY, PLC1, header(flags(2), 2500, 0), length=5000),
    "short_message": query_replies() + message(READ_REPLY, PLC1, b"\x03\x20\x02\x00"),
    "own_node_query": message(QUERY, 1, header(flags(2), 4, 0) + b"PLC1", node=1),
}

os.makedirs(HERE, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)


# conversion_fuzz: header_flags, start, kind, code, bit_or_length, address, text capacity, room,
# element bytes, value (8 bytes, or the text of a message tag).
KINDS = {1: 0, 7: 3, 22: 3, 23: 3, 3: 4, 5: 4, 8: 2, 9: 2, 10: 2}  # by code; others analog
CONVERSION = os.path.join(ROOT, "corpus", "conversion_fuzz")
os.makedirs(CONVERSION, exist_ok=True)
element = bytes([0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x26, 0x12, 0x18, 0x19,
                 0x47, 0x05, 0x00, 0x00])
for code in range(1, 32):
    for size_class in (0, 1, 2, 4, 8):
        kind = KINDS.get(code, 1)
        bit_or_length = 3 if code == 1 else (12 if code == 7 else 0)
        value = b"1234" if kind == 3 else struct.pack("<d", 1234.5)
        seed = (struct.pack("<HHBBHHBH", flags(size_class), 0, kind, code, bit_or_length, 0, 40,
                            len(element)) + element + value)
        with open(os.path.join(CONVERSION, "code%02d_size%d" % (code, size_class)), "wb") as out:
            out.write(seed)

# description_fuzz: the demo's description and a few small ones.
DESCRIPTION = os.path.join(ROOT, "corpus", "description_fuzz")
os.makedirs(DESCRIPTION, exist_ok=True)
with open(os.path.join(ROOT, "..", "examples", "demo", "app.toml"), "rb") as demo:
    demo_text = demo.read()
small = {
    "demo": demo_text,
    "empty": b"",
    "minimal": b'''domain = "plant"
[task]
own_mailbox = "TAGRELAY_MBX"
[[tags]]
name = "TAGRELAY_MBX"
kind = "mailbox"
[[tags]]
name = "ST1"
kind = "mailbox"
[[tags]]
name = "ST1_IO"
kind = "mailbox"
[[tags]]
name = "LEVEL"
kind = "analog"
dims = [4]
[[station_tables]]
dest_mailbox = "ST1_IO"
max_queued = 10
[[station_tables.stations]]
mailbox = "ST1"
read_enabled = 1
[[station_tables.stations.items]]
tag = "LEVEL[0]"
address = 0
count = 4
conversion = "WORD"
''',
}
for name, text in small.items():
    with open(os.path.join(DESCRIPTION, name), "wb") as out:
        out.write(text)
