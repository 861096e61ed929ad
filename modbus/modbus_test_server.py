#!/usr/bin/python3
"""A Modbus TCP server for the bridge's tests and demo, made of Debian's pymodbus.

  serve --ports-file FILE [--port N] [--seconds S] [--process]
      pymodbus's own TCP server on a loopback port, its registers filled with pymodbus's payload
      builder (port N, default any free one), and in front of it one proxy port per device
      fault (below). The ports go to FILE
      as "name port" lines once all of them listen; the server ends by itself after S seconds
      (default 60), so that nothing outlives a test that was killed. --process moves a few
      values slowly (the demo).
  read --port P --table hr|ir|co|di --address A --count N
      pymodbus's client: the values, one line, separated by spaces (exit 1 on an error).

Fault ports (each forwards to the real server unless it says otherwise):
  busy     every request answered with exception 6 (device busy)
  silent   takes requests, never answers
  close    closes the connection on the first request
  short    the real answer with its byte count and data cut to half (a well-framed short reply)
  cut      the first 5 bytes of the real answer, then the connection closes
"""
import argparse
import asyncio
import math
import struct
import sys
import time

import logging

from pymodbus.constants import Endian
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.payload import BinaryPayloadBuilder
from pymodbus.server.async_io import ModbusTcpServer

HOLDING = 400
INPUT = 100
COILS = 3000
DISCRETE = 64


def registers(add):
    builder = BinaryPayloadBuilder(byteorder=Endian.Big, wordorder=Endian.Big)
    add(builder)
    return builder.to_registers()


def swapped(add):
    builder = BinaryPayloadBuilder(byteorder=Endian.Big, wordorder=Endian.Little)
    add(builder)
    return builder.to_registers()


def holding_values():
    hr = [0] * HOLDING
    hr[0:1] = registers(lambda b: b.add_16bit_int(-1234))
    hr[1:3] = registers(lambda b: b.add_32bit_int(123456789))
    hr[3:5] = registers(lambda b: b.add_32bit_float(3.25))
    hr[5:7] = swapped(lambda b: b.add_32bit_float(-1500.5))
    hr[7:9] = swapped(lambda b: b.add_32bit_int(-7654321))
    hr[9:10] = registers(lambda b: b.add_16bit_uint(0x0020))  # bit 5
    hr[13:14] = registers(lambda b: b.add_16bit_uint(0x0100))  # bit 8, kept by a bit write
    hr[14:15] = registers(lambda b: b.add_16bit_uint(0xAB00))  # high byte kept by a byte write
    hr[299:300] = registers(lambda b: b.add_16bit_int(777))
    return hr


def input_values():
    ir = [0] * INPUT
    ir[0:1] = registers(lambda b: b.add_16bit_uint(4321))
    ir[1:3] = registers(lambda b: b.add_32bit_float(21.5))
    ir[3:5] = swapped(lambda b: b.add_32bit_float(-0.125))
    return ir


def coil_values():
    co = [False] * COILS
    for address in (0, 2, 3, 7, 9, 2050):
        co[address] = True
    return co


def discrete_values():
    di = [False] * DISCRETE
    for address in (1, 4):
        di[address] = True
    return di


async def relay(reader, writer, port, mode):
    """One client of a fault port: each request is handled by its mode."""
    upstream = None
    try:
        if mode != "busy" and mode != "silent":
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", port)
            upstream = up_writer
        while True:
            head = await reader.readexactly(7)
            length = struct.unpack(">H", head[4:6])[0]
            body = await reader.readexactly(length - 1)
            request = head + body
            if mode == "silent":
                continue
            if mode == "close":
                break
            if mode == "busy":
                pdu = bytes([request[7] | 0x80, 6])
                writer.write(head[0:4] + struct.pack(">H", len(pdu) + 1) + head[6:7] + pdu)
                await writer.drain()
                continue
            up_writer.write(request)
            await up_writer.drain()
            answer_head = await up_reader.readexactly(7)
            answer_length = struct.unpack(">H", answer_head[4:6])[0]
            answer = answer_head + await up_reader.readexactly(answer_length - 1)
            if mode == "cut":
                writer.write(answer[:5])
                await writer.drain()
                break
            if mode == "short" and answer[7] < 0x80 and len(answer) > 9:
                data = answer[9:]
                data = data[: max(1, len(data) // 2)]
                pdu = answer[7:8] + bytes([len(data)]) + data
                answer = answer[0:4] + struct.pack(">H", len(pdu) + 1) + answer[6:7] + pdu
            writer.write(answer)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()
        if upstream is not None:
            upstream.close()


async def move_process(context):
    """The demo's slowly changing process: a level, a temperature and a run bit."""
    started = time.monotonic()
    while True:
        await asyncio.sleep(0.5)
        t = time.monotonic() - started
        slave = context[0]
        level = int(500 + 400 * math.sin(t / 5))
        slave.setValues(3, 0, registers(lambda b: b.add_16bit_int(level)))
        slave.setValues(4, 1, registers(lambda b: b.add_32bit_float(20 + 5 * math.sin(t / 7))))
        slave.setValues(1, 0, [int(t / 3) % 2 == 0])


async def serve(args):
    store = ModbusSlaveContext(
        di=ModbusSequentialDataBlock(0, discrete_values()),
        co=ModbusSequentialDataBlock(0, coil_values()),
        hr=ModbusSequentialDataBlock(0, holding_values()),
        ir=ModbusSequentialDataBlock(0, input_values()),
        zero_mode=True,
    )
    context = ModbusServerContext(slaves=store, single=True)
    server = ModbusTcpServer(context, address=("127.0.0.1", args.port), allow_reuse_address=True)
    running = asyncio.ensure_future(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    lines = [f"modbus {port}"]
    proxies = []
    for mode in ("busy", "silent", "close", "short", "cut"):
        proxy = await asyncio.start_server(
            lambda r, w, m=mode: relay(r, w, port, m), "127.0.0.1", 0)
        proxies.append(proxy)
        lines.append(f"{mode} {proxy.sockets[0].getsockname()[1]}")
    with open(args.ports_file + ".new", "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")
    import os
    os.replace(args.ports_file + ".new", args.ports_file)
    if args.process:
        asyncio.ensure_future(move_process(context))
    await asyncio.sleep(args.seconds)
    running.cancel()


def read(args):
    from pymodbus.client import ModbusTcpClient
    client = ModbusTcpClient("127.0.0.1", port=args.port, timeout=2)
    if not client.connect():
        print("no connection", file=sys.stderr)
        return 1
    calls = {
        "hr": (client.read_holding_registers, "registers"),
        "ir": (client.read_input_registers, "registers"),
        "co": (client.read_coils, "bits"),
        "di": (client.read_discrete_inputs, "bits"),
    }
    call, field = calls[args.table]
    reply = call(args.address, args.count, slave=1)
    client.close()
    if reply.isError():
        print(reply, file=sys.stderr)
        return 1
    values = getattr(reply, field)[: args.count]
    print(" ".join(str(int(v)) for v in values))
    return 0


def main():
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--ports-file", required=True)
    s.add_argument("--port", type=int, default=0)
    s.add_argument("--seconds", type=float, default=60)
    s.add_argument("--process", action="store_true")
    r = sub.add_parser("read")
    r.add_argument("--port", type=int, required=True)
    r.add_argument("--table", choices=["hr", "ir", "co", "di"], required=True)
    r.add_argument("--address", type=int, required=True)
    r.add_argument("--count", type=int, required=True)
    args = parser.parse_args()
    if args.command == "serve":
        asyncio.run(serve(args))
        return 0
    return read(args)


if __name__ == "__main__":
    sys.exit(main())
