#!/bin/sh
# Rebuilds the spreadsheet, presentation and OpenDocument fixtures of the
# reader tests (xlsx-*, ods-*, pptx-*, odp-*, odt-*, here in
# tests/data/office, apart from the Word documents whose texts the reading
# stamp's test ties down) from the known texts
# below: LibreOffice writes each source as Excel, PowerPoint and
# OpenDocument files (apt-get install libreoffice-writer-nogui
# libreoffice-calc-nogui libreoffice-impress-nogui), and openpyxl writes a
# workbook the way Python programs do (apt-get install python3-openpyxl).
# Run it from anywhere; the results land next to this script. The expected
# texts live in the tests.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# LibreOffice needs a profile; keep it away from the real home.
export HOME="$work/home"
mkdir -p "$HOME"

cat >"$work/sheets.fods" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
  xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
  xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:styles>
  <number:date-style style:name="Niso">
   <number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/>
  </number:date-style>
  <number:date-style style:name="Ncn">
   <number:year number:style="long"/><number:text>年</number:text><number:month/><number:text>月</number:text><number:day/><number:text>日</number:text>
  </number:date-style>
  <number:date-style style:name="Ndt">
   <number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/><number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/>
  </number:date-style>
  <number:time-style style:name="Ntime">
   <number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/>
  </number:time-style>
  <number:percentage-style style:name="Npct">
   <number:number number:decimal-places="1" number:min-decimal-places="1" number:min-integer-digits="1"/><number:text>%</number:text>
  </number:percentage-style>
  <style:style style:name="Default" style:family="table-cell"/>
  <style:style style:name="iso" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="Niso"/>
  <style:style style:name="cn" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="Ncn"/>
  <style:style style:name="dt" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="Ndt"/>
  <style:style style:name="time" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="Ntime"/>
  <style:style style:name="pct" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="Npct"/>
 </office:styles>
 <office:body>
  <office:spreadsheet>
   <table:table table:name="数据">
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>名称</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>数量</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>单价</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>日期</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>苹果 Apple</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="12"><text:p>12</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="3.5"><text:p>3.5</text:p></table:table-cell>
     <table:table-cell table:style-name="iso" office:value-type="date" office:date-value="2024-03-05"><text:p>2024-03-05</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>香蕉</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="7"><text:p>7</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="0.25"><text:p>0.25</text:p></table:table-cell>
     <table:table-cell table:style-name="cn" office:value-type="date" office:date-value="2023-12-31"><text:p>2023年12月31日</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>合计</text:p></table:table-cell>
     <table:table-cell table:formula="of:=SUM([.B2:.B3])" office:value-type="float" office:value="19"><text:p>19</text:p></table:table-cell>
     <table:table-cell table:formula="of:=[.B2]*[.C2]+[.B3]*[.C3]" office:value-type="float" office:value="43.75"><text:p>43.75</text:p></table:table-cell>
     <table:table-cell table:style-name="dt" office:value-type="date" office:date-value="2024-02-29T14:30:00"><text:p>2024-02-29 14:30</text:p></table:table-cell>
    </table:table-row>
   </table:table>
   <table:table table:name="Second">
    <table:table-row>
     <table:table-cell table:formula="of:=&quot;文本&quot;&amp;&quot;连接&quot;" office:value-type="string" office:string-value="文本连接"><text:p>文本连接</text:p></table:table-cell>
     <table:table-cell/>
     <table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>
     <table:table-cell table:style-name="pct" office:value-type="percentage" office:value="0.125"><text:p>12.5%</text:p></table:table-cell>
    </table:table-row>
    <table:table-row table:number-rows-repeated="2">
     <table:table-cell table:number-columns-repeated="3"/>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>第一行</text:p><text:p>second line</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="0.333333333333333"><text:p>0.333333333333333</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="1234567890123"><text:p>1234567890123</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="-42"><text:p>-42</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="1E-20"><text:p>1E-20</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell table:style-name="time" office:value-type="time" office:time-value="PT08H05M09S"><text:p>08:05:09</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Tab<text:tab/>and  <text:s/>spaces</text:p></table:table-cell>
    </table:table-row>
   </table:table>
   <table:table table:name="Empty"/>
   <table:table table:name="最后">
    <table:table-row>
     <table:table-cell table:number-columns-repeated="2"/>
     <table:table-cell office:value-type="string"><text:p>C1 第三列</text:p></table:table-cell>
    </table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
EOF

cat >"$work/slides.fodp" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
  xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
  xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:styles/>
 <office:automatic-styles>
  <style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm"/></style:page-layout>
 </office:automatic-styles>
 <office:master-styles>
  <style:master-page style:name="Default" style:page-layout-name="PM1"/>
 </office:master-styles>
 <office:body>
  <office:presentation>
   <draw:page draw:name="page1" draw:master-page-name="Default">
    <draw:frame presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm">
     <draw:text-box><text:p>季度报告 Quarterly report</text:p></draw:text-box>
    </draw:frame>
    <draw:frame svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="6cm">
     <draw:text-box>
      <text:p>第一段 first paragraph</text:p>
      <text:p>Second<text:tab/>with a tab and a<text:line-break/>line break</text:p>
     </draw:text-box>
    </draw:frame>
    <presentation:notes>
     <draw:frame presentation:class="notes" svg:x="2cm" svg:y="13cm" svg:width="17cm" svg:height="12cm">
      <draw:text-box><text:p>演讲者备注 speaker notes</text:p></draw:text-box>
     </draw:frame>
    </presentation:notes>
   </draw:page>
   <draw:page draw:name="page2" draw:master-page-name="Default">
    <draw:frame svg:x="2cm" svg:y="1cm" svg:width="12cm" svg:height="4cm">
     <table:table>
      <table:table-column table:number-columns-repeated="2"/>
      <table:table-row>
       <table:table-cell><text:p>表头 A</text:p></table:table-cell>
       <table:table-cell><text:p>Header B</text:p></table:table-cell>
      </table:table-row>
      <table:table-row>
       <table:table-cell><text:p>单元格</text:p></table:table-cell>
       <table:table-cell><text:p>cell</text:p></table:table-cell>
      </table:table-row>
     </table:table>
    </draw:frame>
    <draw:g>
     <draw:custom-shape svg:x="2cm" svg:y="7cm" svg:width="5cm" svg:height="3cm">
      <text:p>组合一 grouped one</text:p>
      <draw:enhanced-geometry draw:type="rectangle"/>
     </draw:custom-shape>
     <draw:g>
      <draw:custom-shape svg:x="8cm" svg:y="7cm" svg:width="5cm" svg:height="3cm">
       <text:p>组合二 nested group</text:p>
       <draw:enhanced-geometry draw:type="ellipse"/>
      </draw:custom-shape>
     </draw:g>
    </draw:g>
    <draw:frame svg:x="15cm" svg:y="7cm" svg:width="10cm" svg:height="3cm">
     <draw:text-box><text:p>最后的形状 last shape</text:p></draw:text-box>
    </draw:frame>
    <presentation:notes>
     <draw:frame presentation:class="notes" svg:x="2cm" svg:y="13cm" svg:width="17cm" svg:height="12cm">
      <draw:text-box><text:p>第二页备注</text:p><text:p>second notes line</text:p></draw:text-box>
     </draw:frame>
    </presentation:notes>
   </draw:page>
   <draw:page draw:name="page3" draw:master-page-name="Default">
    <draw:frame svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm">
     <draw:text-box><text:p>第三页 no notes</text:p></draw:text-box>
    </draw:frame>
   </draw:page>
  </office:presentation>
 </office:body>
</office:document>
EOF

cat >"$work/text.fodt" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
  xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
  xmlns:dc="http://purl.org/dc/elements/1.1/"
  xmlns:xlink="http://www.w3.org/1999/xlink"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:page-layout style:name="pm1">
   <style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm"/>
   <style:header-style/>
   <style:footer-style/>
  </style:page-layout>
 </office:automatic-styles>
 <office:master-styles>
  <style:master-page style:name="Standard" style:page-layout-name="pm1">
   <style:header><text:p>页眉 Header text</text:p></style:header>
   <style:footer><text:p>页脚 Footer, page <text:page-number text:select-page="current">1</text:page-number></text:p></style:footer>
  </style:master-page>
 </office:master-styles>
 <office:body>
  <office:text>
   <text:tracked-changes>
    <text:changed-region text:id="ct1">
     <text:deletion>
      <office:change-info><dc:creator>编辑</dc:creator><dc:date>2024-01-01T00:00:00</dc:date></office:change-info>
      <text:p>已删除 deleted words </text:p>
     </text:deletion>
    </text:changed-region>
   </text:tracked-changes>
   <text:h text:outline-level="1">第一章 Chapter one</text:h>
   <text:p>Plain <text:span>span</text:span> and <text:a xlink:type="simple" xlink:href="https://example.org/">a link</text:a>, two<text:s text:c="2"/>spaces, a<text:tab/>tab and a<text:line-break/>line break.</text:p>
   <text:p/>
   <text:list>
    <text:list-item><text:p>列表一 item one</text:p></text:list-item>
    <text:list-item><text:p>列表二 item two</text:p>
     <text:list><text:list-item><text:p>nested item 嵌套</text:p></text:list-item></text:list>
    </text:list-item>
   </text:list>
   <table:table table:name="Table1">
    <table:table-column table:number-columns-repeated="2"/>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>单元格 A1</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Cell B1</text:p><text:p>second paragraph in B1</text:p></table:table-cell>
    </table:table-row>
   </table:table>
   <text:p>Before the box<draw:frame draw:name="Frame1" text:anchor-type="as-char" svg:width="4cm" svg:height="2cm"><draw:text-box><text:p>文本框 inside the box</text:p></draw:text-box></draw:frame> after the box</text:p>
   <text:p>A note<text:note text:id="ftn1" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>脚注 footnote text</text:p></text:note-body></text:note> and an endnote<text:note text:id="edn1" text:note-class="endnote"><text:note-citation>i</text:note-citation><text:note-body><text:p>尾注 endnote text</text:p></text:note-body></text:note> here.</text:p>
   <text:p>Kept <text:change text:change-id="ct1"/>text with a comment<office:annotation><dc:creator>审阅</dc:creator><dc:date>2024-01-02T00:00:00</dc:date><text:p>批注 comment text</text:p></office:annotation> on it.</text:p>
   <text:p>最后一段 last paragraph</text:p>
  </office:text>
 </office:body>
</office:document>
EOF

convert() {
  soffice --headless --convert-to "$1" --outdir "$work/out" "$2"
  mv "$work/out/$(basename "${2%.*}").$1" "$here/$3"
}
convert xlsx "$work/sheets.fods" xlsx-libreoffice.xlsx
convert ods "$work/sheets.fods" ods-libreoffice.ods
convert pptx "$work/slides.fodp" pptx-libreoffice.pptx
convert odp "$work/slides.fodp" odp-libreoffice.odp
convert odt "$work/text.fodt" odt-libreoffice.odt
# The same text as a Word document, which the Word reader must read as the
# OpenDocument reader reads the odt.
convert docx "$work/text.fodt" odt-libreoffice-as-word.docx

# Inline strings, Excel's built-in date and time formats by number only,
# custom ones with names, booleans and a formula without a cached result,
# as openpyxl writes them.
/usr/bin/python3 - "$here/xlsx-openpyxl.xlsx" <<'PY'
import datetime
import sys

from openpyxl import Workbook
book = Workbook()
sheet = book.active
sheet.title = "清单"
rows = [
    ["名称 Name", "数量", "日期"],
    ["甲 alpha", 3, datetime.date(2024, 3, 5)],
    ["乙 beta", 0.1, datetime.datetime(2024, 2, 29, 14, 30, 15)],
    [None, -2.5, datetime.time(8, 5, 9)],
    ["真假", True, False],
]
for row in rows:
    sheet.append(row)
sheet["C2"].number_format = "mm-dd-yy"          # built-in 14
sheet["C3"].number_format = "m/d/yy h:mm"       # built-in 22
sheet["C4"].number_format = "h:mm:ss"           # built-in 21
sheet["D2"] = datetime.date(2023, 12, 31)
sheet["D2"].number_format = 'yyyy"年"m"月"d"日"'  # custom
sheet["D3"] = datetime.date(2024, 1, 9)
sheet["D3"].number_format = "dddd, mmmm d, yyyy"    # custom with names
sheet["D4"] = "=B2*2"                            # a formula with no cached result
sheet["E1"] = "末列 last column"
second = book.create_sheet("Sheet two")
second["B2"] = "第二张表 second sheet"
second["A3"] = 1234567.125
book.save(sys.argv[1])
PY
