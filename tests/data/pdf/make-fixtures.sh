#!/bin/sh
# Rebuilds the PDF fixtures of the PDF reader tests from the small sources
# below, each with a real producer from Debian:
#   apt-get install libreoffice-writer-nogui fonts-wqy-microhei fonts-dejavu-core \
#     groff ghostscript python3-reportlab qpdf
# Run it from anywhere; the results land next to this script. The texts the
# tests expect are written out in the tests themselves.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# LibreOffice needs a profile; keep it away from the real home.
export HOME="$work/home"
mkdir -p "$HOME"
# The same bytes from one run to the next where the producers allow it.
export SOURCE_DATE_EPOCH=1704067200

fodt_head='<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:font-face-decls>
  <style:font-face style:name="DejaVu Serif" svg:font-family="&apos;DejaVu Serif&apos;" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"/>
  <style:font-face style:name="WenQuanYi Micro Hei" svg:font-family="&apos;WenQuanYi Micro Hei&apos;" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"/>
 </office:font-face-decls>
 <office:styles>
  <style:default-style style:family="paragraph">
   <style:text-properties style:font-name="DejaVu Serif" fo:font-size="12pt" fo:language="en" fo:country="US"
     style:font-name-asian="WenQuanYi Micro Hei" style:font-size-asian="12pt"
     style:language-asian="zh" style:country-asian="CN"/>
  </style:default-style>
 </office:styles>'

# English and Chinese on two pages.
cat >"$work/libreoffice-text.fodt" <<EOF
$fodt_head
 <office:automatic-styles>
  <style:style style:name="P1" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
 </office:automatic-styles>
 <office:body>
  <office:text>
   <text:p>The first page holds an English sentence.</text:p>
   <text:p>中文段落：这是第一页的文字。</text:p>
   <text:p text:style-name="P1">The second page, in English too.</text:p>
   <text:p>第二页的中文内容在这里。</text:p>
  </office:text>
 </office:body>
</office:document>
EOF

# A table of two columns and three rows.
cat >"$work/libreoffice-table.fodt" <<EOF
$fodt_head
 <office:body>
  <office:text>
   <text:p>Table below</text:p>
   <table:table table:name="Table1">
    <table:table-column table:number-columns-repeated="2"/>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>名称</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>Quantity</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>苹果 apples</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>12</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>Pears 梨</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>7</text:p></table:table-cell>
    </table:table-row>
   </table:table>
   <text:p>Table above</text:p>
  </office:text>
 </office:body>
</office:document>
EOF

# Two columns, each several lines long, and long words with soft hyphens
# (U+00AD) in a narrow column, so that some break at a line's end with a
# hyphen shown.
left="Left column words alpha bravo charlie delta echo foxtrot golf hotel india juliett kilo lima mike november oscar papa."
right="Right column 右栏文字 quebec romeo sierra tango uniform victor whiskey xray yankee zulu one two three four five six."
cat >"$work/libreoffice-columns.fodt" <<EOF
$fodt_head
 <office:automatic-styles>
  <style:style style:name="Sect1" style:family="section">
   <style:section-properties><style:columns fo:column-count="2" fo:column-gap="1cm"/></style:section-properties>
  </style:style>
  <style:style style:name="Narrow" style:family="paragraph">
   <style:paragraph-properties fo:margin-left="0cm" fo:margin-right="13cm"/>
  </style:style>
 </office:automatic-styles>
 <office:body>
  <office:text>
   <text:section text:style-name="Sect1" text:name="Columns">
    <text:p>$left $left</text:p>
    <text:soft-page-break/>
    <text:p fo:break-before="column">$right $right</text:p>
   </text:section>
   <text:p text:style-name="Narrow">In&#xAD;com&#xAD;pre&#xAD;hen&#xAD;si&#xAD;bil&#xAD;i&#xAD;ties and coun&#xAD;ter&#xAD;rev&#xAD;o&#xAD;lu&#xAD;tion&#xAD;ar&#xAD;ies meet ex&#xAD;tra&#xAD;or&#xAD;di&#xAD;nar&#xAD;i&#xAD;ly long words.</text:p>
  </office:text>
 </office:body>
</office:document>
EOF

for name in libreoffice-text libreoffice-table libreoffice-columns; do
  soffice --headless --convert-to pdf --outdir "$work" "$work/$name.fodt" >/dev/null
  cp "$work/$name.pdf" "$here/$name.pdf"
done

# groff's ms macros through its PostScript driver and Ghostscript, with
# groff's own hyphenation and its fi and fl ligatures; and groff's own PDF
# driver.
cat >"$work/groff.ms" <<'EOF'
.TL
Groff Fixture
.PP
This paragraph was typeset by groff and turned into PDF by Ghostscript.
Typesetting systems hyphenate automatically: incomprehensibilities,
counterrevolutionaries and internationalization are long enough to be
broken across lines by the hyphenation patterns of the English language.
.PP
The office staff filed five official reflections on affluent fjords.
.PP
A second paragraph closes the document.
EOF
groff -ms -Tps "$work/groff.ms" | ps2pdf -dPDFSETTINGS=/default - "$here/groff-ps2pdf.pdf"
groff -ms -Tpdf "$work/groff.ms" > "$here/groff-gropdf.pdf"

# Predefined CJK character maps with fonts that are not embedded, as
# ReportLab (and many older producers) write them: each font names a CMap
# such as UniGB-UCS2-H and a character collection such as Adobe-GB1, and a
# reader needs poppler-data's tables to turn the codes into text.
/usr/bin/python3 - "$here/reportlab-cid-fonts.pdf" <<'EOF'
import sys
from reportlab.pdfgen import canvas
from reportlab.pdfbase import cidfonts, pdfmetrics

# ReportLab's own table gives MSung-Light the simplified Chinese map; it
# gets the map of its own collection here.
cidfonts.defaultUnicodeEncodings["MSung-Light"] = ("cht", "UniCNS-UCS2-H")
lines = [("STSong-Light", "简体中文：文本搜索测试"),
         ("MSung-Light", "繁體中文：文字搜尋測試"),
         ("HeiseiMin-W3", "日本語のテキスト検索"),
         ("HYSMyeongJo-Medium", "한국어 텍스트 검색")]
c = canvas.Canvas(sys.argv[1], invariant=1)
y = 750
for font, text in lines:
    pdfmetrics.registerFont(cidfonts.UnicodeCIDFont(font))
    c.setFont(font, 16)
    c.drawString(72, y, text)
    y -= 40
c.showPage()
c.save()
EOF

# A scanned page: an image of text and no text layer.
gs -q -dNOPAUSE -dBATCH -sDEVICE=pnggray -r50 -dFirstPage=1 -dLastPage=1 \
   -sOutputFile="$work/page.png" "$here/libreoffice-text.pdf"
/usr/bin/python3 - "$work/page.png" "$here/reportlab-scanned.pdf" <<'EOF'
import sys
from reportlab.pdfgen import canvas
from reportlab.lib.pagesizes import A4
c = canvas.Canvas(sys.argv[2], pagesize=A4, invariant=1)
c.drawImage(sys.argv[1], 0, 0, width=A4[0], height=A4[1])
c.showPage()
c.save()
EOF

# Encrypted: with an owner password only (anyone may open it; copying is
# forbidden), and with a user password, which must be given to open it.
qpdf --static-id --encrypt "" owner-secret 256 --extract=n --print=none -- \
  "$here/libreoffice-text.pdf" "$here/qpdf-owner-password.pdf"
qpdf --static-id --encrypt user-secret owner-secret 256 -- \
  "$here/libreoffice-text.pdf" "$here/qpdf-user-password.pdf"

# What pdftotext (poppler-utils) gives for each, in UTF-8 with its page
# breaks, for the tests to compare with where no pdftotext can run (under
# Wine); where it can, the tests run it as well.
for pdf in "$here"/*.pdf; do
  pdftotext -enc UTF-8 "$pdf" "${pdf%.pdf}.pdftotext" 2>/dev/null || rm -f "${pdf%.pdf}.pdftotext"
done
