"""A reception report collector for the tests, on 127.0.0.1: it takes the
reporter's UDP datagrams and reads them as RFC 7011 says (the message
header, each set's length and padding, templates and options templates
kept for the session, data records by their template, variable-length
strings), naming the fields by the network's elements (enterprise 30351)
and IANA's flowStartSeconds. It can write what it took as a pcap file for
tshark."""

import socket
import struct
import threading
import time

ENTERPRISE = 30351
TEXT = {1, 2, 3, 4, 8, 9, 10}  # the network's string elements
NAMES = {1: "senderCallsign", 2: "receiverCallsign", 3: "senderLocator", 4: "receiverLocator", 5: "frequency",
         6: "sNR", 7: "iMD", 8: "decoderSoftware", 9: "antennaInformation", 10: "mode", 11: "informationSource"}


class Malformed(Exception):
    pass


def field_name(element, enterprise):
    if enterprise == 0 and element == 150:
        return "flowStartSeconds"
    if enterprise == ENTERPRISE and element in NAMES:
        return NAMES[element]
    return f"{enterprise}/{element}"


class Reader:
    """Reads datagrams of one session, keeping its templates."""

    def __init__(self):
        self.templates = {}

    def read(self, data):
        if len(data) < 16:
            raise Malformed("shorter than the message header")
        version, length, export_time, sequence, domain = struct.unpack(">HHIII", data[:16])
        if version != 10:
            raise Malformed(f"version {version}")
        if length != len(data):
            raise Malformed(f"header length {length} for {len(data)} bytes")
        message = {"export_time": export_time, "sequence": sequence, "domain": domain, "templates": [],
                   "records": {}, "data_records": 0, "length": length}
        at = 16
        while at < len(data):
            if len(data) - at < 4:
                raise Malformed("a set header cut short")
            set_id, set_length = struct.unpack(">HH", data[at : at + 4])
            if set_length < 4 or at + set_length > len(data):
                raise Malformed(f"set {set_id} of {set_length} bytes runs past the datagram")
            if set_length % 4:
                raise Malformed(f"set {set_id} not padded to 4 bytes")
            body = data[at + 4 : at + set_length]
            if set_id in (2, 3):
                self._templates(set_id, body, message)
            elif set_id >= 256:
                self._data(set_id, body, message)
            else:
                raise Malformed(f"set id {set_id}")
            at += set_length
        return message

    def _templates(self, set_id, body, message):
        p = 0
        header = 6 if set_id == 3 else 4
        while len(body) - p >= header:
            template_id, count = struct.unpack(">HH", body[p : p + 4])
            scope = struct.unpack(">H", body[p + 4 : p + 6])[0] if set_id == 3 else 0
            p += header
            if template_id < 256:
                raise Malformed(f"template id {template_id}")
            fields = []
            for _ in range(count):
                if len(body) - p < 4:
                    raise Malformed("a template field cut short")
                element, length = struct.unpack(">HH", body[p : p + 4])
                p += 4
                enterprise = 0
                if element & 0x8000:
                    if len(body) - p < 4:
                        raise Malformed("an enterprise number cut short")
                    enterprise = struct.unpack(">I", body[p : p + 4])[0]
                    p += 4
                fields.append((element & 0x7FFF, length, enterprise))
            if set_id == 3 and not 1 <= scope <= count:
                raise Malformed(f"scope field count {scope} of {count}")
            self.templates[template_id] = fields
            message["templates"].append(template_id)
        if any(body[p:]):
            raise Malformed("template padding not zero")

    def _data(self, set_id, body, message):
        if set_id not in self.templates:
            raise Malformed(f"data set {set_id} before its template")
        fields = self.templates[set_id]
        # The shortest record the template allows: padding must be shorter.
        shortest = sum(1 if length == 0xFFFF else length for _, length, _ in fields)
        p = 0
        records = message["records"].setdefault(set_id, [])
        while len(body) - p >= shortest:
            record = {}
            for element, length, enterprise in fields:
                if length == 0xFFFF:
                    if p >= len(body):
                        raise Malformed("a variable-length field cut short")
                    length = body[p]
                    p += 1
                    if length == 255:
                        length = struct.unpack(">H", body[p : p + 2])[0]
                        p += 2
                    value = body[p : p + length].decode("ascii")
                elif enterprise == ENTERPRISE and element in TEXT:
                    value = body[p : p + length].decode("ascii")
                else:
                    raw = body[p : p + length]
                    value = int.from_bytes(raw, "big", signed=(field_name(element, enterprise) == "sNR"))
                if p + length > len(body):
                    raise Malformed("a record runs past its set")
                p += length
                record[field_name(element, enterprise)] = value
            records.append(record)
            message["data_records"] += 1
        if any(body[p:]):
            raise Malformed("data set padding not zero")


class Collector:
    """A UDP socket on 127.0.0.1 and a thread that keeps every datagram it
    takes, with the port it came from."""

    def __init__(self, port=0):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", port))
        self.socket.settimeout(0.1)
        self.port = self.socket.getsockname()[1]
        self.datagrams = []
        self._running = True
        self._thread = threading.Thread(target=self._take, daemon=True)
        self._thread.start()

    def _take(self):
        while self._running:
            try:
                data, source = self.socket.recvfrom(65536)
            except socket.timeout:
                continue
            self.datagrams.append((data, source[1], time.time()))

    def close(self):
        time.sleep(0.2)  # what is on its way
        self._running = False
        self._thread.join()
        self.socket.close()

    def messages(self):
        reader = Reader()
        return [reader.read(data) for data, _, _ in self.datagrams]

    def write_pcap(self, path):
        """The datagrams as a capture on loopback: IPv4 and UDP headers
        around each, from its source port to the collector's."""
        with open(path, "wb") as out:
            out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))  # Ethernet
            for data, source_port, when in self.datagrams:
                udp = struct.pack(">HHHH", source_port, self.port, 8 + len(data), 0) + data
                ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 64, 17, 0,
                                 bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
                checksum = sum(struct.unpack(">10H", ip))
                checksum = (checksum & 0xFFFF) + (checksum >> 16)
                checksum = ~((checksum & 0xFFFF) + (checksum >> 16)) & 0xFFFF
                ip = ip[:10] + struct.pack(">H", checksum) + ip[12:]
                frame = b"\x00" * 12 + b"\x08\x00" + ip + udp
                seconds = int(when)
                out.write(struct.pack("<IIII", seconds, int((when - seconds) * 1e6), len(frame), len(frame)))
                out.write(frame)
