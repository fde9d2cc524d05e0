// The XML parts of a workbook, one at a time. The first input byte picks the part (modulo six:
// content types, workbook, workbook relationships, shared strings, styles, sheet) and the rest
// replaces that part in an otherwise sound package, stored uncompressed so the bytes reach
// expat as they are. The workbook is opened and every sheet it lists is read, as ReadExcel does.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/stored_zip.h"
#include "platform/xlsx/workbook.h"

namespace {

// Shared strings and styles have no Override here, so they fall under the plain xml default; their
// roles come from the relationship types in kWorkbookRels.
constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(</Types>)";

// The r:id of the one sheet must match an Id in kWorkbookRels, or the sound package would lose its
// sheet. With date1904 at 0, serial dates count in the 1900 system.
constexpr std::string_view kWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<workbookPr date1904="0"/><sheets><sheet name="Jobs" sheetId="1" r:id="rId1"/></sheets>)"
    R"(</workbook>)";

// Targets come in both legal forms: relative to xl/ for the sheet and shared strings, and absolute
// from the package root for styles. Each must resolve to a name in kPartNames.
constexpr std::string_view kWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="/xl/styles.xml"/>)"
    R"(</Relationships>)";

// Cells refer to these items by position, counted from 0, so their order is tied to kSheet. Item 3
// has outer spaces to preserve, item 4 splits its text over two runs and adds a phonetic run,
// which is not part of the cell text, and item 5 needs its entity decoded, giving p'w&d;.
constexpr std::string_view kSharedStrings =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="6" uniqueCount="6">)"
    R"(<si><t>mysql_login</t></si><si><t>mysql_pasw</t></si><si><t>name_base</t></si>)"
    R"(<si><t xml:space="preserve"> path_save_sql </t></si>)"
    R"(<si><r><rPr><b/></rPr><t>ro</t></r><r><t>ot_x000D_</t></r><rPh sb="0" eb="1"><t>x</t></rPh></si>)"
    R"(<si><t>p'w&amp;d;</t></si></sst>)";

// A cell's s attribute is an index into cellXfs, not a numFmtId: s="3" picks the fourth xf, which
// leads to format 165 and its separate section for negative numbers. Ids 10 and 14 are built in,
// so numFmts does not define them.
constexpr std::string_view kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd\ hh:mm:ss"/>)"
    R"(<numFmt numFmtId="165" formatCode="#,##0.00&quot; €&quot;;[Red]\-#,##0.00"/></numFmts>)"
    R"(<cellXfs count="5"><xf numFmtId="0"/><xf numFmtId="10" applyNumberFormat="1"/>)"
    R"(<xf numFmtId="164" applyNumberFormat="1"/><xf numFmtId="165"/><xf numFmtId="14"/></cellXfs>)"
    R"(</styleSheet>)";

// Row 2 covers the cell types and styles: E2 is 0.125 under a percent format, and F2 is the serial
// number of 2024-12-12 08:51:59, the moment B4 spells out as ISO text. Its cells run on to H
// although the headers stop at D. The rows then skip from 2 to 4, past the stated dimension, where
// C4 has a formula with no stored value and the last cell has no reference.
constexpr std::string_view kSheet =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<dimension ref="A1:H3"/><sheetData>)"
    R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
    R"(<c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c></row>)"
    R"(<row r="2"><c r="A2" t="s"><v>4</v></c><c r="B2" t="s"><v>5</v></c>)"
    R"(<c r="C2" t="inlineStr"><is><t>shop</t></is></c><c r="D2" t="str"><f>"a"&amp;"b"</f><v>ab</v></c>)"
    R"(<c r="E2" s="1"><v>0.125</v></c><c r="F2" s="2"><v>45638.369432870368</v></c>)"
    R"(<c r="G2" s="3"><v>-1234.5</v></c><c r="H2" t="b"><v>1</v></c></row>)"
    R"(<row r="4"><c r="A4" t="e"><v>#DIV/0!</v></c><c r="B4" t="d" s="4"><v>2024-12-12T08:51:59</v></c>)"
    R"(<c r="C4"><f>1+2</f></c><c><v>7</v></c></row>)"
    R"(</sheetData></worksheet>)";

// Runs parallel to kParts: index i names the part whose content is kParts[i]. The order also fixes
// which part a first byte selects, so reordering changes the meaning of existing corpus inputs.
constexpr std::array<std::string_view, 6> kPartNames = {
    "[Content_Types].xml", "xl/workbook.xml",  "xl/_rels/workbook.xml.rels",
    "xl/sharedStrings.xml", "xl/styles.xml",   "xl/worksheets/sheet1.xml"};
constexpr std::array<std::string_view, 6> kParts = {kContentTypes,  kWorkbook, kWorkbookRels,
                                                    kSharedStrings, kStyles,   kSheet};

}  // namespace

// A rejected package or an unreadable sheet is an accepted outcome, so the errors are dropped; the
// run looks for crashes, not for particular results.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A first byte of 7 gives 7 % 6 = 1, so the input replaces xl/workbook.xml.
  size_t replaced = data[0] % kParts.size();
  std::vector<fuzz::ZipMember> members;
  for (size_t i = 0; i < kParts.size(); ++i) {
    // An input of one byte is valid too: the chosen part is then present but empty.
    std::string content = i == replaced
                              ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                              : std::string(kParts[i]);
    members.emplace_back(std::string(kPartNames[i]), std::move(content));
  }
  auto workbook = platform::xlsx::Workbook::FromBytes(fuzz::StoredZip(members));
  if (!workbook) return 0;
  // The names are copied first, so the walk over Sheets() is finished before ReadRows is called on
  // the same workbook.
  std::vector<std::string> names;
  for (const platform::xlsx::SheetEntry& sheet : workbook->Sheets()) {
    // A replaced workbook part can list a great many sheets; stopping at four bounds the work of
    // one input.
    if (names.size() == 4) break;
    names.push_back(sheet.name);
  }
  for (const std::string& name : names) (void)workbook->ReadRows(name);
  (void)workbook->Close();
  return 0;
}
