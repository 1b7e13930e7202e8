#!/usr/bin/python3
"""An independent test viewer on python3-aiortc, driven over stdin/stdout.

One JSON object per line each way.
  in  {"cmd":"answer","offer":SDP}
  out {"event":"answer","sdp":SDP,"safetyCode":"ddddd ddddd"}
  out {"event":"open","label":L}             a channel of the agent has opened
  out {"event":"text","label":L,"data":S}    a text message
  out {"event":"binary","label":L,"hex":H}   a binary message
  out {"event":"state","state":S}            the connection state changed
  out {"event":"error","message":M}          a command could not be done
  in  {"cmd":"send","label":L,"text":S}
  in  {"cmd":"close"}                        closes the connection and exits 0
End of input counts as close.

It only ever talks to loopback: no STUN or TURN server, and 127.0.0.1 as its
one local address. Run it with /usr/bin/python3, where Debian's aiortc lives.
"""

import asyncio
import hashlib
import json
import re
import sys
import threading

import aioice.ice
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription

# aioice skips loopback and gathers every other interface; a test viewer
# must stay on 127.0.0.1.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"] if use_ipv4 else []

SAFETY_LABEL = b"TOLVANE-SAFETY-V1"
FINGERPRINT = re.compile(r"a=fingerprint:sha-256 ([0-9A-Fa-f:]+)")


def fingerprint(sdp):
    m = FINGERPRINT.search(sdp)
    return m.group(1).upper() if m else ""


def safety_code(offer_sdp, answer_sdp):
    """The code that the person at the computer compares: offer first."""
    fo, fa = fingerprint(offer_sdp), fingerprint(answer_sdp)
    if not fo or not fa:
        return ""
    digest = hashlib.sha256(SAFETY_LABEL + fo.encode("ascii") + b"|" + fa.encode("ascii")).digest()
    digits = "%010d" % (int.from_bytes(digest[:5], "big") % 10**10)
    return digits[:5] + " " + digits[5:]


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


class Viewer:
    def __init__(self):
        self.pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
        self.channels = {}
        self.pc.on("datachannel", self.on_channel)
        self.pc.on("connectionstatechange", lambda: emit({"event": "state", "state": self.pc.connectionState}))

    def on_channel(self, channel):
        label = channel.label
        self.channels[label] = channel

        @channel.on("message")
        def on_message(message):
            if isinstance(message, str):
                emit({"event": "text", "label": label, "data": message})
            else:
                emit({"event": "binary", "label": label, "hex": message.hex()})

        if channel.readyState == "open":
            emit({"event": "open", "label": label})
        else:
            channel.on("open", lambda: emit({"event": "open", "label": label}))

    async def answer(self, offer):
        await self.pc.setRemoteDescription(RTCSessionDescription(sdp=offer, type="offer"))
        await self.pc.setLocalDescription(await self.pc.createAnswer())
        sdp = self.pc.localDescription.sdp
        emit({"event": "answer", "sdp": sdp, "safetyCode": safety_code(offer, sdp)})

    def send(self, label, text):
        channel = self.channels.get(label)
        if channel is None or channel.readyState != "open":
            emit({"event": "error", "message": "channel %r is not open" % label})
            return
        channel.send(text)


def read_stdin(loop, queue):
    for line in sys.stdin:
        loop.call_soon_threadsafe(queue.put_nowait, line)
    loop.call_soon_threadsafe(queue.put_nowait, None)


async def main():
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()
    threading.Thread(target=read_stdin, args=(loop, queue), daemon=True).start()
    viewer = Viewer()
    while True:
        line = await queue.get()
        if line is None:
            break
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
            kind = cmd.get("cmd")
            if kind == "answer":
                await viewer.answer(cmd["offer"])
            elif kind == "send":
                viewer.send(cmd["label"], cmd["text"])
            elif kind == "close":
                break
            else:
                emit({"event": "error", "message": "unknown command %r" % kind})
        except Exception as e:  # one bad command must not end the viewer
            emit({"event": "error", "message": "%s: %s" % (type(e).__name__, e)})
    await viewer.pc.close()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
