#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Simulated AirPods: serves the AAP packets Tolvane uses on a Unix SOCK_SEQPACKET socket.

One connection at a time, until SIGTERM. Every packet received is logged in hex, one per line,
so tests can check what Tolvane sent and in which order.

Behaviours:
  confirm        report the mode after the notification request and after every change
  confirm-then-change  as confirm, then 0.4 s after each confirmation switch to off by themselves
  never-confirm  report the mode once, ignore set commands
  drop-on-set    report the mode once, hang up when a set command arrives
  silent         complete the connection but never report anything
  hang-up        close every connection at once
  flood          report the mode once, then send microphone-mode reports without pause
  flood-on-set   report the mode, then answer a set command with such a flood instead of a report
"""
import argparse
import os
import signal
import socket
import sys
import time

LISTENING_MODE = 0x0D


def control(ident, d1, d2=0, d3=0, d4=0):
    return bytes([0x04, 0x00, 0x04, 0x00, 0x09, 0x00, ident, d1, d2, d3, d4])


def flood(conn):
    noise = control(0x01, 0x00)
    try:
        while True:
            conn.send(noise)
    except OSError:
        return  # Tolvane hung up


def serve(conn, args, state, log):
    while True:
        try:
            packet = conn.recv(1024)
        except ConnectionResetError:
            return
        if not packet:
            return
        log.write(packet.hex() + "\n")
        log.flush()
        if packet[:6] == bytes([0x00, 0x00, 0x04, 0x00, 0x01, 0x00]):
            conn.send(bytes([0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00]))
        elif packet[:6] == bytes([0x04, 0x00, 0x04, 0x00, 0x0F, 0x00]):
            if args.behavior == "silent":
                continue
            conn.send(control(0x01, 0x00))
            conn.send(control(0x1A, 0x06))
            conn.send(control(0x1B, 0x01))
            conn.send(control(LISTENING_MODE, state["mode"]))
            if args.behavior == "flood":
                return flood(conn)
        elif packet[:7] == bytes([0x04, 0x00, 0x04, 0x00, 0x09, 0x00, LISTENING_MODE]) and len(packet) >= 8:
            if args.behavior == "drop-on-set":
                return
            if args.behavior == "flood-on-set":
                return flood(conn)
            if args.behavior in ("confirm", "confirm-then-change"):
                state["mode"] = packet[7]
                conn.send(control(LISTENING_MODE, state["mode"]))
            if args.behavior == "confirm-then-change":
                time.sleep(0.4)
                state["mode"] = 1
                try:
                    conn.send(control(LISTENING_MODE, state["mode"]))
                except OSError:
                    return  # Tolvane already finished


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--socket", required=True)
    parser.add_argument("--mode", type=int, default=2)
    parser.add_argument("--behavior", default="confirm",
                        choices=["confirm", "confirm-then-change", "never-confirm", "drop-on-set", "silent",
                                 "hang-up", "flood", "flood-on-set"])
    parser.add_argument("--log", default=os.devnull)
    parser.add_argument("--ready", help="file written once the socket listens")
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    server.bind(args.socket)
    server.listen(8)
    if args.ready:
        with open(args.ready + ".tmp", "w") as f:
            f.write("ready\n")
        os.rename(args.ready + ".tmp", args.ready)
    state = {"mode": args.mode}
    with open(args.log, "a") as log:
        while True:
            conn, _ = server.accept()
            with conn:
                if args.behavior != "hang-up":
                    serve(conn, args, state, log)


if __name__ == "__main__":
    main()
