#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into the folder of this script, one folder per
target. Workbooks come from openpyxl (run with the system python3, which has it); everything
else is built here: small settings and host files, key files of the accepted shapes (with
random key material, no real key), known_hosts files and whole SFTP conversations.
Usage: /usr/bin/python3 fuzz/corpus/make_corpus.py
"""
import base64
import datetime
import hashlib
import hmac
import io
import os
import random
import struct
import zipfile

import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(1)


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- .env ---------------------------------------------------------------------------------------
write("fuzz_dotenv", "usual", "PATH_SSH=keys/id_ed25519\nPATH_SSH_CONF=hosts\n"
      "PATH_FOLDER_EXEL=jobs.xlsx\nSHEET_SELECT=Jobs # the sheet\n")
write("fuzz_dotenv", "quotes", "export PATH_SSH=\"a b\\n\\$HOME ${PATH_SSH_CONF}\"\n"
      "B='x\ny'\nC: \"\"\"z\"\"\"\r\nD=$B${C}$(ls) \\$B\n# c\nE.F_1 = v#not # yes\n")
write("fuzz_dotenv", "blanks", "A=\u00a0x\u0085 \v\n\tB = y\fz\n")

# --- host file ----------------------------------------------------------------------------------
write("fuzz_host_file", "usual", "Host web\n  HostName 127.0.0.1\n  Port 2222\n  User admin\n"
      "Host db db2\n\tHostName ::1\r\n\tUser root # c\n")
write("fuzz_host_file", "odd", "User early\nHost *\nMatch host x\n  Port 22\nHostname no\n"
      "Host\u00a0x\nHost \u3000 y \"q q\"\nUser a\nUser b\nHost last")

# --- private keys -------------------------------------------------------------------------------


def ssh_string(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack(">I", len(b)) + b


def pem(label, der, headers=""):
    body = base64.encodebytes(der).decode()
    return f"-----BEGIN {label}-----\n{headers}{body}-----END {label}-----\n"


def openssh_key(key_type, cipher="none", count=1):
    public = ssh_string(key_type) + ssh_string(os.urandom(32) if False else bytes(rng.randrange(256) for _ in range(32)))
    private = struct.pack(">II", 7, 7) + public + ssh_string(b"x" * 64) + ssh_string("comment")
    return (b"openssh-key-v1\0" + ssh_string(cipher) + ssh_string("none" if cipher == "none" else "bcrypt")
            + ssh_string(b"") + struct.pack(">I", count) + ssh_string(public) + ssh_string(private))


def der(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + content


def pkcs8(oid):
    algorithm = der(0x30, der(0x06, oid) + der(0x05, b""))
    return der(0x30, der(0x02, b"\0") + algorithm + der(0x04, bytes(rng.randrange(256) for _ in range(40))))


write("fuzz_key_front", "openssh_ed25519", pem("OPENSSH PRIVATE KEY", openssh_key("ssh-ed25519")))
write("fuzz_key_front", "openssh_encrypted", pem("OPENSSH PRIVATE KEY", openssh_key("ssh-rsa", "aes256-ctr")))
write("fuzz_key_front", "openssh_two", pem("OPENSSH PRIVATE KEY", openssh_key("ecdsa-sha2-nistp256", count=2)))
write("fuzz_key_front", "pkcs8_ed25519", "junk before\r\n" + pem("PRIVATE KEY", pkcs8(b"\x2b\x65\x70")))
write("fuzz_key_front", "pkcs8_dsa", pem("PRIVATE KEY", pkcs8(b"\x2a\x86\x48\xce\x38\x04\x01")))
write("fuzz_key_front", "rsa_encrypted", pem("RSA PRIVATE KEY", bytes(rng.randrange(256) for _ in range(90)),
                                            "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n"))
write("fuzz_key_front", "ec", pem("EC PRIVATE KEY", bytes(rng.randrange(256) for _ in range(60))))
write("fuzz_key_front", "dsa", pem("DSA PRIVATE KEY", b"\x30\x03\x02\x01\x00"))

# --- known_hosts: five header lines (host, address, port, key type, key in base64), the file ----
blob = ssh_string("ssh-ed25519") + ssh_string(bytes(rng.randrange(256) for _ in range(32)))
other = ssh_string("ssh-ed25519") + ssh_string(bytes(rng.randrange(256) for _ in range(32)))
key = base64.b64encode(blob).decode()
other_key = base64.b64encode(other).decode()


def hashed(name):
    salt = bytes(rng.randrange(256) for _ in range(20))
    digest = hmac.new(salt, name.encode(), hashlib.sha1).digest()
    return "|1|" + base64.b64encode(salt).decode() + "|" + base64.b64encode(digest).decode()


def known(host, ip, port, text):
    return f"{host}\n{ip}\n{port}\n{'ssh-ed25519'}\n{key}\n{text}"


write("fuzz_known_hosts", "plain", known("example.org", "192.0.2.1", 22,
      f"# comment\nexample.org,192.0.2.1 ssh-ed25519 {key} user@box\n"))
write("fuzz_known_hosts", "hashed_port", known("::1", "::1", 2222,
      f"{hashed('[::1]:2222')} ssh-ed25519 {key}\n"))
write("fuzz_known_hosts", "patterns", known("web.example.org", "", 22,
      f"*.example.org,!bad.example.org ssh-ed25519 {other_key}\nw?b.* ssh-rsa AAAA\n"))
write("fuzz_known_hosts", "markers", known("h", "10.0.0.1", 22,
      f"@revoked * ssh-ed25519 {key}\n@cert-authority h ssh-ed25519 {key}\n"
      f"[h]:22 ssh-ed25519 {key}\n"))

# --- SFTP conversations: the server's side after VERSION --------------------------------------
# Requests go out with ids 1, 2, ...: OPENDIR, READDIR..., CLOSE, OPEN, FSTAT, READ...


def packet(kind, rid, body=b""):
    payload = bytes([kind]) + struct.pack(">I", rid) + body
    return struct.pack(">I", len(payload)) + payload


def status(rid, code, message=""):
    return packet(101, rid, struct.pack(">I", code) + ssh_string(message) + ssh_string("en"))


def attrs(size=None, permissions=None, extended=()):
    flags = (1 if size is not None else 0) | (4 if permissions is not None else 0)
    flags |= 0x80000000 if extended else 0
    out = b""
    if size is not None:
        out += struct.pack(">Q", size)
    if permissions is not None:
        out += struct.pack(">I", permissions)
    if extended:
        out += struct.pack(">I", len(extended)) + b"".join(ssh_string(a) + ssh_string(b) for a, b in extended)
    return struct.pack(">I", flags) + out


def names(rid, entries):
    body = struct.pack(">I", len(entries))
    for name, perm in entries:
        body += ssh_string(name) + ssh_string("-rw-r--r-- 1 u g 0 " + name) + attrs(0, perm)
    return packet(104, rid, body)


def data(rid, content):
    return packet(103, rid, ssh_string(content))


listing = (packet(102, 1, ssh_string("D1")) +
           names(2, [(".", 0o40755), ("..", 0o40755), ("index.html", 0o100644), ("img/", 0o40755)]) +
           names(3, [("a/../b", 0o100644), ("../up", 0o120777)]) + status(4, 1) + status(5, 0))
content = b"<html>hello</html>\n"
reading = (packet(102, 6, ssh_string("F1")) + packet(105, 7, attrs(len(content), 0o100644)) +
           data(8, content) + status(9, 1))
write("fuzz_sftp_client", "list_and_read", b"\0" + listing + reading)
write("fuzz_sftp_client", "chunked", b"\x06" + listing + reading)
limits = packet(201, 1, struct.pack(">QQQQ", 262144, 65536, 0, 0))
shifted = (limits + packet(102, 2, ssh_string("D")) + names(3, [("x", None)]) + status(4, 1) +
           packet(102, 6, ssh_string("F")) + status(7, 4, "no fstat \u00e9\0") + status(8, 2))
write("fuzz_sftp_client", "limits", b"\x01" + shifted)
big = bytes(range(256)) * 130
stream = (packet(102, 1, ssh_string("D")) + status(2, 3, "denied") + packet(102, 4, ssh_string("F")) +
          packet(105, 5, attrs(len(big), None, (("a", "b"),))) + data(6, big[:32768]) +
          data(7, big[32768:]) + data(8, b"") + status(9, 1))
write("fuzz_sftp_client", "two_blocks", b"\x08" + stream)

# --- number formats: value, numFmtId, 1904 flag, code ---------------------------------------------
for i, (value, fmt, d1904, code) in enumerate([
        ("45638.369432870368", 164, 0, "yyyy-mm-dd hh:mm:ss"),
        ("-1234.5", 165, 0, '#,##0.00" €";[Red]\\-#,##0.00'),
        ("0.125", 10, 0, ""), ("3.14159", 12, 0, ""), ("1e300", 11, 0, ""),
        ("0.0003", 164, 0, "# ??/??"), ("1.5", 164, 1, "[h]:mm:ss.000;@"),
        ("42", 164, 0, "[$-409]dddd, mmmm d, yyyy AM/PM"), ("-0.5", 164, 0, "0.0E+00;(0);\"zero\";@_)"),
        ("12345678901234567", 0, 0, ""), ("2958465.99999", 22, 0, ""), ("7", 49, 0, "")]):
    write("fuzz_number_format", f"format{i:02}", f"{value}\n{fmt}\n{d1904}\n{code}")

# --- workbooks ------------------------------------------------------------------------------------


def job_workbook():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Jobs"
    ws.append(["mysql_login", "mysql_pasw", "name_base", "path_save_sql", "path_site_serveur",
               "path_save_site"])
    ws.append(["root", "p'w d;$x", "shop", "dumps/", "site/", "copy"])
    ws.append([])
    ws.append(["", None, "blog"])
    ws["G2"] = 0.125
    ws["G2"].number_format = "0.00%"
    ws["H2"] = datetime.datetime(2024, 12, 12, 8, 51, 59)
    ws["I2"] = "=1+2"
    ws["J2"] = True
    ws["K2"] = -1234.5
    ws["K2"].number_format = '#,##0.00" €";[Red]\\-#,##0.00'
    wb.create_sheet("Autre é")["B3"] = "x"
    return wb


def saved(wb):
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


def slim(package):
    """The package without its theme and document properties, which the reader never opens."""
    src = zipfile.ZipFile(io.BytesIO(package))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            if info.filename.startswith(("xl/theme/", "docProps/")):
                continue
            fixed = zipfile.ZipInfo(info.filename, date_time=(2024, 12, 12, 8, 51, 58))
            dst.writestr(fixed, src.read(info.filename), zipfile.ZIP_DEFLATED)
    return out.getvalue()


jobs = slim(saved(job_workbook()))
write("fuzz_xlsx_package", "jobs.xlsx", jobs)
wb = openpyxl.Workbook()
wb.active.title = "Empty"
write("fuzz_xlsx_package", "empty.xlsx", slim(saved(wb)))
wb = job_workbook()
wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
write("fuzz_xlsx_package", "mac1904.xlsx", slim(saved(wb)))


def ole_file(stream_name):
    """A compound file of 512-byte sectors: header, allocation table (sector 0), directory (1)."""
    header = bytearray(512)
    header[0:8] = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
    struct.pack_into("<HHHHH", header, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<I", header, 44, 1)  # allocation table sectors
    struct.pack_into("<I", header, 48, 1)  # first directory sector
    struct.pack_into("<I", header, 68, 0xFFFFFFFE)  # no further table sectors
    struct.pack_into("<109I", header, 76, 0, *([0xFFFFFFFF] * 108))
    fat = struct.pack("<2I", 0xFFFFFFFD, 0xFFFFFFFE) + b"\xff" * 504
    entry = bytearray(128)
    name = stream_name.encode("utf-16-le") + b"\0\0"
    entry[0:len(name)] = name
    struct.pack_into("<HB", entry, 64, len(name), 2)
    return bytes(header) + fat + bytes(entry) + bytes(384)


write("fuzz_xlsx_package", "ole_encrypted", ole_file("EncryptionInfo"))
write("fuzz_xlsx_package", "ole_legacy", ole_file("Workbook"))

# One seed per part of the XML target: its selector byte, then the part as openpyxl wrote it.
PARTS = ["[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
         "xl/sharedStrings.xml", "xl/styles.xml", "xl/worksheets/sheet1.xml"]
package = zipfile.ZipFile(io.BytesIO(jobs))
for selector, part in enumerate(PARTS):
    if part in package.namelist():
        write("fuzz_xlsx_xml", f"xml{selector}", bytes([selector]) + package.read(part))
write("fuzz_xlsx_xml", "shared_strings", b"\x03<sst xmlns=\"http://schemas.openxmlformats.org/"
      b"spreadsheetml/2006/main\"><si><t>a_x0041_</t></si><si><r><t>b</t></r><rPh><t>c</t></rPh>"
      b"</si></sst>")
write("fuzz_xlsx_xml", "dtd", b"\x05<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\">]><x>&a;</x>")

# --- DownloadDirectory("site", ...) conversations: ids as above, one listing per directory ------
# site: index.html, img/ (logo.png), "..", "../up" (read as "up"), "a/b" (skipped), "" (skipped)
tree = (packet(102, 1, ssh_string("D1")) +
        names(2, [("index.html", 0o100644), ("img", 0o40755), ("..", 0o40755),
                  ("../up", 0o100644), ("", 0o100644)]) +
        status(3, 1) +
        packet(102, 5, ssh_string("F1")) + packet(105, 6, attrs(len(content))) + data(7, content) +
        packet(102, 9, ssh_string("D2")) + names(10, [("logo.png", 0o100644)]) + status(11, 1) +
        packet(102, 13, ssh_string("F2")) + packet(105, 14, attrs(4)) + data(15, b"\x89PNG") +
        packet(102, 17, ssh_string("F3")) + packet(105, 18, attrs(None)) + data(19, b"up") +
        status(20, 1))
write("fuzz_sftp_download", "tree", b"\0" + tree)
write("fuzz_sftp_download", "tree_chunked", b"\x04" + tree)
# A listing that names a directory inside itself: a tree as deep as the replies go.
deep = b""
rid = 1
for level in range(8):
    deep += packet(102, rid, ssh_string("D")) + names(rid + 1, [("a", 0o40755)]) + status(rid + 2, 1)
    rid += 4
write("fuzz_sftp_download", "deep", b"\0" + deep)

# The XML scanner against expat: a step size byte (0: the whole text at once), then the part.
for selector, part in enumerate(PARTS):
    if part in package.namelist():
        for step in (0, 7):
            write("fuzz_xml_scanner", f"xml{selector}_step{step}", bytes([step]) + package.read(part))
write("fuzz_xml_scanner", "odd", b"\x00<?xml version=\"1.0\"?>\n<!-- c --><a xmlns=\"u\" xmlns:p=\"v\" "
      b"p:b='1&amp;2' c=\"&#x41;\t\r\n\"><![CDATA[x]]>&lt;y<?pi z?><p:d/>\r\ntext</a>")
write("fuzz_xml_scanner", "broken", b"\x03<a><b></a>")
