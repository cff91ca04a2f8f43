"""An independent UDS-over-DoIP tester built on scapy's automotive layers.

Runs the steps given as a JSON list against a DoIP entity on loopback and prints one JSON result per step, as a
JSON list. Every wait is bounded; every socket is closed before the next step.

Steps:
  {"do": "activate", "source": 3712}            routing activation: response code and logical addresses
  {"do": "uds", "requests": [{"request": "2217f0", "wait_s": 7}, ...]}
                                                one connection; per request the acknowledge and every UDS response
                                                up to the final one (a responsePending is not final)
  {"do": "malformed", "case": NAME}             a broken frame on an activated connection: the generic negative
                                                acknowledge, whether the connection was closed, and whether it still
                                                answers a TesterPresent when it was not
  {"do": "identify", "request": HEX or null}    vehicle identification on UDP: the response's fields
"""

import argparse
import json
import socket
import sys
import time

from scapy.contrib.automotive.doip import DoIP, DoIPSocket, UDS_DoIPSocket
from scapy.contrib.automotive.uds import UDS, UDS_TP
from scapy.packet import Raw

HOST = "127.0.0.1"
TESTER = 0x0E80
MAX_PAYLOAD = 4096


def read_message(sock, wait_s):
    """The next whole DoIP message on the connection, decoded by scapy's DoIP layer; None after the wait or when
    the connection ends. Framed here by the payload length, because the layer lets an acknowledge swallow the
    message after it when both arrive in one read. Bytes of a message not complete by then wait for the next call."""
    raw = sock.ins
    deadline = time.monotonic() + wait_s
    if not hasattr(sock, "received"):
        sock.received = b""

    def fill(size):
        while len(sock.received) < size:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            raw.settimeout(left)
            try:
                chunk = raw.recv(65536)
            except socket.timeout:
                return False
            if not chunk:
                return False
            sock.received += chunk
        return True

    if not fill(8):
        return None
    size = 8 + int.from_bytes(sock.received[4:8], "big")
    if not fill(size):
        return None
    frame, sock.received = sock.received[:size], sock.received[size:]
    return DoIP(frame)


def responses_of(sock, request, wait_s):
    """The acknowledge and the UDS responses to one request, until the final response or the wait is over."""
    sock.send(UDS(bytes.fromhex(request)))
    deadline = time.monotonic() + wait_s
    seen = []
    while True:
        message = read_message(sock, deadline - time.monotonic())
        if message is None:
            return seen
        if message.payload_type == 0x8002:
            seen.append("ack")
        elif message.payload_type == 0x8003:
            seen.append("nack:%02x" % message.nack_code)
            return seen
        elif message.payload_type == 0x8001:
            response = message[UDS]
            seen.append(bytes(response).hex())
            if not (response.service == 0x7F and response.negativeResponseCode == 0x78):
                return seen
        else:
            seen.append("doip:%04x" % message.payload_type)


def activate(step, port):
    sock = DoIPSocket(HOST, port, activate_routing=False)
    try:
        answer = sock.sr1(DoIP(payload_type=0x0005, source_address=step.get("source", TESTER), activation_type=0),
                          timeout=5, verbose=False)
        if answer is None:
            return {"answered": False}
        return {"answered": True, "code": answer.routing_activation_response,
                "tester": answer.logical_address_tester, "entity": answer.logical_address_doip_entity}
    finally:
        sock.close()


def uds(step, port):
    sock = UDS_DoIPSocket(HOST, port, source_address=TESTER)
    try:
        exchanges = [responses_of(sock, item["request"], item.get("wait_s", 7)) for item in step["requests"]]
        return {"target": sock.target_address, "exchanges": exchanges}
    finally:
        sock.close()


def malformed_frame(case):
    """The frame of the case, built with scapy's DoIP layer, and whether it is complete."""
    tester_present = UDS() / UDS_TP(subFunction=0)
    if case == "wrong_version":
        return bytes(DoIP(protocol_version=0x04, inverse_version=0xFB, payload_type=0x8001,
                          source_address=TESTER, target_address=0x1000) / tester_present)
    if case == "wrong_inverse":
        return bytes(DoIP(protocol_version=0x02, inverse_version=0x02, payload_type=0x8001,
                          source_address=TESTER, target_address=0x1000) / tester_present)
    if case == "unknown_payload_type":
        return bytes(DoIP(payload_type=0x1234) / Raw(b"\xaa\xbb\xcc"))
    if case == "length_past_the_frame":
        # Announces 64 payload bytes, sends 6, then hangs up.
        return bytes(DoIP(payload_type=0x8001, payload_length=64, source_address=TESTER, target_address=0x1000)
                     / tester_present)
    if case == "length_not_fitting_the_type":
        return bytes(DoIP(payload_type=0x0008, payload_length=5) / Raw(b"\x0e\x80\x00\x00\x00"))
    if case == "oversize":
        return bytes(DoIP(payload_type=0x8001, payload_length=MAX_PAYLOAD + 1, source_address=TESTER,
                          target_address=0x1000) / Raw(b"\x22" * (MAX_PAYLOAD + 1 - 4)))
    if case == "oversize_4_gib":
        return bytes(DoIP(payload_type=0x8001, payload_length=0xFFFFFFFF, source_address=TESTER,
                          target_address=0x1000) / tester_present)
    raise ValueError("unknown case " + case)


def closed_by_peer(sock, wait_s):
    raw = sock.ins
    raw.settimeout(wait_s)
    try:
        return raw.recv(1, socket.MSG_PEEK) == b""
    except socket.timeout:
        return False
    except OSError:
        return True


def malformed(step, port):
    sock = UDS_DoIPSocket(HOST, port, source_address=TESTER)
    try:
        sock.send(Raw(malformed_frame(step["case"])))
        nack = None
        message = read_message(sock, 2)
        if message is not None and message.payload_type == 0x0000:
            nack = message.nack
        closed = closed_by_peer(sock, 1.0)
        still_answers = None
        if not closed and step["case"] not in ("length_past_the_frame", "oversize_4_gib"):
            still_answers = responses_of(sock, "3e00", 5) == ["ack", "7e00"]
        return {"nack": nack, "closed": closed, "still_answers": still_answers}
    finally:
        sock.close()


def identify(step, port):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.settimeout(2)
    try:
        if step.get("request"):
            request = bytes.fromhex(step["request"])
        else:
            request = bytes(DoIP(protocol_version=0xFF, inverse_version=0x00, payload_type=0x0001))
        udp.sendto(request, (HOST, port))
        try:
            data, _ = udp.recvfrom(65536)
        except socket.timeout:
            return {"answered": False}
        answer = DoIP(data)
        result = {"answered": True, "version": answer.protocol_version, "payload_type": answer.payload_type}
        if answer.payload_type == 0x0004:
            result.update({"vin": answer.vin.hex(), "logical_address": answer.logical_address,
                           "eid": answer.eid.hex(), "gid": answer.gid.hex(), "further_action": answer.further_action})
        elif answer.payload_type == 0x0000:
            result["nack"] = answer.nack
        return result
    finally:
        udp.close()


STEPS = {"activate": activate, "uds": uds, "malformed": malformed, "identify": identify}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--steps", required=True, help="JSON list of steps")
    arguments = parser.parse_args()
    results = [STEPS[step["do"]](step, arguments.port) for step in json.loads(arguments.steps)]
    print(json.dumps(results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
