#!/bin/sh
# Rebuilds the Word 97–2003 and RTF fixtures (doc-*, rtf-*, xls-*) of the reader
# tests from the small sources below, with real programs only:
#   - LibreOffice writes the .doc files and the RTF of a .doc (Debian's
#     libreoffice-writer-nogui), and through its Python bridge
#     (python3-uno) a .doc saved with a password;
#   - Wine's RichEdit control, the one WordPad saves with, writes the RTF of
#     a Chinese text in the ANSI code page 936 as Chinese Windows does
#     (richedit-save.c, built with Debian's mingw-w64 and run under wine and
#     xvfb-run).
# Run it from anywhere; the results land next to this script. The expected
# texts live in the tests, except doc-long.expected, written here beside the
# document it describes.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# LibreOffice needs a profile; keep it away from the real home.
export HOME="$work/home"
mkdir -p "$HOME"

# Every kind of text a Word document keeps apart from its body: a table with
# an empty cell and a cell of two paragraphs, fields (a link, a fixed date, a
# page number in the footer), a footnote, an endnote, a comment, a text box,
# a header and a footer, and a tracked deletion, with Chinese in each.
cat >"$work/doc-features.fodt" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
  xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
  xmlns:xlink="http://www.w3.org/1999/xlink"
  xmlns:dc="http://purl.org/dc/elements/1.1/"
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
   <style:footer><text:p>页脚 Footer page <text:page-number text:select-page="current">1</text:page-number></text:p></style:footer>
  </style:master-page>
 </office:master-styles>
 <office:body>
  <office:text>
   <text:tracked-changes>
    <text:changed-region text:id="ct1">
     <text:deletion>
      <office:change-info><dc:creator>Editor</dc:creator><dc:date>2024-01-01T00:00:00</dc:date></office:change-info>
      <text:p>deleted words </text:p>
     </text:deletion>
    </text:changed-region>
   </text:tracked-changes>
   <text:p>Word 97 文档 first paragraph 第一段</text:p>
   <text:p>Tab<text:tab/>separated and a<text:line-break/>line break</text:p>
   <text:p/>
   <table:table table:name="Table1">
    <table:table-column table:number-columns-repeated="3"/>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>Cell A1</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>单元格 B1</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>C1</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>A2</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p/></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>第一行</text:p><text:p>第二行</text:p></table:table-cell>
    </table:table-row>
   </table:table>
   <text:p>Body with a footnote<text:note text:id="ftn1" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Footnote text 脚注</text:p></text:note-body></text:note> and an endnote<text:note text:id="edn1" text:note-class="endnote"><text:note-citation>i</text:note-citation><text:note-body><text:p>Endnote text 尾注</text:p></text:note-body></text:note> inside</text:p>
   <text:p>A link: <text:a xlink:type="simple" xlink:href="https://example.com/">链接 Example</text:a> here, dated <text:date text:fixed="true" text:date-value="2024-01-02">2024年1月2日</text:date></text:p>
   <text:p>Commented<office:annotation><dc:creator>Reviewer</dc:creator><dc:date>2024-01-01T00:00:00</dc:date><text:p>Comment text 批注</text:p></office:annotation> words</text:p>
   <text:p>Before the box<draw:frame draw:name="Frame1" text:anchor-type="as-char" svg:width="4cm" svg:height="2cm"><draw:text-box><text:p>Inside the box 文本框</text:p></draw:text-box></draw:frame> after the box</text:p>
   <text:p>Kept <text:change text:change-id="ct1"/>text</text:p>
   <text:p>最后一段 last paragraph</text:p>
  </office:text>
 </office:body>
</office:document>
EOF

# A table inside a table's cell, whose rows end with paragraph marks of
# their own; a non-breaking hyphen and a soft hyphen.
cat >"$work/doc-nested-table.fodt" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:body>
  <office:text>
   <text:p>Before 表格</text:p>
   <table:table table:name="Outer">
    <table:table-column table:number-columns-repeated="2"/>
    <table:table-row>
     <table:table-cell><text:p>Outer A1</text:p></table:table-cell>
     <table:table-cell>
      <text:p>Outer B1</text:p>
      <table:table table:name="Inner">
       <table:table-column table:number-columns-repeated="2"/>
       <table:table-row>
        <table:table-cell><text:p>Inner 1</text:p></table:table-cell>
        <table:table-cell><text:p/></table:table-cell>
       </table:table-row>
       <table:table-row>
        <table:table-cell><text:p>内层 3</text:p></table:table-cell>
        <table:table-cell><text:p>Inner 4</text:p></table:table-cell>
       </table:table-row>
      </table:table>
      <text:p>After inner</text:p>
     </table:table-cell>
    </table:table-row>
   </table:table>
   <text:p>Non‑breaking hyphen and soft<text:soft-hyphen/>hyphen</text:p>
   <text:p>After 表格</text:p>
  </office:text>
 </office:body>
</office:document>
EOF

# A long document: its streams take many sectors and its paragraphs many
# formatting pages. The text it shows is written to doc-long.expected, from the
# same words.
python3 - "$work/doc-long.fodt" "$here/doc-long.expected" <<'PY'
import random
import sys
from xml.sax.saxutils import escape

fodt, expected = sys.argv[1], sys.argv[2]
words = ["the", "quick", "search", "文本", "搜索", "文件", "目录", "reader", "段落", "表格",
         "Word", "document", "中文", "内容", "keyword", "line", "测试", "数据", "page", "索引"]
rng = random.Random(1997)
lines, body = [], []
for i in range(350):
    text = f"{i + 1:03d} " + " ".join(rng.choice(words) for _ in range(rng.randint(4, 30)))
    lines.append(text)
    body.append(f"<text:p>{escape(text)}</text:p>")
    if i % 120 == 119:
        rows = []
        for r in range(6):
            cells = [f"行{r + 1}列{c + 1} " + rng.choice(words) for c in range(3)]
            lines.extend(cells)
            rows.append("<table:table-row>" + "".join(
                f"<table:table-cell><text:p>{escape(t)}</text:p></table:table-cell>" for t in cells)
                + "</table:table-row>")
        body.append(f'<table:table table:name="T{i}"><table:table-column table:number-columns-repeated="3"/>'
                    + "".join(rows) + "</table:table>")
with open(fodt, "w", encoding="utf-8") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>'
            '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" office:version="1.3" '
            'office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>'
            + "".join(body) + "</office:text></office:body></office:document>")
with open(expected, "w", encoding="utf-8") as f:
    f.write("\n".join(lines))
PY

soffice --headless --convert-to doc --outdir "$here" \
  "$work/doc-features.fodt" "$work/doc-nested-table.fodt" "$work/doc-long.fodt"
# The same documents as LibreOffice saves a .doc as RTF.
for name in doc-features doc-nested-table; do
  cp "$here/$name.doc" "$work/$name.doc"
  soffice --headless --convert-to rtf --outdir "$here" "$work/$name.doc"
done

# An Excel 97–2003 workbook, a compound file that is no Word document.
printf '名称,数量\n苹果,3\n' >"$work/xls-libreoffice.csv"
soffice --headless --convert-to xls --outdir "$here" "$work/xls-libreoffice.csv"

# doc-nested-table.doc again, saved with the password "tarnel" (RC4
# encryption) through LibreOffice's Python bridge, which fails on the
# features document.
/usr/bin/python3 - "$work/doc-nested-table.fodt" "$here/doc-encrypted.doc" <<'PY'
import os
import subprocess
import sys
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


source, target = (os.path.abspath(p) for p in sys.argv[1:3])
pipe = f"tarnel_fixtures_{os.getpid()}"
office = subprocess.Popen(["soffice", "--headless", "--invisible", "--norestore",
                           f"--accept=pipe,name={pipe};urp;"])
local = uno.getComponentContext()
resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
context = None
for _ in range(600):
    try:
        context = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
        break
    except Exception:
        time.sleep(0.2)
desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
document = desktop.loadComponentFromURL(uno.systemPathToFileUrl(source), "_blank", 0, (prop("Hidden", True),))
document.storeToURL(uno.systemPathToFileUrl(target), (prop("FilterName", "MS Word 97"), prop("Password", "tarnel")))
document.close(True)
try:
    desktop.terminate()
except Exception:
    pass
office.wait(timeout=120)
PY

# Chinese text saved as RTF by the RichEdit control under a Chinese locale:
# \ansicpg936 and GBK byte pairs, no \u.
x86_64-w64-mingw32-gcc -O1 -o "$work/richedit-save.exe" "$here/richedit-save.c" -luser32 -lgdi32
printf '%s\r\n' '中文段落：简体汉字与标点。' 'English and 中文 mixed 混排' '全角数字１２３ and ASCII 123' >"$work/gbk.txt"
WINEPREFIX="$work/wine" WINEDEBUG=-all LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 \
  xvfb-run -a wine "$work/richedit-save.exe" "$work/rtf-gbk.rtf" <"$work/gbk.txt"
WINEPREFIX="$work/wine" wineserver -w
cp "$work/rtf-gbk.rtf" "$here/rtf-gbk.rtf"
