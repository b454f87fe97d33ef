"""The SVD file the build writes, read back with an XML parser: every element
CMSIS-SVD requires is there, and says what the chip description says.

    svd_test.py GENERATOR SVD   (GENERATOR --list prints the description)
"""
import re
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

GENERATOR, SVD = sys.argv[1], sys.argv[2]
IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


def described():
    """The description's blocks with registers: {block: (base, size, [(register, fields)])}."""
    blocks, register, field = {}, None, None
    lines = subprocess.run([GENERATOR, "--list"], check=True, capture_output=True, text=True).stdout.splitlines()
    for kind, *rest in (line.split() for line in lines):
        if kind == "block":
            registers = []
            blocks[rest[0]] = (int(rest[1], 16), int(rest[2], 16), registers)
        elif kind == "register":
            register = {"name": rest[0], "offset": int(rest[1], 16), "size": int(rest[2]), "access": rest[3],
                        "reset": int(rest[4], 16), "fields": []}
            registers.append(register)
        elif kind == "field":
            field = {"name": rest[0], "offset": int(rest[1]), "width": int(rest[2]), "values": []}
            register["fields"].append(field)
        elif kind == "value":
            field["values"].append((rest[0], int(rest[1], 0)))
    return {name: b for name, b in blocks.items() if b[2]}


def text(element, tag):
    child = element.find(tag)
    assert child is not None and child.text and child.text.strip(), f"<{element.tag}> has no <{tag}>"
    return child.text.strip()


def number(element, tag):
    return int(text(element, tag), 0)


class SvdFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.device = ET.parse(SVD).getroot()
        cls.description = described()

    def test_the_device_has_what_the_format_requires(self):
        d = self.device
        self.assertEqual(d.tag, "device")
        self.assertEqual(text(d, "name"), "EFR32MG12P")
        self.assertRegex(text(d, "version"), r"^\d+\.\d+\.\d+$")
        text(d, "description")
        self.assertEqual(number(d, "addressUnitBits"), 8)
        self.assertEqual(number(d, "width"), 32)
        cpu = d.find("cpu")
        for tag in ("name", "revision", "endian", "mpuPresent", "fpuPresent", "nvicPrioBits", "vendorSystickConfig"):
            text(cpu, tag)
        self.assertEqual(text(cpu, "name"), "CM4")

    def test_each_peripheral_is_the_described_block(self):
        peripherals = self.device.find("peripherals").findall("peripheral")
        self.assertEqual([text(p, "name") for p in peripherals], list(self.description))
        for p in peripherals:
            name = text(p, "name")
            base, size, registers = self.description[name]
            with self.subTest(peripheral=name):
                self.assertEqual(number(p, "baseAddress"), base)
                block = p.find("addressBlock")
                self.assertEqual(number(block, "offset"), 0)
                self.assertEqual(number(block, "size"), size)
                self.assertEqual(text(block, "usage"), "registers")
                self.check_registers(p.find("registers").findall("register"), registers, size)

    def check_registers(self, svd, registers, block_size):
        self.assertEqual([text(r, "name") for r in svd], [r["name"] for r in registers])
        for element, r in zip(svd, registers):
            with self.subTest(register=r["name"]):
                self.assertRegex(r["name"], IDENTIFIER)
                self.assertEqual(number(element, "addressOffset"), r["offset"])
                self.assertLess(r["offset"], block_size)
                self.assertEqual(number(element, "size"), r["size"])
                self.assertEqual(number(element, "resetValue"), r["reset"])
                modifies = {"write-one-to-clear": "oneToClear", "write-one-to-set": "oneToSet"}.get(r["access"])
                self.assertEqual(text(element, "access"), "read-write" if modifies else r["access"])
                modified = element.find("modifiedWriteValues")
                self.assertEqual(None if modified is None else modified.text, modifies)
                fields = element.find("fields")
                self.check_fields([] if fields is None else fields.findall("field"), r)

    def check_fields(self, svd, register):
        self.assertEqual([text(f, "name") for f in svd], [f["name"] for f in register["fields"]])
        for element, f in zip(svd, register["fields"]):
            self.assertRegex(f["name"], IDENTIFIER)
            self.assertEqual(number(element, "bitOffset"), f["offset"], f["name"])
            self.assertEqual(number(element, "bitWidth"), f["width"], f["name"])
            self.assertLessEqual(f["offset"] + f["width"], register["size"], f["name"])
            values = element.find("enumeratedValues")
            found = [] if values is None else [(text(v, "name"), number(v, "value"))
                                               for v in values.findall("enumeratedValue")]
            self.assertEqual(found, f["values"], f["name"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
