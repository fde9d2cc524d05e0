#!/usr/bin/python3
"""Writes the workbooks of the reader tests that libxlsxwriter cannot write, into FOLDER.

openpyxl writes the date cases. The rest are packages built part by part with zipfile: cases no
real writer produces (cells without references, phonetic runs, the strict namespaces) and damaged
or hostile packages. Usage: make_packages.py FOLDER
"""
import datetime
import os
import struct
import sys
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
TYPES = "http://schemas.openxmlformats.org/package/2006/content-types"
STRICT_MAIN = "http://purl.oclc.org/ooxml/spreadsheetml/main"
STRICT_REL = "http://purl.oclc.org/ooxml/officeDocument/relationships"

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    f'<Types xmlns="{TYPES}"><Default Extension="xml" ContentType="application/xml"/>'
    '<Default Extension="rels" '
    'ContentType="application/vnd.openxmlformats-package.relationships+xml"/></Types>')


def workbook(main=MAIN, rel=REL, sheets=(("Jobs", "rId1"),), extra=""):
    entries = "".join(f'<sheet name="{n}" sheetId="{i + 1}" r:id="{r}"/>'
                      for i, (n, r) in enumerate(sheets))
    return (f'<?xml version="1.0" encoding="UTF-8"?>{extra}'
            f'<workbook xmlns="{main}" xmlns:r="{rel}"><sheets>{entries}</sheets></workbook>')


def rels(sheet_target="worksheets/sheet1.xml", rel=REL):
    return (f'<Relationships xmlns="{PKG_REL}">'
            f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="{sheet_target}"/>'
            f'<Relationship Id="rId2" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/>'
            f'<Relationship Id="rId3" Type="{rel}/styles" Target="styles.xml"/>'
            '</Relationships>')


def shared(strings, main=MAIN):
    return f'<sst xmlns="{main}">' + "".join(f"<si>{s}</si>" for s in strings) + "</sst>"


def sheet(rows, main=MAIN, extra=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?>{extra}'
            f'<worksheet xmlns="{main}"><sheetData>{rows}</sheetData></worksheet>')


STYLES = (f'<styleSheet xmlns="{MAIN}"><cellXfs count="1"><xf numFmtId="0"/></cellXfs>'
          '</styleSheet>')


def parts(sheet_xml, strings=("<t>name_base</t>",), **changes):
    result = {
        "[Content_Types].xml": CONTENT_TYPES,
        "xl/workbook.xml": workbook(),
        "xl/_rels/workbook.xml.rels": rels(),
        "xl/sharedStrings.xml": shared(strings),
        "xl/styles.xml": STYLES,
        "xl/worksheets/sheet1.xml": sheet_xml,
    }
    for name, content in changes.items():
        result[name] = content
    return {k: v for k, v in result.items() if v is not None}


def write_zip(path, entries, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, content in entries:
            z.writestr(name, content if isinstance(content, bytes) else content.encode())


def write_package(folder, name, package):
    write_zip(os.path.join(folder, name), list(package.items()))


def declare_size(path, entry, size):
    """Patches the inflated size that the local and central headers of `entry` declare."""
    data = bytearray(open(path, "rb").read())
    encoded = entry.encode()
    for signature, size_at, name_at in ((b"PK\x03\x04", 22, 30), (b"PK\x01\x02", 24, 46)):
        at = data.find(signature)
        while at >= 0:
            if data[at + name_at:at + name_at + len(encoded)] == encoded:
                struct.pack_into("<I", data, at + size_at, size)
            at = data.find(signature, at + 4)
    open(path, "wb").write(bytes(data))


def compound_file(stream_names):
    """A compound file of version 3 whose directory holds the given (empty) streams."""
    end, free, fat_sector = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD
    header = bytearray(512)
    header[0:8] = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"
    struct.pack_into("<HHHHH", header, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIIII", header, 40, 0, 1, 1, 0, 4096, end, 0, end, 0)
    struct.pack_into("<I", header, 76, 0)
    for i in range(1, 109):
        struct.pack_into("<I", header, 76 + 4 * i, free)
    fat = bytearray(struct.pack("<II", fat_sector, end) + b"\xFF" * (512 - 8))

    def entry(name, kind):
        raw = bytearray(128)
        encoded = (name + "\0").encode("utf-16-le")
        raw[0:len(encoded)] = encoded
        struct.pack_into("<HBB", raw, 64, len(encoded), kind, 1)
        struct.pack_into("<III", raw, 68, free, free, free)
        struct.pack_into("<I", raw, 116, end)
        return raw

    directory = entry("Root Entry", 5)
    for name in stream_names:
        directory += entry(name, 2)
    directory += b"\0" * (512 - len(directory) % 512 if len(directory) % 512 else 0)
    return bytes(header + fat + directory)


def openpyxl_workbooks(folder):
    import openpyxl
    from openpyxl.styles.numbers import BUILTIN_FORMATS
    from openpyxl.utils.datetime import CALENDAR_MAC_1904

    book = openpyxl.Workbook(iso_dates=True)
    ws = book.active
    ws.title = "Dates"
    ws.append(["when", "formula", "day", "time"])
    ws.append([datetime.datetime(2024, 1, 15, 10, 30), "=SUM(1,2)", datetime.date(2024, 2, 29),
               datetime.time(6, 15)])
    ws["C2"].number_format = "yyyy-mm-dd"
    ws["D2"].number_format = "General"
    book.save(os.path.join(folder, "iso_dates.xlsx"))

    book = openpyxl.Workbook()
    book.epoch = CALENDAR_MAC_1904
    ws = book.active
    ws.title = "Dates"
    ws.append(["day"])
    ws.append([datetime.date(2024, 1, 15)])
    ws["A2"].number_format = "yyyy-mm-dd"
    book.save(os.path.join(folder, "dates_1904.xlsx"))

    # The rows of date_formats.xlsx (write_workbooks.c), the dates stored as ISO 8601 text (t="d"):
    # a format's name (its built-in id or its code) and a date under it. openpyxl saves a built-in
    # code as its id.
    formats = [(f"id {i}", BUILTIN_FORMATS[i]) for i in range(15, 22)] + [
        (code, code) for code in ("dd/mm/yyyy", "d mmmm yyyy", "dddd d mmm yy", "hh:mm:ss",
                                  "yyyy-mm-dd hh:mm", "d/m/yyyy h:mm:ss AM/PM", "yyyy-mm-dd",
                                  "0.00")]
    book = openpyxl.Workbook(iso_dates=True)
    ws = book.active
    ws.title = "Dates"
    for name, code in formats:
        ws.append([name, datetime.datetime(2024, 7, 9, 14, 5, 30)])
        ws.cell(ws.max_row, 2).number_format = code
    ws.append(["0.00", 1234.5])
    ws.cell(ws.max_row, 2).number_format = "0.00"
    book.save(os.path.join(folder, "iso_date_formats.xlsx"))


def handmade_workbooks(folder):
    # Rows and cells without references, phonetic runs, errors, formulas without a value.
    rows = ('<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="s"><v>2</v></c></row>'
            '<row><c t="inlineStr"><is><r><t>in</t></r><r><t xml:space="preserve">line </t></r>'
            '<rPh sb="0" eb="1"><t>PHONETIC</t></rPh></is></c>'
            '<c t="e"><v>#DIV/0!</v></c><c r="E2" t="str"><v>_x005F_x0041_ _x0041_</v></c>'
            '<c><f>NOW()</f></c></row>'
            '<row r="5"><c r="B5" t="b"><v>1</v></c><c><f>A1</f><v></v></c></row>')
    write_package(folder, "no_refs.xlsx", parts(
        sheet(rows),
        strings=("<t>a</t>", '<r><t>ph</t></r><r><t>one</t></r><rPh sb="0" eb="1"><t>FONE</t></rPh>',
                 "<t>c</t>")))

    strict = parts(sheet('<row r="1"><c r="A1" t="s"><v>0</v></c></row>', main=STRICT_MAIN),
                   **{"xl/workbook.xml": workbook(main=STRICT_MAIN, rel=STRICT_REL),
                      "xl/_rels/workbook.xml.rels": rels(rel=STRICT_REL),
                      "xl/sharedStrings.xml": shared(["<t>strict</t>"], main=STRICT_MAIN),
                      "xl/styles.xml": STYLES.replace(MAIN, STRICT_MAIN)})
    write_package(folder, "strict.xlsx", strict)

    write_package(folder, "absolute_target.xlsx", parts(
        sheet('<row r="1"><c r="A1" t="s"><v>0</v></c></row>'),
        **{"xl/_rels/workbook.xml.rels": rels("/xl/worksheets/sheet1.xml")}))
    write_package(folder, "no_rows.xlsx", parts(sheet("")))


def hostile_workbooks(folder):
    def path(name):
        return os.path.join(folder, name)

    open(path("not_zip.xlsx"), "wb").write(b"name_base;mysql_login\nshop;alice\n")
    open(path("empty.xlsx"), "wb").write(b"")
    open(path("legacy.xls"), "wb").write(compound_file(["Workbook", "SummaryInformation"]))
    open(path("encrypted.xlsx"), "wb").write(
        compound_file(["EncryptionInfo", "EncryptedPackage"]))

    good = sheet('<row r="1"><c r="A1" t="s"><v>0</v></c></row>')
    write_package(folder, "good.xlsx", parts(good))
    whole = open(path("good.xlsx"), "rb").read()
    open(path("truncated.xlsx"), "wb").write(whole[:len(whole) // 2])

    # Stored, then one byte of the sheet changed: still well-formed, but its checksum fails.
    write_zip(path("bad_crc.xlsx"), list(parts(good).items()), zipfile.ZIP_STORED)
    data = open(path("bad_crc.xlsx"), "rb").read()
    at = data.index(b'encoding="UTF-8"?><worksheet')
    open(path("bad_crc.xlsx"), "wb").write(data[:at] + b'encoding="utf-8"' + data[at + 16:])

    write_package(folder, "bomb.xlsx", parts(good))
    declare_size(path("bomb.xlsx"), "xl/worksheets/sheet1.xml", 300 << 20)
    write_package(folder, "strings_bomb.xlsx", parts(good))
    declare_size(path("strings_bomb.xlsx"), "xl/sharedStrings.xml", 257 << 20)

    doctype = '<!DOCTYPE workbook [<!ENTITY x "boom">]>'
    write_package(folder, "dtd_workbook.xlsx", parts(good, **{"xl/workbook.xml":
                                                               workbook(extra=doctype)}))
    laughs = ('<!DOCTYPE worksheet [<!ENTITY a "aaaaaaaaaa">'
              '<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
              '<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>')
    write_package(folder, "entity_sheet.xlsx", parts(
        sheet('<row r="1"><c r="A1" t="str"><v>&c;</v></c></row>', extra=laughs)))

    def bad_sheet(name, rows):
        write_package(folder, name, parts(sheet(rows)))

    bad_sheet("bad_index.xlsx", '<row r="1"><c r="A1" t="s"><v>0</v></c></row>'
                                '<row r="2"><c r="A2" t="s"><v>5</v></c></row>')
    bad_sheet("negative_index.xlsx", '<row r="1"><c r="A1" t="s"><v>-1</v></c></row>')
    bad_sheet("ref_xfe1.xlsx", '<row r="1"><c r="XFE1"><v>1</v></c></row>')
    bad_sheet("ref_a1048577.xlsx", '<row r="1"><c r="A1048577"><v>1</v></c></row>')
    bad_sheet("ref_lower.xlsx", '<row r="1"><c r="a1"><v>1</v></c></row>')
    bad_sheet("row_1048577.xlsx", '<row r="1048577"><c><v>1</v></c></row>')
    bad_sheet("rows_out_of_order.xlsx", '<row r="3"><c><v>1</v></c></row>'
                                        '<row r="2"><c><v>1</v></c></row>')
    bad_sheet("cells_out_of_order.xlsx", '<row r="1"><c r="C1"><v>1</v></c>'
                                         '<c r="B1"><v>1</v></c></row>')
    # A Latin-1 byte where UTF-8 is due.
    data = parts(good)
    data["xl/worksheets/sheet1.xml"] = sheet(
        '<row r="1"><c r="A1" t="inlineStr"><is><t>caf@</t></is></c></row>').encode().replace(
            b"@", b"\xe9")
    write_package(folder, "invalid_utf8.xlsx", data)
    sparse = "".join(f'<row r="{r}"><c r="XFD{r}"><v>1</v></c></row>' for r in range(1, 514))
    bad_sheet("sparse.xlsx", sparse)

    bad_sheet("deep.xlsx", '<row r="1"><c r="A1"><v>1</v></c></row>' + "<x>" * 300 + "</x>" * 300)
    bad_sheet("long_tag.xlsx", '<row r="1" ' + " ".join(f'a{i}="1"' for i in range(1_500_000))
              + "/>")
    many = [(f"S{i}", "rId1") for i in range(65537)]
    write_package(folder, "many_sheet_entries.xlsx", parts(good, **{"xl/workbook.xml":
                                                                     workbook(sheets=many)}))

    write_package(folder, "no_workbook.xlsx", parts(good, **{"xl/workbook.xml": None}))
    write_package(folder, "no_content_types.xlsx", parts(good, **{"[Content_Types].xml": None}))
    write_package(folder, "no_rels.xlsx", parts(good, **{"xl/_rels/workbook.xml.rels": None}))
    write_package(folder, "missing_sheet_part.xlsx", parts(
        good, **{"xl/_rels/workbook.xml.rels": rels("worksheets/missing.xml")}))
    write_package(folder, "target_up_one.xlsx", parts(
        good, **{"xl/_rels/workbook.xml.rels": rels("../x")}))
    write_package(folder, "target_escape.xlsx", parts(
        good, **{"xl/_rels/workbook.xml.rels": rels("../../x")}))
    write_package(folder, "bad_xml.xlsx", parts(good, **{"xl/workbook.xml": "<workbook"}))
    entries = list(parts(good).items()) + [("xl/workbook.xml", workbook())]
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        write_zip(path("duplicate_part.xlsx"), entries)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    openpyxl_workbooks(folder)
    handmade_workbooks(folder)
    hostile_workbooks(folder)


if __name__ == "__main__":
    main()
